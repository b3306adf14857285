/*
 * Checks whether a decoded HEIF or AVIF size fits the memory limit and is plausible for the file's
 * length, reads the brands of a leading file-type box, puts an EXIF item's TIFF data into the
 * "Exif"-headed form, and maps a rotation plus a mirroring to an EXIF orientation. The functions
 * share no state; only the size check reads the global settings.
 */
#include "isobmff.h"

#include <algorithm>
#include <cstring>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "jpeg/exif.h"

namespace kv::isobmff {

namespace {

// Precondition: p points at 4 readable bytes.
std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

bool DecodedSizeAcceptable(std::int64_t Width, std::int64_t Height, bool Alpha,
                           std::int64_t FileBytes) {
    constexpr std::int64_t kMaxSide = 1 << 30;
    // Sides are kept to 2^30, so the product below stays within 64 bits and the cast to int cannot
    // overflow.
    if (Width <= 0 || Height <= 0 || Width > kMaxSide || Height > kMaxSide) return false;
    // Example: a 100-byte file may declare up to 100 × 2^18 = 26,214,400 pixels, so 5120 × 5120
    // passes and 5121 × 5120 does not.
    if (Width * Height > FileBytes * kMaxPixelsPerByte) return false;
    const int w = static_cast<int>(Width);
    // A pf24RGB plane, plus an 8-bit plane when there is alpha.
    std::int64_t bytes = TImgBitmap::ComputeRowlen(w, 24) * Height;
    if (Alpha) bytes += TImgBitmap::ComputeRowlen(w, 8) * Height;
    return bytes <= ImageGlobalSettings().MaxImageBytes;
}

bool TFileTypeBrands::Has(std::uint32_t Brand) const {
    for (std::size_t i = 0; i < Count; ++i)
        if (Brands[i] == Brand) return true;
    return false;
}

bool ReadFileTypeBrands(const std::uint8_t* Head, std::size_t Got, std::int64_t Size,
                        TFileTypeBrands& Brands) {
    Brands.Count = 0;
    if (Got < 16) return false;
    const std::uint32_t boxSize = BigEndian32(Head);
    // boxSize must be below Size, so that data follows the box, and a multiple of 4 because each
    // brand takes 4 bytes.
    if (BigEndian32(Head + 4) != FourCC("ftyp") || boxSize < 16 || boxSize % 4 != 0 ||
        boxSize >= Size)
        return false;
    // The major brand at 8, the minor version at 12, then the compatible brands.
    Brands.Brands[Brands.Count++] = BigEndian32(Head + 8);
    const std::size_t end = std::min<std::size_t>(boxSize, Got);
    // Brands are read as far as both the box and the received bytes reach, at most 40 in all,
    // counting the major brand.
    for (std::size_t at = 16; at + 4 <= end && Brands.Count < Brands.Brands.size(); at += 4)
        Brands.Brands[Brands.Count++] = BigEndian32(Head + at);
    return true;
}

std::vector<std::uint8_t> ExifBlockFromTiff(const std::uint8_t* Data, std::size_t Size) {
    static constexpr std::uint8_t kHeader[kEXIFHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
    // An "Exif" header already present is stripped, so the block gets exactly one.
    if (Size >= kEXIFHeaderSize && std::memcmp(Data, kHeader, kEXIFHeaderSize) == 0) {
        Data += kEXIFHeaderSize;
        Size -= kEXIFHeaderSize;
    }
    if (Size < 2 || !((Data[0] == 'I' && Data[1] == 'I') || (Data[0] == 'M' && Data[1] == 'M')))
        return {};
    std::vector<std::uint8_t> block(kHeader, kHeader + kEXIFHeaderSize);
    block.insert(block.end(), Data, Data + Size);
    return block;
}

int OrientationOfTransforms(int Angle, int MirrorMode) {
    // Rows: the rotation; columns: no mirroring, top and bottom exchanged, left and right.
    static constexpr int kOrientation[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    // MirrorMode 0 picks column 1, 1 picks column 2, anything else column 0. Example: Angle 1
    // without mirroring gives 8; Angle & 3 also maps 5 to row 1.
    const int column = MirrorMode == 0 ? 1 : MirrorMode == 1 ? 2 : 0;
    return kOrientation[Angle & 3][column];
}

}  // namespace kv::isobmff

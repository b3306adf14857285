// What the HEIF and AVIF codecs share about ISO base media files (ISO/IEC 14496-12): the
// file-type box their probes read, and the form their EXIF items take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::isobmff {

/// The most pixels one byte of a HEIF or AVIF file may declare. AV1 and HEVC code with adaptive
/// arithmetic coding, whose cost per block of a flat image is a small fraction of a bit: a flat
/// 4096 x 4096 image takes about 400 bytes as AVIF (about 40,000 pixels per byte, container
/// included) and about 4,000 as HEIC, and larger flat images do better still. This bound leaves
/// room for flat 16384 x 16384 images and refuses the gigapixels a few hostile bytes can claim.
inline constexpr std::int64_t kMaxPixelsPerByte = std::int64_t{1} << 18;

/// True when a decoded image of Width x Height (with an alpha channel when Alpha) fits
/// ImageGlobalSettings().MaxImageBytes as a pf24RGB bitmap and FileBytes can plausibly code it.
bool DecodedSizeAcceptable(std::int64_t Width, std::int64_t Height, bool Alpha,
                           std::int64_t FileBytes);

/// A four-character code as a big-endian number ("ftyp" is 0x66747970).
constexpr std::uint32_t FourCC(const char (&Text)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(Text[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(Text[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(Text[2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(Text[3])};
}

/// The brands of the file-type box that starts a file: the major brand first, then the
/// compatible brands, as far as the probe's bytes hold them.
struct TFileTypeBrands {
    std::array<std::uint32_t, 40> Brands{};
    std::size_t Count = 0;
    bool Has(std::uint32_t Brand) const;
    std::uint32_t Major() const { return Count > 0 ? Brands[0] : 0; }
};

/// Reads the file-type box at the start of Head (Got bytes of a stream with Size bytes from the
/// same position): a 32-bit size of at least 16 that a multiple of four brands fills and that the
/// stream holds with more behind it, "ftyp", the major brand, a minor version and the compatible
/// brands. False when the bytes are not such a box.
bool ReadFileTypeBrands(const std::uint8_t* Head, std::size_t Got, std::int64_t Size,
                        TFileTypeBrands& Brands);

/// The EXIF block of an EXIF item in the form DecodeEXIFBlock takes: the 6-byte "Exif" header and
/// the TIFF structure. Data is the item's payload after any offset field: the TIFF structure,
/// with or without an "Exif" header of its own in front. Empty when no TIFF byte-order mark
/// ("II" or "MM") starts it.
std::vector<std::uint8_t> ExifBlockFromTiff(const std::uint8_t* Data, std::size_t Size);

/// The EXIF orientation (1..8) that shows an image the way a rotation by Angle × 90 degrees
/// anti-clockwise ("irot", Angle 0..3) followed by a mirroring ("imir"; Mode 0 exchanges top and
/// bottom, 1 left and right; -1 for none) shows it.
int OrientationOfTransforms(int Angle, int MirrorMode);

}  // namespace kv::isobmff

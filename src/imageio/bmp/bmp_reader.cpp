// The BMP reader: the headers, masks and palette are parsed from one block through the
// bounds-checked byte reader; the pixel rows are then read from the stream, plain rows one at a
// time and RLE data through a small buffer, and turned into bitmap pixels.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bmp_codec.h"
#include "imageio/byte_reader.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"

namespace kv {

namespace {

using enum TPixelFormat;

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kInfoStart = kFileHeaderSize;  // offsets of the info header's fields
                                                       // below count from the file's start

// The sizes of the info headers this reader knows.
constexpr std::uint32_t kCoreHeader = 12;    // OS/2 1.x BITMAPCOREHEADER
constexpr std::uint32_t kInfoHeader = 40;    // BITMAPINFOHEADER
constexpr std::uint32_t kV2Header = 52;      // + red, green and blue masks
constexpr std::uint32_t kV3Header = 56;      // + alpha mask
constexpr std::uint32_t kOs2Header = 64;     // OS/2 2.x
constexpr std::uint32_t kOs2MinHeader = 16;  // OS/2 2.x may end after any field from here on
constexpr std::uint32_t kV4Header = 108;     // + colour space
constexpr std::uint32_t kV5Header = 124;     // + rendering intent and profile

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// bV5CSType of a profile stored in the file ('MBED').
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

// Where the masks stand: red, green, blue right after a 40-byte header or inside a larger one;
// alpha after them.
constexpr std::uint64_t kMaskOffset = kInfoStart + kInfoHeader;
constexpr std::uint64_t kAlphaMaskOffset = kMaskOffset + 12;

// Headers, masks and the largest palette fit in this many leading bytes.
// (after an OS/2 bitmap array header of 14 bytes).
constexpr std::size_t kHeadBytes = 14 + kFileHeaderSize + kV5Header + 16 + 256 * 4;

// RLE data can leave pixels unset cheaply: a delta of 4 bytes skips up to 255 rows and 255
// columns. An image with more pixels per byte of data than that is refused as implausible.
constexpr std::int64_t kRlePixelsPerByte = 255 * 255 / 4;

// A file whose pixel data is cut short is read when it holds at least 1 / this of it.
constexpr std::int64_t kMaxCutShortfall = 4;

// An embedded colour profile larger than this is passed over.
constexpr std::uint64_t kMaxProfileBytes = 16 << 20;

// What the headers say.
struct THeader {
    std::uint32_t HeaderSize = 0;
    int Width = 0;
    int Height = 0;
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = kBiRgb;
    std::int32_t PpmX = 0;  // pixels per metre
    std::int32_t PpmY = 0;
    std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
    std::uint64_t PixelOffset = 0;         // from the file's start
    std::vector<TRGB> Palette;             // the entries in the file
    std::uint64_t ProfileOffset = 0;       // from the file's start; ProfileSize 0: none
    std::uint64_t ProfileSize = 0;

    bool Rle() const { return Compression == kBiRle8 || Compression == kBiRle4; }
};

bool IsInfoHeaderSize(std::uint32_t size) {
    return size == kInfoHeader || size == kV2Header || size == kV3Header || size == kOs2Header ||
           size == kV4Header || size == kV5Header;
}

// An OS/2 2.x header shorter than its full 64 bytes, ending after one of its fields: the fields
// it leaves out are 0. (Ending after 40, 52 or 56 bytes, it reads as a Windows header, whose
// fields are the same up to there.)
bool IsShortOs2HeaderSize(std::uint32_t size) {
    for (const std::uint32_t end :
         {kOs2MinHeader, 20u, 24u, 28u, 32u, 36u, 42u, 44u, 46u, 48u, 60u})
        if (size == end) return true;
    return false;
}

// The OS/2 bitmap array header that may come before the file header: "BA", its size, the
// offset of the next array entry and the display size. The first entry's offsets count from
// the start of the file too.
constexpr std::uint64_t kArrayHeaderSize = 14;

// Parses everything before the pixels. False for what this reader does not take. In a bitmap
// array the first entry is read: Base is the size of the array header before its file header.
bool ParseHeader(const TByteReader& fileBytes, THeader& h) {
    std::uint64_t base = 0;
    if (fileBytes.U8(0).value_or(0) == 'B' && fileBytes.U8(1).value_or(0) == 'A')
        base = kArrayHeaderSize;
    // Field offsets below are those of a plain file; the reader of an array entry adds Base.
    const std::size_t size = fileBytes.Size();
    if (size <= base) return false;
    const TByteReader r(fileBytes.Bytes(base, size - static_cast<std::size_t>(base)),
                        size - static_cast<std::size_t>(base));
    const auto b0 = r.U8(0), b1 = r.U8(1);
    const auto offBits = r.U32(10), headerSize = r.U32(14);
    if (!b0 || !b1 || *b0 != 'B' || *b1 != 'M' || !offBits || !headerSize) return false;
    h.HeaderSize = *headerSize;
    const bool shortOs2 = IsShortOs2HeaderSize(h.HeaderSize);
    std::uint64_t maskBytes = 0;  // masks between the header and the palette
    std::uint32_t colorsUsed = 0;
    if (h.HeaderSize == kCoreHeader) {
        const auto w = r.U16(18), ht = r.U16(20), bits = r.U16(24);
        if (!w || !ht || !bits || *w == 0 || *ht == 0) return false;
        h.Width = *w;
        h.Height = *ht;
        h.BitCount = *bits;
        if (h.BitCount != 1 && h.BitCount != 4 && h.BitCount != 8 && h.BitCount != 24) return false;
    } else if (IsInfoHeaderSize(h.HeaderSize) || shortOs2) {
        // A field the header does not reach (a short OS/2 2.x header) reads as 0.
        const std::uint64_t end = kInfoStart + h.HeaderSize;
        const auto field32 = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
            return at + 4 <= end ? r.U32(at) : std::optional<std::uint32_t>(0);
        };
        const auto w = r.S32(18), ht = r.S32(22);
        const auto ppmX = field32(38), ppmY = field32(42);
        const auto bits = r.U16(28);
        const auto comp = field32(30), used = field32(46);
        if (!w || !ht || !bits || !comp || !ppmX || !ppmY || !used) return false;
        if (*w <= 0 || *ht == 0 || *ht == INT32_MIN) return false;
        h.Width = *w;
        h.TopDown = *ht < 0;
        h.Height = h.TopDown ? -*ht : *ht;
        h.BitCount = *bits;
        h.Compression = *comp;
        h.PpmX = static_cast<std::int32_t>(*ppmX);
        h.PpmY = static_cast<std::int32_t>(*ppmY);
        colorsUsed = *used;
        // OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, RLE24); neither is read here.
        const bool os2 = h.HeaderSize == kOs2Header || shortOs2;
        if (os2 && h.Compression > kBiRle4) return false;
        const int bpp = h.BitCount;
        switch (h.Compression) {
            case kBiRgb:
                if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 &&
                    bpp != 32)
                    return false;
                if (bpp == 16) h.Masks = {0x7C00, 0x03E0, 0x001F, 0};
                if (bpp == 32) h.Masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
                if ((bpp == 16 || bpp == 32) && h.HeaderSize >= kV3Header && !os2)
                    h.Masks[3] = r.U32(kAlphaMaskOffset).value_or(0);
                break;
            case kBiRle8:
            case kBiRle4:
                if (bpp != (h.Compression == kBiRle8 ? 8 : 4)) return false;
                break;
            case kBiBitfields:
            case kBiAlphaBitfields: {
                if (bpp != 16 && bpp != 32) return false;
                const bool alphaField =
                    h.Compression == kBiAlphaBitfields || (h.HeaderSize >= kV3Header && !os2);
                for (int i = 0; i < 3; ++i) {
                    const auto m = r.U32(kMaskOffset + 4 * i);
                    if (!m) return false;
                    h.Masks[i] = *m;
                }
                if (alphaField) {
                    const auto m = r.U32(kAlphaMaskOffset);
                    if (!m) return false;
                    h.Masks[3] = *m;
                }
                // The masks a 40-byte (or, for the alpha mask, 52-byte) header leaves out follow
                // it.
                if (h.HeaderSize == kInfoHeader)
                    maskBytes = h.Compression == kBiAlphaBitfields ? 16 : 12;
                else if (h.HeaderSize == kV2Header && h.Compression == kBiAlphaBitfields)
                    maskBytes = 4;
                break;
            }
            default:
                return false;  // JPEG, PNG, CMYK and other variants
        }
        if (h.HeaderSize == kV5Header && r.U32(kInfoStart + 56).value_or(0) == kProfileEmbedded) {
            const auto at = r.U32(kInfoStart + 112), size = r.U32(kInfoStart + 116);
            if (at && size && *size > 0) {
                h.ProfileOffset = base + kInfoStart + *at;
                h.ProfileSize = *size;
            }
        }
    } else {
        return false;
    }

    // Offsets from here on count from the start of the file, which an array header precedes.
    const std::uint64_t paletteStart = base + kInfoStart + h.HeaderSize + maskBytes;
    std::uint64_t paletteEnd = paletteStart;
    if (h.BitCount <= 8) {
        const std::uint32_t most = 1u << h.BitCount;
        std::uint32_t entries = colorsUsed == 0 ? most : std::min(colorsUsed, most);
        const std::uint64_t entrySize = h.HeaderSize == kCoreHeader ? 3 : 4;
        // A palette shorter than the count says (often with the count left 0) ends where the
        // pixels begin.
        if (*offBits > paletteStart)
            entries = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(entries, (*offBits - paletteStart) / entrySize));
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* p = fileBytes.Bytes(paletteStart + i * entrySize, 3);
            if (p == nullptr) return false;
            h.Palette.push_back(TRGB{p[0], p[1], p[2]});
        }
        paletteEnd = paletteStart + entries * entrySize;
    }
    // Some writers leave the offset 0: the pixels then follow the palette.
    h.PixelOffset = *offBits == 0 ? paletteEnd : *offBits;
    return h.PixelOffset >= paletteStart;
}

// One colour field of 16- and 32-bit pixels, scaled to 8 bits: a narrower field repeats its bits
// (5-bit abcde gives abcdeabc), a wider one keeps its top 8 bits.
class TField {
  public:
    explicit TField(std::uint32_t mask) : fMask(mask) {
        if (mask == 0) {
            fLevels.assign(1, 0);
            return;
        }
        fShift = std::countr_zero(mask);
        int bits = std::bit_width(mask >> fShift);
        if (bits > 8) {
            fPreShift = bits - 8;
            bits = 8;
        }
        const std::uint32_t count = 1u << bits;
        fLevels.resize(count);
        for (std::uint32_t v = 0; v < count; ++v) {
            std::uint32_t repeated = 0;
            int filled = 0;
            for (; filled < 8; filled += bits) repeated = (repeated << bits) | v;
            fLevels[v] = static_cast<std::uint8_t>(repeated >> (filled - 8));
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        return fLevels[((pixel & fMask) >> fShift) >> fPreShift];
    }

  private:
    std::uint32_t fMask;
    int fShift = 0;
    int fPreShift = 0;
    std::vector<std::uint8_t> fLevels;
};

// Turns stored rows of plain (uncompressed) bitmaps into pixels.
class TRowConverter {
  public:
    TRowConverter(const THeader& h, const std::array<TRGB, 256>& colours)
        : fBitCount(h.BitCount),
          fColours(colours),
          fRed(h.Masks[0]),
          fGreen(h.Masks[1]),
          fBlue(h.Masks[2]),
          fAlpha(h.Masks[3]),
          fHasAlpha(h.Masks[3] != 0),
          fPlain32(h.BitCount == 32 && h.Masks[0] == 0xFF0000 && h.Masks[1] == 0xFF00 &&
                   h.Masks[2] == 0xFF && (h.Masks[3] == 0 || h.Masks[3] == 0xFF000000u)) {}

    /// Converts one row of Width pixels; Alpha (nullptr without an alpha mask) gets the alpha.
    void Convert(const std::uint8_t* src, int width, std::uint8_t* dst, std::uint8_t* alpha) {
        auto* out = reinterpret_cast<TRGB*>(dst);
        switch (fBitCount) {
            case 1:
            case 2:
            case 4: {
                const int perByte = 8 / fBitCount;
                const int mask = (1 << fBitCount) - 1;
                for (int x = 0; x < width; ++x) {
                    const int shift = 8 - fBitCount * (x % perByte + 1);
                    out[x] = fColours[(src[x / perByte] >> shift) & mask];
                }
                break;
            }
            case 8:
                for (int x = 0; x < width; ++x) out[x] = fColours[src[x]];
                break;
            case 24:
                std::memcpy(dst, src, static_cast<std::size_t>(width) * 3);
                break;
            case 16:
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t v = src[2 * x] | (std::uint32_t{src[2 * x + 1]} << 8);
                    out[x] = TRGB{fBlue(v), fGreen(v), fRed(v)};
                    if (fHasAlpha) alpha[x] = fAlpha(v);
                }
                break;
            case 32:
                if (fPlain32) {
                    for (int x = 0; x < width; ++x) {
                        out[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
                        if (fHasAlpha) alpha[x] = src[4 * x + 3];
                    }
                } else {
                    for (int x = 0; x < width; ++x) {
                        const std::uint8_t* p = src + 4 * x;
                        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) |
                                                (std::uint32_t{p[2]} << 16) |
                                                (std::uint32_t{p[3]} << 24);
                        out[x] = TRGB{fBlue(v), fGreen(v), fRed(v)};
                        if (fHasAlpha) alpha[x] = fAlpha(v);
                    }
                }
                break;
            default:
                break;
        }
        if (fHasAlpha) {
            for (int x = 0; x < width; ++x) {
                fAnyNonZeroAlpha |= alpha[x] != 0;
                fAllOpaque &= alpha[x] == 255;
            }
        }
    }

    bool AnyNonZeroAlpha() const { return fAnyNonZeroAlpha; }
    bool AllOpaque() const { return fAllOpaque; }

  private:
    int fBitCount;
    const std::array<TRGB, 256>& fColours;
    TField fRed, fGreen, fBlue, fAlpha;
    bool fHasAlpha;
    bool fPlain32;  // blue, green, red, alpha/unused bytes: no field arithmetic needed
    bool fAnyNonZeroAlpha = false;
    bool fAllOpaque = true;
};

// Pixels per metre to dots per inch, rounded to the nearest integer with halves to even (as the
// PNG reader does for pHYs).
int DpiFromPixelsPerMeter(std::int32_t ppm) {
    const std::int64_t n = static_cast<std::int64_t>(ppm) * 254;
    std::int64_t q = n / 10000;
    const std::int64_t r = n % 10000;
    if (r > 5000 || (r == 5000 && (q & 1) != 0)) ++q;
    return static_cast<int>(q);
}

// The bytes of the decoded image (and its alpha channel), or -1 when they exceed Limit.
std::int64_t DecodedBytes(int width, int height, bool alpha, std::int64_t limit) {
    const std::int64_t rgb = TImgBitmap::ComputeRowlen(width, 24);
    const std::int64_t mask = alpha ? TImgBitmap::ComputeRowlen(width, 8) : 0;
    if (rgb + mask > limit / height) return -1;
    return (rgb + mask) * height;
}

// Progress by rows, reported when the percentage changes.
class TRowProgress {
  public:
    TRowProgress(const TProgressRec& progress, int rows) : fProgress(progress), fRows(rows) {}
    void RowsDone(std::int64_t done) {
        const int percent = static_cast<int>(std::min<std::int64_t>(done, fRows) * 100 / fRows);
        if (percent != fLast) {
            fLast = percent;
            fProgress.Report(percent);
        }
    }

  private:
    const TProgressRec& fProgress;
    int fRows;
    int fLast = -1;
};

void ClearRows(TImgBitmap& bitmap, int from, int to, bool topDown) {
    TImgBitmap* alpha = bitmap.AlphaChannelOpt();
    for (int i = from; i < to; ++i) {
        const int y = topDown ? i : bitmap.Height() - 1 - i;
        std::memset(bitmap.ScanLine(y), 0, static_cast<std::size_t>(bitmap.Rowlen()));
        if (alpha != nullptr)
            std::memset(alpha->ScanLine(y), 0, static_cast<std::size_t>(alpha->Rowlen()));
    }
}

// Plain rows, one read per row. False when the load is aborted. Cut is set when the data ends
// early: the rows it does not reach are black.
bool ReadPlainRows(TStream& stream, const THeader& h, const std::array<TRGB, 256>& colours,
                   TImgBitmap& bitmap, const TProgressRec& progress, const bool& aborting,
                   bool& cut) {
    const std::int64_t stride = (static_cast<std::int64_t>(h.Width) * h.BitCount + 31) / 32 * 4;
    const std::int64_t rowBytes = (static_cast<std::int64_t>(h.Width) * h.BitCount + 7) / 8;
    // 24-bit rows are stored as the bitmap keeps them, padding included: they are read in place.
    const bool inPlace = h.BitCount == 24 && stride == bitmap.Rowlen();
    std::vector<std::uint8_t> row(inPlace ? 0 : static_cast<std::size_t>(stride));
    TRowConverter converter(h, colours);
    TImgBitmap* alpha = bitmap.AlphaChannelOpt();
    if (alpha != nullptr) alpha->SetFull(false);
    TRowProgress rows(progress, h.Height);
    for (int i = 0; i < h.Height; ++i) {
        const int y = h.TopDown ? i : h.Height - 1 - i;
        std::uint8_t* target = inPlace ? bitmap.ScanLine(y) : row.data();
        // The last row may miss its padding.
        if (aborting) {
            ClearRows(bitmap, i, h.Height, h.TopDown);
            return false;
        }
        if (stream.Read(target, stride) < rowBytes) {
            ClearRows(bitmap, i, h.Height, h.TopDown);
            cut = true;
            break;
        }
        if (!inPlace)
            converter.Convert(row.data(), h.Width, bitmap.ScanLine(y),
                              alpha != nullptr ? alpha->ScanLine(y) : nullptr);
        rows.RowsDone(i + 1);
    }
    if (aborting) return false;
    if (alpha != nullptr) {
        // All 0 means an unused byte; all 255 means no transparency.
        if (!converter.AnyNonZeroAlpha() || converter.AllOpaque())
            bitmap.RemoveAlphaChannel(false);
        else
            alpha->SetFull(false);
    }
    return true;
}

// The RLE data through a buffer; Get gives -1 at the end of the stream.
class TByteSource {
  public:
    explicit TByteSource(TStream& stream) : fStream(stream), fBuffer(64 * 1024) {}
    int Get() {
        if (fPos == fEnd && !Fill()) return -1;
        return fBuffer[fPos++];
    }

  private:
    bool Fill() {
        if (fEof) return false;
        const std::int64_t got =
            fStream.Read(fBuffer.data(), static_cast<std::int64_t>(fBuffer.size()));
        if (got <= 0) {
            fEof = true;
            return false;
        }
        fPos = 0;
        fEnd = static_cast<std::size_t>(got);
        return true;
    }

    TStream& fStream;
    std::vector<std::uint8_t> fBuffer;
    std::size_t fPos = 0;
    std::size_t fEnd = 0;
    bool fEof = false;
};

// RLE8 and RLE4. Every pixel starts as palette entry 0, transparent; the pixels the data sets
// become opaque. Positions only move forward, so each pixel is set at most once. False when the
// load is aborted; Cut is set when the data ends before the end of the bitmap (its marker, or
// past the last row).
bool ReadRleRows(TStream& stream, const THeader& h, const std::array<TRGB, 256>& colours,
                 TImgBitmap& bitmap, const TProgressRec& progress, const bool& aborting,
                 bool& cut) {
    const int w = h.Width;
    const int height = h.Height;
    TImgBitmap& alpha = bitmap.AlphaChannel();
    for (int y = 0; y < height; ++y) {
        std::fill_n(reinterpret_cast<TRGB*>(bitmap.ScanLine(y)), w, colours[0]);
        std::memset(alpha.ScanLine(y), 0, static_cast<std::size_t>(alpha.Rowlen()));
    }
    const bool rle4 = h.Compression == kBiRle4;
    TByteSource src(stream);
    TRowProgress rows(progress, height);
    std::int64_t x = 0;
    std::int64_t r = 0;  // row in file order
    std::int64_t set = 0;
    TRGB* out = nullptr;
    std::uint8_t* a = nullptr;
    auto locate = [&] {
        if (r < height) {
            const int y = h.TopDown ? static_cast<int>(r) : height - 1 - static_cast<int>(r);
            out = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
            a = alpha.ScanLine(y);
        }
    };
    auto put = [&](int index) {
        if (x < w) {
            out[x] = colours[index];
            a[x] = 255;
            ++set;
        }
        ++x;
    };
    auto nextRows = [&](std::int64_t n) {
        r += n;
        x = 0;
        locate();
        rows.RowsDone(r);
    };
    locate();
    bool ended = false;
    while (!ended && r < height && !aborting) {
        const int count = src.Get();
        const int code = src.Get();
        if (count < 0 || code < 0) break;
        if (count > 0) {
            if (!rle4) {
                if (x < w) {
                    const std::int64_t n = std::min<std::int64_t>(count, w - x);
                    std::fill_n(out + x, n, colours[code]);
                    std::memset(a + x, 255, static_cast<std::size_t>(n));
                    set += n;
                }
                x += count;
            } else {
                for (int k = 0; k < count; ++k) put((k & 1) != 0 ? code & 15 : code >> 4);
            }
        } else if (code == 0) {
            nextRows(1);
        } else if (code == 1) {
            ended = true;
        } else if (code == 2) {
            const int dx = src.Get();
            const int dy = src.Get();
            if (dx < 0 || dy < 0) break;
            const std::int64_t column = x + dx;
            if (dy > 0) nextRows(dy);
            x = column;
        } else {
            // An absolute run of `code` pixels, padded to a whole number of 16-bit words.
            const int bytes = rle4 ? (code + 1) / 2 : code;
            bool complete = true;
            for (int k = 0; k < code && complete; ++k) {
                if (!rle4) {
                    const int v = src.Get();
                    complete = v >= 0;
                    if (complete) put(v);
                } else if ((k & 1) == 0) {
                    const int v = src.Get();
                    complete = v >= 0;
                    if (complete) {
                        put(v >> 4);
                        if (k + 1 < code) put(v & 15);
                    }
                }
            }
            if (!complete) break;
            if ((bytes & 1) != 0) src.Get();
        }
    }
    if (aborting) return false;
    // Data that stops without the end marker still completes the image once it has filled the
    // last row.
    const bool complete = ended || r >= height || (r == height - 1 && x >= w);
    cut = !complete;
    rows.RowsDone(height);
    if (set == static_cast<std::int64_t>(w) * height)
        bitmap.RemoveAlphaChannel(false);
    else
        alpha.SetFull(false);
    return true;
}

bool Decode(TStream& stream, TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress,
            const bool& aborting) {
    const std::int64_t start = stream.Position();
    const std::int64_t total = stream.Size() - start;
    if (total <= static_cast<std::int64_t>(kFileHeaderSize)) return false;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::int64_t>(total, kHeadBytes)));
    if (stream.Read(head.data(), static_cast<std::int64_t>(head.size())) !=
        static_cast<std::int64_t>(head.size()))
        return false;
    THeader h;
    if (!ParseHeader(TByteReader(head.data(), head.size()), h)) return false;

    const bool palette = h.BitCount <= 8;
    params.ImageCount = 1;
    params.Width = params.OriginalWidth = h.Width;
    params.Height = params.OriginalHeight = h.Height;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = palette ? 1 : h.Masks[3] != 0 ? 4 : 3;
    params.ColorMap = h.Palette;
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    params.SetDpiX(h.PpmX > 0 ? DpiFromPixelsPerMeter(h.PpmX) : settings.DefaultDPIX);
    params.SetDpiY(h.PpmY > 0 ? DpiFromPixelsPerMeter(h.PpmY) : settings.DefaultDPIY);

    // Refuse before allocating what the settings do not allow or the file cannot hold.
    const bool alpha = h.Rle() || h.Masks[3] != 0;
    if (DecodedBytes(h.Width, h.Height, alpha, settings.MaxImageBytes) < 0) return false;
    if (h.PixelOffset >= static_cast<std::uint64_t>(total)) return false;
    const std::int64_t dataBytes = total - static_cast<std::int64_t>(h.PixelOffset);
    if (h.Rle()) {
        if (static_cast<std::int64_t>(h.Width) * h.Height > dataBytes * kRlePixelsPerByte)
            return false;
    } else {
        // Every row but the last needs its padding. A file cut short is read as far as it goes,
        // but it must hold a row and a fair part of the rest.
        const std::int64_t bits = static_cast<std::int64_t>(h.Width) * h.BitCount;
        const std::int64_t stride = (bits + 31) / 32 * 4;
        const std::int64_t lastRow = (bits + 7) / 8;
        const std::int64_t reach = dataBytes * kMaxCutShortfall;
        if (lastRow > dataBytes || h.Height - 1 > (reach - lastRow) / stride) return false;
    }

    if (!bitmap.Allocate(h.Width, h.Height, pf24RGB)) return false;
    if (h.ProfileSize > 0 && h.ProfileSize <= kMaxProfileBytes &&
        h.ProfileOffset <= static_cast<std::uint64_t>(total) &&
        h.ProfileSize <= static_cast<std::uint64_t>(total) - h.ProfileOffset) {
        std::vector<std::uint8_t> profile(static_cast<std::size_t>(h.ProfileSize));
        stream.SetPosition(start + static_cast<std::int64_t>(h.ProfileOffset));
        if (stream.Read(profile.data(), static_cast<std::int64_t>(profile.size())) ==
            static_cast<std::int64_t>(profile.size())) {
            params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
            bitmap.SetColorProfile(std::move(profile));
        }
    }
    if (h.Masks[3] != 0 && !h.Rle()) bitmap.AlphaChannel();
    std::array<TRGB, 256> colours{};  // entries the palette does not have are black
    std::copy(h.Palette.begin(), h.Palette.end(), colours.begin());

    stream.SetPosition(start + static_cast<std::int64_t>(h.PixelOffset));
    bool cut = false;
    const bool read = h.Rle() ? ReadRleRows(stream, h, colours, bitmap, progress, aborting, cut)
                              : ReadPlainRows(stream, h, colours, bitmap, progress, aborting, cut);
    if (!h.Rle() && !palette && !bitmap.HasAlphaChannel()) params.SamplesPerPixel = 3;
    if (read && cut) params.DamageReason = "Datei endet vorzeitig";
    return read;
}

}  // namespace

bool TryBMP(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    if (Size > 14 && Got >= 2 && Head[0] == 'B' && Head[1] == 'M') return true;
    // An OS/2 bitmap array whose first entry is a bitmap.
    return Size > 28 && Got >= 16 && Head[0] == 'B' && Head[1] == 'A' && Head[14] == 'B' &&
           Head[15] == 'M';
}

bool ReadBMP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    aborting = false;
    if (!Decode(Stream, Bitmap, Params, Progress, aborting)) aborting = true;
    return !aborting;
}

}  // namespace kv

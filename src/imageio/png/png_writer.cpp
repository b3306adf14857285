// The PNG writer: chooses the output layout, prepares a working bitmap where the source cannot be
// written as it is, builds the rows and hands them to libpng.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/neuquant.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"
#include "png_codec.h"
#include "png_deflate.h"
#include "png_glue.h"
#include "png_optimize.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace png_glue;

constexpr std::int64_t kMaxPngInt = 0x7FFFFFFF;  // largest value a PNG four-byte field may hold

// Dots per inch to pixels per metre (dpi * 100 / 2.54), rounded to the nearest integer with
// halves to even, in integers so that every build gives the same value.
png_uint_32 PixelsPerMeterFromDpi(int dpi) {
    if (dpi <= 0) return 0;
    const std::int64_t n = static_cast<std::int64_t>(dpi) * 10000;
    std::int64_t q = n / 254;
    const std::int64_t r2 = 2 * (n % 254);
    if (r2 > 254 || (r2 == 254 && (q & 1) != 0)) ++q;
    return static_cast<png_uint_32>(std::min(q, kMaxPngInt));
}

// The source's gAMA, cHRM and sRGB chunks, as they were read.
void SetColourChunks(TPngWriteSetup& setup, const TIOParams& params) {
    setup.SRGBIntent =
        params.PNG_SRGBIntent >= 0 && params.PNG_SRGBIntent <= 3 ? params.PNG_SRGBIntent : -1;
    if (params.PNG_Gamma > 0 && params.PNG_Gamma <= kMaxPngInt)
        setup.Gamma = static_cast<png_fixed_point>(params.PNG_Gamma);
    bool chromaticities = false;
    for (std::uint32_t v : params.PNG_Chromaticities) {
        if (v > kMaxPngInt) return;
        chromaticities = chromaticities || v != 0;
    }
    if (chromaticities) setup.Chromaticities = params.PNG_Chromaticities.data();
}

int FilterSetOf(TIOPNGFilter filter) {
    switch (filter) {
        case TIOPNGFilter::ioPNG_FILTER_NONE:
            return PNG_FILTER_NONE;
        case TIOPNGFilter::ioPNG_FILTER_SUB:
            return PNG_FILTER_SUB;
        case TIOPNGFilter::ioPNG_FILTER_PAETH:
            return PNG_FILTER_PAETH;
        case TIOPNGFilter::ioPNG_FILTER_UP:
            return PNG_FILTER_UP;
        case TIOPNGFilter::ioPNG_FILTER_AVG:
            return PNG_FILTER_AVG;
        case TIOPNGFilter::ioPNG_FILTER_ALL:
            break;
    }
    return PNG_ALL_FILTERS;
}

// (21 R + 71 G + 8 B) / 100 with the global coefficients, rounded with halves to even.
int Lightness(TRGB c) {
    const TImageGlobalSettings& s = ImageGlobalSettings();
    const int sum = c.r * s.RedToGrayCoef + c.g * s.GreenToGrayCoef + c.b * s.BlueToGrayCoef;
    int q = sum / 100;
    const int r = sum % 100;
    if (r > 50 || (r == 50 && (q & 1) != 0)) ++q;
    return q;
}

// A copy of source in another pixel format; false when it cannot be made.
bool ConvertedCopy(const TImgBitmap& source, TPixelFormat format, TImgBitmap& copy) {
    if (!copy.Allocate(source.Width(), source.Height(), format)) return false;
    copy.CopyAndConvertFormat(source);
    return true;
}

// The black-and-white working copy for 1-bit output. An image of exactly two colours keeps them
// apart (the lighter becomes white); any other image goes through the bitmap's own reduction.
bool MakeOneBitCopy(const TImgBitmap& source, TImgBitmap& copy) {
    TImgBitmap rgb;
    const TImgBitmap* src = &source;
    if (source.PixelFormat() != pf24RGB) {
        if (!ConvertedCopy(source, pf24RGB, rgb)) return false;
        src = &rgb;
    }
    const int w = src->Width();
    const int h = src->Height();
    TRGB colours[2]{};
    int found = 0;
    for (int y = 0; y < h && found <= 2; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(src->ScanLine(y));
        for (int x = 0; x < w; ++x) {
            const TRGB c = row[x];
            if (found > 0 && c == colours[0]) continue;
            if (found > 1 && c == colours[1]) continue;
            if (found == 2) {
                found = 3;
                break;
            }
            colours[found++] = c;
        }
    }
    if (found != 2) return ConvertedCopy(*src, pf1g, copy);

    // On equal lightness the colour met first stays black.
    const TRGB white = Lightness(colours[0]) > Lightness(colours[1]) ? colours[0] : colours[1];
    if (!copy.Allocate(w, h, pf1g)) return false;
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const TRGB*>(src->ScanLine(y));
        std::uint8_t* out = copy.ScanLine(y);
        std::memset(out, 0, static_cast<std::size_t>(copy.Rowlen()));
        for (int x = 0; x < w; ++x)
            if (in[x] == white) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    return true;
}

// The text pairs as libpng takes them. libpng 1.6 stops the whole write for a keyword without
// a single usable character, where the PNG writer is meant to drop just that chunk; such pairs
// are left out here.
struct TTextEntries {
    std::vector<std::string> Keys;
    std::vector<std::string> Values;
    std::vector<png_text> Entries;

    static bool UsableKeyword(const std::string& key) {
        return std::any_of(key.begin(), key.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return (c > 32 && c <= 126) || c >= 161;
        });
    }

    explicit TTextEntries(const TIOParams& params) {
        const std::size_t n = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::string key = Utf16ToLatin1(params.PNG_TextKeys[i]);
            // A key ends at its first NUL, as the C string libpng receives.
            key.resize(std::strlen(key.c_str()));
            if (!UsableKeyword(key)) continue;
            Keys.push_back(std::move(key));
            Values.push_back(Utf16ToLatin1(params.PNG_TextValues[i]));
        }
        Entries.resize(Keys.size());
        for (std::size_t i = 0; i < Keys.size(); ++i) {
            png_text& t = Entries[i];
            t = png_text{};
            t.compression = PNG_TEXT_COMPRESSION_NONE;
            t.key = Keys[i].data();
            t.text = Values[i].data();
            t.text_length = std::strlen(Values[i].c_str());
        }
    }
};

// One row of alpha values of the mask, 0..255 per pixel.
const std::uint8_t* MaskRow(const TImgMask& mask, int y, std::vector<std::uint8_t>& expanded) {
    if (mask.Bitsperpixel() == 8) return mask.ScanLine(y);
    for (int x = 0; x < mask.Width(); ++x)
        expanded[static_cast<std::size_t>(x)] = mask.GetPixel(x, y);
    return expanded.data();
}

// How the rows of the chosen layout are made.
enum class TRowKind : std::uint8_t {
    Stored,                 // the working bitmap's rows as they are (RGB, 1-bit, pf8p, pf8g)
    RgbAlpha,               // blue, green, red and the mask byte
    PaletteFromRgb,         // quantizer index (with transparency: 0, or the index + 1)
    PaletteFromGray,        // pf8g with transparency: 0, or the gray value raised to at least 1
    PaletteOfPairs,         // the entry of the pixel's colour and alpha (TColourAlphaTable)
    PaletteOfOpaque,        // 0 where alpha is below 255, else the colour's entry (1..255)
    Gray8FromRgb,           // the quantizer's gray level
    Gray16FromRgb,          // the gray level repeated in both bytes (level * 257)
    Gray16FromGray16,       // pf16g: the sample as it is, high byte first
    GrayAlpha8,             // gray level and the mask byte
    GrayAlpha16,            // gray level and mask byte, each repeated in both bytes
    GrayAlpha16FromGray16,  // pf16g: the sample high byte first, then the mask byte twice
};

// Can a single-channel layout take the rows of this bitmap as they are?
bool HasNativeRows(const TImgBitmap& bitmap, bool transparency, int bitsPerSample) {
    switch (bitmap.PixelFormat()) {
        case pf8p:  // palette output with the bitmap's own palette
            return !transparency && !IsGrayScale(bitmap);
        case pf8g:
            return bitsPerSample == 8;
        case pf16g:  // 16-bit gray samples, with transparency as gray and alpha
            return bitsPerSample == 16;
        default:
            return false;
    }
}

// The colour of pixel x of a pf24RGB or pf8g row.
TRGB PixelOf(const std::uint8_t* row, int x, bool gray8) {
    if (gray8) return TRGB{row[x], row[x], row[x]};
    return reinterpret_cast<const TRGB*>(row)[x];
}

// What the alpha values of an image with transparency say about its layout.
struct TAlphaSurvey {
    bool Partial = false;      // some pixel is neither transparent nor opaque
    bool Transparent = false;  // some pixel has alpha below 255
    bool OpaqueBlack = true;   // every opaque pixel is black (only looked at for gray images)
};

TAlphaSurvey SurveyAlpha(const TImgBitmap& work, const TImgMask& mask, bool gray) {
    TAlphaSurvey s;
    const bool gray8 = work.PixelFormat() == pf8g;
    std::vector<std::uint8_t> expanded(static_cast<std::size_t>(work.Width()));
    for (int y = 0; y < work.Height(); ++y) {
        const std::uint8_t* alpha = MaskRow(mask, y, expanded);
        const std::uint8_t* row = work.ScanLine(y);
        for (int x = 0; x < work.Width(); ++x) {
            const std::uint8_t a = alpha[x];
            if (a < 255) s.Transparent = true;
            if (a != 0 && a != 255) s.Partial = true;
            if (gray && a == 255 && s.OpaqueBlack && PixelOf(row, x, gray8).r != 0)
                s.OpaqueBlack = false;
        }
    }
    return s;
}

// The distinct pairs of colour and alpha of an image, up to 256 (or a smaller limit), in order
// of first appearance, found through a small open-addressing hash table.
class TColourAlphaTable {
  public:
    static constexpr int kMaxPairs = 256;

    static std::uint32_t KeyOf(TRGB c, std::uint8_t alpha) {
        return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) |
               alpha;
    }

    explicit TColourAlphaTable(int limit = kMaxPairs) : fLimit(std::min(limit, kMaxPairs)) {
        fSlot.fill(-1);
    }

    // Adds the pair unless it is there; false when it would be one more than the limit.
    bool Add(std::uint32_t key) {
        std::size_t i = Home(key);
        for (; fSlot[i] >= 0; i = (i + 1) & (kSlots - 1))
            if (fKeys[static_cast<std::size_t>(fSlot[i])] == key) return true;
        if (static_cast<int>(fKeys.size()) == fLimit) return false;
        fSlot[i] = static_cast<std::int16_t>(fKeys.size());
        fKeys.push_back(key);
        return true;
    }

    // The position of a pair met by Add, or -1.
    int IndexOf(std::uint32_t key) const {
        for (std::size_t i = Home(key); fSlot[i] >= 0; i = (i + 1) & (kSlots - 1))
            if (fKeys[static_cast<std::size_t>(fSlot[i])] == key) return fSlot[i];
        return -1;
    }

    const std::vector<std::uint32_t>& Keys() const { return fKeys; }

  private:
    static constexpr std::size_t kSlots = 1024;  // a power of two, at most a quarter used

    static std::size_t Home(std::uint32_t key) { return (key * 0x9E3779B1u) >> 22; }

    int fLimit;
    std::array<std::int16_t, kSlots> fSlot{};
    std::vector<std::uint32_t> fKeys;
};

// Collects the pairs of the image into table; false when it has more than 256.
bool CollectPairs(const TImgBitmap& work, const TImgMask& mask, TColourAlphaTable& table) {
    const bool gray8 = work.PixelFormat() == pf8g;
    std::vector<std::uint8_t> expanded(static_cast<std::size_t>(work.Width()));
    std::uint32_t last = 0;
    bool haveLast = false;
    for (int y = 0; y < work.Height(); ++y) {
        const std::uint8_t* alpha = MaskRow(mask, y, expanded);
        const std::uint8_t* row = work.ScanLine(y);
        for (int x = 0; x < work.Width(); ++x) {
            const std::uint32_t key = TColourAlphaTable::KeyOf(PixelOf(row, x, gray8), alpha[x]);
            if (haveLast && key == last) continue;
            if (!table.Add(key)) return false;
            last = key;
            haveLast = true;
        }
    }
    return true;
}

// Collects the colours of the pixels into table, as pairs with alpha 255: of every pixel, or with
// a mask of the opaque ones alone. False when there are more than the table takes.
bool CollectColours(const TImgBitmap& work, const TImgMask* opaqueOf, TColourAlphaTable& table) {
    const bool gray8 = work.PixelFormat() == pf8g;
    std::vector<std::uint8_t> expanded(static_cast<std::size_t>(work.Width()));
    std::uint32_t last = 0;
    bool haveLast = false;
    for (int y = 0; y < work.Height(); ++y) {
        const std::uint8_t* alpha = opaqueOf != nullptr ? MaskRow(*opaqueOf, y, expanded) : nullptr;
        const std::uint8_t* row = work.ScanLine(y);
        for (int x = 0; x < work.Width(); ++x) {
            if (alpha != nullptr && alpha[x] < 255) continue;
            const std::uint32_t key = TColourAlphaTable::KeyOf(PixelOf(row, x, gray8), 255);
            if (haveLast && key == last) continue;
            if (!table.Add(key)) return false;
            last = key;
            haveLast = true;
        }
    }
    return true;
}

// The quantizer's index of a colour, remembering the last lookup: neighbouring pixels are often
// equal, and a lookup can mean a search through the palette.
class TIndexLookup {
  public:
    explicit TIndexLookup(const TQuantizer& q) : fQuantizer(q) {}
    int operator()(TRGB c) {
        if (!fValid || !(c == fLast)) {
            fLast = c;
            fIndex = fQuantizer.GetRGBIndex(c);
            fValid = true;
        }
        return fIndex;
    }

  private:
    const TQuantizer& fQuantizer;
    TRGB fLast{};
    int fIndex = 0;
    bool fValid = false;
};

// Writes the image; false after a library error (the library objects are gone by then).
bool WriteImage(TStream& stream, const TImgBitmap& bitmap, TIOParams& params, const TImgMask* mask,
                const TProgressRec& progress, bool& aborting) {
    TPngWriteState state;
    state.Stream = &stream;
    state.Aborting = &aborting;
    TPngWriteGuard lib;
    if (!CreateWriteStruct(state, lib.Png, lib.Info)) return false;

    if (params.BitsPerSample > 8) params.BitsPerSample = 16;
    if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
        params.BitsPerSample != 16)
        params.BitsPerSample = 8;
    const int bitsPerSample = params.BitsPerSample;

    const int w = bitmap.Width();
    const int h = bitmap.Height();
    bool transparency = mask != nullptr && !mask->Full();
    if (transparency && (mask->Width() != w || mask->Height() != h)) return false;

    TPngWriteSetup setup;
    setup.Width = static_cast<png_uint_32>(std::max(w, 0));
    setup.Height = static_cast<png_uint_32>(std::max(h, 0));
    setup.Interlaced = params.PNG_Interlaced;
    setup.XPixelsPerMeter = PixelsPerMeterFromDpi(params.DpiX());
    setup.YPixelsPerMeter = PixelsPerMeterFromDpi(params.DpiY());
    setup.Filters = FilterSetOf(params.PNG_Filter);
    setup.CompressionLevel = params.PNG_Compression;
    const TRGB bg = params.PNG_Background;

    // The working bitmap: the source itself where its rows can be written as they are.
    TImgBitmap copy;
    const TImgBitmap* work = &bitmap;
    std::unique_ptr<TQuantizer> quantizer;
    std::array<TRGB, 256> colorMap{};  // entries no mode fills stay black
    std::array<png_color, 256> palette{};
    const png_byte transparentEntry = 0;
    TColourAlphaTable pairs;
    TColourAlphaTable opaqueColours(255);   // beside the transparent entry 0
    std::array<png_byte, 256> pairEntry{};  // palette entry of each pair, by its position
    std::array<png_byte, 256> pairAlpha{};  // tRNS: the alpha of each palette entry
    TRowKind rows = TRowKind::Stored;

    if (bitsPerSample == 1) {
        // 1-bit output is black and white whatever the layout says; the mask is not used.
        if (bitmap.PixelFormat() != pf1g) {
            if (!MakeOneBitCopy(bitmap, copy)) return false;
            work = &copy;
        }
        setup.ColorType = PNG_COLOR_TYPE_GRAY;
        setup.BitDepth = 1;
        setup.HasBackground = true;
        setup.Background.gray = Lightness(bg) >= 128 ? 1 : 0;
    } else if (params.SamplesPerPixel == 1) {
        if (!HasNativeRows(bitmap, transparency, bitsPerSample) &&
            bitmap.PixelFormat() != pf24RGB) {
            if (!ConvertedCopy(bitmap, pf24RGB, copy)) return false;
            work = &copy;
        }
        const bool fromRgb = work->PixelFormat() == pf24RGB;
        auto toPng = [](TRGB c) { return png_color{c.r, c.g, c.b}; };

        // With transparency the layout with the background as transparent entry 0 keeps only
        // alpha 0 and 255, and its ramp of 255 gray steps brings back black alone. Images it
        // cannot hold keep every colour and alpha value: an exact palette with a tRNS entry per
        // colour where at most 256 pairs of colour and alpha occur (colours under alpha 0
        // included), else gray and alpha or RGBA samples. 16-bit gray samples of their own
        // (pf16g) go straight to gray and alpha, which alone holds them.
        bool keepAlpha = false;
        bool gray = false;
        if (transparency) {
            gray = IsGrayScale(*work);
            if (work->PixelFormat() == pf16g) {
                keepAlpha = true;
            } else {
                const TAlphaSurvey survey = SurveyAlpha(*work, *mask, gray);
                if (gray && !survey.Transparent && !survey.OpaqueBlack)
                    transparency = false;  // every pixel is opaque after all
                else
                    keepAlpha = survey.Partial || (gray && !survey.OpaqueBlack);
            }
        }

        // The quantizer counts the colours under alpha 0 too, so its exact palette misses an
        // image whose opaque pixels alone fit beside the transparent entry (a GIF of 256 colours
        // with one transparent entry). Such an image gets its opaque colours as they are; where
        // the quantizer's palette is exact already, it stays.
        bool opaqueExact = false;
        if (transparency && !keepAlpha && fromRgb && !gray) {
            TColourAlphaTable all(255);
            opaqueExact =
                !CollectColours(*work, nullptr, all) && CollectColours(*work, mask, opaqueColours);
        }

        if (keepAlpha) {
            if (work->PixelFormat() != pf16g && CollectPairs(*work, *mask, pairs)) {
                // Entries with alpha below 255 first, so that tRNS ends at the last of them.
                const std::vector<std::uint32_t>& keys = pairs.Keys();
                int count = 0;
                int transCount = 0;
                for (const bool opaque : {false, true}) {
                    for (std::size_t i = 0; i < keys.size(); ++i) {
                        const auto a = static_cast<std::uint8_t>(keys[i]);
                        if ((a == 255) != opaque) continue;
                        pairEntry[i] = static_cast<png_byte>(count);
                        pairAlpha[static_cast<std::size_t>(count)] = a;
                        palette[static_cast<std::size_t>(count)] =
                            png_color{static_cast<png_byte>(keys[i] >> 24),
                                      static_cast<png_byte>(keys[i] >> 16),
                                      static_cast<png_byte>(keys[i] >> 8)};
                        ++count;
                        if (!opaque) transCount = count;
                    }
                }
                setup.ColorType = PNG_COLOR_TYPE_PALETTE;
                setup.BitDepth = 8;
                setup.Palette = palette.data();
                setup.PaletteCount = count;
                setup.Trans = pairAlpha.data();
                setup.TransCount = transCount;
                // bKGD only where an opaque entry holds the background.
                const int bgPair = pairs.IndexOf(TColourAlphaTable::KeyOf(bg, 255));
                setup.HasBackground = bgPair >= 0;
                if (bgPair >= 0)
                    setup.Background.index = pairEntry[static_cast<std::size_t>(bgPair)];
                rows = TRowKind::PaletteOfPairs;
            } else if (gray) {
                setup.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
                setup.BitDepth = bitsPerSample;
                setup.HasBackground = true;
                setup.Background.gray =
                    static_cast<png_uint_16>(bitsPerSample == 16 ? bg.r * 257 : bg.r);
                if (bitsPerSample == 8)
                    rows = TRowKind::GrayAlpha8;
                else if (work->PixelFormat() == pf16g)
                    rows = TRowKind::GrayAlpha16FromGray16;
                else
                    rows = TRowKind::GrayAlpha16;
            } else {
                setup.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
                setup.BitDepth = 8;
                setup.HasBackground = true;
                setup.Background.red = bg.r;
                setup.Background.green = bg.g;
                setup.Background.blue = bg.b;
                rows = TRowKind::RgbAlpha;
            }
        } else if (opaqueExact) {
            // Entry 0 is the transparent background, the colours follow in order of appearance.
            setup.ColorType = PNG_COLOR_TYPE_PALETTE;
            setup.BitDepth = 8;
            palette[0] = toPng(bg);
            const std::vector<std::uint32_t>& keys = opaqueColours.Keys();
            for (std::size_t i = 0; i < keys.size(); ++i)
                palette[i + 1] = png_color{static_cast<png_byte>(keys[i] >> 24),
                                           static_cast<png_byte>(keys[i] >> 16),
                                           static_cast<png_byte>(keys[i] >> 8)};
            setup.Palette = palette.data();
            setup.PaletteCount = 256;
            setup.Trans = &transparentEntry;
            setup.TransCount = 1;
            setup.HasBackground = true;
            setup.Background.index = 0;
            rows = TRowKind::PaletteOfOpaque;
        } else {
            quantizer = std::make_unique<TQuantizer>(*work, colorMap, transparency ? 255 : 256);
            if (transparency) {
                // Entry 0 is the transparent background, the quantizer's colours follow.
                setup.ColorType = PNG_COLOR_TYPE_PALETTE;
                setup.BitDepth = 8;
                palette[0] = toPng(bg);
                for (int i = 0; i < 255; ++i) palette[i + 1] = toPng(colorMap[i]);
                setup.Palette = palette.data();
                setup.PaletteCount = 256;
                setup.Trans = &transparentEntry;
                setup.TransCount = 1;
                setup.HasBackground = true;
                setup.Background.index = 0;
                rows = fromRgb ? TRowKind::PaletteFromRgb : TRowKind::PaletteFromGray;
            } else if (quantizer->GrayScale()) {
                setup.ColorType = PNG_COLOR_TYPE_GRAY;
                setup.BitDepth = bitsPerSample;
                const int level = quantizer->GetRGBIndex(bg);
                setup.HasBackground = true;
                // 16 bits: the level repeated in both bytes, so that 255 stays full scale.
                setup.Background.gray =
                    static_cast<png_uint_16>(bitsPerSample == 16 ? level * 257 : level);
                if (fromRgb)
                    rows = bitsPerSample == 16 ? TRowKind::Gray16FromRgb : TRowKind::Gray8FromRgb;
                else
                    rows = bitsPerSample == 16 ? TRowKind::Gray16FromGray16 : TRowKind::Stored;
            } else {
                setup.ColorType = PNG_COLOR_TYPE_PALETTE;
                setup.BitDepth = 8;
                for (int i = 0; i < 256; ++i) palette[i] = toPng(colorMap[i]);
                setup.Palette = palette.data();
                setup.PaletteCount = 256;
                // A background the palette does not hold gets no bKGD chunk.
                const int index = quantizer->GetRGBIndex(bg);
                setup.HasBackground = index >= 0 && index < 256;
                setup.Background.index = static_cast<png_byte>(setup.HasBackground ? index : 0);
                rows = fromRgb ? TRowKind::PaletteFromRgb : TRowKind::Stored;
            }
        }
    } else {
        if (bitmap.PixelFormat() != pf24RGB) {
            if (!ConvertedCopy(bitmap, pf24RGB, copy)) return false;
            work = &copy;
        }
        setup.ColorType = transparency ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        setup.BitDepth = 8;
        setup.HasBackground = true;
        setup.Background.red = bg.r;
        setup.Background.green = bg.g;
        setup.Background.blue = bg.b;
        rows = transparency ? TRowKind::RgbAlpha : TRowKind::Stored;
    }

    TTextEntries text(params);
    setup.Text = text.Entries.data();
    setup.TextCount = static_cast<int>(text.Entries.size());
    SetColourChunks(setup, params);

    const int passes = GuardedWriteSetup(lib.Png, lib.Info, setup);
    if (passes == 0) return false;

    std::vector<std::uint8_t> buffer;
    if (rows != TRowKind::Stored) {
        const int channels = setup.ColorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                             : setup.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                            : 1;
        buffer.resize(static_cast<std::size_t>(w) * channels * std::max(1, setup.BitDepth / 8));
    }
    std::vector<std::uint8_t> maskBits;
    if (transparency && mask->Bitsperpixel() != 8) maskBits.resize(static_cast<std::size_t>(w));
    std::optional<TIndexLookup> lookup;
    if (quantizer) lookup.emplace(*quantizer);
    const bool gray8 = work->PixelFormat() == pf8g;
    std::uint32_t lastKey = 0;  // the pair of the previous pixel
    int lastEntry = -1;         // and its palette entry; -1 before the first pixel

    // Builds row y in the buffer (or points at the bitmap's row).
    auto makeRow = [&](int y) -> const std::uint8_t* {
        const std::uint8_t* in = work->ScanLine(y);
        std::uint8_t* out = buffer.data();
        const std::uint8_t* alpha = transparency ? MaskRow(*mask, y, maskBits) : nullptr;
        const auto* rgb = reinterpret_cast<const TRGB*>(in);
        switch (rows) {
            case TRowKind::Stored:
                return in;
            case TRowKind::RgbAlpha:
                for (int x = 0; x < w; ++x, in += 3, out += 4) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = alpha[x];
                }
                break;
            case TRowKind::PaletteFromRgb:
                // Any alpha below 255 counts as fully transparent.
                for (int x = 0; x < w; ++x)
                    out[x] = transparency ? (alpha[x] < 255 ? 0 : (*lookup)(rgb[x]) + 1)
                                          : (*lookup)(rgb[x]);
                break;
            case TRowKind::PaletteFromGray:
                for (int x = 0; x < w; ++x)
                    out[x] = alpha[x] < 255 ? 0 : std::max<std::uint8_t>(in[x], 1);
                break;
            case TRowKind::Gray8FromRgb:
                for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>((*lookup)(rgb[x]));
                break;
            case TRowKind::PaletteOfPairs:
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t key =
                        TColourAlphaTable::KeyOf(PixelOf(in, x, gray8), alpha[x]);
                    if (lastEntry < 0 || key != lastKey) {
                        // Every pair was collected from these very pixels.
                        const int pair = pairs.IndexOf(key);
                        assert(pair >= 0);
                        lastKey = key;
                        lastEntry = pairEntry[static_cast<std::size_t>(pair)];
                    }
                    out[x] = static_cast<std::uint8_t>(lastEntry);
                }
                break;
            case TRowKind::PaletteOfOpaque:
                for (int x = 0; x < w; ++x) {
                    if (alpha[x] < 255) {
                        out[x] = 0;
                        continue;
                    }
                    const std::uint32_t key = TColourAlphaTable::KeyOf(rgb[x], 255);
                    if (lastEntry < 0 || key != lastKey) {
                        // Every opaque colour was collected from these very pixels.
                        const int entry = opaqueColours.IndexOf(key);
                        assert(entry >= 0);
                        lastKey = key;
                        lastEntry = entry + 1;
                    }
                    out[x] = static_cast<std::uint8_t>(lastEntry);
                }
                break;
            case TRowKind::Gray16FromRgb:
                for (int x = 0; x < w; ++x) {
                    const auto level = static_cast<std::uint8_t>((*lookup)(rgb[x]));
                    out[2 * x] = level;
                    out[2 * x + 1] = level;
                }
                break;
            case TRowKind::Gray16FromGray16:
                // The bitmap keeps the low byte first; PNG samples are high byte first.
                for (int x = 0; x < w; ++x) {
                    out[2 * x] = in[2 * x + 1];
                    out[2 * x + 1] = in[2 * x];
                }
                break;
            case TRowKind::GrayAlpha8:
                for (int x = 0; x < w; ++x) {
                    out[2 * x] = PixelOf(in, x, gray8).r;
                    out[2 * x + 1] = alpha[x];
                }
                break;
            case TRowKind::GrayAlpha16:
                for (int x = 0; x < w; ++x, out += 4) {
                    out[0] = out[1] = PixelOf(in, x, gray8).r;
                    out[2] = out[3] = alpha[x];
                }
                break;
            case TRowKind::GrayAlpha16FromGray16:
                for (int x = 0; x < w; ++x, out += 4) {
                    out[0] = in[2 * x + 1];
                    out[1] = in[2 * x];
                    out[2] = out[3] = alpha[x];
                }
                break;
        }
        return buffer.data();
    };

    const std::int64_t total = static_cast<std::int64_t>(h) * passes;
    std::int64_t counter = 0;
    for (int pass = 0; pass < passes && !aborting; ++pass) {
        for (int y = 0; y < h; ++y) {
            if (!GuardedWriteRow(lib.Png, makeRow(y))) return false;
            ++counter;
            progress.Report(static_cast<int>(counter * 100 / total));
            if (aborting) break;
        }
    }
    if (!aborting && !GuardedWriteEnd(lib.Png, lib.Info)) return false;
    return true;
}

// The pixels of the bitmap and the mask as the search for the smallest file takes them.
bool PixelsOf(const TImgBitmap& bitmap, const TImgMask* mask, png_optimize::TPixels& pixels) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0);
    pixels.Width = w;
    pixels.Height = h;
    std::vector<std::uint8_t> expanded(static_cast<std::size_t>(std::max(w, 0)));
    auto alphaRow = [&](int y) -> const std::uint8_t* {
        return mask != nullptr ? MaskRow(*mask, y, expanded) : nullptr;
    };
    if (bitmap.PixelFormat() == pf16g) {
        pixels.Gray16 = true;
        pixels.Gray.resize(n);
        pixels.Alpha.assign(n, 255);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* alpha = alphaRow(y);
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                pixels.Gray[i] = bitmap.Pixels_ie16g(x, y);
                if (alpha != nullptr) pixels.Alpha[i] = alpha[x];
            }
        }
        return true;
    }
    TImgBitmap copy;
    const TImgBitmap* rgb = &bitmap;
    if (bitmap.PixelFormat() != pf24RGB) {
        if (!ConvertedCopy(bitmap, pf24RGB, copy)) return false;
        rgb = &copy;
    }
    pixels.Rgba.resize(n * 4);
    std::uint8_t* out = pixels.Rgba.data();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
        const std::uint8_t* alpha = alphaRow(y);
        for (int x = 0; x < w; ++x, out += 4) {
            out[0] = row[x].r;
            out[1] = row[x].g;
            out[2] = row[x].b;
            out[3] = alpha != nullptr ? alpha[x] : 255;
        }
    }
    return true;
}

// The smallest exact file: the search picks layout and filters, libpng writes the chunks around
// image data of blank rows, and the search's image data takes their place. False after an error.
bool WriteOptimizedImage(TStream& stream, const TImgBitmap& bitmap, const TIOParams& params,
                         const TImgMask* mask, const TProgressRec& progress, bool& aborting) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const bool transparency = mask != nullptr && !mask->Full();
    if (transparency && (mask->Width() != w || mask->Height() != h)) return false;
    // Sizes libpng would refuse are refused before the pixels are copied.
    if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return false;

    std::vector<png_optimize::TLayout> candidates;
    {
        png_optimize::TPixels pixels;
        if (!PixelsOf(bitmap, transparency ? mask : nullptr, pixels)) return false;
        if (params.PNG_Colors >= 2) {
            if (pixels.Gray16) {
                // The high byte of each sample, as the palette holds 8-bit samples.
                pixels.Rgba.resize(pixels.Gray.size() * 4);
                for (std::size_t i = 0; i < pixels.Gray.size(); ++i) {
                    const auto v = static_cast<std::uint8_t>(pixels.Gray[i] >> 8);
                    std::uint8_t* q = &pixels.Rgba[i * 4];
                    q[0] = q[1] = q[2] = v;
                    q[3] = pixels.Alpha[i];
                }
                pixels.Gray16 = false;
            }
            QuantizeRgba(pixels.Rgba, pixels.Width, pixels.Height, std::min(params.PNG_Colors, 256),
                         params.PNG_Dither);
        }
        candidates = png_optimize::CandidateLayouts(pixels);
        // Fewer colours means a palette file, even where gray would hold the same pixels.
        if (params.PNG_Colors >= 2)
            std::erase_if(candidates,
                          [](const png_optimize::TLayout& l) { return l.ColorType != 3; });
    }
    progress.Report(20);
    if (aborting) return true;
    const png_optimize::TResult found = png_optimize::FindSmallest(candidates);
    if (found.Zlib.empty()) return false;
    const png_optimize::TLayout& layout = candidates[found.Layout];
    progress.Report(90);
    if (aborting) return true;

    TPngWriteSetup setup;
    setup.Width = static_cast<png_uint_32>(w);
    setup.Height = static_cast<png_uint_32>(h);
    setup.ColorType = layout.ColorType;
    setup.BitDepth = layout.BitDepth;
    setup.XPixelsPerMeter = PixelsPerMeterFromDpi(params.DpiX());
    setup.YPixelsPerMeter = PixelsPerMeterFromDpi(params.DpiY());
    setup.Filters = PNG_FILTER_NONE;
    setup.CompressionLevel = 0;
    const TRGB bg = params.PNG_Background;
    std::array<png_color, 256> palette{};
    std::array<png_byte, 256> trans{};
    png_color_16 transColor{};
    if (layout.ColorType == PNG_COLOR_TYPE_PALETTE) {
        int transCount = 0;
        for (std::size_t i = 0; i < layout.Palette.size(); ++i) {
            const auto& e = layout.Palette[i];
            palette[i] = png_color{e[0], e[1], e[2]};
            trans[i] = e[3];
            if (e[3] != 255) transCount = static_cast<int>(i) + 1;
            // bKGD only where an opaque entry holds the background.
            if (e[3] == 255 && e[0] == bg.r && e[1] == bg.g && e[2] == bg.b &&
                !setup.HasBackground) {
                setup.HasBackground = true;
                setup.Background.index = static_cast<png_byte>(i);
            }
        }
        setup.Palette = palette.data();
        setup.PaletteCount = static_cast<int>(layout.Palette.size());
        setup.Trans = trans.data();
        setup.TransCount = transCount;
    } else if (layout.ColorType == PNG_COLOR_TYPE_GRAY ||
               layout.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // The background's red level, where the depth holds it.
        const int depth = layout.BitDepth;
        if (depth == 16) {
            setup.HasBackground = true;
            setup.Background.gray = static_cast<png_uint_16>(bg.r * 257);
        } else {
            const int step = 255 / ((1 << depth) - 1);
            setup.HasBackground = bg.r % step == 0;
            setup.Background.gray = static_cast<png_uint_16>(bg.r / step);
        }
    } else {
        setup.HasBackground = true;
        setup.Background.red = bg.r;
        setup.Background.green = bg.g;
        setup.Background.blue = bg.b;
    }
    if (layout.HasTransColor) {
        transColor.red = layout.TransColor[0];
        transColor.green = layout.TransColor[1];
        transColor.blue = layout.TransColor[2];
        transColor.gray = layout.TransColor[0];
        setup.TransColor = &transColor;
    }
    TTextEntries text(params);
    setup.Text = text.Entries.data();
    setup.TextCount = static_cast<int>(text.Entries.size());
    SetColourChunks(setup, params);

    TMemoryStream staged;
    bool stagedAbort = false;
    {
        TPngWriteState state;
        state.Stream = &staged;
        state.Aborting = &stagedAbort;
        TPngWriteGuard lib;
        if (!CreateWriteStruct(state, lib.Png, lib.Info)) return false;
        if (GuardedWriteSetup(lib.Png, lib.Info, setup) == 0) return false;
        const std::vector<std::uint8_t> blank(layout.RowBytes);
        for (int y = 0; y < h; ++y)
            if (!GuardedWriteRow(lib.Png, blank.data())) return false;
        if (!GuardedWriteEnd(lib.Png, lib.Info)) return false;
    }
    bool shortWrite = false;
    if (!WriteWithIdat(staged.Data(), found.Zlib, stream, shortWrite)) return false;
    if (shortWrite) aborting = true;
    progress.Report(100);
    return true;
}

}  // namespace

void WritePNGImage(TStream& Stream, const TImgBitmap& Bitmap, TIOParams& Params,
                   const TImgMask* Mask, const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    if (Params.PNG_Optimize || Params.PNG_Colors >= 2) {
        if (!WriteOptimizedImage(Stream, Bitmap, Params, Mask, Progress, aborting))
            throw EInvalidGraphic("Error on creating PNG");
        return;
    }
    if (!Params.PNG_MaxCompression) {
        // The library objects, the working copy and the row buffers are gone when this raises.
        if (!WriteImage(Stream, Bitmap, Params, Mask, Progress, aborting))
            throw EInvalidGraphic("Error on creating PNG");
        return;
    }
    // The strongest compression: libpng writes the file with its image data stored, then
    // libdeflate compresses the filtered rows anew. The rows are most of the work before the
    // deflate; their progress takes the first part of the bar.
    TMemoryStream staged;
    TProgressRec rows = Progress;
    if (Progress.fOnProgress)
        rows.fOnProgress = [&Progress](const void* Sender, int Percent) {
            Progress.fOnProgress(Sender, Percent * 2 / 5);
        };
    const int level = Params.PNG_Compression;
    Params.PNG_Compression = 0;
    const bool written = WriteImage(staged, Bitmap, Params, Mask, rows, aborting);
    Params.PNG_Compression = level;
    if (!written) throw EInvalidGraphic("Error on creating PNG");
    if (aborting) return;
    bool shortWrite = false;
    if (!WriteWithStrongestIdat(staged.Data(), Stream, shortWrite))
        throw EInvalidGraphic("Error on creating PNG");
    if (shortWrite) aborting = true;
    Progress.Report(100);
}

}  // namespace kv

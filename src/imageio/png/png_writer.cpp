// The PNG writer: chooses the output layout, prepares a working bitmap where the source cannot be
// written as it is, builds the rows and hands them to libpng.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "png_codec.h"
#include "png_glue.h"
#include "png_text.h"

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
            std::string key = png_textconv::ToLatin1(params.PNG_TextKeys[i]);
            // A key ends at its first NUL, as the C string libpng receives.
            key.resize(std::strlen(key.c_str()));
            if (!UsableKeyword(key)) continue;
            Keys.push_back(std::move(key));
            Values.push_back(png_textconv::ToLatin1(params.PNG_TextValues[i]));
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

    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const bool transparency = mask != nullptr && !mask->Full();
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
    if (params.BitsPerSample == 1) {
        // 1-bit output is black and white whatever the layout says; the mask is not used.
        if (bitmap.PixelFormat() != pf1g) {
            if (!MakeOneBitCopy(bitmap, copy)) return false;
            work = &copy;
        }
        setup.ColorType = PNG_COLOR_TYPE_GRAY;
        setup.BitDepth = 1;
        setup.HasBackground = true;
        setup.Background.gray = Lightness(bg) >= 128 ? 1 : 0;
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
    }

    TTextEntries text(params);
    setup.Text = text.Entries.data();
    setup.TextCount = static_cast<int>(text.Entries.size());

    const int passes = GuardedWriteSetup(lib.Png, lib.Info, setup);
    if (passes == 0) return false;

    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> maskBits;
    if (setup.ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        buffer.resize(static_cast<std::size_t>(w) * 4);
        if (mask->Bitsperpixel() != 8) maskBits.resize(static_cast<std::size_t>(w));
    }

    const std::int64_t total = static_cast<std::int64_t>(h) * passes;
    std::int64_t counter = 0;
    for (int pass = 0; pass < passes && !aborting; ++pass) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = work->ScanLine(y);
            if (setup.ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
                const std::uint8_t* alpha = MaskRow(*mask, y, maskBits);
                std::uint8_t* out = buffer.data();
                for (int x = 0; x < w; ++x, row += 3, out += 4) {
                    out[0] = row[0];
                    out[1] = row[1];
                    out[2] = row[2];
                    out[3] = alpha[x];
                }
                row = buffer.data();
            }
            if (!GuardedWriteRow(lib.Png, row)) return false;
            ++counter;
            progress.Report(static_cast<int>(counter * 100 / total));
            if (aborting) break;
        }
    }
    if (!aborting && !GuardedWriteEnd(lib.Png, lib.Info)) return false;
    return true;
}

}  // namespace

void WritePNGImage(TStream& Stream, const TImgBitmap& Bitmap, TIOParams& Params,
                   const TImgMask* Mask, const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    // The library objects, the working copy and the row buffers are gone when this raises.
    if (!WriteImage(Stream, Bitmap, Params, Mask, Progress, aborting))
        throw EInvalidGraphic("Error on creating PNG");
}

}  // namespace kv

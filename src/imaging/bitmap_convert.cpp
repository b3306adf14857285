// Pixel format conversions of TImgBitmap: every format is read into blue-green-red rows and
// written from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitmap.h"
#include "color_management.h"
#include "global_settings.h"

namespace kv {

namespace {

using enum TPixelFormat;

// Weights each channel by a global coefficient and divides the sum by 100, truncating. With
// coefficients 30, 59 and 11, pure red (255, 0, 0) gives 7650 / 100 = 76.
std::uint8_t GrayOf(int r, int g, int b) {
    const TImageGlobalSettings& s = ImageGlobalSettings();
    return static_cast<std::uint8_t>(
        (r * s.RedToGrayCoef + g * s.GreenToGrayCoef + b * s.BlueToGrayCoef) / 100);
}

// ---- one row of any format to blue-green-red ----

struct GrayStretch {
    bool active = false;
    double black = 0, white = 0;
    int lo = 0, hi = 0;

    explicit GrayStretch(const TImgBitmap& bmp) {
        black = bmp.BlackValue();
        white = bmp.WhiteValue();
        active = white != black;
        // Truncated bounds for clamping. A level outside black..white saturates to 0 or 255.
        lo = static_cast<int>(black);
        hi = static_cast<int>(white);
    }
    // Linear map with truncation. With black 1000 and white 3000, level 2000 gives 0.5 * 255 =
    // 127.5, which becomes 127.
    std::uint8_t Map(int level) const {
        level = std::clamp(level, lo, hi);
        // With a fractional black value the lowest level maps slightly below 0; clamp instead of
        // letting it wrap around to white.
        const int v = static_cast<int>((level - black) / (white - black) * 255);
        return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
};

// Writes exactly Width() blue-green-red triples into bgr for one source row. For pfnull it writes
// nothing and leaves the buffer as it was.
void RowToBgr(const TImgBitmap& src, int row, std::uint8_t* bgr, const GrayStretch& stretch) {
    const int w = src.Width();
    const std::uint8_t* s = src.ScanLine(row);
    switch (src.PixelFormat()) {
        case pf1g:
            for (int x = 0; x < w; ++x) {
                // Bits are packed most significant first: pixel 0 is bit 0x80 of byte 0. A set bit
                // reads as white.
                const std::uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
            }
            break;
        case pf8p: {
            const std::vector<TRGB>& pal = src.Palette();
            for (int x = 0; x < w; ++x) {
                // A palette index past the end of the palette reads as black rather than indexing
                // out of range.
                const TRGB c = s[x] < pal.size() ? pal[s[x]] : TRGB{0, 0, 0};
                std::memcpy(bgr + 3 * x, &c, 3);
            }
            break;
        }
        case pf8g:
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = stretch.active ? stretch.Map(s[x]) : s[x];
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
            }
            break;
        case pf16g:
            for (int x = 0; x < w; ++x) {
                // Samples are little-endian 16-bit values.
                const int level = s[2 * x] | (s[2 * x + 1] << 8);
                const std::uint8_t v =
                    stretch.active ? stretch.Map(level) : static_cast<std::uint8_t>(level >> 8);
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
            }
            break;
        case pf24RGB:
            // pf24RGB rows already hold blue-green-red, so the row is copied as it is.
            std::memcpy(bgr, s, static_cast<std::size_t>(w) * 3);
            break;
        case pf32f:
            for (int x = 0; x < w; ++x) {
                float f;
                std::memcpy(&f, s + 4 * x, 4);
                // NaN becomes black. Values are clamped to 0..1 and rounded, so 0.5 gives
                // lround(127.5) = 128.
                const double v = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] =
                    static_cast<std::uint8_t>(std::lround(v * 255));
            }
            break;
        case pfCMYK:
            // CMYK goes through the colour-management row converter, which picks the profile
            // transform or the plain formula.
            cms::CmykToBgrRow(s, bgr, w);
            break;
        case pf48RGB:
            for (int x = 0; x < w; ++x) {
                TRGB48 p;
                std::memcpy(&p, s + 6 * x, 6);
                // Each 16-bit channel keeps its high byte, and the channels are written in
                // blue-green-red order.
                bgr[3 * x] = static_cast<std::uint8_t>(p.b >> 8);
                bgr[3 * x + 1] = static_cast<std::uint8_t>(p.g >> 8);
                bgr[3 * x + 2] = static_cast<std::uint8_t>(p.r >> 8);
            }
            break;
        case pfCIELab:
            for (int x = 0; x < w; ++x) {
                // CIE L*a*b* (D65) to sRGB.
                const double L = s[3 * x] * 100.0 / 255.0;
                const double a = static_cast<std::int8_t>(s[3 * x + 1]);
                const double b = static_cast<std::int8_t>(s[3 * x + 2]);
                const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
                auto finv = [](double t) {
                    return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
                };
                const double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
                const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z,
                                       -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                                       0.0557 * X - 0.2040 * Y + 1.0570 * Z};
                for (int c = 0; c < 3; ++c) {
                    double v = std::clamp(lin[c], 0.0, 1.0);
                    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
                    // c runs red, green, blue, so writing at 2 - c puts red last to give
                    // blue-green-red order.
                    bgr[3 * x + 2 - c] = static_cast<std::uint8_t>(std::lround(v * 255));
                }
            }
            break;
        case pf32RGB:
            // Only the first three bytes of each four-byte pixel are kept. The fourth byte is
            // ignored.
            for (int x = 0; x < w; ++x) std::memcpy(bgr + 3 * x, s + 4 * x, 3);
            break;
        case pfnull:
            break;
    }
}

// ---- blue-green-red to one row of any format (pf1g is handled by the caller) ----

void BgrToRow(const std::uint8_t* bgr, TImgBitmap& dst, int row) {
    // Inverse of RowToBgr for every format except pf1g. The destination row must be Width() pixels
    // of dst's format.
    const int w = dst.Width();
    std::uint8_t* d = dst.ScanLine(row);
    switch (dst.PixelFormat()) {
        case pf8p:
            // A fixed 3-3-2 palette; the palette quantizer builds real palettes.
            for (int x = 0; x < w; ++x)
                d[x] = static_cast<std::uint8_t>(
                    (bgr[3 * x + 2] & 0xE0) | ((bgr[3 * x + 1] >> 3) & 0x1C) | (bgr[3 * x] >> 6));
            break;
        case pf8g:
            for (int x = 0; x < w; ++x) d[x] = GrayOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
            break;
        case pf16g:
            for (int x = 0; x < w; ++x) {
                const std::uint8_t g = GrayOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
                d[2 * x] = d[2 * x + 1] = g;  // g * 257, little-endian
            }
            break;
        case pf24RGB:
            std::memcpy(d, bgr, static_cast<std::size_t>(w) * 3);
            break;
        case pf32f:
            for (int x = 0; x < w; ++x) {
                // Gray is stored as a float in 0..1.
                const float f = GrayOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]) / 255.0f;
                std::memcpy(d + 4 * x, &f, 4);
            }
            break;
        case pfCMYK:
            cms::BgrToCmykRow(bgr, d, w);
            break;
        case pf48RGB:
            for (int x = 0; x < w; ++x) {
                // Multiplying by 257 spreads 0..255 over the whole 16-bit range: 255 becomes
                // 65535.
                const TRGB48 p{static_cast<std::uint16_t>(bgr[3 * x + 2] * 257),
                               static_cast<std::uint16_t>(bgr[3 * x + 1] * 257),
                               static_cast<std::uint16_t>(bgr[3 * x] * 257)};
                std::memcpy(d + 6 * x, &p, 6);
            }
            break;
        case pfCIELab:
            for (int x = 0; x < w; ++x) {
                double lin[3];
                for (int c = 0; c < 3; ++c) {
                    const double v = bgr[3 * x + 2 - c] / 255.0;
                    lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                }
                const double X = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
                const double Y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
                const double Z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
                auto f = [](double t) {
                    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
                };
                const double L = 116 * f(Y) - 16, a = 500 * (f(X) - f(Y)), b = 200 * (f(Y) - f(Z));
                // Inverse of the 255/100 scaling used when reading, so L = 100 is stored as 255.
                d[3 * x] = static_cast<std::uint8_t>(std::lround(std::clamp(L, 0.0, 100.0) * 2.55));
                // a and b are clamped to the signed-byte range and stored as their
                // two's-complement byte.
                d[3 * x + 1] = static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(std::lround(std::clamp(a, -128.0, 127.0))));
                d[3 * x + 2] = static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(std::lround(std::clamp(b, -128.0, 127.0))));
            }
            break;
        case pf32RGB:
            for (int x = 0; x < w; ++x) {
                std::memcpy(d + 4 * x, bgr + 3 * x, 3);
                // The fourth byte is set to 255 on every pixel.
                d[4 * x + 3] = 255;
            }
            break;
        case pf1g:
        case pfnull:
            break;
    }
}

// pf24RGB to pf1g with a threshold at the gray level of the image's mean colour.
void BgrToBlackWhite(const TImgBitmap& src, TImgBitmap& dst) {
    const int w = src.Width(), h = src.Height();
    std::uint64_t sums[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src.ScanLine(y);
        std::uint64_t row[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[c] += s[3 * x + c];
        // Each row's sum is divided by the width before it is accumulated. This truncates each row
        // mean but keeps the totals small.
        for (int c = 0; c < 3; ++c) sums[c] += row[c] / static_cast<std::uint64_t>(w);
    }
    const int threshold = GrayOf(static_cast<int>(sums[2] / h), static_cast<int>(sums[1] / h),
                                 static_cast<int>(sums[0] / h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src.ScanLine(y);
        std::uint8_t* d = dst.ScanLine(y);
        // The whole row, padding included, is cleared first because bits are only ever OR-ed in.
        std::memset(d, 0, static_cast<std::size_t>(dst.Rowlen()));
        for (int x = 0; x < w; ++x)
            if (GrayOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]) >= threshold)
                d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

}  // namespace

// The image is moved into temp and reallocated in the new format. The pixels are then converted
// back from temp, and the non-pixel state is restored from it.
void TImgBitmap::SetPixelFormat(TPixelFormat Value) {
    // Asking for the current format does nothing.
    if (Value == PixelFormat()) return;
    TImgBitmap temp;
    SwitchTo(temp);
    if (!Allocate(temp.Width(), temp.Height(), Value)) return;
    // A pfnull old image has no pixels to convert, so the new buffer is kept as Allocate left it.
    if (temp.PixelFormat() != pfnull) CopyAndConvertFormat(temp);
    // Only the pixels change: the rest comes back from the old image.
    fColorProfile = std::move(temp.fColorProfile);
    OnChanged = std::move(temp.OnChanged);
    OnProgress = std::move(temp.OnProgress);
    fConversion = temp.fConversion;
    fIsAlpha = temp.fIsAlpha;
}

// Fills this bitmap's rows from Source. The caller ensures that the sizes match. Formats go
// through a blue-green-red row, except pf1g, which goes through a whole 24-bit image.
void TImgBitmap::ConvertFrom(const TImgBitmap& Source) {
    const int w = Width(), h = Height();
    const TPixelFormat format = PixelFormat();
    if (Source.PixelFormat() == format) {
        // With equal formats the rows are copied byte for byte, up to the shorter row length, so
        // different row alignments do not overrun.
        const std::size_t len = static_cast<std::size_t>(std::min(Rowlen(), Source.Rowlen()));
        for (int y = 0; y < h; ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
        if (format == pf8p) fPalette.fRGBPalette = Source.fPalette.fRGBPalette;
        return;
    }
    if (format == pf1g) {
        if (Source.PixelFormat() == pf24RGB) {
            BgrToBlackWhite(Source, *this);
        } else {
            // A temporary 24-bit image is needed because the threshold depends on the mean of the
            // whole image.
            TImgBitmap rgb(w, h, pf24RGB);
            // If the temporary cannot be allocated, this bitmap is left untouched.
            if (rgb.IsEmpty()) return;
            rgb.ConvertFrom(Source);
            BgrToBlackWhite(rgb, *this);
        }
        return;
    }
    const GrayStretch stretch(Source);
    if (format == pf24RGB) {
        // A 24-bit destination takes the converted row directly, with no intermediate buffer.
        for (int y = 0; y < h; ++y) RowToBgr(Source, y, ScanLine(y), stretch);
    } else {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
        for (int y = 0; y < h; ++y) {
            RowToBgr(Source, y, bgr.data(), stretch);
            BgrToRow(bgr.data(), *this, y);
        }
        if (format == pf8p) {
            // Rebuilds the fixed 3-3-2 palette to match BgrToRow. Each field is scaled so its
            // maximum gives 255. Entry 0xF1 becomes red 255, green 16 * 255 / 28 = 145 and blue
            // 255 / 3 = 85.
            for (int i = 0; i < 256; ++i)
                fPalette.fRGBPalette[i] =
                    CreateRGB(static_cast<std::uint8_t>((i & 0xE0) * 255 / 0xE0),
                              static_cast<std::uint8_t>((i & 0x1C) * 255 / 0x1C),
                              static_cast<std::uint8_t>((i & 0x03) * 255 / 0x03));
        }
    }
    if (stretch.active && (Source.PixelFormat() == pf8g || Source.PixelFormat() == pf16g)) {
        // The stretch is used once; the source then forgets its input range.
        TConversion& src = const_cast<TImgBitmap&>(Source).fConversion;
        src.fBlackValue = src.fWhiteValue = 0;
    }
}

// Does nothing, not even Changed, when Source is this bitmap or its size differs. Otherwise it
// converts the pixels and copies the alpha channel.
void TImgBitmap::CopyAndConvertFormat(const TImgBitmap& Source) {
    if (&Source == this || Source.Width() != Width() || Source.Height() != Height()) return;
    // Empty bitmaps skip the pixel copy, but the alpha channel is still copied and Changed still
    // fires.
    if (!IsEmpty() && !Source.IsEmpty()) ConvertFrom(Source);
    // The alpha channel is copied only when this bitmap is not itself an alpha channel and Source
    // has one.
    if (!fIsAlpha && Source.fAlphaChannel) AlphaChannel().AssignEx(*Source.fAlphaChannel, false);
    Changed();
}

}  // namespace kv

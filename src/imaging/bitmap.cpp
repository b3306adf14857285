#include "bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "color_management.h"
#include "global_settings.h"

namespace kv {

namespace {

using enum TPixelFormat;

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
        lo = static_cast<int>(black);
        hi = static_cast<int>(white);
    }
    std::uint8_t Map(int level) const {
        level = std::clamp(level, lo, hi);
        // With a fractional black value the lowest level maps slightly below 0; clamp instead of
        // letting it wrap around to white.
        const int v = static_cast<int>((level - black) / (white - black) * 255);
        return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
};

void RowToBgr(const TImgBitmap& src, int row, std::uint8_t* bgr, const GrayStretch& stretch) {
    const int w = src.Width();
    const std::uint8_t* s = src.ScanLine(row);
    switch (src.PixelFormat()) {
        case pf1g:
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
            }
            break;
        case pf8p: {
            const std::vector<TRGB>& pal = src.Palette();
            for (int x = 0; x < w; ++x) {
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
                const int level = s[2 * x] | (s[2 * x + 1] << 8);
                const std::uint8_t v =
                    stretch.active ? stretch.Map(level) : static_cast<std::uint8_t>(level >> 8);
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
            }
            break;
        case pf24RGB:
            std::memcpy(bgr, s, static_cast<std::size_t>(w) * 3);
            break;
        case pf32f:
            for (int x = 0; x < w; ++x) {
                float f;
                std::memcpy(&f, s + 4 * x, 4);
                const double v = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
                bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] =
                    static_cast<std::uint8_t>(std::lround(v * 255));
            }
            break;
        case pfCMYK:
            cms::CmykToBgrRow(s, bgr, w);
            break;
        case pf48RGB:
            for (int x = 0; x < w; ++x) {
                TRGB48 p;
                std::memcpy(&p, s + 6 * x, 6);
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
                    bgr[3 * x + 2 - c] = static_cast<std::uint8_t>(std::lround(v * 255));
                }
            }
            break;
        case pf32RGB:
            for (int x = 0; x < w; ++x) std::memcpy(bgr + 3 * x, s + 4 * x, 3);
            break;
        case pfnull:
            break;
    }
}

// ---- blue-green-red to one row of any format (pf1g is handled by the caller) ----

void BgrToRow(const std::uint8_t* bgr, TImgBitmap& dst, int row) {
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
                const float f = GrayOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]) / 255.0f;
                std::memcpy(d + 4 * x, &f, 4);
            }
            break;
        case pfCMYK:
            cms::BgrToCmykRow(bgr, d, w);
            break;
        case pf48RGB:
            for (int x = 0; x < w; ++x) {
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
                d[3 * x] = static_cast<std::uint8_t>(std::lround(std::clamp(L, 0.0, 100.0) * 2.55));
                d[3 * x + 1] = static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(std::lround(std::clamp(a, -128.0, 127.0))));
                d[3 * x + 2] = static_cast<std::uint8_t>(
                    static_cast<std::int8_t>(std::lround(std::clamp(b, -128.0, 127.0))));
            }
            break;
        case pf32RGB:
            for (int x = 0; x < w; ++x) {
                std::memcpy(d + 4 * x, bgr + 3 * x, 3);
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
        for (int c = 0; c < 3; ++c) sums[c] += row[c] / static_cast<std::uint64_t>(w);
    }
    const int threshold = GrayOf(static_cast<int>(sums[2] / h), static_cast<int>(sums[1] / h),
                                 static_cast<int>(sums[0] / h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src.ScanLine(y);
        std::uint8_t* d = dst.ScanLine(y);
        std::memset(d, 0, static_cast<std::size_t>(dst.Rowlen()));
        for (int x = 0; x < w; ++x)
            if (GrayOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]) >= threshold)
                d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

// Pixel copy helpers for the geometric transforms.
std::uint8_t* PixelAt(TImgBitmap& bmp, int x, int y, int bytes) {
    return bmp.ScanLine(y) + static_cast<std::ptrdiff_t>(x) * bytes;
}

}  // namespace

TImgBitmap::TImgBitmap() = default;

TImgBitmap::TImgBitmap(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat) {
    Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TImgBitmap::~TImgBitmap() = default;

std::unique_ptr<TImgBitmap> TImgBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight) {
    auto alpha = std::make_unique<TImgBitmap>();
    alpha->fIsAlpha = true;
    if (alpha->Allocate(ImageWidth, ImageHeight, pf8g)) {
        std::memset(alpha->fMemory, 255, static_cast<std::size_t>(alpha->fRowLen) * ImageHeight);
        alpha->fFull = true;
    }
    return alpha;
}

std::int64_t TImgBitmap::ComputeRowlen(int Width, int BitCount, int BitAlignment) {
    const std::int64_t bits = static_cast<std::int64_t>(Width) * BitCount;
    if (BitAlignment == 32) return (bits + 31) / 32 * 4;
    return (bits + BitAlignment - 1) / BitAlignment * (BitAlignment / 8);
}

bool TImgBitmap::IsEmpty() const {
    return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}

void TImgBitmap::FreeStorage() {
    fRealMemory.reset();
    fMemory = nullptr;
}

bool TImgBitmap::ReserveStorage() {
    FreeStorage();
    fFull = false;
    fBitCount = BitCountOf(fPixelFormat);
    fChannelCount = ChannelCountOf(fPixelFormat);
    fRGBPalette.clear();
    if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == pfnull) {
        fRowLen = 0;
        return true;
    }
    if (fPixelFormat == pf8p) fRGBPalette.assign(256, TRGB{0, 0, 0});
    fRowLen = ComputeRowlen(fWidth, fBitCount, fBitAlignment);
    // Refuse sizes that do not fit the address space instead of letting them wrap.
    const std::uint64_t maxBytes = std::min<std::uint64_t>(
        std::numeric_limits<std::size_t>::max() / 2, std::numeric_limits<std::int64_t>::max() / 2);
    if (static_cast<std::uint64_t>(fRowLen) > maxBytes / static_cast<std::uint64_t>(fHeight))
        return false;
    const std::size_t size = static_cast<std::size_t>(fRowLen) * static_cast<std::size_t>(fHeight);
    fRealMemory = AllocatePixelBlock(size);
    if (!fRealMemory) return false;
    fMemory = fRealMemory.get();
    return true;
}

bool TImgBitmap::Allocate(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat) {
    bool ok = true;
    if (fFullReallocate || ImageWidth != fWidth || ImageHeight != fHeight ||
        ImagePixelFormat != fPixelFormat) {
        ReleaseImage(true);
        fWidth = std::max(ImageWidth, 0);
        fHeight = std::max(ImageHeight, 0);
        fPixelFormat = ImagePixelFormat;
        ok = ReserveStorage();
        if (!ok) {
            ReleaseImage(true);
        }
        fFullReallocate = false;
    }
    Changed();
    return ok;
}

void TImgBitmap::ReleaseImage(bool FreeAlpha) {
    fRGBPalette.clear();
    FreeStorage();
    if (FreeAlpha) fAlphaChannel.reset();
    fWidth = fHeight = 0;
    fRowLen = 0;
    fBitCount = fChannelCount = 0;
    fFull = false;
    fColorProfile.clear();
}

void TImgBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == fPixelFormat) return;
    TImgBitmap temp;
    SwitchTo(temp);
    if (!Allocate(temp.fWidth, temp.fHeight, Value)) return;
    if (temp.fPixelFormat != pfnull) CopyAndConvertFormat(temp);
    fColorProfile = std::move(temp.fColorProfile);
    OnChanged = std::move(temp.OnChanged);
    OnProgress = std::move(temp.OnProgress);
    fDefaultDitherMethod = temp.fDefaultDitherMethod;
    fBlackValue = temp.fBlackValue;
    fWhiteValue = temp.fWhiteValue;
    fIsAlpha = temp.fIsAlpha;
}

void TImgBitmap::AssignEx(const TImgBitmap& Source, bool /*AssignParams*/) {
    if (&Source == this) return;
    fFullReallocate = true;
    ReleaseImage(true);
    fBitAlignment = Source.fBitAlignment;
    if (Allocate(Source.fWidth, Source.fHeight, Source.fPixelFormat) && !Source.IsEmpty()) {
        const std::size_t len = static_cast<std::size_t>(std::min(fRowLen, Source.fRowLen));
        for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
    }
    fFull = Source.fFull;
    if (!fIsAlpha) {
        if (Source.fAlphaChannel)
            AlphaChannel().AssignEx(*Source.fAlphaChannel, false);
        else
            fAlphaChannel.reset();
    }
    if (fPixelFormat == pf8p) fRGBPalette = Source.fRGBPalette;
    fPaletteUsed = Source.fPaletteUsed;
    fDefaultDitherMethod = Source.fDefaultDitherMethod;
    fBlackValue = Source.fBlackValue;
    fWhiteValue = Source.fWhiteValue;
    fColorProfile = Source.fColorProfile;
    // A bitmap in this program carries no parameter block of its own (the image objects keep
    // theirs), so there is nothing to copy for AssignParams.
    fFullReallocate = true;
    Changed();
}

void TImgBitmap::ConvertFrom(const TImgBitmap& Source) {
    const int h = fHeight;
    if (Source.fPixelFormat == fPixelFormat) {
        const std::size_t len = static_cast<std::size_t>(std::min(fRowLen, Source.fRowLen));
        for (int y = 0; y < h; ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
        if (fPixelFormat == pf8p) fRGBPalette = Source.fRGBPalette;
        return;
    }
    if (fPixelFormat == pf1g) {
        if (Source.fPixelFormat == pf24RGB) {
            BgrToBlackWhite(Source, *this);
        } else {
            TImgBitmap rgb(fWidth, fHeight, pf24RGB);
            if (rgb.IsEmpty()) return;
            rgb.ConvertFrom(Source);
            BgrToBlackWhite(rgb, *this);
        }
        return;
    }
    const GrayStretch stretch(Source);
    if (fPixelFormat == pf24RGB) {
        for (int y = 0; y < h; ++y) RowToBgr(Source, y, ScanLine(y), stretch);
    } else {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(fWidth) * 3);
        for (int y = 0; y < h; ++y) {
            RowToBgr(Source, y, bgr.data(), stretch);
            BgrToRow(bgr.data(), *this, y);
        }
        if (fPixelFormat == pf8p) {
            for (int i = 0; i < 256; ++i)
                fRGBPalette[i] = CreateRGB(static_cast<std::uint8_t>((i & 0xE0) * 255 / 0xE0),
                                           static_cast<std::uint8_t>((i & 0x1C) * 255 / 0x1C),
                                           static_cast<std::uint8_t>((i & 0x03) * 255 / 0x03));
        }
    }
    if (stretch.active && (Source.fPixelFormat == pf8g || Source.fPixelFormat == pf16g)) {
        // The stretch is used once; the source then forgets its input range.
        auto& src = const_cast<TImgBitmap&>(Source);
        src.fBlackValue = src.fWhiteValue = 0;
    }
}

void TImgBitmap::CopyAndConvertFormat(const TImgBitmap& Source) {
    if (&Source == this || Source.fWidth != fWidth || Source.fHeight != fHeight) return;
    if (!IsEmpty() && !Source.IsEmpty()) ConvertFrom(Source);
    if (!fIsAlpha && Source.fAlphaChannel) AlphaChannel().AssignEx(*Source.fAlphaChannel, false);
    Changed();
}

void TImgBitmap::SwitchTo(TImgBitmap& Target) {
    if (&Target == this) return;
    Target.ReleaseImage(true);
    Target.fRGBPalette = std::move(fRGBPalette);
    Target.fPaletteUsed = fPaletteUsed;
    Target.fAlphaChannel = std::move(fAlphaChannel);
    Target.fRealMemory = std::move(fRealMemory);
    Target.fMemory = fMemory;
    Target.fWidth = fWidth;
    Target.fHeight = fHeight;
    Target.fBitCount = fBitCount;
    Target.fChannelCount = fChannelCount;
    Target.fRowLen = fRowLen;
    Target.fPixelFormat = fPixelFormat;
    Target.fIsAlpha = fIsAlpha;
    Target.fFull = fFull;
    Target.fDefaultDitherMethod = fDefaultDitherMethod;
    Target.fColorProfile = std::move(fColorProfile);
    Target.fBlackValue = fBlackValue;
    Target.fWhiteValue = fWhiteValue;
    Target.fBitAlignment = fBitAlignment;
    Target.fFullReallocate = fFullReallocate;
    Target.fModified = fModified;
    Target.OnChanged = std::move(OnChanged);
    Target.OnProgress = std::move(OnProgress);

    fRGBPalette.clear();
    fPaletteUsed = 256;
    fAlphaChannel.reset();
    fMemory = nullptr;
    fWidth = fHeight = fBitCount = fChannelCount = 0;
    fRowLen = 0;
    fPixelFormat = pfnull;
    fFull = false;
    fColorProfile.clear();
    fFullReallocate = true;
    OnChanged = nullptr;
    OnProgress = nullptr;
}

TImgBitmap& TImgBitmap::AlphaChannel() {
    if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight);
    return *fAlphaChannel;
}

void TImgBitmap::RemoveAlphaChannel(bool Merge, TRGB BackgroundColor) {
    if (fIsAlpha || !fAlphaChannel) return;
    if (Merge && fPixelFormat == pf24RGB && fAlphaChannel->fWidth == fWidth &&
        fAlphaChannel->fHeight == fHeight) {
        const int bg[3] = {BackgroundColor.b, BackgroundColor.g, BackgroundColor.r};
        for (int y = 0; y < fHeight; ++y) {
            std::uint8_t* p = ScanLine(y);
            const std::uint8_t* a = fAlphaChannel->ScanLine(y);
            for (int x = 0; x < fWidth; ++x) {
                const int factor = a[x] * 1024;
                for (int c = 0; c < 3; ++c) {
                    // >> on a negative int is an arithmetic shift (C++20).
                    p[3 * x + c] = static_cast<std::uint8_t>(
                        bg[c] + (((p[3 * x + c] - bg[c]) * factor) >> 18));
                }
            }
        }
    }
    fAlphaChannel.reset();
    Changed();
}

void TImgBitmap::ReplaceAlphaChannel(std::unique_ptr<TImgBitmap> Value) {
    fAlphaChannel = std::move(Value);
    if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
}

std::unique_ptr<TImgBitmap> TImgBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
    if (CreateIfNotExists) AlphaChannel();
    return std::move(fAlphaChannel);
}

void TImgBitmap::SyncFull() {
    bool full = !IsEmpty();
    const std::int64_t used = ComputeRowlen(fWidth, fBitCount, 8);
    for (int y = 0; full && y < fHeight; ++y) {
        const std::uint8_t* p = ScanLine(y);
        full = std::all_of(p, p + used, [](std::uint8_t v) { return v == 255; });
    }
    fFull = full;
}

void TImgBitmap::CopyToMask(TImgMask& Dest) const {
    const int bpp = fPixelFormat == pf1g ? 1 : 8;
    if (!Dest.Allocate(fWidth, fHeight, bpp)) return;
    const std::size_t len = static_cast<std::size_t>(std::min(fRowLen, Dest.Rowlen()));
    for (int y = 0; y < fHeight; ++y) std::memcpy(Dest.ScanLine(y), ScanLine(y), len);
    Dest.SetFull(fFull);
}

void TImgBitmap::CopyFromMask(const TImgMask& Source) {
    if (!Allocate(Source.Width(), Source.Height(), Source.Bitsperpixel() == 1 ? pf1g : pf8g))
        return;
    const std::size_t len = static_cast<std::size_t>(std::min(fRowLen, Source.Rowlen()));
    for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
    fFull = Source.Full();
}

void TImgBitmap::ApplyOrientation(int Orientation) {
    if (Orientation < 2 || Orientation > 8 || IsEmpty()) return;
    const int w = fWidth, h = fHeight;
    const bool swap = Orientation >= 5;
    const int nw = swap ? h : w, nh = swap ? w : h;
    // Source position of destination pixel (x, y), for the transform that shows the stored image
    // upright.
    auto sourceOf = [&](int x, int y, int& sx, int& sy) {
        switch (Orientation) {
            case 2:
                sx = w - 1 - x;
                sy = y;
                break;  // mirror horizontally
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;  // rotate 180
            case 4:
                sx = x;
                sy = h - 1 - y;
                break;  // mirror vertically
            case 5:
                sx = y;
                sy = x;
                break;  // transpose
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;  // rotate 90 clockwise
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;  // transverse
            default:
                sx = w - 1 - y;
                sy = x;
                break;  // 8: rotate 90 counter-clockwise
        }
    };
    TImgBitmap out;
    out.fBitAlignment = fBitAlignment;
    if (!out.Allocate(nw, nh, fPixelFormat)) return;
    if (fPixelFormat == pf1g) {
        for (int y = 0; y < nh; ++y) {
            std::uint8_t* d = out.ScanLine(y);
            std::memset(d, 0, static_cast<std::size_t>(out.fRowLen));
            for (int x = 0; x < nw; ++x) {
                int sx, sy;
                sourceOf(x, y, sx, sy);
                if (Pixels_ie1g(sx, sy)) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
        }
    } else {
        const int bytes = fBitCount / 8;
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                int sx, sy;
                sourceOf(x, y, sx, sy);
                std::memcpy(PixelAt(out, x, y, bytes), PixelAt(*this, sx, sy, bytes),
                            static_cast<std::size_t>(bytes));
            }
        }
    }
    std::unique_ptr<TImgBitmap> alpha = std::move(fAlphaChannel);
    if (alpha) alpha->ApplyOrientation(Orientation);
    std::vector<TRGB> palette = std::move(fRGBPalette);
    fFullReallocate = true;
    fRealMemory = std::move(out.fRealMemory);
    fMemory = out.fMemory;
    fWidth = nw;
    fHeight = nh;
    fRowLen = out.fRowLen;
    fRGBPalette = std::move(palette);
    fAlphaChannel = std::move(alpha);
    out.fMemory = nullptr;
    Changed();
}

std::uint16_t TImgBitmap::Pixels_ie16g(int x, int y) const {
    const std::uint8_t* p = ScanLine(y) + 2 * x;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void TImgBitmap::SetPixels_ie16g(int x, int y, std::uint16_t Value) {
    std::uint8_t* p = ScanLine(y) + 2 * x;
    p[0] = static_cast<std::uint8_t>(Value & 0xFF);
    p[1] = static_cast<std::uint8_t>(Value >> 8);
}

bool TImgBitmap::Pixels_ie1g(int x, int y) const {
    return (ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TImgBitmap::SetPixels_ie1g(int x, int y, bool Value) {
    std::uint8_t& b = ScanLine(y)[x >> 3];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    b = Value ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

void TImgBitmap::Changed() {
    fModified = true;
    if (OnChanged) OnChanged(this);
}

bool TImgMask::Allocate(int Width, int Height, int Bitsperpixel) {
    Free();
    if (Width <= 0 || Height <= 0 || (Bitsperpixel != 1 && Bitsperpixel != 8)) return false;
    const std::int64_t rowlen = TImgBitmap::ComputeRowlen(Width, Bitsperpixel);
    const std::int64_t size = rowlen * Height;  // < 2^31 * 2^31: no overflow in 64 bits
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2)
        return false;
    try {
        fBits.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fWidth = Width;
    fHeight = Height;
    fBitsperpixel = Bitsperpixel;
    fRowlen = rowlen;
    return true;
}

void TImgMask::Free() {
    fBits.clear();
    fBits.shrink_to_fit();
    fWidth = fHeight = 0;
    fRowlen = 0;
    fFull = false;
    fX1 = fY1 = INT32_MAX;
    fX2 = fY2 = 0;
}

std::uint8_t TImgMask::GetPixel(int x, int y) const {
    const std::uint8_t* row = ScanLine(y);
    if (fBitsperpixel == 8) return row[x];
    return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

}  // namespace kv

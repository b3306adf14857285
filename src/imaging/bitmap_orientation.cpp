// TImgBitmap::ApplyOrientation: turning an image upright for its EXIF orientation.
#include <cstring>

#include "bitmap.h"

namespace kv {

namespace {

using enum TPixelFormat;

std::uint8_t* PixelAt(TImgBitmap& bmp, int x, int y, int bytes) {
    return bmp.ScanLine(y) + static_cast<std::ptrdiff_t>(x) * bytes;
}

}  // namespace

void TImgBitmap::ApplyOrientation(int Orientation) {
    if (Orientation < 2 || Orientation > 8 || IsEmpty()) return;
    const int w = Width(), h = Height();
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
    if (!out.Allocate(nw, nh, PixelFormat())) return;
    if (PixelFormat() == pf1g) {
        for (int y = 0; y < nh; ++y) {
            std::uint8_t* d = out.ScanLine(y);
            std::memset(d, 0, static_cast<std::size_t>(out.Rowlen()));
            for (int x = 0; x < nw; ++x) {
                int sx, sy;
                sourceOf(x, y, sx, sy);
                if (Pixels_ie1g(sx, sy)) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
        }
    } else {
        const int bytes = BitCount() / 8;
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                int sx, sy;
                sourceOf(x, y, sx, sy);
                std::memcpy(PixelAt(out, x, y, bytes), PixelAt(*this, sx, sy, bytes),
                            static_cast<std::size_t>(bytes));
            }
        }
    }
    if (fAlphaChannel) fAlphaChannel->ApplyOrientation(Orientation);
    // The turned rows replace the old ones; format, palette, alpha channel and settings stay.
    fStorage = std::move(out.fStorage);
    fGeometry = out.fGeometry;
    fFullReallocate = true;
    Changed();
}

}  // namespace kv

// Resampling without weights: the plain nearest-neighbour stretch and the projection filters.
#include <algorithm>
#include <cstring>
#include <vector>

#include "resample_internal.h"

namespace kv::resample {

namespace {

// Source pixel of output pixel i along an axis.
std::vector<int> NearestMap(int src, int dst) {
    // The source index is floor(i * src / dst), computed in 64 bits so the product cannot overflow
    // int; for src 3 and dst 5 the map is 0, 0, 1, 1, 2, and every entry stays below src because i
    // < dst.
    std::vector<int> map(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i)
        map[i] = static_cast<int>(static_cast<std::int64_t>(i) * src / dst);
    return map;
}

// Source range [begin, end) covered by output pixel i; at least one pixel.
void CoveredRange(int i, int src, int dst, int& begin, int& end) {
    // Begin rounds down and end rounds up, so neighbouring ranges can share a pixel: for src 5 and
    // dst 2, pixel 0 covers [0, 3) and pixel 1 covers [2, 5); the clamp keeps end within [begin +
    // 1, src].
    begin = static_cast<int>(static_cast<std::int64_t>(i) * src / dst);
    end = static_cast<int>((static_cast<std::int64_t>(i + 1) * src + dst - 1) / dst);
    end = std::clamp(end, begin + 1, src);
}

}  // namespace

void StretchResample(const TImgBitmap& Src, TImgBitmap& Dst) {
    const int dstW = Dst.Width(), dstH = Dst.Height();
    const std::vector<int> xs = NearestMap(Src.Width(), dstW);
    const std::vector<int> ys = NearestMap(Src.Height(), dstH);
    // One-bit rows pack eight pixels per byte, most significant bit first; each output row is
    // zeroed before the loop because only set bits are ORed in.
    if (Src.PixelFormat() == TPixelFormat::pf1g) {
        for (int y = 0; y < dstH; ++y) {
            const std::uint8_t* s = Src.ScanLine(ys[y]);
            std::uint8_t* d = Dst.ScanLine(y);
            std::memset(d, 0, static_cast<std::size_t>(Dst.Rowlen()));
            for (int x = 0; x < dstW; ++x)
                if (s[xs[x] >> 3] & (0x80 >> (xs[x] & 7)))
                    d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    } else {
        // Other formats copy whole pixels of BitCount / 8 bytes, and an 8-bit palette image also
        // takes the source's palette.
        const auto bytes = static_cast<std::size_t>(Src.BitCount() / 8);
        for (int y = 0; y < dstH; ++y) {
            const std::uint8_t* s = Src.ScanLine(ys[y]);
            std::uint8_t* d = Dst.ScanLine(y);
            for (int x = 0; x < dstW; ++x) std::memcpy(d + x * bytes, s + xs[x] * bytes, bytes);
        }
    }
    if (Src.PixelFormat() == TPixelFormat::pf8p) Dst.Palette() = Src.Palette();
}

// Each output channel becomes the minimum (BlackWins) or maximum of every source pixel in its
// covered rectangle; the start value of 255 or 0 never wins against a real sample.
void ProjectResample(const TImgBitmap& Src, TImgBitmap& Dst, bool BlackWins) {
    const int srcW = Src.Width(), srcH = Src.Height();
    const int dstW = Dst.Width(), dstH = Dst.Height();
    const int channels = Src.PixelFormat() == TPixelFormat::pf8g ? 1 : 3;
    const std::uint8_t start = BlackWins ? 255 : 0;
    auto pick = [BlackWins](std::uint8_t a, std::uint8_t b) {
        return BlackWins ? std::min(a, b) : std::max(a, b);
    };
    std::vector<int> x0(static_cast<std::size_t>(dstW)), x1(static_cast<std::size_t>(dstW));
    for (int x = 0; x < dstW; ++x) CoveredRange(x, srcW, dstW, x0[x], x1[x]);
    for (int y = 0; y < dstH; ++y) {
        int y0, y1;
        CoveredRange(y, srcH, dstH, y0, y1);
        std::uint8_t* d = Dst.ScanLine(y);
        std::fill_n(d, static_cast<std::size_t>(dstW) * channels, start);
        // Source rows are the outer loop, so each scanline is fetched once per output row before
        // the column ranges are scanned.
        for (int sy = y0; sy < y1; ++sy) {
            const std::uint8_t* s = Src.ScanLine(sy);
            for (int x = 0; x < dstW; ++x)
                for (int sx = x0[x]; sx < x1[x]; ++sx)
                    for (int c = 0; c < channels; ++c)
                        d[x * channels + c] = pick(d[x * channels + c], s[sx * channels + c]);
        }
    }
}

}  // namespace kv::resample

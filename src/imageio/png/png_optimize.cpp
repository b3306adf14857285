/*
 * Finds the smallest exact PNG encoding of a pixel buffer. CandidateLayouts scans the pixels once
 * through Survey and builds the gray, palette and truecolour layouts the findings allow; 16-bit
 * gray sources take their own path, which falls back to the 8-bit path when no sample needs 16
 * bits. FindSmallest then runs FilterRows with each strategy over each candidate, compresses every
 * result with Deflate at the trial level and adds the PLTE and tRNS bytes from ChunkBytes. Only
 * the winning filtered rows are compressed again at the strongest level. The functions share no
 * state; each call works only on its arguments.
 */
#include "png_optimize.h"

#include <libdeflate.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

namespace kv::png_optimize {

namespace {

constexpr int kTrialLevel = 5;  // libdeflate's level for comparing the strategies
// libdeflate's highest level. It is used once, on the winning rows only, because every candidate
// and strategy would cost too much at this level.
constexpr int kStrongestLevel = 12;

// What one scan of the pixels finds out.
struct TSurvey {
    bool Opaque = true;  // every alpha is 255
    bool Gray = true;    // red = green = blue in every pixel
    // Exactly one colour occurs with alpha below 255, its alpha is 0, and it is never opaque.
    bool ColourKey = false;
    std::uint32_t Key = 0;             // that colour, 0xRRGGBB
    std::vector<std::uint32_t> Pairs;  // 0xRRGGBBAA in order of first appearance, up to 256
    bool ManyPairs = false;            // more than 256
    std::bitset<256> Levels;           // gray levels of 8-bit gray pixels
};

// Packs pixel i high byte first, so pair >> 8 is the colour 0xRRGGBB and the low byte is alpha.
// Rgba must hold at least 4 * (i + 1) bytes.
std::uint32_t PairAt(const TPixels& p, std::size_t i) {
    const std::uint8_t* q = &p.Rgba[i * 4];
    return std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 | std::uint32_t{q[2]} << 8 | q[3];
}

TSurvey Survey(const TPixels& p) {
    TSurvey s;
    const std::size_t n = static_cast<std::size_t>(p.Width) * p.Height;
    std::unordered_map<std::uint32_t, int> index;
    bool keySeen = false;
    bool keyMany = false;
    std::uint32_t last = 0;
    bool haveLast = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t pair = PairAt(p, i);
        // A pixel equal to the one before it cannot change any finding, so a run of equal pixels
        // costs one comparison per pixel.
        if (haveLast && pair == last) continue;
        last = pair;
        haveLast = true;
        const std::uint8_t r = pair >> 24, g = pair >> 16 & 0xFF, b = pair >> 8 & 0xFF;
        const std::uint8_t a = pair & 0xFF;
        if (r != g || g != b) s.Gray = false;
        s.Levels.set(r);
        if (a != 255) {
            s.Opaque = false;
            // A colour key is ruled out by any partly transparent alpha or by a second fully
            // transparent colour. For example, 0x11223300 followed by 0x44556600 sets keyMany.
            if (a != 0 || (keySeen && (pair >> 8) != s.Key)) keyMany = true;
            keySeen = true;
            s.Key = pair >> 8;
        }
        if (!s.ManyPairs && index.find(pair) == index.end()) {
            // The 257th distinct pair ends the list. Pairs is cleared and no longer grows, so a
            // palette is never built from a partial list.
            if (s.Pairs.size() == 256) {
                s.ManyPairs = true;
                s.Pairs.clear();
            } else {
                index.emplace(pair, static_cast<int>(s.Pairs.size()));
                s.Pairs.push_back(pair);
            }
        }
    }
    // A second pass is needed because tRNS would also make an opaque pixel of the key colour
    // transparent. With key 0x102030, a single pixel 0x102030FF cancels ColourKey.
    if (keySeen && !keyMany) {
        s.ColourKey = true;
        const std::uint32_t opaqueKey = s.Key << 8 | 0xFF;
        for (std::size_t i = 0; i < n && s.ColourKey; ++i)
            if (PairAt(p, i) == opaqueKey) s.ColourKey = false;
    }
    return s;
}

// The smallest gray depth (1, 2, 4 or 8) whose levels hold every level in Levels exactly: a
// level of depth d is k * 255 / (2^d - 1).
int GrayDepth(const std::bitset<256>& levels) {
    // The steps are 255, 85 and 17. For example, levels {0, 85, 170, 255} fail depth 1 at 85 and
    // fit depth 2. Empty levels, as in an image with no pixels, give depth 1.
    for (const int d : {1, 2, 4}) {
        const int step = 255 / ((1 << d) - 1);
        bool fits = true;
        for (int l = 0; l < 256 && fits; ++l)
            if (levels.test(static_cast<std::size_t>(l)) && l % step != 0) fits = false;
        if (fits) return d;
    }
    return 8;
}

// Puts value (of depth bits) into row as sample x.
void PutSample(std::uint8_t* row, std::size_t x, int depth, unsigned value) {
    if (depth == 8) {
        row[x] = static_cast<std::uint8_t>(value);
        return;
    }
    if (depth == 16) {
        row[2 * x] = static_cast<std::uint8_t>(value >> 8);
        row[2 * x + 1] = static_cast<std::uint8_t>(value);
        return;
    }
    // Samples below 8 bits fill each byte from its most significant bit. For example, depth 2 and
    // x = 5 give bit 10, so the sample goes into byte 1 with shift 4. The OR relies on the row
    // starting at zero and on value fitting in depth bits.
    const std::size_t bit = x * static_cast<std::size_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | value << shift);
}

void SizeRows(TLayout& l, int width, int height, int samples) {
    // Rows are rounded up to whole bytes. FilterBpp rounds down to at least 1: 4-bit palette gives
    // 0 and becomes 1, 8-bit RGBA gives 4, and 16-bit gray with alpha gives 4.
    const std::size_t bits = static_cast<std::size_t>(width) * samples * l.BitDepth;
    l.RowBytes = (bits + 7) / 8;
    l.FilterBpp = std::max(1, samples * l.BitDepth / 8);
    // Zero-filled because PutSample ORs samples into place.
    l.Rows.assign(l.RowBytes * static_cast<std::size_t>(height), 0);
}

TLayout PaletteLayout(const TPixels& p, const TSurvey& s) {
    TLayout l;
    l.ColorType = 3;
    const std::size_t count = s.Pairs.size();
    // For example, 3 pairs give depth 2 and 17 pairs give depth 8. The caller passes a survey
    // without ManyPairs; otherwise Pairs is empty and entry.at below throws.
    l.BitDepth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    // Translucent entries first, so that tRNS ends at the last of them.
    std::unordered_map<std::uint32_t, unsigned> entry;
    for (const bool opaque : {false, true})
        for (const std::uint32_t pair : s.Pairs)
            if (((pair & 0xFF) == 0xFF) == opaque) {
                entry.emplace(pair, static_cast<unsigned>(l.Palette.size()));
                l.Palette.push_back(
                    {static_cast<std::uint8_t>(pair >> 24), static_cast<std::uint8_t>(pair >> 16),
                     static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair)});
            }
    SizeRows(l, p.Width, p.Height, 1);
    std::uint32_t last = 0;
    unsigned lastEntry = 0;
    bool haveLast = false;
    for (int y = 0; y < p.Height; ++y) {
        std::uint8_t* row = &l.Rows[static_cast<std::size_t>(y) * l.RowBytes];
        for (int x = 0; x < p.Width; ++x) {
            const std::uint32_t pair = PairAt(p, static_cast<std::size_t>(y) * p.Width + x);
            // Reusing the previous pixel's entry skips the map lookup for runs of equal pixels.
            if (!haveLast || pair != last) {
                lastEntry = entry.at(pair);
                last = pair;
                haveLast = true;
            }
            PutSample(row, static_cast<std::size_t>(x), l.BitDepth, lastEntry);
        }
    }
    return l;
}

// Gray or gray and alpha of an 8-bit source whose pixels are all gray.
TLayout GrayLayout(const TPixels& p, const TSurvey& s) {
    TLayout l;
    // An alpha sample is needed only when some pixel is translucent and a single tRNS colour
    // cannot express it.
    const bool alpha = !s.Opaque && !s.ColourKey;
    l.ColorType = alpha ? 4 : 0;
    std::bitset<256> levels = s.Levels;
    // Gray with alpha is stored at 8 bits; the source gives no more precision.
    l.BitDepth = alpha ? 8 : GrayDepth(levels);
    // The shift is exact because every level is a multiple of the depth's step. At depth 2, 170 >>
    // 6 = 2 = 170 / 85; at depth 4, 187 >> 4 = 11 = 187 / 17.
    const int shift = 8 - l.BitDepth;
    if (s.ColourKey && !s.Opaque) {
        l.HasTransColor = true;
        // The key is gray, so its blue byte is its level. That level is in Levels, so the shift
        // scales it exactly.
        const auto key = static_cast<std::uint16_t>((s.Key & 0xFF) >> shift);
        l.TransColor = {key, key, key};
    }
    SizeRows(l, p.Width, p.Height, alpha ? 2 : 1);
    for (int y = 0; y < p.Height; ++y) {
        std::uint8_t* row = &l.Rows[static_cast<std::size_t>(y) * l.RowBytes];
        const std::uint8_t* in = &p.Rgba[static_cast<std::size_t>(y) * p.Width * 4];
        for (int x = 0; x < p.Width; ++x, in += 4) {
            if (alpha) {
                row[2 * x] = in[0];
                row[2 * x + 1] = in[3];
            } else {
                PutSample(row, static_cast<std::size_t>(x), l.BitDepth, in[0] >> shift);
            }
        }
    }
    return l;
}

TLayout TrueColourLayout(const TPixels& p, const TSurvey& s) {
    TLayout l;
    const bool alpha = !s.Opaque && !s.ColourKey;
    l.ColorType = alpha ? 6 : 2;
    if (s.ColourKey && !s.Opaque) {
        l.HasTransColor = true;
        l.TransColor = {static_cast<std::uint16_t>(s.Key >> 16),
                        static_cast<std::uint16_t>(s.Key >> 8 & 0xFF),
                        static_cast<std::uint16_t>(s.Key & 0xFF)};
    }
    SizeRows(l, p.Width, p.Height, alpha ? 4 : 3);
    const std::size_t n = static_cast<std::size_t>(p.Width) * p.Height;
    // With 3 or 4 bytes per pixel, RowBytes has no padding, so the rows can be written as one
    // contiguous run.
    std::uint8_t* out = l.Rows.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* in = &p.Rgba[i * 4];
        *out++ = in[0];
        *out++ = in[1];
        *out++ = in[2];
        if (alpha) *out++ = in[3];
    }
    return l;
}

// 16-bit gray samples: 8 bits where every sample is a level repeated in both bytes.
std::vector<TLayout> Gray16Layouts(const TPixels& p) {
    const std::size_t n = static_cast<std::size_t>(p.Width) * p.Height;
    bool exact8 = true;
    for (std::size_t i = 0; i < n && exact8; ++i)
        if ((p.Gray[i] >> 8) != (p.Gray[i] & 0xFF)) exact8 = false;
    if (exact8) {
        TPixels eight;
        eight.Width = p.Width;
        eight.Height = p.Height;
        eight.Rgba.resize(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(p.Gray[i] >> 8);
            eight.Rgba[i * 4] = eight.Rgba[i * 4 + 1] = eight.Rgba[i * 4 + 2] = v;
            // An empty Alpha means every pixel is opaque. The copy leaves Gray16 false, so
            // CandidateLayouts takes the 8-bit path and does not come back here.
            eight.Rgba[i * 4 + 3] = p.Alpha.empty() ? 255 : p.Alpha[i];
        }
        return CandidateLayouts(eight);
    }
    // This path has no colour key: alpha is either absent or stored in full.
    const bool alpha =
        std::any_of(p.Alpha.begin(), p.Alpha.end(), [](std::uint8_t a) { return a != 255; });
    TLayout l;
    l.ColorType = alpha ? 4 : 0;
    l.BitDepth = 16;
    SizeRows(l, p.Width, p.Height, alpha ? 2 : 1);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* out = &l.Rows[i * (alpha ? 4 : 2)];
        out[0] = static_cast<std::uint8_t>(p.Gray[i] >> 8);
        out[1] = static_cast<std::uint8_t>(p.Gray[i]);
        // Repeating the byte scales the 8-bit alpha exactly to 16 bits, for example 0xAB to
        // 0xABAB.
        if (alpha) out[2] = out[3] = p.Alpha[i];
    }
    return {std::move(l)};
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties prefer a, then b, then c. A decoder resolves ties in this order, so changing it would
    // corrupt the image.
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Filters one row with filter type f into out (RowBytes bytes, without the type byte).
void FilterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, int bpp, int f,
               std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int x = row[i];
        // Neighbours left of the row start, and all of the prior row for the first row, count as
        // 0.
        const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
        const int b = prior != nullptr ? prior[i] : 0;
        const int c = prior != nullptr && i >= static_cast<std::size_t>(bpp) ? prior[i - bpp] : 0;
        int v = x;
        switch (f) {
            case 1:
                v = x - a;
                break;
            case 2:
                v = x - b;
                break;
            case 3:
                v = x - (a + b) / 2;
                break;
            case 4:
                v = x - Paeth(a, b, c);
                break;
            default:
                break;
        }
        // The cast wraps modulo 256. For example, x = 3 and a = 10 give -7, which is stored as
        // 249.
        out[i] = static_cast<std::uint8_t>(v);
    }
}

std::uint64_t SignedSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    // Each byte counts as the size of its signed value, so 249 counts as 7 and small differences
    // of either sign score low.
    for (std::size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
    return sum;
}

// The bytes of PLTE and tRNS that a layout adds to the file.
std::size_t ChunkBytes(const TLayout& l) {
    // Each chunk costs 12 bytes for its length, type and CRC. A tRNS colour holds 2 bytes for gray
    // and 6 for RGB.
    std::size_t bytes = l.HasTransColor ? 12 + (l.ColorType == 0 ? 2 : 6) : 0;
    if (!l.Palette.empty()) {
        bytes += 12 + 3 * l.Palette.size();
        std::size_t trans = 0;
        for (std::size_t i = 0; i < l.Palette.size(); ++i)
            if (l.Palette[i][3] != 255) trans = i + 1;
        // tRNS stops at the last translucent entry, which is why translucent entries come first.
        // For example, 5 entries with 2 translucent give 12 + 15 bytes of PLTE and 12 + 2 of tRNS.
        if (trans > 0) bytes += 12 + trans;
    }
    return bytes;
}

struct TCompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<TLayout> CandidateLayouts(const TPixels& Pixels) {
    if (Pixels.Gray16) return Gray16Layouts(Pixels);
    const TSurvey s = Survey(Pixels);
    std::vector<TLayout> out;
    if (s.Gray) out.push_back(GrayLayout(Pixels, s));
    // A palette is tried whenever the distinct pairs fit. A gray image with more than 256 pairs
    // gets only the gray layout.
    if (!s.ManyPairs) out.push_back(PaletteLayout(Pixels, s));
    // A palette of many colours can deflate worse than the colours themselves.
    if (!s.Gray && (s.ManyPairs || s.Pairs.size() > 16)) out.push_back(TrueColourLayout(Pixels, s));
    return out;
}

std::vector<std::uint8_t> FilterRows(const TLayout& Layout, int Strategy) {
    const std::size_t n = Layout.RowBytes;
    // Width 0 gives RowBytes 0 and so no rows, which avoids dividing by zero.
    const std::size_t height = n == 0 ? 0 : Layout.Rows.size() / n;
    std::vector<std::uint8_t> out((n + 1) * height);
    std::vector<std::uint8_t> trial(n);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &Layout.Rows[y * n];
        // Filters predict from the unfiltered previous row, not from its filtered output.
        const std::uint8_t* prior = y > 0 ? row - n : nullptr;
        std::uint8_t* dest = &out[y * (n + 1)];
        int filter = Strategy;
        if (Strategy == 5) {
            std::uint64_t best = 0;
            for (int f = 0; f < 5; ++f) {
                FilterRow(row, prior, n, Layout.FilterBpp, f, trial.data());
                const std::uint64_t sum = SignedSum(trial.data(), n);
                // Strict < keeps the lowest filter type when sums tie.
                if (f == 0 || sum < best) {
                    best = sum;
                    filter = f;
                }
            }
        }
        dest[0] = static_cast<std::uint8_t>(filter);
        FilterRow(row, prior, n, Layout.FilterBpp, filter, dest + 1);
    }
    return out;
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& Data, int Level) {
    std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(
        libdeflate_alloc_compressor(Level));
    // The compressor can fail to be made, for example when memory runs out. The empty result then
    // reports failure.
    if (!compressor) return {};
    try {
        std::vector<std::uint8_t> packed(
            libdeflate_zlib_compress_bound(compressor.get(), Data.size()));
        const std::size_t size = libdeflate_zlib_compress(
            compressor.get(), Data.data(), Data.size(), packed.data(), packed.size());
        packed.resize(size);
        return packed;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

TResult FindSmallest(const std::vector<TLayout>& Candidates) {
    TResult best;
    std::size_t bestSize = 0;
    std::vector<std::uint8_t> bestRows;
    for (std::size_t c = 0; c < Candidates.size(); ++c) {
        // Filters rarely help palettes and depths below 8 bits; they are tried all the same.
        for (int s = 0; s < kStrategies; ++s) {
            std::vector<std::uint8_t> rows = FilterRows(Candidates[c], s);
            const std::size_t packed = Deflate(rows, kTrialLevel).size();
            // A zlib stream is never empty, so 0 can only mean memory ran out. The whole search
            // then ends with an empty Zlib.
            if (packed == 0) return {};
            const std::size_t size = packed + ChunkBytes(Candidates[c]);
            // An empty bestRows marks that no trial has been kept yet. Strict < keeps the earliest
            // candidate and strategy when sizes tie.
            if (bestRows.empty() || size < bestSize) {
                bestSize = size;
                best.Layout = c;
                best.Strategy = s;
                // The winner's filtered rows are kept, so they need not be filtered again for the
                // final pass.
                bestRows = std::move(rows);
            }
        }
    }
    // The final compression can also come back empty when memory runs out.
    best.Zlib = Deflate(bestRows, kStrongestLevel);
    return best;
}

}  // namespace kv::png_optimize

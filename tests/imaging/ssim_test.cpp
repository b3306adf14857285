/*
 * Checks ComputeSSIM, TSSIMReference and TSSIMRowScore against a direct double-precision
 * evaluation of single- and multi-scale SSIM on luma. It also checks that the thread count, the
 * forced vector path and row-by-row feeding leave the result bit-identical. MakeImage builds a
 * textured picture and Degrade adds bounded noise to each sample of a copy. PlainLuma, PlainHalf
 * and PlainScore compute the expected value with a full Gaussian window at every valid position.
 * Tests that force a SIMD level hold a SimdGuard, so the forced level is cleared when they end,
 * whether they pass or fail.
 */
#include "imaging/ssim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "imaging/errors.h"
#include "imaging/resample_internal.h"

namespace kv {
namespace {

using enum TPixelFormat;

// Clears any forced SIMD level on destruction, so one test's ForceSimdLevel cannot carry over into
// later tests.
class SimdGuard {
  public:
    ~SimdGuard() { resample::ForceSimdLevel(std::nullopt); }
};

// A pf24RGB image with shading, noise and a few hard-edged blocks.
void MakeImage(TImgBitmap& bmp, int w, int h, unsigned seed) {
    bmp.Allocate(w, h, pf24RGB);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20), pos(0, std::max(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TRGB& p = bmp.Pixels_ie24RGB(x, y);
            // A diagonal ramp in 60..179 that wraps every 120 steps. Each channel then gets its
            // own noise draw, clamped to a byte.
            const int base = 60 + (x * 97 + y * 53) % 120;
            p.r = static_cast<std::uint8_t>(std::clamp(base + noise(rng), 0, 255));
            p.g = static_cast<std::uint8_t>(std::clamp(base / 2 + 40 + noise(rng), 0, 255));
            p.b = static_cast<std::uint8_t>(std::clamp(255 - base + noise(rng), 0, 255));
        }
    for (int k = 0; k < 4; ++k) {
        // The modulo keeps each block's corner inside the image. The loops clip the block, about a
        // quarter of the width and a third of the height, at the right and bottom edges.
        const int x0 = pos(rng) % w, y0 = pos(rng) % h;
        for (int y = y0; y < std::min(h, y0 + h / 3 + 1); ++y)
            for (int x = x0; x < std::min(w, x0 + w / 4 + 1); ++x)
                bmp.Pixels_ie24RGB(x, y) = CreateRGB(static_cast<std::uint8_t>(40 * k), 200, 30);
    }
}

// Source with every sample moved by up to +-Amount.
void Degrade(TImgBitmap& out, const TImgBitmap& Source, int Amount, unsigned seed) {
    out.Assign(Source);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-Amount, Amount);
    // Only 3 * Width bytes of each row are touched, so the source must have three bytes per pixel,
    // such as pf24RGB. Clamping means Amount bounds the change to each sample.
    for (int y = 0; y < out.Height(); ++y) {
        std::uint8_t* row = out.ScanLine(y);
        for (int i = 0; i < 3 * out.Width(); ++i)
            row[i] = static_cast<std::uint8_t>(std::clamp(row[i] + noise(rng), 0, 255));
    }
}

std::unique_ptr<TImgBitmap> Solid(int w, int h, TRGB Colour) {
    auto bmp = std::make_unique<TImgBitmap>(w, h, pf24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->Pixels_ie24RGB(x, y) = Colour;
    return bmp;
}

// ---- the definition, written out directly: 2-D window, deviations from the local mean ----

struct TPlain {
    int w = 0, h = 0;
    std::vector<double> v;
    double at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

// Rec. 601 luma weights, kept as unrounded doubles in row-major order.
TPlain PlainLuma(TImgBitmap& bmp) {
    TPlain p{bmp.Width(), bmp.Height(), {}};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const TRGB c = bmp.Pixels_ie24RGB(x, y);
            p.v.push_back(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
        }
    return p;
}

TPlain PlainHalf(const TPlain& in) {
    // Each side n becomes (n + 1) / 2, so 21 becomes 11. Clamping the coordinates averages the
    // last row or column of an odd side with itself.
    TPlain out{(in.w + 1) / 2, (in.h + 1) / 2, {}};
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            double sum = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    sum += in.at(std::min(2 * x + dx, in.w - 1), std::min(2 * y + dy, in.h - 1));
            out.v.push_back(sum / 4);
        }
    return out;
}

struct TPlainScore {
    double ssim;  // mean of luminance x contrast-structure
    double cs;    // mean of contrast-structure alone
};

TPlainScore PlainScore(const TPlain& a, const TPlain& b) {
    // The radius is 5 (an 11 x 11 window) when both sides are at least 11, otherwise the largest
    // that fits: 6 x 9 gets radius 2 and 1 x 1 gets radius 0. Since 2r + 1 never exceeds the
    // shorter side, at least one window position exists and n is never zero.
    const int r = std::min(5, (std::min(a.w, a.h) - 1) / 2);
    std::vector<double> g;
    double gsum = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            g.push_back(std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)));
            gsum += g.back();
        }
    for (double& v : g) v /= gsum;
    // C1 = 6.5025 and C2 = 58.5225 for 8-bit samples. Only window positions lying wholly inside
    // the image are scored; there is no padding.
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    double ssim = 0, cs = 0;
    int n = 0;
    for (int y = r; y < a.h - r; ++y)
        for (int x = r; x < a.w - r; ++x) {
            double mx = 0, my = 0;
            for (int dy = -r, k = 0; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx, ++k) {
                    mx += g[k] * a.at(x + dx, y + dy);
                    my += g[k] * b.at(x + dx, y + dy);
                }
            double vx = 0, vy = 0, cxy = 0;
            for (int dy = -r, k = 0; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx, ++k) {
                    const double ex = a.at(x + dx, y + dy) - mx, ey = b.at(x + dx, y + dy) - my;
                    vx += g[k] * ex * ex;
                    vy += g[k] * ey * ey;
                    cxy += g[k] * ex * ey;
                }
            // With radius 0 every variance is zero and s is C2 / C2 = 1, so the score reduces to
            // the luminance term.
            const double l = (2 * mx * my + c1) / (mx * mx + my * my + c1);
            const double s = (2 * cxy + c2) / (vx + vy + c2);
            ssim += l * s;
            cs += s;
            ++n;
        }
    return {ssim / n, cs / n};
}

// ---- tests ----

TEST(SSIMTest, IdenticalImagesScoreExactlyOne) {
    // Equality is exact, with no tolerance, also for 1 x 1 and the other sizes below the full
    // window.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 9}, {7, 3}, {11, 11}, {12, 30}, {53, 37}, {200, 171}};
    for (const auto& s : sizes) {
        TImgBitmap a;
        MakeImage(a, s.w, s.h, 3);
        TImgBitmap b;
        b.Assign(a);
        for (bool multi : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " multi " << multi);
            TSSIMOptions options;
            options.MultiScale = multi;
            EXPECT_EQ(ComputeSSIM(a, b, options), 1.0);
        }
    }
}

TEST(SSIMTest, FlatImagesFollowTheLuminanceTermAlone) {
    // No variance anywhere: contrast-structure is C2 / C2, so the score is
    // (2 a b + C1) / (a^2 + b^2 + C1) for the two gray levels.
    TImgBitmap a(40, 30, pf8g), b(40, 30, pf8g);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            a.Pixels_ie8(x, y) = 100;
            b.Pixels_ie8(x, y) = 110;
        }
    const double c1 = 6.5025;
    // 22006.5025 / 22106.5025, about 0.99548.
    const double expected = (2 * 100.0 * 110.0 + c1) / (100.0 * 100.0 + 110.0 * 110.0 + c1);
    EXPECT_NEAR(ComputeSSIM(a, b), expected, 1e-5);
    // Two scales at this size: contrast-structure 1 at the first, and the two exponents in use
    // scaled to add up to 1.
    TSSIMOptions multi;
    multi.MultiScale = true;
    // 40 x 30 halves to 20 x 15, which still fits the window; 10 x 8 would not, hence two scales.
    EXPECT_NEAR(ComputeSSIM(a, b, multi), std::pow(expected, 0.2856 / (0.0448 + 0.2856)), 1e-5);
}

TEST(SSIMTest, MatchesTheDefinitionComputedDirectly) {
    // Sizes below the window's 11 pixels shrink the window; odd sizes reach the short loops.
    const struct {
        int w, h, noise;
    } cases[] = {{1, 1, 30}, {1, 17, 30}, {6, 9, 10}, {11, 11, 5}, {29, 23, 2}, {41, 37, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TImgBitmap a;
        MakeImage(a, c.w, c.h, 7);
        TImgBitmap b;
        Degrade(b, a, c.noise, 8);
        const TPlainScore plain = PlainScore(PlainLuma(a), PlainLuma(b));
        // Ensures the noise really changed the image, so the comparison is not trivially 1.
        EXPECT_LT(plain.ssim, 1.0);
        EXPECT_NEAR(ComputeSSIM(a, b), plain.ssim, 1e-5);
        // The order of the arguments matters only through rounding.
        EXPECT_NEAR(ComputeSSIM(b, a), plain.ssim, 1e-5);
    }
}

TEST(SSIMTest, MultiScaleMatchesTheDefinitionComputedDirectly) {
    constexpr double kExponents[5] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
    // Scales: a side n becomes (n + 1) / 2, and a scale needs both sides >= 11.
    const struct {
        int w, h, scales;
    } cases[] = {{20, 40, 1}, {21, 40, 2}, {45, 27, 2}, {87, 90, 4}, {161, 170, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TImgBitmap a;
        MakeImage(a, c.w, c.h, 11);
        TImgBitmap b;
        Degrade(b, a, 18, 12);
        TSSIMOptions options;
        options.MultiScale = true;
        const TSSIMReference reference(a, options);
        // The counts follow from repeated halving. For example 87 x 90 goes to 44 x 45, 22 x 23
        // and 11 x 12, four scales, and stops because 6 x 6 is too small; 20 x 40 stays at one
        // because 10 is below 11.
        ASSERT_EQ(reference.ScaleCount(), c.scales);

        double total = 0;
        for (int s = 0; s < c.scales; ++s) total += kExponents[s];
        // The five exponents add up to 1.0001; dividing by that would change the result, so they
        // are used unscaled.
        if (c.scales == 5) total = 1;  // the published exponents as they are
        TPlain x = PlainLuma(a), y = PlainLuma(b);
        double expected = 1;
        for (int s = 0; s < c.scales; ++s) {
            if (s > 0) {
                x = PlainHalf(x);
                y = PlainHalf(y);
            }
            const TPlainScore score = PlainScore(x, y);
            // Every scale but the last contributes only contrast-structure; the last contributes
            // the full SSIM.
            const double term = s == c.scales - 1 ? score.ssim : score.cs;
            expected *= std::pow(term, kExponents[s] / total);
        }
        EXPECT_LT(expected, 1.0);
        EXPECT_NEAR(reference.Compare(b), expected, 1e-5);
    }
}

TEST(SSIMTest, SameBitsForEveryThreadCountAndVectorPath) {
    SimdGuard guard;
    // Widths that leave 1..3 columns after the vector steps.
    TImgBitmap a;
    MakeImage(a, 301, 203, 21);
    TImgBitmap b;
    Degrade(b, a, 12, 22);
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-scale" : "single scale");
        std::optional<double> first;
        // Both forced paths and all four thread counts must reproduce the first result bit for
        // bit, through the one-shot function and through a reference used for two comparisons.
        for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
            resample::ForceSimdLevel(level);
            for (int threads : {1, 2, 3, 7}) {
                TSSIMOptions options;
                options.MultiScale = multi;
                options.Threads = threads;
                // One comparison keeps no statistics and a prepared reference does: the same
                // bits all the same, and a reference scores many results without changing.
                const double once = ComputeSSIM(a, b, options);
                if (!first) first = once;
                EXPECT_EQ(once, *first) << "threads " << threads;
                const TSSIMReference reference(a, options);
                for (int repeat = 0; repeat < 2; ++repeat)
                    EXPECT_EQ(reference.Compare(b), *first) << "threads " << threads;
            }
        }
        // The bounds ensure the degraded pair gives a middling score, so agreement across paths is
        // not met by a saturated value.
        EXPECT_GT(*first, 0.5);
        EXPECT_LT(*first, 0.99);
    }
}

// A result fed row by row (a decoder's rows) scores the same bits as the whole result: sizes with
// the full window and with smaller ones, a reference with partial transparency, both loop sets.
TEST(SSIMTest, RowByRowResultScoresTheSameBits) {
    SimdGuard guard;
    struct Case {
        int w, h;
        bool alpha;
    };
    const Case cases[] = {
        {301, 203, false}, {64, 48, true}, {13, 11, false}, {9, 30, false}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.alpha ? " alpha" : ""));
        TImgBitmap a;
        MakeImage(a, c.w, c.h, 31);
        if (c.alpha) {
            TImgBitmap& alpha = a.AlphaChannel();
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    alpha.Pixels_ie8(x, y) = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
        }
        TImgBitmap b;
        Degrade(b, a, 12, 32);
        // Rows given to TSSIMRowScore carry three bytes per pixel and no alpha, so the whole-image
        // comparison also uses b without an alpha channel.
        b.RemoveAlphaChannel(false);
        for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
            resample::ForceSimdLevel(level);
            TSSIMRowScore rows(a);
            // Asking for the score before the rows are committed throws EImageException.
            EXPECT_THROW((void)rows.Score(), EImageException);
            for (int y = 0; y < c.h; ++y) {
                // Each row gets exactly Width * 3 bytes and is then committed; Complete is true
                // once every row has been committed.
                std::memcpy(rows.Row(y), b.ScanLine(y), static_cast<std::size_t>(c.w) * 3);
                rows.Commit(y);
            }
            ASSERT_TRUE(rows.Complete());
            // Must equal the whole-image score exactly, for each forced vector path.
            EXPECT_EQ(rows.Score(), ComputeSSIM(a, b)) << static_cast<int>(level);
        }
    }
}

TEST(SSIMTest, TransparentPixelsAreBlendedOverTheBackground) {
    const TRGB bg = CreateRGB(200, 30, 90);  // unequal channels catch a swapped order
    TSSIMOptions options;
    options.Background = bg;
    TImgBitmap image;
    MakeImage(image, 30, 20, 5);
    TImgBitmap plain;
    plain.Assign(image);
    // Scored before any alpha channel exists, as the baseline for the opaque-alpha check below.
    const double noisyVsSolid = ComputeSSIM(image, *Solid(30, 20, bg), options);

    image.AlphaChannel();  // opaque: changes nothing
    EXPECT_EQ(ComputeSSIM(image, plain, options), 1.0);
    EXPECT_EQ(ComputeSSIM(image, *Solid(30, 20, bg), options), noisyVsSolid);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) image.AlphaChannel().Pixels_ie8(x, y) = 0;
    // With alpha 0 everywhere each pixel becomes the background colour. The image then matches a
    // solid background almost exactly and scores poorly against another solid colour.
    EXPECT_NEAR(ComputeSSIM(image, *Solid(30, 20, bg), options), 1.0, 1e-6);
    EXPECT_LT(ComputeSSIM(image, *Solid(30, 20, CreateRGB(30, 30, 200)), options), 0.9);

    // Partly transparent: black and white at alpha 51 over white blend to exactly 204 and 255.
    TImgBitmap blocks(24, 24, pf24RGB), blended(24, 24, pf24RGB);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Blocks 3 pixels wide and 5 tall give the window structure to compare.
            const bool dark = ((x / 3) + (y / 5)) % 2 == 0;
            blocks.Pixels_ie24RGB(x, y) = dark ? CreateRGB(0, 0, 0) : CreateRGB(255, 255, 255);
            blended.Pixels_ie24RGB(x, y) =
                dark ? CreateRGB(204, 204, 204) : CreateRGB(255, 255, 255);
            // Over white, black at alpha 51 blends to 255 * (255 - 51) / 255 = 204, and white
            // stays 255. The calls below pass no options, so these expectations take the default
            // background to be white.
            blocks.AlphaChannel().Pixels_ie8(x, y) = 51;
        }
    EXPECT_NEAR(ComputeSSIM(blocks, blended), 1.0, 1e-6);
    // The blend applies to whichever argument has alpha, so swapping the arguments gives the same
    // near-1 score.
    EXPECT_NEAR(ComputeSSIM(blended, blocks), 1.0, 1e-6);
}

TEST(SSIMTest, OtherPixelFormatsAreScoredAsTheirRGB) {
    TImgBitmap rgb;
    MakeImage(rgb, 33, 25, 9);
    TImgBitmap noisy;
    Degrade(noisy, rgb, 20, 10);
    TImgBitmap gray(33, 25, pf8g), grayNoisy(33, 25, pf8g);
    // The gray images are converted from the RGB pair and then expanded back to RGB. Scoring the
    // gray bitmaps directly, or gray against RGB, must give exactly the score of the expanded RGB
    // images.
    gray.CopyAndConvertFormat(rgb);
    grayNoisy.CopyAndConvertFormat(noisy);
    TImgBitmap grayAsRgb(33, 25, pf24RGB), grayNoisyAsRgb(33, 25, pf24RGB);
    grayAsRgb.CopyAndConvertFormat(gray);
    grayNoisyAsRgb.CopyAndConvertFormat(grayNoisy);
    const double expected = ComputeSSIM(grayAsRgb, grayNoisyAsRgb);
    EXPECT_LT(expected, 0.99);
    EXPECT_EQ(ComputeSSIM(gray, grayNoisy), expected);
    EXPECT_EQ(ComputeSSIM(gray, grayNoisyAsRgb), expected);
}

TEST(SSIMTest, RefusesEmptyImagesAndUnequalSizes) {
    TImgBitmap a;
    MakeImage(a, 20, 20, 1);
    TImgBitmap taller;
    TImgBitmap wider;
    MakeImage(taller, 20, 21, 1);
    MakeImage(wider, 21, 20, 1);
    TImgBitmap empty;
    // A difference of one pixel in either dimension throws EImageException. So does an empty image
    // on either side, a reference built from an empty image, or a reference compared with a
    // mismatched or empty one.
    EXPECT_THROW(ComputeSSIM(a, taller), EImageException);
    EXPECT_THROW(ComputeSSIM(a, wider), EImageException);
    EXPECT_THROW(ComputeSSIM(a, empty), EImageException);
    EXPECT_THROW(ComputeSSIM(empty, empty), EImageException);
    EXPECT_THROW(TSSIMReference{empty}, EImageException);
    const TSSIMReference reference(a);
    EXPECT_THROW(reference.Compare(taller), EImageException);
    EXPECT_THROW(reference.Compare(empty), EImageException);
}

}  // namespace
}  // namespace kv

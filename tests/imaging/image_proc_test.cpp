/*
 * Tests image resampling end to end: the target-size rule, the TImageProc front end with its
 * progress and finish events, the kernel, area, row-by-row and fast linear resamplers, result
 * formats, alpha handling and colour counting. A final digest pins the output bytes. Most tests
 * compare bytes produced along two paths that must agree, such as portable against AVX2 loops, one
 * thread against many, or a streamed row resampler against resampling the whole image. Tests that
 * change process-wide state hold guards: SettingsGuard restores the global image settings, and
 * SimdGuard hands the SIMD choice back to the engine when it leaves scope. PixelBytes strips row
 * padding, so comparisons see only pixel data.
 */
#include "imaging/image_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core_budget.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/resample_internal.h"

namespace kv {
namespace {

using enum TPixelFormat;
using enum TResampleFilter;

// Restores the process-wide settings a test changes.
class SettingsGuard {
  public:
    // Copies the whole settings struct on construction and writes it back on destruction, so a
    // failed ASSERT, which returns early, still restores it.
    SettingsGuard() : fSaved(ImageGlobalSettings()) {}
    ~SettingsGuard() { ImageGlobalSettings() = fSaved; }

  private:
    TImageGlobalSettings fSaved;
};

class SimdGuard {
  public:
    // std::nullopt removes any forced SIMD level, so later tests run with the level the engine
    // picks itself.
    ~SimdGuard() { resample::ForceSimdLevel(std::nullopt); }
};

// The pixel bytes of every row, padding left out.
std::vector<std::uint8_t> PixelBytes(const TImgBitmap& bmp) {
    std::vector<std::uint8_t> out;
    const auto len =
        static_cast<std::size_t>(TImgBitmap::ComputeRowlen(bmp.Width(), bmp.BitCount(), 8));
    for (int y = 0; y < bmp.Height(); ++y) {
        const std::uint8_t* row = bmp.ScanLine(y);
        // In a 1-bit row whose width is not a multiple of 8, the last byte carries unused low
        // bits; for width 9 the mask is 0xFF00 >> 1 = 0x7F80, whose low byte 0x80 keeps only pixel
        // 8.
        if (bmp.PixelFormat() == pf1g && bmp.Width() % 8 != 0) {
            out.insert(out.end(), row, row + len - 1);
            out.push_back(row[len - 1] & static_cast<std::uint8_t>(0xFF00 >> (bmp.Width() % 8)));
        } else {
            out.insert(out.end(), row, row + len);
        }
    }
    return out;
}

// Pixel bytes with photo-like structure: smooth gradients, noise and a few hard edges.
void FillPhotoLike(TImgBitmap& bmp, unsigned seed) {
    // Seeded, so each image can be repeated exactly; callers vary the seed per test or case to get
    // different content.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    const auto len = static_cast<int>(TImgBitmap::ComputeRowlen(bmp.Width(), bmp.BitCount(), 8));
    for (int y = 0; y < bmp.Height(); ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        for (int i = 0; i < len; ++i) {
            // A diagonal gradient plus noise of up to 12 levels either way.
            int v = (i * 7 + y * 3) % 256 + noise(rng);
            // Cells 13 bytes wide and 11 rows tall are inverted along every fifth diagonal of
            // cells, which gives the hard edges.
            if ((i / 13 + y / 11) % 5 == 0) v = 255 - v;
            row[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

// One row of pf24RGB pixels with the given channels.
void MakeRow24(TImgBitmap& bmp, const std::vector<int>& b, const std::vector<int>& g,
               const std::vector<int>& r) {
    // Reshapes bmp to one row of b.size() pixels; callers must pass three vectors of equal length.
    bmp.Allocate(static_cast<int>(b.size()), 1, pf24RGB);
    for (int x = 0; x < bmp.Width(); ++x)
        bmp.Pixels_ie24RGB(x, 0) =
            CreateRGB(static_cast<std::uint8_t>(r[x]), static_cast<std::uint8_t>(g[x]),
                      static_cast<std::uint8_t>(b[x]));
}

struct Recorder {
    std::vector<std::string> events;
    void Attach(TImageProc& proc) {
        // The handlers capture this and proc by reference, so the Recorder and the proc must both
        // outlive every call that can raise events; each handler also checks that the sender is
        // the proc itself.
        proc.OnProgress = [this, &proc](const void* sender, int percent) {
            EXPECT_EQ(sender, &proc);
            events.push_back(std::to_string(percent));
        };
        proc.OnFinishWork = [this, &proc](const void* sender) {
            EXPECT_EQ(sender, &proc);
            events.push_back("finish");
        };
    }
};

// ---- target size ----

TEST(ComputeTargetSize, FollowsTheSizeRule) {
    struct Case {
        int w, h, srcW, srcH;
        bool aspect;
        int wantW, wantH;
    };
    // Worked case: 4000x3000 into 1024x1024 with aspect keeps the limiting width, and 3000 * 1024
    // / 4000 = 768. In the second case the height limits: 4000 * 500 / 3000 = 666.67. For INT_MAX,
    // 2147483647 * 0.75 = 1610612735.25 gives 1610612735.
    const Case cases[] = {
        {1024, 1024, 4000, 3000, true, 1024, 768},
        {1024, 500, 4000, 3000, true, 667, 500},  // 666.67 rounds up
        {1024, 1024, 3000, 4000, true, 768, 1024},
        {1024, 1024, 1500, 1000, true, 1024, 683},
        {1024, 1024, 800, 600, true, 1024, 768},  // the fit enlarges too
        {1024, 1024, 4000, 3000, false, 1024, 1024},
        {-1, 300, 4000, 3000, true, 400, 300},  // derived width, no aspect fit (W < 1)
        {200, -1, 4000, 3000, true, 200, 150},  // derived height
        {0, 0, 40, 30, true, 40, 30},           // 0 keeps the source side
        {0, 10, 40, 30, false, 40, 10},
        {-5, 7, 40, 30, true, 5, 7},         // other negatives count as absolute values
        {-7, -9, 40, 30, true, -7, -9},      // both negative: left as they are
        {3, 3, 8, 2, true, 3, 1},            // 0.75 rounds to 1
        {100, 100, 1, 10000, true, 1, 100},  // a side that rounds to 0 becomes 1
        {5, 5, 10, 6, true, 5, 3},           // 3.0 exactly
        {6, 6, 4, 3, true, 6, 4},            // 4.5 rounds to the even 4
        {10, 10, 4, 3, true, 10, 8},         // 7.5 rounds to the even 8
        {INT_MAX, INT_MAX, 4000, 3000, true, INT_MAX, 1610612735},
        {INT_MAX, -1, 3000, 4000, false, INT_MAX, INT_MAX},  // derived height beyond an int
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        // ComputeTargetSize rewrites w and h in place, so each case starts from fresh copies.
        ComputeTargetSize(w, h, c.srcW, c.srcH, c.aspect);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " from " << c.srcW << "x" << c.srcH;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " from " << c.srcW << "x" << c.srcH;
    }
}

// ---- TImageProc ----

TEST(ImageProcResample, WithoutBitmapRaises) {
    // With no bitmap attached, each operation must throw EImageException with the message shown.
    TImageProc proc(nullptr);
    try {
        proc.Resample(10, 10, rfLanczos3, true);
        FAIL() << "no exception";
    } catch (const EImageException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
    TImgBitmap target;
    EXPECT_THROW(proc.ResampleTo(target, 1, 1, rfHermite, false), EImageException);
    EXPECT_THROW(proc.CalcImageNumColors(), EImageException);
}

TEST(ImageProcResample, EmptyBitmapOrSameSizeDoesNothingAndSignalsNothing) {
    TImgBitmap empty;
    TImageProc proc(&empty);
    Recorder rec;
    rec.Attach(proc);
    proc.Resample(10, 10, rfLanczos3, true);
    EXPECT_TRUE(empty.IsEmpty());
    TImgBitmap target(2, 2, pf8g);
    proc.ResampleTo(target, 5, 5, rfHermite, false);
    // A call that does nothing must also leave the target at its earlier size.
    EXPECT_EQ(target.Width(), 2);  // untouched

    TImgBitmap bmp(6, 4, pf24RGB);
    FillPhotoLike(bmp, 1);
    const auto before = PixelBytes(bmp);
    proc.SetAttachedBitmap(&bmp);
    // A request for the bitmap's own size, 6x4, must change no byte and raise no event.
    proc.Resample(6, 4, rfLanczos3, false);
    EXPECT_EQ(PixelBytes(bmp), before);
    EXPECT_TRUE(rec.events.empty());
}

TEST(ImageProcResample, SignalsEndOfWorkTwice) {
    TImgBitmap bmp(40, 30, pf24RGB);
    FillPhotoLike(bmp, 2);
    TImageProc proc(&bmp);
    Recorder rec;
    rec.Attach(proc);
    proc.Resample(10, 10, rfBicubic, true);
    EXPECT_EQ(bmp.Width(), 10);
    // 40x30 into 10x10 with aspect: 30 * 10 / 40 = 7.5, which rounds to the even 8.
    EXPECT_EQ(bmp.Height(), 8);  // 7.5 rounds to even
    ASSERT_GE(rec.events.size(), 4u);
    const std::vector<std::string> tail(rec.events.end() - 4, rec.events.end());
    // One Resample call ends with two rounds of 100 followed by finish, so a listener that counts
    // finish events sees two per call.
    EXPECT_EQ(tail, (std::vector<std::string>{"100", "finish", "100", "finish"}));
}

TEST(ImageProcResample, OneByOneSourceFillsTheTarget) {
    // A single pixel must be copied exactly into every output pixel whatever the filter, which
    // needs every filter's weights to add up to the whole.
    for (TResampleFilter f : {rfHermite, rfLanczos3, rfMitchell, rfBicubic, rfFastLinear}) {
        TImgBitmap bmp(1, 1, pf24RGB);
        bmp.Pixels_ie24RGB(0, 0) = CreateRGB(200, 100, 7);
        TImageProc proc(&bmp);
        proc.Resample(3, 2, f, false);
        ASSERT_EQ(bmp.Width(), 3);
        ASSERT_EQ(bmp.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bmp.Pixels_ie24RGB(x, y), CreateRGB(200, 100, 7))
                    << "filter " << static_cast<int>(f);
    }
}

// ---- kernel resampler ----

// Expected values worked out by hand from the weights: 7 -> 4 with xscale = 0.5 gives the
// Lanczos3 weights 3, -17, 78, 128, 78, -17, 3 at offsets -5 .. 5 (odd ones and 0), reflected at
// the edges. Channel g checks the clamp at 0 (sum -8670), channel r the clamp at 255 (288.8).
TEST(KernelResampler, HandCheckedLanczos3Shrink) {
    const std::vector<int> b = {200, 10, 90, 30, 250, 0, 120};
    const std::vector<int> g = {0, 0, 0, 255, 0, 0, 0};
    const std::vector<int> r = {255, 255, 255, 0, 255, 255, 255};
    const std::vector<int> wantB = {102, 58, 128, 79}, wantG = {0, 80, 77, 0},
                           wantR = {255, 174, 177, 255};
    SimdGuard simd;
    // Both SIMD levels are forced in turn; the guard above clears the forced level afterwards.
    for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
        resample::ForceSimdLevel(level);
        // Along a row (horizontal pass) and along a column (vertical pass).
        TImgBitmap row;
        MakeRow24(row, b, g, r);
        TImgBitmap col(1, 7, pf24RGB);
        // The column holds the same samples as the row, so the vertical pass is held to the same
        // expected values as the horizontal one.
        for (int i = 0; i < 7; ++i) col.Pixels_ie24RGB(0, i) = row.Pixels_ie24RGB(i, 0);
        TImgBitmap outRow(4, 1, pf24RGB), outCol(1, 4, pf24RGB);
        ResampleBitmap(row, outRow, rfLanczos3, nullptr, {});
        ResampleBitmap(col, outCol, rfLanczos3, nullptr, {});
        for (int i = 0; i < 4; ++i) {
            const TRGB want =
                CreateRGB(static_cast<std::uint8_t>(wantR[i]), static_cast<std::uint8_t>(wantG[i]),
                          static_cast<std::uint8_t>(wantB[i]));
            EXPECT_EQ(outRow.Pixels_ie24RGB(i, 0), want) << i;
            EXPECT_EQ(outCol.Pixels_ie24RGB(0, i), want) << i;
        }
        // The one-channel path computes the same.
        TImgBitmap gray(7, 1, pf8g), grayOut(4, 1, pf8g);
        // The gray image carries the blue values, so it must give wantB exactly.
        for (int i = 0; i < 7; ++i) gray.Pixels_ie8(i, 0) = static_cast<std::uint8_t>(b[i]);
        ResampleBitmap(gray, grayOut, rfLanczos3, nullptr, {});
        for (int i = 0; i < 4; ++i) EXPECT_EQ(grayOut.Pixels_ie8(i, 0), wantB[i]);
    }
}

// Hermite 5 -> 3 (xscale 0.5): weights 64, 128, 64; the last output reflects pixel 5 onto 4, so it
// is (192 * 255 + 64 * 30) div 256 = 198 (198.75 truncated).
TEST(KernelResampler, HandCheckedHermiteShrinkTruncates) {
    const std::vector<int> v = {10, 50, 200, 30, 255};
    TImgBitmap src, dst(3, 1, pf24RGB);
    MakeRow24(src, v, v, v);
    ResampleBitmap(src, dst, rfHermite, nullptr, {});
    EXPECT_EQ(dst.Pixels_ie24RGB(0, 0), CreateRGB(30, 30, 30));
    EXPECT_EQ(dst.Pixels_ie24RGB(1, 0), CreateRGB(120, 120, 120));
    EXPECT_EQ(dst.Pixels_ie24RGB(2, 0), CreateRGB(198, 198, 198));
}

TEST(KernelResampler, ContributorListsReflectAtTheEdges) {
    resample::TCListList cl;
    // Triangle 2 -> 3 enlarges (scale 2): the middle output halves pixels 0 and 1.
    resample::BuildContributors(cl, 2, 3, *resample::KernelOf(rfTriangle));
    ASSERT_EQ(cl.lists.size(), 3u);
    ASSERT_EQ(cl.lists[1].n, 2);
    EXPECT_EQ(cl.lists[1].p[0].pixel, 0);
    EXPECT_EQ(cl.lists[1].p[0].weight, 128);
    EXPECT_EQ(cl.lists[1].p[1].pixel, 1);
    EXPECT_EQ(cl.lists[1].p[1].weight, 128);
    // Lanczos3 on a 2-pixel source: indices -3 .. 4 fold back into 0 .. 1, never outside.
    resample::BuildContributors(cl, 2, 5, *resample::KernelOf(rfLanczos3));
    // Every contributor index must lie within the 2-pixel source, however far the 3-pixel radius
    // reaches.
    for (const resample::TContributor& c : cl.entries) {
        EXPECT_GE(c.pixel, 0);
        EXPECT_LE(c.pixel, 1);
    }
    // Bicubic and fast linear have no kernel; they run on the area and fast linear paths tested
    // further down.
    EXPECT_EQ(resample::KernelOf(rfBicubic), nullptr);
    EXPECT_EQ(resample::KernelOf(rfFastLinear), nullptr);
}

TEST(KernelResampler, ThreadCountRule) {
    SettingsGuard settings;
    const int cores = resample::PhysicalCoreCount();
    ASSERT_GE(cores, 1);
    // 255 * 256 = 65280 pixels is below the size at which threads are used, while 256 * 256 =
    // 65536 is not; at the settings in force the larger case gets at most 4 threads.
    EXPECT_EQ(resample::ResampleThreadCount(255, 256), 1);  // 65280 pixels
    EXPECT_EQ(resample::ResampleThreadCount(256, 256), std::min(4, cores));
    ImageGlobalSettings().ImageProcMaxThreads = 1;
    EXPECT_EQ(resample::ResampleThreadCount(4000, 3000), 1);
    ImageGlobalSettings().ImageProcMaxThreads = 64;
    // A high MaxThreads setting is still capped at the physical core count.
    EXPECT_EQ(resample::ResampleThreadCount(4000, 3000), cores);
    ImageGlobalSettings().ImageProcThreadsMinSize = 100;
    // With the minimum size set to 100 the rule is on the pixel count: 10 * 10 = 100 qualifies and
    // 9 * 11 = 99 does not.
    EXPECT_EQ(resample::ResampleThreadCount(10, 10), cores);
    EXPECT_EQ(resample::ResampleThreadCount(9, 11), 1);
}

TEST(KernelResampler, OutputIsTheSameForAnyThreadCount) {
    TImgBitmap src(300, 257, pf24RGB);
    FillPhotoLike(src, 3);
    // Through the public path, with the threads the settings allow.
    SettingsGuard settings;
    std::vector<std::uint8_t> results[2];
    for (int i = 0; i < 2; ++i) {
        // First run limited to one thread, second to four; the two outputs must match byte for
        // byte.
        ImageGlobalSettings().ImageProcMaxThreads = i == 0 ? 1 : 4;
        TImgBitmap copy;
        copy.Assign(src);
        TImageProc proc(&copy);
        proc.Resample(97, 61, rfLanczos3, false);
        results[i] = PixelBytes(copy);
    }
    EXPECT_EQ(results[0], results[1]);
    // And directly with more bands than this machine has cores, including more bands than rows.
    const resample::TProgressSink none;
    for (TResampleFilter f : {rfLanczos3, rfHermite, rfMitchell}) {
        TImgBitmap one(97, 61, pf24RGB);
        resample::KernelResample24(src, one, *resample::KernelOf(f), none, 1);
        // The band count is the last argument; 300 is more than the 61 output rows, and no count
        // may change any byte.
        for (int n : {2, 3, 4, 7, 300}) {
            TImgBitmap many(97, 61, pf24RGB);
            resample::KernelResample24(src, many, *resample::KernelOf(f), none, n);
            EXPECT_EQ(PixelBytes(many), PixelBytes(one)) << n << " threads";
        }
    }
}

TEST(KernelResampler, Avx2AndPortableLoopsGiveTheSameBytes) {
    // The comparison needs the AVX2 loops, which this processor can run only when the automatic
    // level is AVX2.
    if (resample::ActiveSimdLevel() != resample::TSimdLevel::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    SimdGuard simd;
    struct Shape {
        int srcW, srcH, dstW, dstH;
    };
    const Shape shapes[] = {{300, 200, 97, 61}, {61, 47, 200, 150}, {5, 3, 4, 2},
                            {37, 1, 5, 3},      {1, 29, 3, 7},      {128, 64, 127, 65},
                            {1000, 20, 3, 2},   {33, 33, 32, 32}};
    // Walks every filter from rfTriangle to rfLinear by its integer value.
    for (int f = static_cast<int>(rfTriangle); f <= static_cast<int>(rfLinear); ++f) {
        const auto filter = static_cast<TResampleFilter>(f);
        for (const Shape& s : shapes) {
            for (TPixelFormat format : {pf24RGB, pf8g}) {
                TImgBitmap src(s.srcW, s.srcH, format);
                FillPhotoLike(src, static_cast<unsigned>(f * 100 + s.srcW));
                std::vector<std::uint8_t> out[2];
                int i = 0;
                for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
                    resample::ForceSimdLevel(level);
                    TImgBitmap dst(s.dstW, s.dstH, format);
                    ResampleBitmap(src, dst, filter, nullptr, {});
                    out[i++] = PixelBytes(dst);
                }
                EXPECT_EQ(out[0], out[1]) << "filter " << f << " " << s.srcW << "x" << s.srcH
                                          << " -> " << s.dstW << "x" << s.dstH;
            }
        }
    }
}

TEST(KernelResampler, ProgressComesFromTheFirstBandAndTheVerticalPass) {
    SettingsGuard settings;
    // One thread, so a single band reports and the order of values is fixed.
    ImageGlobalSettings().ImageProcMaxThreads = 1;
    TImgBitmap bmp(400, 300, pf24RGB);
    FillPhotoLike(bmp, 4);
    TImageProc proc(&bmp);
    std::vector<int> values;
    proc.OnProgress = [&](const void*, int p) { values.push_back(p); };
    // The aspect fit makes the target 100x75; that 75 is the target-row term in per1.
    proc.Resample(100, 100, rfLanczos3, true);
    // per1 = 100 / (300 + 75 + 0.5) < 1: every value from 1 to 79 once in the horizontal pass
    // (the first, 0, equals the starting value and is skipped), 80 to 99 in the vertical pass,
    // then 100 from each end of work.
    std::vector<int> expected;
    for (int v = 1; v <= 99; ++v) expected.push_back(v);
    expected.push_back(100);
    expected.push_back(100);
    EXPECT_EQ(values, expected);
}

TEST(KernelResampler, ExceptionFromAProgressHandlerReachesTheCaller) {
    // The first band's worker reports from its own thread; what its handler throws must come out
    // of Resample on the calling thread, with the image untouched.
    TImgBitmap bmp(400, 300, pf24RGB);
    FillPhotoLike(bmp, 11);
    const auto before = PixelBytes(bmp);
    TImageProc proc(&bmp);
    proc.OnProgress = [](const void*, int percent) {
        // Throws from inside the first band's progress report once 10 % is reached.
        if (percent >= 10) throw std::runtime_error("stop");
    };
    EXPECT_THROW(proc.Resample(100, 100, rfLanczos3, true), std::runtime_error);
    // The image must be untouched, so the result reaches the bitmap only after the whole resample
    // succeeds.
    EXPECT_EQ(PixelBytes(bmp), before);
}

TEST(KernelResampler, CancelStopsKernelAndAreaFiltersAtTheNextRow) {
    // A cancel set once 5 % are done stops the kernel filter (bands on several threads, then the
    // vertical pass) and the area filter within a row or two; a cancel never set changes no byte.
    for (const TResampleFilter filter : {rfLanczos3, rfBicubic}) {
        for (const int threads : {1, 4}) {
            SettingsGuard settings;
            ImageGlobalSettings().ImageProcMaxThreads = threads;
            TImgBitmap bmp(800, 600, pf24RGB);
            FillPhotoLike(bmp, 5);
            TImgBitmap plain(200, 150, pf24RGB);
            // A run without progress or cancel, the reference for the run below.
            ResampleBitmap(bmp, plain, filter, nullptr, {});

            std::atomic<bool> never{false};
            TImgBitmap uncancelled(200, 150, pf24RGB);
            int last = 0;
            ResampleBitmap(
                bmp, uncancelled, filter, nullptr, [&](const void*, int p) { last = p; }, &never);
            EXPECT_EQ(PixelBytes(uncancelled), PixelBytes(plain));
            // The run that is never cancelled must have reported close to the end.
            EXPECT_GE(last, 99);

            std::atomic<bool> cancel{false};
            TImgBitmap cancelled(200, 150, pf24RGB);
            last = 0;
            ResampleBitmap(
                bmp, cancelled, filter, nullptr,
                [&](const void*, int p) {
                    last = p;
                    // Sets the flag once 5 % is reported; the flag is atomic because the bands on
                    // other threads read it.
                    if (p >= 5) cancel = true;
                },
                &cancel);
            // Stopping before 20 % shows the work ended soon after the flag was set.
            EXPECT_LT(last, 20) << "filter " << static_cast<int>(filter) << ", " << threads
                                << " threads";
        }
    }
}

// ---- area resampler ----

TEST(RowResampler, SameBytesAsTheWholeImage) {
    // Shrinks by large and small factors, odd sizes, one side kept, and images only a few rows
    // high, with each kernel filter and each set of row loops.
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {{1600, 1200, 400, 300}, {997, 613, 131, 81}, {1025, 10, 1024, 10},
                          {37, 23, 5, 3},         {64, 3, 7, 1},       {5, 400, 2, 97},
                          {300, 200, 299, 199}};
    SimdGuard simd;
    for (const Case& c : cases) {
        TImgBitmap src;
        ASSERT_TRUE(src.Allocate(c.srcW, c.srcH, pf24RGB));
        FillPhotoLike(src, static_cast<unsigned>(c.srcW * 31 + c.srcH));
        for (TResampleFilter filter : {rfLanczos3, rfHermite, rfMitchell}) {
            for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
                resample::ForceSimdLevel(level);
                SCOPED_TRACE(testing::Message()
                             << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH
                             << " filter " << static_cast<int>(filter));
                TImgBitmap whole;
                ASSERT_TRUE(whole.Allocate(c.dstW, c.dstH, pf24RGB));
                ResampleBitmap(src, whole, filter, nullptr, {});

                // With every core claimed the rows are resampled as they come; with one spare,
                // on a helper thread; with a core that comes free a third of the way down, on
                // the helper from the next band on.
                enum class Cores { Busy, Spare, FreedLater };
                for (Cores cores : {Cores::Busy, Cores::Spare, Cores::FreedLater}) {
                    std::vector<std::unique_ptr<TCoreClaim>> claims;
                    // In Busy and FreedLater every budget core is claimed, so none is free for a
                    // helper thread; each TCoreClaim holds one core until it is destroyed.
                    if (cores != Cores::Spare)
                        for (int i = 0; i < BudgetCores(); ++i)
                            claims.push_back(std::make_unique<TCoreClaim>());
                    TImgBitmap rows;
                    ASSERT_TRUE(rows.Allocate(c.dstW, c.dstH, pf24RGB));
                    TRowResampler resampler(c.srcW, c.srcH, rows, filter);
                    // pf24RGB rows are three bytes per pixel; each row is copied into the buffer
                    // Row(y) returns and handed over with Commit(y), in order from the top.
                    const auto len = static_cast<std::size_t>(c.srcW) * 3;
                    for (int y = 0; y < c.srcH; ++y) {
                        // Destroying the claims frees the cores a third of the way down the
                        // source.
                        if (cores == Cores::FreedLater && y == c.srcH / 3) claims.clear();
                        std::memcpy(resampler.Row(y), src.ScanLine(y), len);
                        resampler.Commit(y);
                    }
                    // Finish must report success once every row has been committed.
                    EXPECT_TRUE(resampler.Finish());
                    EXPECT_EQ(PixelBytes(rows), PixelBytes(whole))
                        << "cores " << static_cast<int>(cores);
                }
            }
        }
    }
    // Neither filter can be streamed row by row.
    EXPECT_FALSE(TRowResampler::Supports(rfFastLinear));
    EXPECT_FALSE(TRowResampler::Supports(rfBicubic));
}

TEST(RowResampler, TurnedSourceSameBytesAsTurningTheWholeImage) {
    // Every orientation, 24-bit and gray rows: the rows of the stored image go in, the result
    // must be that of turning the whole image upright and resampling it. The sizes are the
    // upright ones; odd sizes, a side kept, a few rows or columns, and sources tall enough for
    // the helper thread.
    struct Case {
        int srcW, srcH, dstW, dstH;  // dst: the upright image's target
    };
    const Case cases[] = {{997, 613, 131, 81}, {613, 997, 81, 131}, {300, 200, 199, 299},
                          {37, 23, 5, 3},      {64, 3, 1, 7},       {5, 400, 97, 2},
                          {400, 300, 300, 399}};
    SimdGuard simd;
    for (const Case& c : cases) {
        for (TPixelFormat format : {pf24RGB, pf8g}) {
            TImgBitmap src;
            ASSERT_TRUE(src.Allocate(c.srcW, c.srcH, format));
            FillPhotoLike(src, static_cast<unsigned>(c.srcW * 17 + c.srcH));
            for (int orientation = 1; orientation <= 8; ++orientation) {
                // Orientations 5 to 8 swap width and height, as in the EXIF orientation tag.
                const bool swap = orientation >= 5;
                TImgBitmap upright;
                upright.Assign(src);
                upright.ApplyOrientation(orientation);
                // The cases give targets for a turned source; upright ones take them the other
                // way round.
                const int dstW = swap ? c.dstW : c.dstH, dstH = swap ? c.dstH : c.dstW;
                for (TResampleFilter filter : {rfLanczos3, rfHermite, rfMitchell, rfTriangle}) {
                    for (auto level :
                         {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
                        resample::ForceSimdLevel(level);
                        SCOPED_TRACE(testing::Message()
                                     << c.srcW << "x" << c.srcH << " format "
                                     << static_cast<int>(format) << " orientation " << orientation
                                     << " filter " << static_cast<int>(filter) << " simd "
                                     << static_cast<int>(level));
                        TImgBitmap whole;
                        ASSERT_TRUE(whole.Allocate(dstW, dstH, format));
                        ResampleBitmap(upright, whole, filter, nullptr, {});
                        ASSERT_EQ(whole.PixelFormat(), format);
                        for (bool spare : {false, true}) {
                            std::vector<std::unique_ptr<TCoreClaim>> claims;
                            if (!spare)
                                for (int i = 0; i < BudgetCores(); ++i)
                                    claims.push_back(std::make_unique<TCoreClaim>());
                            TImgBitmap rows;
                            ASSERT_TRUE(rows.Allocate(dstW, dstH, format));
                            // The orientation is given to the resampler, which must turn the
                            // stored rows as they arrive.
                            TRowResampler resampler(c.srcW, c.srcH, rows, filter, orientation);
                            const auto len =
                                static_cast<std::size_t>(c.srcW) * (format == pf8g ? 1 : 3);
                            for (int y = 0; y < c.srcH; ++y) {
                                std::memcpy(resampler.Row(y), src.ScanLine(y), len);
                                resampler.Commit(y);
                            }
                            EXPECT_TRUE(resampler.Finish());
                            EXPECT_EQ(PixelBytes(rows), PixelBytes(whole)) << "spare " << spare;
                        }
                    }
                }
            }
        }
    }
}

TEST(AreaResampler, ExactTwoByTwoMeanRoundsHalvesToEven) {
    // Sums 2, 6, 10, 14 give the means 0.5, 1.5, 2.5, 3.5 -> 0, 2, 2, 4.
    const int block[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 3, 3, 4}, {3, 2, 4, 3}};
    const int want[2][2] = {{0, 2}, {2, 4}};
    for (TResampleFilter f : {rfBicubic, rfBilinear}) {
        // The 16-bit values are offset by 1000, an even number, so they round like the 8-bit ones.
        TImgBitmap gray(4, 4, pf8g), wide(4, 4, pf16g), rgb(4, 4, pf24RGB);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int v = block[y][x];
                gray.Pixels_ie8(x, y) = static_cast<std::uint8_t>(v);
                wide.SetPixels_ie16g(x, y, static_cast<std::uint16_t>(v + 1000));
                rgb.Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v + 100), 50);
            }
        TImageProc pg(&gray), pw(&wide), pr(&rgb);
        pg.Resample(2, 2, f, false);
        pw.Resample(2, 2, f, false);
        pr.Resample(2, 2, f, false);
        ASSERT_EQ(gray.PixelFormat(), pf8g);
        ASSERT_EQ(wide.PixelFormat(), pf16g);
        ASSERT_EQ(rgb.PixelFormat(), pf24RGB);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(gray.Pixels_ie8(x, y), want[y][x]);
                EXPECT_EQ(wide.Pixels_ie16g(x, y), want[y][x] + 1000);
                // 100 is even, so v + 100 rounds like v.
                EXPECT_EQ(rgb.Pixels_ie24RGB(x, y),
                          CreateRGB(static_cast<std::uint8_t>(want[y][x]),
                                    static_cast<std::uint8_t>(want[y][x] + 100), 50));
            }
    }
}

TEST(AreaResampler, NonIntegerShrinkWeighsByOverlap) {
    // 3 -> 2: output 0 covers pixel 0 and half of pixel 1: (2 * 10 + 1 * 40) / 3 = 20.
    TImgBitmap src(3, 1, pf8g), dst(2, 1, pf8g);
    src.Pixels_ie8(0, 0) = 10;
    src.Pixels_ie8(1, 0) = 40;
    src.Pixels_ie8(2, 0) = 100;
    ResampleBitmap(src, dst, rfBicubic, nullptr, {});
    EXPECT_EQ(dst.Pixels_ie8(0, 0), 20);
    EXPECT_EQ(dst.Pixels_ie8(1, 0), 80);  // (1 * 40 + 2 * 100) / 3
}

// 30x30 to 10x3 without aspect reports once per output row: 33, 66 and 100.
TEST(AreaResampler, ReportsEveryOutputRow) {
    TImgBitmap bmp(30, 30, pf8g);
    FillPhotoLike(bmp, 5);
    TImageProc proc(&bmp);
    std::vector<int> values;
    proc.OnProgress = [&](const void*, int p) { values.push_back(p); };
    proc.Resample(10, 3, rfBicubic, false);
    // The two further 100s come from the two end-of-work rounds.
    EXPECT_EQ(values, (std::vector<int>{33, 66, 100, 100, 100}));
}

// ---- fast linear resampler ----

TEST(FastLinearResampler, HandCheckedMeansAndInterpolation) {
    // Shrinking 4 -> 2: output 0 is the mean of pixels 0 .. 2 (end = Round(1 / 0.5)), output 1 is
    // pixel 2 alone; (10 + 20 + 40) div 3 = 23.
    TImgBitmap src(4, 1, pf8g), dst(2, 1, pf8g);
    const int v[4] = {10, 20, 40, 80};
    for (int x = 0; x < 4; ++x) src.Pixels_ie8(x, 0) = static_cast<std::uint8_t>(v[x]);
    ResampleBitmap(src, dst, rfFastLinear, nullptr, {});
    EXPECT_EQ(dst.Pixels_ie8(0, 0), 23);
    EXPECT_EQ(dst.Pixels_ie8(1, 0), 40);
    // Enlarging 2 -> 4: 10, Round(12.5) = 12, 15, and the last pixel repeated.
    TImgBitmap two, four(4, 1, pf24RGB);
    MakeRow24(two, {10, 15}, {10, 15}, {10, 15});
    ResampleBitmap(two, four, rfFastLinear, nullptr, {});
    EXPECT_EQ(four.Pixels_ie24RGB(0, 0).b, 10);
    EXPECT_EQ(four.Pixels_ie24RGB(1, 0).b, 12);
    EXPECT_EQ(four.Pixels_ie24RGB(2, 0).b, 15);
    EXPECT_EQ(four.Pixels_ie24RGB(3, 0).b, 15);
}

TEST(FastLinearResampler, ReportsEveryRowEvenWhenRepeated) {
    TImgBitmap bmp(20, 40, pf24RGB);
    FillPhotoLike(bmp, 6);
    TImageProc proc(&bmp);
    std::vector<int> values;
    proc.OnProgress = [&](const void*, int p) { values.push_back(p); };
    proc.Resample(10, 20, rfFastLinear, false);
    // One report per source row (40), one per output row (20), then two end-of-work reports.
    ASSERT_EQ(values.size(), 40u + 20u + 2u);
    const double per1 = 100 / (40 + 20 + 0.5);
    EXPECT_EQ(values[0], 0);
    // Value i is per1 * i truncated, with per1 = 100 / 60.5 ≈ 1.65, so row 39 reports 64.
    EXPECT_EQ(values[39], static_cast<int>(per1 * 39));
    EXPECT_EQ(values[40], static_cast<int>(per1 * 40));
    EXPECT_EQ(values[59], static_cast<int>(per1 * 59));
}

// ---- formats, alpha, 1-bit ----

TEST(ResampleFormats, ResultFormatPerSourceFormatAndFilter) {
    struct Case {
        TPixelFormat source;
        TResampleFilter filter;
        TPixelFormat result;
    };
    // Only pf24RGB, pf8g and pf16g keep their format on every filter tested; pf48RGB stays only
    // with bicubic; 1-bit stays only with rfProjectBW; and rfNone keeps the palette format.
    const Case cases[] = {
        {pf24RGB, rfLanczos3, pf24RGB},  {pf8g, rfHermite, pf8g},
        {pf8g, rfFastLinear, pf8g},      {pf16g, rfHermite, pf16g},
        {pf16g, rfBicubic, pf16g},       {pf16g, rfFastLinear, pf16g},
        {pf48RGB, rfBicubic, pf48RGB},   {pf48RGB, rfMitchell, pf24RGB},
        {pf8p, rfLanczos3, pf24RGB},     {pf32RGB, rfBicubic, pf24RGB},
        {pfCMYK, rfFastLinear, pf24RGB}, {pf1g, rfHermite, pf24RGB},
        {pf1g, rfBicubic, pf24RGB},      {pf1g, rfFastLinear, pf24RGB},
        {pf1g, rfProjectBW, pf1g},       {pf8p, rfNone, pf8p},
    };
    for (const Case& c : cases) {
        TImgBitmap bmp(20, 12, c.source);
        FillPhotoLike(bmp, 7);
        TImageProc proc(&bmp);
        proc.Resample(7, 5, c.filter, false);
        EXPECT_EQ(bmp.PixelFormat(), c.result)
            << "source " << static_cast<int>(c.source) << " filter " << static_cast<int>(c.filter);
        EXPECT_EQ(bmp.Width(), 7);
        EXPECT_EQ(bmp.Height(), 5);
    }
}

TEST(ResampleFormats, SixteenBitGrayKeepsItsPrecision) {
    for (TResampleFilter f : {rfHermite, rfLanczos3, rfBicubic, rfFastLinear}) {
        TImgBitmap bmp(9, 9, pf16g);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) bmp.SetPixels_ie16g(x, y, 40000);
        bmp.SetPixels_ie16g(4, 4, 65535);
        TImageProc proc(&bmp);
        proc.Resample(3, 3, f, false);
        ASSERT_EQ(bmp.PixelFormat(), pf16g);
        // A flat area keeps its exact 16-bit level, far from any 8-bit value times 257.
        EXPECT_EQ(bmp.Pixels_ie16g(0, 0), 40000) << static_cast<int>(f);
        // The single bright pixel at the centre must raise the middle output above the flat level.
        EXPECT_GT(bmp.Pixels_ie16g(1, 1), 40000) << static_cast<int>(f);
    }
}

TEST(ResampleAlpha, AlphaIsResampledWithTheImageAndKeepsFull) {
    for (bool full : {true, false}) {
        for (TResampleFilter f : {rfLanczos3, rfBicubic, rfFastLinear}) {
            TImgBitmap bmp(40, 20, pf24RGB);
            FillPhotoLike(bmp, 8);
            TImgBitmap& alpha = bmp.AlphaChannel();
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 40; ++x)
                    alpha.Pixels_ie8(x, y) =
                        full ? 255 : static_cast<std::uint8_t>(x < 20 ? 0 : 200);
            alpha.SetFull(full);
            TImageProc proc(&bmp);
            proc.Resample(10, 10, f, true);
            ASSERT_EQ(bmp.Width(), 10);
            // 40x20 into 10x10 with aspect gives 10x5.
            ASSERT_EQ(bmp.Height(), 5);
            ASSERT_TRUE(bmp.HasAlphaChannel());
            const TImgBitmap& a = *bmp.AlphaChannelOpt();
            EXPECT_EQ(a.Width(), 10);
            EXPECT_EQ(a.Height(), 5);
            EXPECT_EQ(a.PixelFormat(), pf8g);
            EXPECT_EQ(a.Full(), full);
            EXPECT_TRUE(a.IsAlpha());
            EXPECT_EQ(a.ScanLine(2)[0], full ? 255 : 0) << static_cast<int>(f);
            // Columns 0 and 9 lie far from the edge at source column 20, so they keep 0 and 200
            // exactly.
            EXPECT_EQ(a.ScanLine(2)[9], full ? 255 : 200) << static_cast<int>(f);
        }
    }
}

TEST(ResampleAlpha, AlphaFollowsTheOneChannelKernelPath) {
    // The alpha channel of a 24-bit image and a gray image with the same values give the same
    // bytes under the same filter.
    TImgBitmap rgb(31, 17, pf24RGB), gray(31, 17, pf8g);
    FillPhotoLike(gray, 9);
    TImgBitmap& alpha = rgb.AlphaChannel();
    // Copies the gray rows into the alpha channel, 31 bytes per row.
    for (int y = 0; y < 17; ++y) std::memcpy(alpha.ScanLine(y), gray.ScanLine(y), 31);
    TImgBitmap rgbOut(12, 9, pf24RGB), grayOut(12, 9, pf8g);
    ResampleBitmap(rgb, rgbOut, rfMitchell, nullptr, {});
    ResampleBitmap(gray, grayOut, rfMitchell, nullptr, {});
    ASSERT_TRUE(rgbOut.HasAlphaChannel());
    EXPECT_EQ(PixelBytes(*rgbOut.AlphaChannelOpt()), PixelBytes(grayOut));
}

TEST(ResampleOneBit, BecomesGrayLevelsOfBlackAndWhite) {
    // Columns alternate black and white; shrinking by 2 gives mid gray everywhere inside.
    TImgBitmap bmp(16, 8, pf1g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) bmp.SetPixels_ie1g(x, y, x % 2 == 1);
    TImgBitmap white(16, 8, pf1g);
    for (int y = 0; y < 8; ++y) std::memset(white.ScanLine(y), 0xFF, 4);
    TImageProc proc(&bmp), procWhite(&white);
    proc.Resample(8, 4, rfHermite, false);
    procWhite.Resample(8, 4, rfHermite, false);
    ASSERT_EQ(bmp.PixelFormat(), pf24RGB);
    ASSERT_EQ(white.PixelFormat(), pf24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const TRGB p = bmp.Pixels_ie24RGB(x, y);
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.g, p.b);
            EXPECT_EQ(white.Pixels_ie24RGB(x, y), CreateRGB(255, 255, 255));
        }
    // Alternating black and white columns average to a mid gray.
    EXPECT_GT(bmp.Pixels_ie24RGB(3, 2).r, 60);
    EXPECT_LT(bmp.Pixels_ie24RGB(3, 2).r, 200);
    // The same as the kernel on a gray image of 0 and 255.
    TImgBitmap levels(16, 8, pf8g), levelsOut(8, 4, pf8g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) levels.Pixels_ie8(x, y) = x % 2 == 1 ? 255 : 0;
    ResampleBitmap(levels, levelsOut, rfHermite, nullptr, {});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(bmp.Pixels_ie24RGB(x, y).g, levelsOut.Pixels_ie8(x, y));
}

// ---- bad input ----

TEST(ResampleBadInput, UnallocatableTargetLeavesAnEmptyResult) {
    struct Case {
        int w, h;
        bool aspect;
    };
    // The first two targets cannot be allocated; both sides negative are left as they are by the
    // size rule, which makes an impossible size.
    const Case cases[] = {{1000000, 1000000, true}, {INT_MAX, INT_MAX, false}, {-3, -4, true}};
    for (const Case& c : cases) {
        TImgBitmap bmp(40, 30, pf24RGB);
        FillPhotoLike(bmp, 10);
        bmp.AlphaChannel();
        TImageProc proc(&bmp);
        int finished = 0;
        proc.OnFinishWork = [&](const void*) { ++finished; };
        proc.Resample(c.w, c.h, rfLanczos3, c.aspect);
        EXPECT_TRUE(bmp.IsEmpty()) << c.w << "x" << c.h;
        EXPECT_FALSE(bmp.HasAlphaChannel());
        // A failed resample still raises finish twice.
        EXPECT_EQ(finished, 2);
    }
}

TEST(ResampleBadInput, ThinImagesWorkWithEveryFilter) {
    struct Shape {
        int srcW, srcH, dstW, dstH;
    };
    const Shape shapes[] = {{1, 300, 1, 100}, {300, 1, 100, 1}, {1, 300, 3, 50},
                            {2, 1, 9, 4},     {1, 2, 1, 1},     {700, 1, 2, 1}};
    // Every filter from rfNone to rfWICFant, on one- and two-pixel-thin sources.
    for (int f = static_cast<int>(rfNone); f <= static_cast<int>(rfWICFant); ++f) {
        for (const Shape& s : shapes) {
            for (TPixelFormat format : {pf24RGB, pf8g, pf1g}) {
                TImgBitmap bmp(s.srcW, s.srcH, format);
                // A uniform source must stay uniform whatever the filter.
                for (int y = 0; y < s.srcH; ++y)
                    std::memset(bmp.ScanLine(y), format == pf1g ? 0xFF : 77,
                                static_cast<std::size_t>(bmp.Rowlen()));
                TImageProc proc(&bmp);
                proc.Resample(s.dstW, s.dstH, static_cast<TResampleFilter>(f), false);
                ASSERT_EQ(bmp.Width(), s.dstW) << "filter " << f;
                ASSERT_EQ(bmp.Height(), s.dstH) << "filter " << f;
                const std::uint8_t want = format == pf1g ? 255 : 77;
                // A result that is still 1-bit is checked only at its last pixel.
                if (bmp.PixelFormat() == pf1g) {
                    EXPECT_TRUE(bmp.Pixels_ie1g(s.dstW - 1, s.dstH - 1)) << "filter " << f;
                    continue;
                }
                const auto bytes = PixelBytes(bmp);
                EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                                        [want](std::uint8_t b) { return b == want; }))
                    << "filter " << f << " " << s.srcW << "x" << s.srcH << " -> " << s.dstW << "x"
                    << s.dstH << " format " << static_cast<int>(format);
            }
        }
    }
}

// ---- colour count ----

TEST(ImageProcColors, CountsDistinctColours) {
    TImgBitmap bw(9, 3, pf1g);
    // Nine 1-bit pixels take two bytes; pixel 8 is the top bit of byte 1.
    for (int y = 0; y < 3; ++y) std::memset(bw.ScanLine(y), 0x00, 4);
    // Padding bits after pixel 8 are set, but they are no pixels.
    for (int y = 0; y < 3; ++y) bw.ScanLine(y)[1] = 0x7F;
    TImageProc proc(&bw);
    // All nine pixels are clear, so there is one colour, whatever the padding bits hold.
    EXPECT_EQ(proc.CalcImageNumColors(), 1);
    bw.SetPixels_ie1g(8, 2, true);
    EXPECT_EQ(proc.CalcImageNumColors(), 2);

    TImgBitmap rgb(4, 2, pf24RGB);
    // (1, 2, 3) and (3, 2, 1) count as different colours, and the repeat of (1, 2, 3) counts once,
    // giving three.
    const TRGB colors[] = {CreateRGB(1, 2, 3), CreateRGB(3, 2, 1), CreateRGB(1, 2, 3),
                           CreateRGB(255, 255, 255)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) rgb.Pixels_ie24RGB(x, y) = colors[x];
    rgb.AlphaChannel().Pixels_ie8(0, 0) = 3;  // alpha does not make a colour
    proc.SetAttachedBitmap(&rgb);
    EXPECT_EQ(proc.CalcImageNumColors(), 3);

    TImgBitmap gray(16, 16, pf8g);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) gray.Pixels_ie8(x, y) = static_cast<std::uint8_t>(x * 16 + y);
    proc.SetAttachedBitmap(&gray);
    EXPECT_EQ(proc.CalcImageNumColors(), 256);

    TImgBitmap empty;
    proc.SetAttachedBitmap(&empty);
    // An empty bitmap counts no colours at all, not one.
    EXPECT_EQ(proc.CalcImageNumColors(), 0);
}

// ---- the same bytes on every build ----

// FNV-1a over the output pixels of every filter on shrinks and enlargements of 8- and 16-bit
// images. The value pins the arithmetic: the 32-bit build, the portable loops and the AVX2 loops
// must all give it.
TEST(ResampleDigest, SameBytesOnEveryBuild) {
    struct Shape {
        int srcW, srcH, dstW, dstH;
    };
    const Shape shapes[] = {{97, 61, 40, 23}, {40, 23, 97, 61}, {64, 64, 31, 17}, {13, 200, 5, 77}};
    SimdGuard simd;
    for (auto level : {resample::TSimdLevel::Portable, resample::TSimdLevel::Avx2}) {
        resample::ForceSimdLevel(level);
        std::uint64_t digest = 1469598103934665603ull;
        // Every filter from rfNone to rfBicubic by integer value, each on every shape and format.
        for (int f = static_cast<int>(rfNone); f <= static_cast<int>(rfBicubic); ++f) {
            for (const Shape& s : shapes) {
                for (TPixelFormat format : {pf24RGB, pf8g, pf16g, pf1g}) {
                    TImgBitmap src(s.srcW, s.srcH, format);
                    FillPhotoLike(src, static_cast<unsigned>(f * 7 + s.dstW));
                    TImgBitmap dst(s.dstW, s.dstH, format);
                    ResampleBitmap(src, dst, static_cast<TResampleFilter>(f), nullptr, {});
                    // Each pixel byte is XORed in and then multiplied by the FNV prime, so any
                    // change in any byte or in its order changes the digest.
                    for (std::uint8_t b : PixelBytes(dst)) digest = (digest ^ b) * 1099511628211ull;
                }
            }
        }
        // Both SIMD levels must reach the same pinned value on their own.
        EXPECT_EQ(digest, 15072476892729702566ull) << "level " << static_cast<int>(level);
    }
}

}  // namespace
}  // namespace kv

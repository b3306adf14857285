// The similarity score against an implementation nobody here wrote: scikit-image's
// structural_similarity, and MS-SSIM written from the paper in Python (ssim_reference.py), on
// images degraded by our own JPEG writer: generated photo-like images and the camera photos
// scaled down to 1024 pixels. Skips when Debian's python3-skimage or the photos are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image_proc.h"
#include "imaging/ssim.h"
#include "jpeg_test_util.h"
#include "photo_like.h"

namespace kv {
namespace {

using namespace kv::test;

// Our single-precision score stays within about 1e-6 of the double-precision references; the
// bound leaves room for that and is still far below the third decimal.
constexpr double kTolerance = 2e-5;

const std::string kPython = KV_PYTHON3;
const std::string kScript = KV_SSIM_REFERENCE_SCRIPT;

// Empty when the reference can run, otherwise why not. Asked once.
const std::string& MissingReference() {
    static const std::string why = [] {
        std::string out;
        if (RunCommand(kPython + " -c 'import numpy, scipy.ndimage, skimage.metrics'", &out) == 0)
            return std::string();
        return kPython +
               " with numpy, scipy and scikit-image is missing (Debian: python3-skimage): " + out;
    }();
    return why;
}

void WritePpm(const std::filesystem::path& Path, const TImgBitmap& Bitmap) {
    ASSERT_EQ(Bitmap.PixelFormat(), TPixelFormat::pf24RGB);
    std::ostringstream s;
    s << "P6\n" << Bitmap.Width() << ' ' << Bitmap.Height() << "\n255\n";
    Bytes data = BytesOf(s.str());
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const std::uint8_t* row = Bitmap.ScanLine(y);
        for (int x = 0; x < Bitmap.Width(); ++x) {
            data.push_back(row[3 * x + 2]);  // pf24RGB holds blue first
            data.push_back(row[3 * x + 1]);
            data.push_back(row[3 * x]);
        }
    }
    WriteFile(Path, data);
}

// The JPEG round trip of Source at Quality through TImageIO.
void JpegRoundTrip(const TImgBitmap& Source, int Quality, TImageIO& Out) {
    const Bytes jpeg = EncodeJpeg(Source, [&](TIOParams& p) { p.JPEG_Quality = Quality; });
    ASSERT_TRUE(LoadBytes(Out, jpeg));
    ASSERT_EQ(Out.Bitmap()->Width(), Source.Width());
}

struct TReferenceScores {
    double ssim = 0;
    double msssim = 0;
};

// Runs the Python reference on the pairs NAME.ref.ppm / NAME.res.ppm in Dir.
std::map<std::string, TReferenceScores> ReferenceScores(const TTempDir& Dir,
                                                        const std::vector<std::string>& Names) {
    std::string command = kPython + " " + kScript + " " + Dir.Path().string();
    for (const std::string& n : Names) command += " " + n;
    std::string out;
    const int status = RunCommand(command, &out);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, TReferenceScores> scores;
    std::istringstream lines(out);
    std::string name;
    TReferenceScores s;
    while (lines >> name >> s.ssim >> s.msssim) scores[name] = s;
    EXPECT_EQ(scores.size(), Names.size()) << out;
    return scores;
}

// Scores every pair with our code and with the reference; reports the largest differences.
void CheckPairs(const TTempDir& Dir, const std::vector<std::string>& Names,
                const std::vector<const TImgBitmap*>& References,
                const std::vector<const TImgBitmap*>& Results) {
    const auto reference = ReferenceScores(Dir, Names);
    double worst = 0, worstMs = 0;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        SCOPED_TRACE(Names[i]);
        const auto it = reference.find(Names[i]);
        if (it == reference.end()) continue;
        TSSIMOptions multi;
        multi.MultiScale = true;
        const double ours = ComputeSSIM(*References[i], *Results[i]);
        const double oursMs = ComputeSSIM(*References[i], *Results[i], multi);
        EXPECT_NEAR(ours, it->second.ssim, kTolerance);
        EXPECT_NEAR(oursMs, it->second.msssim, kTolerance);
        // A real degradation, not a trivially perfect score.
        EXPECT_LT(it->second.ssim, 0.999);
        worst = std::max(worst, std::abs(ours - it->second.ssim));
        worstMs = std::max(worstMs, std::abs(oursMs - it->second.msssim));
        std::printf("%-28s SSIM %.6f (ref %.6f)  MS-SSIM %.6f (ref %.6f)\n", Names[i].c_str(), ours,
                    it->second.ssim, oursMs, it->second.msssim);
    }
    std::printf("largest difference: SSIM %.2e, MS-SSIM %.2e\n", worst, worstMs);
}

TEST(SSIMCheckTest, GeneratedImagesAgainstScikitImage) {
    if (!MissingReference().empty()) GTEST_SKIP() << MissingReference();
    // Sizes: the full five scales, odd sides (odd edges at every halving), and an image small
    // enough for two scales only.
    const struct {
        int w, h, quality;
    } cases[] = {{640, 480, 25}, {333, 251, 75}, {517, 389, 50}, {40, 30, 40}};
    TTempDir dir;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<TImgBitmap>> refs;
    std::vector<std::unique_ptr<TImageIO>> results;
    std::vector<const TImgBitmap*> refPtrs, resPtrs;
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.w) + "x" + std::to_string(c.h) + "_q" + std::to_string(c.quality);
        refs.push_back(std::make_unique<TImgBitmap>());
        MakePhotoLike(*refs.back(), c.w, c.h, static_cast<unsigned>(c.w));
        results.push_back(std::make_unique<TImageIO>());
        JpegRoundTrip(*refs.back(), c.quality, *results.back());
        WritePpm(dir / (name + ".ref.ppm"), *refs.back());
        WritePpm(dir / (name + ".res.ppm"), *results.back()->Bitmap());
        names.push_back(name);
        refPtrs.push_back(refs.back().get());
        resPtrs.push_back(results.back()->Bitmap());
    }
    CheckPairs(dir, names, refPtrs, resPtrs);
}

TEST(SSIMCheckTest, CameraPhotosAgainstScikitImage) {
    if (!MissingReference().empty()) GTEST_SKIP() << MissingReference();
    std::vector<std::filesystem::path> photos;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(PhotosDir(), ec))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    if (photos.empty()) GTEST_SKIP() << "no camera photos in " << PhotosDir();
    std::sort(photos.begin(), photos.end());

    const int qualities[] = {35, 60, 85};
    TTempDir dir;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<TImageIO>> refs, results;
    std::vector<const TImgBitmap*> refPtrs, resPtrs;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Decoded at half size (still above 1024 pixels), then scaled into 1024 x 1024.
        auto ref = std::make_unique<TImageIO>();
        ref->Params().JPEG_Scale = TIOJPEGScale::ioJPEG_HALF;
        ASSERT_TRUE(ref->LoadFromFile(photos[i].string(), true)) << photos[i];
        TImageProc(ref->Bitmap()).Resample(1024, 1024, TResampleFilter::rfLanczos3, true);
        const int quality = qualities[i % 3];
        const std::string name = photos[i].stem().string() + "_q" + std::to_string(quality);
        results.push_back(std::make_unique<TImageIO>());
        JpegRoundTrip(*ref->Bitmap(), quality, *results.back());
        WritePpm(dir / (name + ".ref.ppm"), *ref->Bitmap());
        WritePpm(dir / (name + ".res.ppm"), *results.back()->Bitmap());
        names.push_back(name);
        refPtrs.push_back(ref->Bitmap());
        resPtrs.push_back(results.back()->Bitmap());
        refs.push_back(std::move(ref));
    }
    CheckPairs(dir, names, refPtrs, resPtrs);
}

}  // namespace
}  // namespace kv

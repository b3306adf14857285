// WebP and AVIF outputs through the whole workflow: a photo with metadata loaded as the batch
// loads it, the recipe, the writer. What the files hold is read back by our readers and by
// exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "app/batch_run.h"
#include "app/output_naming.h"
#include "imageio/image_io.h"
#include "imaging/color_management.h"
#include "test_platform.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string kXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
    "xml:lang='x-default'>Kalvisto</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
    "</x:xmpmeta>";

class TempDir {
  public:
    TempDir() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        fPath = fs::temp_directory_path() /
                (std::string("kv_web_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(fPath);
        fs::create_directories(fPath);
    }
    ~TempDir() { fs::remove_all(fPath); }
    std::string Path(const std::string& name) const { return (fPath / name).string(); }

  private:
    fs::path fPath;
};

/// A JPEG stored sideways (64 x 32, light left half) with EXIF orientation 6, a camera make, an
/// XMP title and the sRGB profile.
void WriteCameraJpeg(const std::string& name) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(64, 32, TPixelFormat::pf24RGB));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) =
                x < 32 ? CreateRGB(250, 240, 230) : CreateRGB(10, 40, 20);
    TIOParams& p = io.Params();
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Orientation(6);
    p.SetEXIF_Make("WebCam");
    p.XMP_Info = kXmp;
    const std::vector<std::uint8_t> icc = cms::SRGBProfile();
    p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
    io.SaveToFile(name, 0);
    ASSERT_FALSE(io.Aborting());
}

/// Runs the batch on one source and returns the output's name.
std::string RunOne(const std::string& source, TOutputFormat format,
                   const TOptimizeSettings& settings, const std::string& out) {
    struct Sink : TBatchSink {
        void Progress(int, int) override {}
        void InsertRow(const TBatchRow&) override {}
        void TotalsChanged(const TBatchTotals&) override {}
    } sink;
    fs::remove_all(out);
    fs::create_directories(out);
    TBatchJob job;
    job.Files = {source};
    job.Format = format;
    job.Settings = settings;
    job.OutputFolder = out;
    std::atomic<bool> abort{false};
    EXPECT_EQ(RunBatch(job, abort, sink).Written, 1);
    return OutputFileName(out, source, format);
}

/// The tags exiftool finds (tag name -> value).
std::map<std::string, std::string> Exiftool(const std::string& file) {
    std::string out;
    EXPECT_EQ(test::RunCommand("exiftool -S -EXIF:Make -XMP-dc:Title "
                               "-ICC_Profile:ProfileDescription '" +
                                   file + "'",
                               &out),
              0)
        << out;
    std::map<std::string, std::string> found;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::size_t eol = out.find('\n', pos);
        const std::string line = out.substr(pos, eol - pos);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) found[line.substr(0, colon)] = line.substr(colon + 2);
        pos = eol == std::string::npos ? out.size() : eol + 1;
    }
    return found;
}

// "EXIF Daten entfernen" keeps the colour profile and drops EXIF and XMP, as for JPEG; kept,
// all three reach the file. Either way the picture is upright once and only once: the
// orientation the source had is not handed on (AVIF would turn it into a rotation of its own).
TEST(WebOutput, StrippedKeepsTheProfileKeptKeepsEverything) {
    TempDir dir;
    const std::string source = dir.Path("photo.jpg");
    WriteCameraJpeg(source);
    const bool exiftool = test::HaveToolOrSay("exiftool");
    for (const TOutputFormat format : {TOutputFormat::ofWebP, TOutputFormat::ofAvif}) {
        for (const bool strip : {true, false}) {
            SCOPED_TRACE(std::string(OutputExtension(format)) + (strip ? " stripped" : " kept"));
            TOptimizeSettings settings;
            settings.Metadata = strip ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll;
            const std::string output = RunOne(source, format, settings, dir.Path("out"));

            TImageIO back;
            ASSERT_TRUE(back.LoadFromFile(output, true));
            EXPECT_EQ(back.Bitmap()->Width(), 32);
            EXPECT_EQ(back.Bitmap()->Height(), 64);
            // The light half of the stored image is the top once turned.
            EXPECT_GT(back.Bitmap()->Pixels_ie24RGB(16, 8).r, 200);
            EXPECT_LT(back.Bitmap()->Pixels_ie24RGB(16, 56).r, 60);
            const TIOParams& p = back.Params();
            ASSERT_NE(p.InputICCProfileOpt(), nullptr);
            EXPECT_EQ(p.InputICCProfileOpt()->Raw(), cms::SRGBProfile());
            EXPECT_EQ(p.EXIF_HasEXIFData, !strip);
            EXPECT_EQ(p.EXIF_Make(), strip ? "" : "WebCam");
            EXPECT_EQ(p.XMP_Info.empty(), strip);

            if (!exiftool) continue;
            const auto found = Exiftool(output);
            EXPECT_EQ(found.count("ProfileDescription"), 1u);
            EXPECT_EQ(found.count("Make"), strip ? 0u : 1u);
            EXPECT_EQ(found.count("Title"), strip ? 0u : 1u);
            if (!strip) {
                EXPECT_EQ(found.at("Make"), "WebCam");
                EXPECT_EQ(found.at("Title"), "Kalvisto");
            }
        }
    }
}

// The encoder settings of the tab reach the file: lossless WebP gives back every pixel and the
// alpha channel; the quality and the AVIF speed change the bytes.
TEST(WebOutput, SettingsReachTheEncoder) {
    TempDir dir;
    const std::string source = std::string(KV_PNGSUITE_DIR) + "/basn6a08.png";  // RGBA
    TImageIO original;
    ASSERT_TRUE(original.LoadFromFile(source, true));

    TOptimizeSettings lossless;
    lossless.WebPLossless = true;
    TImageIO back;
    ASSERT_TRUE(back.LoadFromFile(
        RunOne(source, TOutputFormat::ofWebP, lossless, dir.Path("lossless")), true));
    const TImgBitmap& a = *original.Bitmap();
    const TImgBitmap& b = *back.Bitmap();
    ASSERT_EQ(b.Width(), a.Width());
    ASSERT_TRUE(b.HasAlphaChannel());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const int alpha = a.AlphaChannelOpt()->ScanLine(y)[x];
            ASSERT_EQ(b.AlphaChannelOpt()->ScanLine(y)[x], alpha) << x << "," << y;
            // The colour under fully transparent pixels is not kept.
            if (alpha != 0) {
                ASSERT_EQ(std::memcmp(b.ScanLine(y) + 3 * x, a.ScanLine(y) + 3 * x, 3), 0)
                    << x << "," << y;
            }
        }

    auto size = [&](TOutputFormat format, const TOptimizeSettings& settings) {
        return fs::file_size(RunOne(source, format, settings, dir.Path("sized")));
    };
    TOptimizeSettings low, high;
    low.WebPQuality = low.AvifQuality = 10;
    high.WebPQuality = high.AvifQuality = 95;
    EXPECT_LT(size(TOutputFormat::ofWebP, low), size(TOutputFormat::ofWebP, high));
    EXPECT_LT(size(TOutputFormat::ofAvif, low), size(TOutputFormat::ofAvif, high));
    TOptimizeSettings slow = high, fast = high;
    slow.AvifSpeed = 2;
    fast.AvifSpeed = 10;
    EXPECT_NE(size(TOutputFormat::ofAvif, slow), size(TOutputFormat::ofAvif, fast));
}

}  // namespace
}  // namespace kv

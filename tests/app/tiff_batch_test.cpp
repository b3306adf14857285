// TIFF sources through the batch run: turned upright, and their metadata kept in a JPEG output
// when the job keeps metadata (what --keep-metadata asks for).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/batch_run.h"
#include "app/output_naming.h"
#include "byte_io.h"
#include "imageio/image_io.h"
#include "imaging/color_management.h"
#include "imaging/iptc.h"
#include "scratch.h"
#include "test_platform.h"
#include "tiff_test_util.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace tifftest;

// Discards every callback; these tests read only the summary and the output file.
struct NullSink : TBatchSink {
    void Progress(int, int) override {}
    void InsertRow(const TBatchRow&) override {}
    void TotalsChanged(const TBatchTotals&) override {}
};

class TiffBatch : public ::testing::Test {
  protected:
    // RunBatch writes into out, which has to exist before the first job.
    void SetUp() override { fs::create_directories(fDir / "out"); }

    // Writes the bytes into the test folder and returns the full path to hand to a job.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const fs::path p = fDir / name;
        test::WriteFile(p, bytes);
        return p.string();
    }
    // Runs one job over Source and returns the output's name.
    std::string Run(const std::string& Source, TOutputFormat Format, bool Strip) {
        TBatchJob job;
        job.Files = {Source};
        job.Format = Format;
        job.OutputFolder = (fDir / "out").string();
        job.NumberFormat = {",", "."};
        // Strip maps to mpKeepICC, which keeps the colour profile only; false keeps all metadata.
        job.Settings.Metadata = Strip ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll;
        std::atomic<bool> abort{false};
        NullSink sink;
        const TBatchSummary s = RunBatch(job, abort, sink);
        // Each job has one source, so one written file means it was neither skipped nor failed.
        EXPECT_EQ(s.Written, 1);
        // The output name is worked out again from folder, source and format, the same way the
        // batch names it.
        return OutputFileName(job.OutputFolder, Source, Format);
    }

    // Temporary folder holding the sources and the out folder.
    test::TTempDir fDir;
};

TEST_F(TiffBatch, SidewaysTiffIsWrittenUpright) {
    // Stored 40 x 20 with orientation 6: the light left half is the top once turned.
    TTiffSpec spec;
    spec.Width = 40;
    spec.Height = 20;
    spec.Compression = COMPRESSION_LZW;
    // ORIENTATION_RIGHTTOP is the TIFF value 6; samples with x < 20 are light, so the stored left
    // half must end up on top.
    spec.Tags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP); };
    const std::string source =
        Write("sideways.tif", WriteTiff(spec, [](int x, int, int) { return x < 20 ? 250u : 10u; }));
    for (TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        for (bool strip : {true, false}) {
            const std::string out = Run(source, format, strip);
            TImageIO back;
            ASSERT_TRUE(back.LoadFromFile(out, true));
            // Turned, 40 x 20 becomes 20 x 40; (10, 5) lies in the upper, light half and (10, 35)
            // in the lower, dark one.
            EXPECT_EQ(back.Bitmap()->Width(), 20);
            EXPECT_EQ(back.Bitmap()->Height(), 40);
            EXPECT_GT(back.Bitmap()->Pixels_ie24RGB(10, 5).r, 200);
            EXPECT_LT(back.Bitmap()->Pixels_ie24RGB(10, 35).r, 60);
            if (format == TOutputFormat::ofJpeg && !strip) {
                // With metadata kept, the orientation must be reset to 1, or a viewer would turn
                // the already upright pixels a second time.
                EXPECT_EQ(back.Params().EXIF_Orientation(), 1);
            }
            // Removed so the next round writes a fresh file under the same name.
            fs::remove(out);
        }
    }
}

TEST_F(TiffBatch, KeptMetadataReachesTheJpegOutput) {
    const std::vector<std::uint8_t> icc = cms::SRGBProfile();
    TIPTCInfoList iptc;
    iptc.AddStringItem(2, 5, "Titel");
    iptc.AddStringItem(2, 25, "Schlagwort");
    // The serialised datasets go into the TIFF's IPTC tag; 2:5 and 2:25 come back from exiftool as
    // ObjectName and Keywords.
    const std::vector<std::uint8_t> datasets = iptc.SaveToStandardBuffer(false);
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/tiff\"/>"
        "</rdf:RDF></x:xmpmeta>";
    TTiffSpec spec;
    spec.Width = 32;
    spec.Height = 24;
    spec.Tags = [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_MAKE, "Kamera");
        TIFFSetField(tif, TIFFTAG_MODEL, "K1");
        TIFFSetField(tif, TIFFTAG_DATETIME, "2024:02:03 04:05:06");
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
        TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(datasets.size()),
                     datasets.data());
    };
    const std::string source = Write(
        "meta.tif", WriteTiff(spec, [](int x, int y, int s) { return unsigned(x * 8 + y + s); }));

    const std::string kept = Run(source, TOutputFormat::ofJpeg, false);
    TImageIO back;
    ASSERT_TRUE(back.LoadFromFile(kept, true));
    const TIOParams& p = back.Params();
    EXPECT_EQ(p.EXIF_Make(), "Kamera");
    EXPECT_EQ(p.EXIF_Model(), "K1");
    EXPECT_EQ(p.EXIF_DateTime(), "2024:02:03 04:05:06");
    EXPECT_EQ(p.XMP_Info, xmp);
    // IndexOf is 0 or more when a dataset 2:25 is present.
    EXPECT_GE(p.IPTC_Info.IndexOf(2, 25), 0);
    ASSERT_NE(p.InputICCProfileOpt(), nullptr);
    EXPECT_EQ(p.InputICCProfileOpt()->Raw(), icc);

    // An independent reader of the output.
    if (!test::HaveTool("exiftool")) {
        GTEST_SKIP()
            << "exiftool not installed (libimage-exiftool-perl): output not checked with it";
    }
    // -s -s -s prints bare values, one per line in the order asked for, which is the order of the
    // expected text; the path is quoted for the shell.
    const std::string command =
        "exiftool -s -s -s -Make -Model -ModifyDate -ObjectName -Keywords "
        "-XMP-dc:Format -ICC_Profile:ColorSpaceData '" +
        kept + "'";
    std::string text;
    test::RunCommandStdout(command, &text);
    EXPECT_EQ(text, "Kamera\nK1\n2024:02:03 04:05:06\nTitel\nSchlagwort\nimage/tiff\nRGB\n");

    // Stripped, none of it stays.
    fs::remove(kept);
    // The stripped run only checks that EXIF, XMP and IPTC are gone; the profile is not looked at
    // here.
    const std::string stripped = Run(source, TOutputFormat::ofJpeg, true);
    TImageIO bare;
    ASSERT_TRUE(bare.LoadFromFile(stripped, true));
    EXPECT_FALSE(bare.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(bare.Params().XMP_Info.empty());
    EXPECT_EQ(bare.Params().IPTC_Info.Count(), 0);
}

}  // namespace
}  // namespace kv

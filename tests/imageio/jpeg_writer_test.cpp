// The JPEG writer: encoder settings as they show in the file, colour spaces, pixel formats and
// alpha, the metadata stage and the segment order, progress, abort and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imageio/jpeg/jpeg_codec.h"
#include "imageio/jpeg/jpeg_glue.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"

// After jpeglib.h (through jpeg_glue.h): the message codes.
#include <jerror.h>

namespace kv {
namespace {

using namespace kv::test;
using enum TPixelFormat;
using CS = TIOJPEGColorspace;

// A valid ICC profile of exactly Size bytes: the sRGB profile, padded, with its size field set.
std::vector<std::uint8_t> ProfileOfSize(std::size_t Size) {
    // Pads the sRGB profile with zeros (or cuts it) to Size bytes, then writes Size big-endian
    // into bytes 0 to 3, where an ICC header keeps the profile length. For 70000 (0x00011170)
    // these bytes become 0x00, 0x01, 0x11, 0x70.
    std::vector<std::uint8_t> p = cms::SRGBProfile();
    p.resize(Size, 0);
    p[0] = static_cast<std::uint8_t>(Size >> 24);
    p[1] = static_cast<std::uint8_t>(Size >> 16);
    p[2] = static_cast<std::uint8_t>(Size >> 8);
    p[3] = static_cast<std::uint8_t>(Size);
    return p;
}

// Copies byte for byte, so embedded zero bytes stay in the string and a prefix can be compared
// against literals such as std::string("JFIF\0", 5).
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Mean absolute difference of two pf24RGB bitmaps of the same size.
double MeanError(const TImgBitmap& A, const TImgBitmap& B) {
    // Adds |a - b| over the 3 * Width colour bytes of each row, ignoring any row padding, and
    // divides by the number of bytes compared. On a 48 x 32 image, one byte off by 3 gives 3 /
    // 4608. B must be at least as large as A.
    double sum = 0;
    for (int y = 0; y < A.Height(); ++y) {
        const std::uint8_t* a = A.ScanLine(y);
        const std::uint8_t* b = B.ScanLine(y);
        for (int x = 0; x < 3 * A.Width(); ++x) sum += std::abs(a[x] - b[x]);
    }
    return sum / (3.0 * A.Width() * A.Height());
}

// A 1 x 1 image still gives a file that starts with SOI (FF D8), ends with EOI (FF D9) and
// decodes. An io with no pixels writes nothing, but it sets Aborting and still calls OnFinishWork
// once.
TEST(JpegWriter, TinyImageIsValidAndEmptyImageWritesNothing) {
    TImgBitmap one;
    FillSolid(one, 1, 1, CreateRGB(10, 200, 30));
    const Bytes jpeg = EncodeJpeg(one);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, jpeg));
    EXPECT_EQ(back.Bitmap()->Width(), 1);
    // JPEG is lossy, so the green of the single pixel may drift by up to 3.
    EXPECT_NEAR(back.Bitmap()->Pixels_ie24RGB(0, 0).g, 200, 3);

    TImageIO empty;
    int finished = 0;
    empty.OnFinishWork = [&](const void*) { ++finished; };
    EXPECT_TRUE(SaveToBytes(empty).empty());
    EXPECT_TRUE(empty.Aborting());
    EXPECT_EQ(finished, 1);

    // Even when nothing is encoded, SaveToFile creates the file and leaves it empty.
    TTempDir dir;
    empty.SaveToFile((dir / "empty.jpg").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.jpg"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.jpg"), 0u);
    EXPECT_TRUE(empty.Aborting());
}

TEST(JpegWriter, DensityIsDpiInSixteenBitsWithZeroMeaningDefault) {
    struct Case {
        int DpiX, DpiY, X, Y;
    };
    // Zero means the 300 dpi default. Values above 65535 are cut to 16 bits: 70000 - 65536 = 4464
    // and 65537 - 65536 = 1.
    const Case cases[] = {{0, 0, 300, 300}, {72, 96, 72, 96}, {70000, 65537, 4464, 1}};
    TImgBitmap bmp;
    FillPattern(bmp, 16, 8);
    for (const Case& c : cases) {
        const Bytes jpeg = EncodeJpeg(bmp, [&](TIOParams& p) {
            p.SetDpiX(c.DpiX);
            p.SetDpiY(c.DpiY);
        });
        const auto app0 = FindSegment(ParseSegments(jpeg), 0xE0);
        ASSERT_TRUE(app0.has_value());
        const Bytes& j = app0->Payload;
        // The JFIF payload layout is a five-byte identifier, two version bytes, the units byte at
        // offset 7, then the X and Y density as big-endian 16-bit values at offsets 8 and 10.
        EXPECT_EQ(AsText(Bytes(j.begin(), j.begin() + 5)), std::string("JFIF\0", 5));
        EXPECT_EQ(j[7], 1) << "dots per inch";
        EXPECT_EQ((j[8] << 8) | j[9], c.X) << c.DpiX;
        EXPECT_EQ((j[10] << 8) | j[11], c.Y) << c.DpiY;
    }
}

// The library clamps quality to 1..100, so 0 gives exactly the bytes of 1 and 250 those of 100.
// Lower quality gives a smaller file.
TEST(JpegWriter, QualityIsClampedByTheLibraryAndDrivesSize) {
    TImgBitmap bmp;
    FillPattern(bmp, 64, 48);
    auto at = [&](int q) { return EncodeJpeg(bmp, [&](TIOParams& p) { p.JPEG_Quality = q; }); };
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(250), at(100));
    EXPECT_LT(at(10).size(), at(90).size());
}

// Each setting is shown to take effect by output bytes that differ from the default encoding.
// Optimal Huffman tables must also make the file smaller.
TEST(JpegWriter, SmoothingAndDctMethodReachTheLibrary) {
    TImgBitmap bmp;
    FillPattern(bmp, 64, 48);
    const Bytes plain = EncodeJpeg(bmp);
    EXPECT_NE(EncodeJpeg(bmp, [](TIOParams& p) { p.JPEG_Smooth = 60; }), plain);
    EXPECT_NE(
        EncodeJpeg(bmp, [](TIOParams& p) { p.JPEG_DCTMethod = TIOJPEGDctMethod::ioJPEG_IFAST; }),
        plain);
    const Bytes optimal = EncodeJpeg(bmp, [](TIOParams& p) { p.JPEG_OptimalHuffman = true; });
    EXPECT_LT(optimal.size(), plain.size());
}

// One colour-space case. Ids are the component ids expected in the frame header, and Jfif says
// whether an APP0 segment is expected.
struct ColourCase {
    const char* Name;
    CS Space;
    std::vector<int> Ids;
    bool Jfif;
    int AdobeTransform;  // -1: no Adobe segment
};

class JpegWriterColourSpace : public testing::TestWithParam<ColourCase> {};

// The global CMYK-profile switch is saved here and put back at the end, so that the other cases
// start from the same setting.
TEST_P(JpegWriterColourSpace, FileHasTheKindAndReadsBackWithTheColours) {
    const ColourCase& c = GetParam();
    TImageGlobalSettings& global = ImageGlobalSettings();
    const bool savedCmyk = global.UseCMYKProfile;
    global.UseCMYKProfile = false;  // the plain formulas invert each other closely

    TImgBitmap bmp;
    FillPattern(bmp, 48, 32);
    const Bytes jpeg = EncodeJpeg(bmp, [&](TIOParams& p) {
        p.JPEG_ColorSpace = c.Space;
        p.JPEG_Quality = 95;
    });
    const TFrame frame = FrameOf(jpeg);
    EXPECT_EQ(frame.ComponentIds, c.Ids);
    const auto segments = ParseSegments(jpeg);
    EXPECT_EQ(FindSegment(segments, 0xE0).has_value(), c.Jfif);
    const auto adobe = FindSegment(segments, 0xEE);
    EXPECT_EQ(adobe.has_value(), c.AdobeTransform >= 0);
    // The Adobe transform flag is the last byte of the APP14 payload.
    if (adobe && c.AdobeTransform >= 0) {
        EXPECT_EQ(adobe->Payload.back(), c.AdobeTransform);
    }

    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, jpeg));
    EXPECT_EQ(back.Params().JPEG_ColorSpace, c.Space);
    const TImgBitmap& got = *back.Bitmap();
    // Whatever colour space the file uses, it reads back as pf24RGB.
    ASSERT_EQ(got.PixelFormat(), pf24RGB);
    // A grey file can only hold neutral pixels, so one row is checked for r == g == b. The other
    // spaces must come back within a mean error of 3 at quality 95.
    if (c.Space == CS::ioJPEG_GRAYLEV) {
        for (int x = 0; x < got.Width(); ++x) {
            const TRGB px = const_cast<TImgBitmap&>(got).Pixels_ie24RGB(x, 5);
            EXPECT_TRUE(px.r == px.g && px.g == px.b);
        }
    } else {
        EXPECT_LT(MeanError(bmp, got), 3.0);
    }
    global.UseCMYKProfile = savedCmyk;
}

// RGB and YCCK files carry no JFIF segment. CMYK files carry both JFIF and Adobe segments. The
// Name field gives each test its suffix, such as .../CMYK.
INSTANTIATE_TEST_SUITE_P(
    Spaces, JpegWriterColourSpace,
    testing::Values(ColourCase{"Grey", CS::ioJPEG_GRAYLEV, {1}, true, -1},
                    ColourCase{"YCbCr", CS::ioJPEG_YCbCr, {1, 2, 3}, true, -1},
                    ColourCase{"RGB", CS::ioJPEG_RGB, {'R', 'G', 'B'}, false, 0},
                    ColourCase{"CMYK", CS::ioJPEG_CMYK, {'C', 'M', 'Y', 'K'}, true, 0},
                    ColourCase{"YCCK", CS::ioJPEG_YCbCrK, {1, 2, 3, 4}, false, 2}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.Name); });

// Subsampling factors apply to the luma component only (MEDIUM gives 2 x 1, HIGH 2 x 2, NONE 1 x
// 1), and chroma stays 1 x 1. Sof 0 is a baseline frame, and the progressive flag switches it to
// SOF2. An RGB file ignores the subsampling request.
TEST(JpegWriter, ChromaSamplingOnlyForYCbCrAndProgressiveFlag) {
    using S = TIOJPEGCromaSubsampling;
    struct Case {
        S Sampling;
        int H, V;
    };
    TImgBitmap bmp;
    FillPattern(bmp, 32, 32);
    for (const Case& c :
         {Case{S::ioJPEG_MEDIUM, 2, 1}, Case{S::ioJPEG_HIGH, 2, 2}, Case{S::ioJPEG_NONE, 1, 1}}) {
        const TFrame f =
            FrameOf(EncodeJpeg(bmp, [&](TIOParams& p) { p.JPEG_CromaSubsampling = c.Sampling; }));
        EXPECT_EQ(f.HSamp, (std::vector<int>{c.H, 1, 1}));
        EXPECT_EQ(f.VSamp, (std::vector<int>{c.V, 1, 1}));
        EXPECT_EQ(f.Sof, 0);
    }
    const TFrame rgb = FrameOf(EncodeJpeg(bmp, [](TIOParams& p) {
        p.JPEG_ColorSpace = CS::ioJPEG_RGB;
        p.JPEG_CromaSubsampling = S::ioJPEG_HIGH;
    }));
    EXPECT_EQ(rgb.HSamp, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(FrameOf(EncodeJpeg(bmp, [](TIOParams& p) { p.JPEG_Progressive = true; })).Sof, 2);
}

// Transparent pixels are blended onto white before encoding, so the left half reads back near
// white. The blend does not touch the caller's bitmap: its alpha and its red colour under alpha 0
// are the same after saving.
TEST(JpegWriter, AlphaIsBlendedOverWhiteAndTheBitmapKeepsIt) {
    TImageIO io;
    TImgBitmap& bmp = *io.Bitmap();
    FillSolid(bmp, 32, 16, CreateRGB(200, 0, 0));
    TImgBitmap& alpha = bmp.AlphaChannel();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) alpha.Pixels_ie8(x, y) = x < 16 ? 0 : 255;
    const Bytes jpeg = SaveToBytes(io);
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaChannel().Pixels_ie8(2, 2), 0);
    EXPECT_EQ(bmp.Pixels_ie24RGB(2, 2), CreateRGB(200, 0, 0));

    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, jpeg));
    const TRGB left = back.Bitmap()->Pixels_ie24RGB(4, 8);
    const TRGB right = back.Bitmap()->Pixels_ie24RGB(28, 8);
    EXPECT_GT(left.g, 240);
    EXPECT_GT(left.b, 240);
    EXPECT_GT(right.r, 180);
    EXPECT_LT(right.g, 30);
}

// Saving converts a pf8g bitmap to pf24RGB in place, and the grey level 77 is copied to all three
// channels. A pf1g bitmap keeps its format, yet its black and white columns are still encoded
// correctly.
TEST(JpegWriter, GreyAndPaletteBecomeColourForGoodOneBitStays) {
    TImageIO grey;
    ASSERT_TRUE(grey.Bitmap()->Allocate(8, 8, pf8g));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) grey.Bitmap()->Pixels_ie8(x, y) = 77;
    SaveToBytes(grey);
    EXPECT_EQ(grey.Bitmap()->PixelFormat(), pf24RGB);
    EXPECT_EQ(grey.Bitmap()->Pixels_ie24RGB(3, 3), CreateRGB(77, 77, 77));

    TImageIO mono;
    ASSERT_TRUE(mono.Bitmap()->Allocate(16, 8, pf1g));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) mono.Bitmap()->SetPixels_ie1g(x, y, x >= 8);
    const Bytes jpeg = SaveToBytes(mono);
    EXPECT_EQ(mono.Bitmap()->PixelFormat(), pf1g);
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, jpeg));
    EXPECT_LT(back.Bitmap()->Pixels_ie24RGB(1, 4).g, 20);
    EXPECT_GT(back.Bitmap()->Pixels_ie24RGB(14, 4).g, 235);
}

// An APP13 payload with the resolution resource (0x03ED, 16 zero bytes) and one IPTC dataset.
Bytes PhotoshopPayload() {
    // The 14-byte signature and the 12-byte resource header (type, id, empty name, 32-bit size 16)
    // put the resolution data at offsets 26 to 41. The IPTC resource that follows holds one 8-byte
    // dataset with the text "abc".
    Bytes p = BytesOf(std::string("Photoshop 3.0\0", 14));
    const Bytes res = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
    p.insert(p.end(), res.begin(), res.end());
    p.insert(p.end(), 16, 0);
    const Bytes iptc = {'8', 'B', 'I',  'M', 0x04, 0x04, 0, 0,   0,   0,
                        0,   8,   0x1C, 2,   120,  0,    3, 'a', 'b', 'c'};
    p.insert(p.end(), iptc.begin(), iptc.end());
    return p;
}

TEST(JpegWriter, PhotoshopResolutionIsPatchedAndIptcKeptUntilChanged) {
    TImgBitmap bmp;
    FillPattern(bmp, 16, 16);
    const Bytes source = InsertAfterSoi(EncodeJpeg(bmp), {{0xED, PhotoshopPayload()}});
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, source));
    ASSERT_EQ(io.Params().IPTC_Info.Count(), 1);
    io.Params().SetDpiX(150);
    io.Params().SetDpiY(75);
    const auto app13 = FindSegment(ParseSegments(SaveToBytes(io)), 0xED);
    ASSERT_TRUE(app13.has_value());
    const Bytes& p = app13->Payload;
    // The new DPI values land in the copied resolution block: 150 and 75 each sit as the whole
    // part of a 32-bit fixed-point value, and each is followed by the bytes 0, 1, 0, 1.
    const Bytes expected = {0, 150, 0, 0, 0, 1, 0, 1, 0, 75, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(Bytes(p.begin() + 26, p.begin() + 42), expected);
    // An equal size shows that the source APP13 was patched in place rather than rebuilt from the
    // IPTC list.
    EXPECT_EQ(p.size(), PhotoshopPayload().size()) << "copied, not rebuilt";

    // A changed IPTC list rebuilds the segment; an emptied one removes it.
    io.Params().IPTC_Info.Clear();
    // Adding a dataset marks the list as changed, so the segment is rebuilt, and the new dataset
    // must be found at index 0.
    io.Params().IPTC_Info.AddStringItem(2, 5, "Title");
    const auto rebuilt = FindSegment(ParseSegments(SaveToBytes(io)), 0xED);
    ASSERT_TRUE(rebuilt.has_value());
    TIPTCInfoList check;
    ASSERT_TRUE(check.LoadFromStandardBuffer(rebuilt->Payload.data(), rebuilt->Payload.size()));
    EXPECT_EQ(check.IndexOf(2, 5), 0);
    io.Params().IPTC_Info.Clear();
    EXPECT_FALSE(FindSegment(ParseSegments(SaveToBytes(io)), 0xED).has_value());
}

// The expected order is APP0, the XMP APP1, three ICC APP2 chunks, APP3, the two comments, then
// the first quantisation table (DB). The Adobe APP14 and the old APP2 from the marker list do not
// appear among these.
TEST(JpegWriter, SegmentsAreWrittenSortedWithIccChunksAfterApp1) {
    TImageIO io;
    FillPattern(*io.Bitmap(), 24, 24);
    TIOParams& p = io.Params();
    p.IPTC_Info.SetUserChanged(false);
    TMarkerList& list = p.JPEG_MarkerList;
    list.AddMarker(0xFE, BytesOf("first"));
    list.AddMarker(0xEE, BytesOf("Adobe from the source"));
    list.AddMarker(0xE3, BytesOf("app3"));
    list.AddMarker(0xFE, BytesOf("second"));
    list.AddMarker(0xE2, BytesOf("FPXR old app2"));
    p.XMP_Info = "<x:xmpmeta/>";
    // A 70000-byte profile is split into chunks of 32000, 32000 and 6000 bytes.
    const std::vector<std::uint8_t> profile = ProfileOfSize(70000);
    p.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
    ASSERT_TRUE(p.InputICCProfile().IsValid());

    const auto segments = ParseSegments(SaveToBytes(io));
    std::vector<std::uint8_t> markers;
    for (const TSegment& s : segments) markers.push_back(s.Marker);
    const std::vector<std::uint8_t> expected = {0xE0, 0xE1, 0xE2, 0xE2, 0xE2,
                                                0xE3, 0xFE, 0xFE, 0xDB};
    ASSERT_GE(markers.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(markers.begin(), markers.begin() + expected.size()),
              expected);
    // The first 29 bytes of the XMP payload are its namespace header; the packet text follows.
    EXPECT_EQ(AsText(segments[1].Payload).substr(29), "<x:xmpmeta/>");
    const std::size_t sizes[] = {32000, 32000, 6000};
    std::vector<std::uint8_t> joined;
    for (int i = 0; i < 3; ++i) {
        const Bytes& chunk = segments[static_cast<std::size_t>(2 + i)].Payload;
        // Each ICC chunk starts with "ICC_PROFILE\0", then a 1-based sequence number and the chunk
        // count (3). Joining the chunk bodies must rebuild the profile exactly.
        EXPECT_EQ(AsText(Bytes(chunk.begin(), chunk.begin() + 12)),
                  std::string("ICC_PROFILE\0", 12));
        EXPECT_EQ(chunk[12], i + 1);
        EXPECT_EQ(chunk[13], 3);
        EXPECT_EQ(chunk.size() - 14, sizes[i]);
        joined.insert(joined.end(), chunk.begin() + 14, chunk.end());
    }
    EXPECT_EQ(joined, profile);
    // The two comments may come out in either order here.
    EXPECT_EQ(AsText(segments[6].Payload) + AsText(segments[7].Payload) == "firstsecond" ||
                  AsText(segments[6].Payload) + AsText(segments[7].Payload) == "secondfirst",
              true);
    for (const TSegment& s : segments) EXPECT_NE(s.Marker, 0xEE) << "APP14 is never copied";
}

// A source with its APP0 removed gets a fresh APP0 written first. The two comments loaded from it
// then come out in reverse order.
TEST(JpegWriter, TwoCommentsOfASourceComeOutSwapped) {
    TImgBitmap bmp;
    FillPattern(bmp, 8, 8);
    const Bytes source = InsertAfterSoi(RemoveSegments(EncodeJpeg(bmp), 0xE0),
                                        {{0xFE, BytesOf("one")}, {0xFE, BytesOf("two")}});
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, source));
    const auto segments = ParseSegments(SaveToBytes(io));
    ASSERT_GE(segments.size(), 3u);
    EXPECT_EQ(segments[0].Marker, 0xE0);
    EXPECT_EQ(AsText(segments[1].Payload), "two");
    EXPECT_EQ(AsText(segments[2].Payload), "one");
}

TEST(JpegWriter, PayloadTooLongForOneSegmentIsLeftOut) {
    TImageIO io;
    FillPattern(*io.Bitmap(), 16, 16);
    // 70000 bytes of XMP cannot fit in one segment, whose 16-bit length field also counts itself.
    // It is dropped without aborting the save.
    io.Params().XMP_Info = std::string(70000, 'x');
    io.Params().EmbeddedAnnot.Data = Bytes(100, 7);
    const Bytes jpeg = SaveToBytes(io);
    EXPECT_FALSE(io.Aborting());
    const auto segments = ParseSegments(jpeg);
    int app1 = 0;
    for (const TSegment& s : segments) {
        if (s.Marker != 0xE1) continue;
        ++app1;
        // The annotation APP1 is the 12-byte tag plus the 100 data bytes, 112 in all, and it
        // round-trips on reload.
        EXPECT_EQ(AsText(Bytes(s.Payload.begin(), s.Payload.begin() + 12)), "VECTORANNOT1");
        EXPECT_EQ(s.Payload.size(), 112u);
    }
    EXPECT_EQ(app1, 1);
    TImageIO back;
    EXPECT_TRUE(LoadBytes(back, jpeg));
    EXPECT_EQ(back.Params().EmbeddedAnnot.Data, Bytes(100, 7));
}

// With 300 rows, progress is reported with the io as sender. The reports rise by one from 1 to
// 100, and only the final step is left unchecked.
TEST(JpegWriter, ProgressPerRowAndAbortStopsWithoutEoi) {
    TImageIO io;
    FillPattern(*io.Bitmap(), 40, 300);
    std::vector<int> reports;
    io.OnProgress = [&](const void* sender, int percent) {
        EXPECT_EQ(sender, &io);
        reports.push_back(percent);
    };
    const Bytes full = SaveToBytes(io);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i], reports[i - 1] + 1);
    EXPECT_EQ(reports.front(), 1);
    EXPECT_EQ(reports.back(), 100);
    EXPECT_FALSE(io.Aborting());

    io.OnProgress = [&](const void*, int percent) {
        // Setting Aborting from the progress callback stops encoding partway. The shorter output
        // has no EOI marker, and Aborting is still set afterwards.
        if (percent >= 50) io.SetAborting(true);
    };
    const Bytes cut = SaveToBytes(io);
    EXPECT_TRUE(io.Aborting());
    EXPECT_LT(cut.size(), full.size());
    EXPECT_FALSE(cut.size() >= 2 && cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9);
}

// A stream that accepts only the first Limit bytes.
class TFullDisk : public TMemoryStream {
  public:
    // Write stores only what still fits under the limit and returns that count. With Limit 1000
    // and 900 bytes already held, a 300-byte write stores 100.
    explicit TFullDisk(std::int64_t Limit) : fLimit(Limit) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const std::int64_t room = std::max<std::int64_t>(0, fLimit - Size());
        return TMemoryStream::Write(Buffer, std::min(Count, room));
    }

  private:
    std::int64_t fLimit;
};

// A 512 x 512 image at quality 100 cannot fit in 1000 bytes, so the library's write error surfaces
// as EJpegException with the library's message. Aborting is set, and the alpha channel blended
// away for encoding is back unchanged (value 3).
TEST(JpegWriter, LibraryErrorRaisesWithItsMessageAfterCleanUp) {
    TImageIO io;
    FillPattern(*io.Bitmap(), 512, 512);
    io.Bitmap()->AlphaChannel().Pixels_ie8(0, 0) = 3;
    io.Params().JPEG_Quality = 100;
    TFullDisk disk(1000);
    try {
        io.SaveToStreamJpeg(disk);
        FAIL() << "no exception";
    } catch (const EJpegException& e) {
        EXPECT_STREQ(e.what(), "Output file write error --- out of disk space?");
    }
    EXPECT_TRUE(io.Aborting());
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Bitmap()->AlphaChannel().Pixels_ie8(0, 0), 3);

    TTempDir dir;
    // The directory "missing" does not exist, so creating the file fails with EFCreateError. Its
    // message starts with the quoted path.
    const std::string path = (dir / "missing" / "out.jpg").string();
    try {
        io.SaveToFile(path);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + path + "\". ", 0), 0u)
            << e.what();
    }
}

// The writer is chosen from the upper-case ".JPEG" extension, and FileType 3 is recorded. FileName
// holds the path widened character by character, which matches only for single-byte characters.
TEST(JpegWriter, SaveToFileSetsNameAndType) {
    TTempDir dir;
    TImageIO io;
    FillPattern(*io.Bitmap(), 20, 10);
    const std::string path = (dir / "out.JPEG").string();
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, 3);
    EXPECT_EQ(io.Params().FileName, std::u16string(path.begin(), path.end()));
    TImageIO back;
    EXPECT_TRUE(back.LoadFromFile(path, true));
    EXPECT_EQ(back.Bitmap()->Width(), 20);
}

// Printf conversions in the library's message texts become '?'. Codes outside the table, such as
// -1 or JMSG_LASTMSGCODE, give "Corrupted".
TEST(JpegLibraryMessages, ConversionsBecomeQuestionMarks) {
    EXPECT_EQ(jpeg::MessageText(JERR_BAD_LENGTH), "Bogus marker length");
    EXPECT_EQ(jpeg::MessageText(JERR_BAD_STATE), "Improper call to JPEG library in state ?");
    EXPECT_EQ(jpeg::MessageText(JWRN_EXTRANEOUS_DATA),
              "Corrupt JPEG data: ? extraneous bytes before marker 0x?");
    EXPECT_EQ(jpeg::MessageText(JERR_TOO_LITTLE_DATA), "Application transferred too few scanlines");
    EXPECT_EQ(jpeg::MessageText(-1), "Corrupted");
    EXPECT_EQ(jpeg::MessageText(JMSG_LASTMSGCODE), "Corrupted");
}

}  // namespace
}  // namespace kv

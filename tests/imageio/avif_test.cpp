// The AVIF reader and writer. Fixtures are encoded here with libavif itself; what our reader
// makes of them is compared with avifdec's decoding, the container's rotation and mirroring with
// heif-convert (libheif applies them on its own), and what our writer makes is decoded by
// avifdec and read by exiftool.
#include <avif/avif.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bmff_test_util.h"
#include "imageio/avif/avif_codec.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/isobmff.h"
#include "imageio/jpeg/exif.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

namespace kv {
namespace {

using namespace bmfftest;

struct AvifSpec {
    int Width = 48;
    int Height = 32;
    int Depth = 8;
    avifPixelFormat Yuv = AVIF_PIXEL_FORMAT_YUV420;
    bool Alpha = false;
    int Angle = -1;   ///< irot 0..3, -1 none
    int Mirror = -1;  ///< imir 0..1, -1 none
    Bytes Icc, Exif, Xmp;
    bool Clap = false;  ///< a clean aperture that cuts 8 columns and 4 rows from the middle
};

// An AVIF file of the test picture, written by libavif with aom (speed 10). Samples of more
// than 8 bits get detail below the eighth bit, so that bringing them to 8 bits matters.
Bytes MakeAvif(const AvifSpec& s) {
    avifImage* image = avifImageCreate(s.Width, s.Height, s.Depth, s.Yuv);
    avifRGBImage rgb{};
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = s.Depth;
    avifRGBImageAllocatePixels(&rgb);
    const Bytes picture = Picture(s.Width, s.Height, s.Alpha);
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * s.Width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                if (s.Depth == 8) {
                    rgb.pixels[y * rgb.rowBytes + x * 4 + c] = p[c];
                } else {
                    const int shift = s.Depth - 8;
                    const int fine = (x + y + c) & ((1 << shift) - 1);
                    reinterpret_cast<std::uint16_t*>(rgb.pixels + y * rgb.rowBytes)[x * 4 + c] =
                        static_cast<std::uint16_t>((p[c] << shift) | (p[c] == 255 ? 0 : fine));
                }
            }
        }
    }
    EXPECT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
    avifRGBImageFreePixels(&rgb);
    if (!s.Alpha) {
        avifImageFreePlanes(image, AVIF_PLANES_A);
    }
    if (!s.Icc.empty()) avifImageSetProfileICC(image, s.Icc.data(), s.Icc.size());
    if (!s.Exif.empty()) avifImageSetMetadataExif(image, s.Exif.data(), s.Exif.size());
    if (!s.Xmp.empty()) avifImageSetMetadataXMP(image, s.Xmp.data(), s.Xmp.size());
    image->transformFlags = 0;  // only the case's own transforms, not what the EXIF block says
    if (s.Angle >= 0) {
        image->transformFlags |= AVIF_TRANSFORM_IROT;
        image->irot.angle = static_cast<std::uint8_t>(s.Angle);
    }
    if (s.Mirror >= 0) {
        image->transformFlags |= AVIF_TRANSFORM_IMIR;
        image->imir.mode = static_cast<std::uint8_t>(s.Mirror);
    }
    if (s.Clap) {
        avifCropRect rect{4, 2, static_cast<std::uint32_t>(s.Width - 8),
                          static_cast<std::uint32_t>(s.Height - 4)};
        avifDiagnostics diag{};
        EXPECT_TRUE(avifCleanApertureBoxConvertCropRect(&image->clap, &rect, s.Width, s.Height,
                                                        s.Yuv, &diag));
        image->transformFlags |= AVIF_TRANSFORM_CLAP;
    }
    avifEncoder* encoder = avifEncoderCreate();
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = 10;
    encoder->minQuantizer = encoder->maxQuantizer = 20;
    avifRWData out = AVIF_DATA_EMPTY;
    EXPECT_EQ(avifEncoderWrite(encoder, image, &out), AVIF_RESULT_OK);
    Bytes file(out.data, out.data + out.size);
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return file;
}

bool Load(TImageIO& io, const Bytes& data) {
    TReadOnlyMemoryStream in(data.data(), static_cast<std::int64_t>(data.size()));
    return io.LoadFromStream(in, ioAVIF);
}

Bytes Save(TImageIO& io) {
    TMemoryStream out;
    io.SaveToStream(out, ioAVIF);
    return out.Data();
}

// A little-endian TIFF structure with Make "Kalvisto" and the given orientation.
Bytes ExifTiff(int orientation) {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto");
    p.SetEXIF_Orientation(orientation);
    return EncodeEXIFBlock(p, false);
}

Bytes SrgbProfile() {
    TICCProfile icc;
    icc.Assign_sRGBProfile();
    return icc.Raw();
}

#define REQUIRE_TOOL(name)                                             \
    if (!HaveTool(name)) {                                             \
        GTEST_SKIP() << name " is not installed (dev.sh installs it)"; \
    }

// ---- reading ----

struct DecodeCase {
    const char* Name;
    int Depth;
    avifPixelFormat Yuv;
    bool Alpha;
    int Width, Height;
};

class AvifDecode : public ::testing::TestWithParam<DecodeCase> {};

// avifdec converts with the same libavif code: every sample must be equal.
TEST_P(AvifDecode, PixelsEqualAvifdecsAtEightBits) {
    REQUIRE_TOOL("avifdec");
    const DecodeCase& c = GetParam();
    AvifSpec spec;
    spec.Depth = c.Depth;
    spec.Yuv = c.Yuv;
    spec.Alpha = c.Alpha;
    spec.Width = c.Width;
    spec.Height = c.Height;
    const Bytes file = MakeAvif(spec);
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioAVIF);
    EXPECT_EQ(io.Params().Width, c.Width);
    EXPECT_EQ(io.Params().Height, c.Height);
    EXPECT_EQ(io.Params().BitsPerSample, c.Depth);
    EXPECT_EQ(io.Params().SamplesPerPixel, c.Alpha ? 4 : 3);
    EXPECT_EQ(io.Bitmap()->HasAlphaChannel(), c.Alpha);
    if (c.Alpha) {
        EXPECT_FALSE(io.Bitmap()->AlphaChannelOpt()->Full());
    }
    RefImage ref;
    ASSERT_TRUE(DecodeWithTool(file, ".avif", "avifdec -d 8 {in} {out}", ref));
    EXPECT_EQ(MaxDifference(*io.Bitmap(), ref), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AvifDecode,
    ::testing::Values(DecodeCase{"rgb8_420", 8, AVIF_PIXEL_FORMAT_YUV420, false, 48, 32},
                      DecodeCase{"rgba8_444_odd", 8, AVIF_PIXEL_FORMAT_YUV444, true, 33, 17},
                      DecodeCase{"rgb10_420_odd", 10, AVIF_PIXEL_FORMAT_YUV420, false, 31, 21},
                      DecodeCase{"rgba10_422", 10, AVIF_PIXEL_FORMAT_YUV422, true, 40, 24},
                      DecodeCase{"rgb12_444", 12, AVIF_PIXEL_FORMAT_YUV444, false, 40, 24},
                      DecodeCase{"grey8_400", 8, AVIF_PIXEL_FORMAT_YUV400, false, 24, 16}),
    [](const auto& info) { return std::string(info.param.Name); });

// heif-convert lets libheif apply the transformations (and convert the colours with its own code,
// hence a small tolerance); the quadrants of the picture make every wrong turn show.
TEST(AvifReader, RotationMirroringAndApertureMatchHeifConvert) {
    REQUIRE_TOOL("heif-convert");
    struct Case {
        int Angle, Mirror;
        bool Clap;
    };
    std::vector<Case> cases;
    for (int angle = -1; angle < 4; ++angle)
        for (int mirror = -1; mirror < 2; ++mirror) cases.push_back({angle, mirror, false});
    cases.push_back({1, 1, true});
    for (const Case& c : cases) {
        SCOPED_TRACE("irot " + std::to_string(c.Angle) + " imir " + std::to_string(c.Mirror) +
                     (c.Clap ? " clap" : ""));
        AvifSpec spec;
        spec.Angle = c.Angle;
        spec.Mirror = c.Mirror;
        spec.Clap = c.Clap;
        spec.Yuv = AVIF_PIXEL_FORMAT_YUV444;
        const Bytes file = MakeAvif(spec);
        TImageIO io;
        ASSERT_TRUE(Load(io, file));
        RefImage ref;
        ASSERT_TRUE(DecodeWithTool(file, ".avif", "heif-convert --quiet {in} {out}", ref));
        const int difference = MaxDifference(*io.Bitmap(), ref);
        EXPECT_GE(difference, 0) << "sizes differ";
        EXPECT_LE(difference, 3);
        EXPECT_EQ(io.Params().Width, io.Bitmap()->Width());
        EXPECT_EQ(io.Params().Height, io.Bitmap()->Height());
    }
}

// A camera's file: rotated by "irot" and the EXIF block saying the same. The image loads
// upright and the record says so, whatever the orientation switch.
TEST(AvifReader, RotatedImageLoadsUprightWithOrientationOne) {
    AvifSpec spec;
    spec.Angle = 3;  // 270 degrees anti-clockwise: EXIF orientation 6
    spec.Exif = ExifTiff(6);
    const Bytes file = MakeAvif(spec);
    for (const bool adjust : {false, true}) {
        TImageIO io;
        io.Params().SetEnableAdjustOrientation(adjust);
        ASSERT_TRUE(Load(io, file));
        EXPECT_EQ(io.Bitmap()->Width(), 32);
        EXPECT_EQ(io.Bitmap()->Height(), 48);
        EXPECT_TRUE(io.Params().EXIF_HasEXIFData);
        EXPECT_EQ(io.Params().EXIF_Orientation(), 1);
        EXPECT_EQ(io.Params().EXIF_Make(), "Kalvisto");
        // The white mark of the stored top-left corner is now at the top right.
        const TRGB mark = io.Bitmap()->Pixels_ie24RGB(31, 0);
        EXPECT_GT(mark.r + mark.g + mark.b, 3 * 240);
    }
}

TEST(AvifReader, MetadataIsReadUnlessSwitchedOff) {
    AvifSpec spec;
    spec.Icc = SrgbProfile();
    spec.Exif = ExifTiff(1);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    spec.Xmp.assign(xmp.begin(), xmp.end());
    const Bytes file = MakeAvif(spec);

    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    ASSERT_NE(io.Params().InputICCProfileOpt(), nullptr);
    EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), spec.Icc);
    EXPECT_TRUE(io.Params().EXIF_HasEXIFData);
    EXPECT_EQ(io.Params().EXIF_Make(), "Kalvisto");
    EXPECT_EQ(io.Params().XMP_Info, xmp);

    // The next load of a file without metadata leaves nothing of it behind.
    ASSERT_TRUE(Load(io, MakeAvif(AvifSpec{})));
    EXPECT_EQ(io.Params().InputICCProfileOpt(), nullptr);
    EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(io.Params().XMP_Info.empty());

    TImageIO bare;
    bare.Params().GetMetaData = false;
    ASSERT_TRUE(Load(bare, file));
    EXPECT_FALSE(bare.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(bare.Params().XMP_Info.empty());
}

// The item's TIFF structure may follow an "Exif" header of its own.
TEST(AvifReader, ExifItemWithItsOwnHeader) {
    AvifSpec spec;
    spec.Exif = ExifTiff(1);
    spec.Exif.insert(spec.Exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
    TImageIO io;
    ASSERT_TRUE(Load(io, MakeAvif(spec)));
    EXPECT_EQ(io.Params().EXIF_Make(), "Kalvisto");
}

TEST(AvifReader, BrokenFilesFailCleanly) {
    const Bytes good = MakeAvif(AvifSpec{});
    // Every cut, coarsely: the box structure, the metadata and the AV1 payload.
    for (std::size_t length = 0; length < good.size();
         length += std::max<std::size_t>(1, good.size() / 97)) {
        SCOPED_TRACE(length);
        TImageIO io;
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Load(io, cut));
        EXPECT_TRUE(io.Aborting());
    }
    // The AV1 payload (at the end of the file) overwritten.
    Bytes garbled = good;
    for (std::size_t i = garbled.size() / 2; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
    TImageIO io;
    EXPECT_FALSE(Load(io, garbled));
    EXPECT_TRUE(io.Aborting());
}

// The "ispe" box declares more pixels than the libraries take (40000 x 40000), or more than the
// file's few hundred bytes can code though within every other limit (16000 x 16000): refused
// before anything is decoded or allocated.
TEST(AvifReader, AbsurdDeclaredSizesAreRefused) {
    const Bytes good = MakeAvif(AvifSpec{});
    ASSERT_LT(static_cast<std::int64_t>(good.size()) * isobmff::kMaxPixelsPerByte,
              std::int64_t{16000} * 16000);
    for (const std::uint32_t side : {40000u, 16000u}) {
        SCOPED_TRACE(side);
        TImageIO io;
        EXPECT_FALSE(Load(io, WithIspe(good, side, side)));
        EXPECT_TRUE(io.Aborting());
        EXPECT_TRUE(io.Bitmap()->IsEmpty());
    }
}

TEST(AvifReader, MemoryLimitComesFromTheGlobalSettings) {
    const Bytes file = MakeAvif(AvifSpec{});  // 48 x 32: rows of 144 bytes
    TImageGlobalSettings& s = ImageGlobalSettings();
    const std::int64_t saved = s.MaxImageBytes;
    s.MaxImageBytes = 144 * 32 - 1;
    TImageIO refused;
    const bool refusedOk = Load(refused, file);
    s.MaxImageBytes = 144 * 32;
    TImageIO accepted;
    const bool acceptedOk = Load(accepted, file);
    s.MaxImageBytes = saved;
    EXPECT_FALSE(refusedOk);
    EXPECT_TRUE(acceptedOk);
}

TEST(AvifReader, AbortFromTheProgressHandlerStopsTheLoad) {
    const Bytes file = MakeAvif(AvifSpec{});
    TImageIO io;
    std::vector<int> reported;
    io.OnProgress = [&](const void*, int percent) {
        reported.push_back(percent);
        if (percent == 0) io.SetAborting(true);
    };
    EXPECT_FALSE(Load(io, file));
    EXPECT_TRUE(io.Aborting());
    EXPECT_TRUE(io.Bitmap()->IsEmpty());
    EXPECT_EQ(reported, (std::vector<int>{0, 100}));
}

TEST(AvifReader, MisnamedFileLoadsByContent) {
    const std::string path = TempPath("really_an_avif.jpg");
    pngtest::WriteFileBytes(path, MakeAvif(AvifSpec{}));
    TImageIO io;
    EXPECT_TRUE(io.LoadFromFile(path, true));
    EXPECT_EQ(io.Params().FileType, ioAVIF);
    EXPECT_EQ(SniffFileFormat(path, TSniffMode::ContentOnly), ioAVIF);
    std::filesystem::remove(path);
}

// ---- the probe ----

Bytes FileType(const char* major, std::initializer_list<const char*> compatible,
               std::size_t extra = 64) {
    Bytes b = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
    b.insert(b.end(), major, major + 4);
    b.insert(b.end(), {0, 0, 0, 0});
    for (const char* brand : compatible) b.insert(b.end(), brand, brand + 4);
    b[3] = static_cast<std::uint8_t>(b.size());
    b.resize(b.size() + extra, 0);
    return b;
}

TEST(BmffProbes, BrandsDecideBetweenAvifAndHeif) {
    struct Case {
        Bytes Data;
        int Expected;
    };
    Bytes longBox = FileType("mif1", {"miaf"});
    longBox[3] = 200;  // the box claims more than the 84 bytes there are
    const Case cases[] = {
        {FileType("avif", {"avif", "mif1", "miaf"}), ioAVIF},
        {FileType("avis", {"avis", "msf1"}), ioAVIF},
        {FileType("mif1", {"mif1", "avif"}), ioAVIF},
        {FileType("heic", {"mif1", "heic"}), ioHEIF},
        {FileType("heic", {"avif"}), ioHEIF},  // an HEVC brand wins over a compatible avif
        {FileType("mif1", {"heic"}), ioHEIF},
        {FileType("msf1", {}), ioHEIF},
        {FileType("isom", {"mp41", "avc1"}), ioUnknown},  // a video
        {FileType("avif", {}, 0), ioUnknown},             // 16 bytes: nothing follows the box
        {longBox, ioUnknown},
    };
    for (const Case& c : cases) {
        TMemoryStream s(c.Data);
        EXPECT_EQ(SniffStreamFormat(s), c.Expected)
            << std::string(c.Data.begin() + 8, c.Data.begin() + 12);
    }
}

// ---- writing ----

// The test picture with its alpha as a bitmap with an alpha channel.
void PutPicture(TImgBitmap& bitmap, int w, int h, bool alpha) {
    const Bytes picture = Picture(w, h, alpha);
    bitmap.Allocate(w, h, TPixelFormat::pf24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * w + x) * 4];
            bitmap.Pixels_ie24RGB(x, y) = CreateRGB(p[0], p[1], p[2]);
        }
    if (!alpha) return;
    TImgBitmap& channel = bitmap.AlphaChannel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            channel.ScanLine(y)[x] = picture[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
    channel.SetFull(false);
}

// The mean difference of a colour sample between two pf24RGB bitmaps of the same size.
double MeanColourError(const TImgBitmap& a, const TImgBitmap& b) {
    long sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x)
            sum += std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]);
    return static_cast<double>(sum) / (3.0 * a.Width() * a.Height());
}

// An image with alpha, saved through TImageIO and read back by avifdec: the pixels equal what
// our reader makes of the file, and the alpha is kept exactly. The colour is as close to the
// source as avifenc gets with the same quantizer and layout from the same pixels (libavif's own
// colour conversion, in floating point).
TEST(AvifWriter, OutputDecodesToOurReadersPixelsAndIsAsCloseAsAvifencs) {
    REQUIRE_TOOL("avifdec");
    REQUIRE_TOOL("avifenc");
    const int w = 61, h = 37;  // odd: the last chroma samples average fewer pixels
    TImageIO io;
    PutPicture(*io.Bitmap(), w, h, true);
    TImgBitmap source;
    source.Assign(*io.Bitmap());
    io.Params().AVIF_Quality = 90;
    io.Params().AVIF_Speed = 9;
    const Bytes file = Save(io);
    ASSERT_FALSE(io.Aborting());
    ASSERT_FALSE(file.empty());

    TImageIO back;
    ASSERT_TRUE(Load(back, file));
    EXPECT_EQ(back.Params().BitsPerSample, 8);
    ASSERT_TRUE(back.Bitmap()->HasAlphaChannel());
    RefImage ref;
    ASSERT_TRUE(DecodeWithTool(file, ".avif", "avifdec -d 8 {in} {out}", ref));
    EXPECT_EQ(MaxDifference(*back.Bitmap(), ref), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(back.Bitmap()->AlphaChannel().ScanLine(y)[x],
                      source.AlphaChannel().ScanLine(y)[x])
                << x << "," << y;

    // avifenc on the same pixels, as PNG.
    TImageIO png;
    png.Bitmap()->Assign(source);
    const std::string in = TempPath("source.png"), out = TempPath("avifenc.avif");
    png.SaveToFile(in, ioPNG);
    const std::string q = std::to_string(AvifQuantizerOf(90));
    ASSERT_EQ(pngtest::RunCommand("avifenc -s 9 -y 420 --cicp 1/13/6 -r full --min " + q +
                                  " --max " + q + " '" + in + "' '" + out + "' >/dev/null 2>&1"),
              0);
    TImageIO theirs;
    ASSERT_TRUE(theirs.LoadFromFile(out, false));
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    const double ours = MeanColourError(*back.Bitmap(), source);
    const double avifenc = MeanColourError(*theirs.Bitmap(), source);
    EXPECT_LE(ours, avifenc * 1.05 + 0.05) << "avifenc: " << avifenc;
}

TEST(AvifWriter, GreyStaysGreyAndFullAlphaIsDropped) {
    TImageIO io;
    io.Bitmap()->Allocate(16, 16, TPixelFormat::pf24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 16 + y);
            io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
        }
    io.Bitmap()->AlphaChannel();  // created opaque and Full()
    io.Params().AVIF_Quality = 100;
    const Bytes file = Save(io);
    TImageIO back;
    ASSERT_TRUE(Load(back, file));
    EXPECT_FALSE(back.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(back.Params().SamplesPerPixel, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const TRGB c = back.Bitmap()->Pixels_ie24RGB(x, y);
            EXPECT_EQ(c.r, c.g);
            EXPECT_EQ(c.g, c.b);
            EXPECT_NEAR(c.r, x * 16 + y, 2);
        }
}

TEST(AvifWriter, QualityMapsToTheQuantizerAndSetsTheSize) {
    struct Case {
        int Quality, Quantizer;
    };
    for (const Case c : {Case{0, 63}, {-5, 63}, {60, 25}, {99, 1}, {100, 0}, {250, 0}})
        EXPECT_EQ(AvifQuantizerOf(c.Quality), c.Quantizer) << c.Quality;

    TImageIO io;
    PutPicture(*io.Bitmap(), 64, 64, false);
    io.Params().AVIF_Speed = 9;
    std::size_t previous = 0;
    for (const int quality : {10, 50, 90}) {
        io.Params().AVIF_Quality = quality;
        const std::size_t size = Save(io).size();
        EXPECT_GT(size, previous) << quality;
        previous = size;
    }
    io.Params().AVIF_Quality = 130;
    io.Params().AVIF_Speed = -3;
    Save(io);
    EXPECT_EQ(io.Params().AVIF_Quality, 100);
    EXPECT_EQ(io.Params().AVIF_Speed, 0);
}

// The bytes depend neither on the thread count nor, through the integer colour conversion, on
// the build (the 32-bit build is compared by tools/check_identity.sh).
TEST(AvifWriter, SameBytesForEveryThreadCount) {
    TImageIO io;
    PutPicture(*io.Bitmap(), 200, 150, true);
    io.Params().AVIF_Speed = 8;
    TImageGlobalSettings& s = ImageGlobalSettings();
    const int saved = s.ImageProcMaxThreads;
    std::vector<Bytes> outputs;
    for (const int threads : {1, 2, 3, 8}) {
        s.ImageProcMaxThreads = threads;
        outputs.push_back(Save(io));
    }
    s.ImageProcMaxThreads = saved;
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << i;
}

// exiftool reads back what the writer stored: everything when the metadata is kept, only the
// ICC profile when it was stripped as the program strips it.
TEST(AvifWriter, MetadataAsExiftoolSeesIt) {
    REQUIRE_TOOL("exiftool");
    TImageIO io;
    io.Bitmap()->Allocate(32, 24, TPixelFormat::pf24RGB);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(x * 8, y * 10, 90);
    TIOParams& p = io.Params();
    p.AVIF_Speed = 10;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto");
    p.SetEXIF_Model("Testkamera");
    p.XMP_Info =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/avif\"/>"
        "</rdf:RDF></x:xmpmeta>";
    p.InputICCProfile().Assign_sRGBProfile();

    auto tags = [&](const Bytes& file) {
        const std::string path = TempPath("meta.avif");
        pngtest::WriteFileBytes(path, file);
        std::string out;
        EXPECT_EQ(pngtest::RunCommand("exiftool -s -s -G1 -Make -Model -XMP:Format "
                                      "-ICC_Profile:ProfileDescription '" +
                                          path + "'",
                                      &out),
                  0);
        std::filesystem::remove(path);
        return out;
    };
    const std::string kept = tags(Save(io));
    EXPECT_NE(kept.find("Make: Kalvisto"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Model: Testkamera"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Format: image/avif"), std::string::npos) << kept;
    EXPECT_NE(kept.find("ProfileDescription: sRGB"), std::string::npos) << kept;

    p.ResetInfo({TMetaInfoItem::miEXIF, TMetaInfoItem::miXMP});
    const std::string stripped = tags(Save(io));
    EXPECT_EQ(stripped.find("Make:"), std::string::npos) << stripped;
    EXPECT_EQ(stripped.find("Format:"), std::string::npos) << stripped;
    EXPECT_NE(stripped.find("ProfileDescription: sRGB"), std::string::npos) << stripped;
}

// The EXIF orientation is stored as "irot" too (by libavif), so the output shows as the source
// did; reading it back turns the pixels and leaves orientation 1.
TEST(AvifWriter, ExifOrientationBecomesTheContainersRotation) {
    TImageIO io;
    io.Bitmap()->Allocate(40, 20, TPixelFormat::pf24RGB);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(x * 6, 100, 50);
    io.Params().AVIF_Speed = 10;
    io.Params().EXIF_HasEXIFData = true;
    io.Params().SetEXIF_Orientation(6);
    const Bytes file = Save(io);
    TImageIO back;
    ASSERT_TRUE(Load(back, file));
    EXPECT_EQ(back.Bitmap()->Width(), 20);
    EXPECT_EQ(back.Bitmap()->Height(), 40);
    EXPECT_EQ(back.Params().EXIF_Orientation(), 1);
}

TEST(AvifWriter, EmptyBitmapShortStreamAndAbort) {
    TImageIO empty;
    TMemoryStream out;
    empty.SaveToStream(out, ioAVIF);
    EXPECT_TRUE(empty.Aborting());
    EXPECT_EQ(out.Size(), 0);

    TImageIO io;
    io.Bitmap()->Allocate(8, 8, TPixelFormat::pf8g);  // converted to 24 bits in place
    io.Params().AVIF_Speed = 10;
    io.OnProgress = [&](const void*, int percent) {
        if (percent == 0) io.SetAborting(true);
    };
    TMemoryStream aborted;
    io.SaveToStream(aborted, ioAVIF);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(aborted.Size(), 0);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), TPixelFormat::pf24RGB);

    // A stream that takes nothing.
    struct Full : TMemoryStream {
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    } full;
    io.OnProgress = nullptr;
    io.SaveToStream(full, ioAVIF);
    EXPECT_TRUE(io.Aborting());
}

TEST(AvifWriter, SaveToFileByExtension) {
    EXPECT_EQ(SaveFormatFromExt("out.AVIF"), ioAVIF);
    TImageIO io;
    io.Bitmap()->Allocate(8, 8, TPixelFormat::pf24RGB);
    io.Params().AVIF_Speed = 10;
    const std::string path = TempPath("out.avif");
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioAVIF);
    EXPECT_EQ(SniffFileFormat(path, TSniffMode::ContentVerified), ioAVIF);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv

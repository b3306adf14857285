// The JPEG reader: start search, resolution, colour spaces, scaling, marker list and metadata,
// the ICC prescan, and bad input (truncated, garbage, absurd sizes, hostile chunk counts).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"

namespace kv {
namespace {

using namespace kv::test;
using enum TPixelFormat;
using CS = TIOJPEGColorspace;

// Fills n bytes with the deterministic pattern i * 7 + 1, cut to 8 bits. It wraps every 256 bytes
// and is made to sit in front of a JPEG or to stand alone as input that is no image.
Bytes Junk(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Draws the test pattern at w x h and encodes it. The optional setup callback is handed on to
// EncodeJpeg, so callers can change encoder parameters such as progressive mode, colour space or
// quality.
Bytes PatternJpeg(int w, int h, const std::function<void(TIOParams&)>& setup = {}) {
    TImgBitmap bmp;
    FillPattern(bmp, w, h);
    return EncodeJpeg(bmp, setup);
}

// Patches the size in the SOF0 segment.
Bytes WithDeclaredSize(Bytes Jpeg, int Width, int Height) {
    // Starts at 2 to step over the SOI marker. The bound p + 9 keeps p + 8 inside the buffer. Only
    // the first SOF0 (baseline) frame is patched, and a file with no SOF0 comes back unchanged.
    // Height and width are written big-endian at offsets 5 to 8 after the marker.
    for (std::size_t p = 2; p + 9 < Jpeg.size(); ++p) {
        if (Jpeg[p] == 0xFF && Jpeg[p + 1] == 0xC0) {
            Jpeg[p + 5] = static_cast<std::uint8_t>(Height >> 8);
            Jpeg[p + 6] = static_cast<std::uint8_t>(Height);
            Jpeg[p + 7] = static_cast<std::uint8_t>(Width >> 8);
            Jpeg[p + 8] = static_cast<std::uint8_t>(Width);
            break;
        }
    }
    // Only the header changes. The entropy data still describes the original small image, so a
    // larger declared size promises more blocks than the data holds.
    return Jpeg;
}

// Builds one APP2 ICC chunk payload. The std::string length of 12 keeps the terminating NUL of the
// identifier. Sequence and count are cut to one byte each, so the tests can state 0 and 255
// directly.
Bytes IccChunk(int Sequence, int Count, const Bytes& Data) {
    Bytes p = BytesOf(std::string("ICC_PROFILE\0", 12));
    p.push_back(static_cast<std::uint8_t>(Sequence));
    p.push_back(static_cast<std::uint8_t>(Count));
    p.insert(p.end(), Data.begin(), Data.end());
    return p;
}

// An EXIF APP1 payload from a record that Set fills in.
Bytes ExifPayload(const std::function<void(TIOParams&)>& Set) {
    // The flag is set before Set runs, so a callback could still clear it. EncodeEXIFBlock then
    // turns the filled record into bytes for an APP1 segment.
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    Set(p);
    return EncodeEXIFBlock(p, true);
}

// The payload with its ResolutionUnit (always written as 2, inches) changed to 3, centimetres.
Bytes InCentimetres(Bytes Exif) {
    // A byte pattern that the encoded payload is expected to contain once. Its ninth byte, index
    // 8, is the value 2 that gets replaced.
    const Bytes entry = {0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    const auto at = std::search(Exif.begin(), Exif.end(), entry.begin(), entry.end());
    // Throws instead of silently returning the payload unchanged, so a change in the EXIF writer's
    // layout fails the test at once.
    if (at == Exif.end()) throw std::runtime_error("no ResolutionUnit entry");
    at[8] = 3;
    return Exif;
}

// Junk of 0, 1 and 149 bytes still lets the reader find the start marker. At 150 and 151 bytes the
// load fails and leaves the I/O object aborting, so the marker must begin before offset 150.
TEST(JpegReader, StartMarkerIsSearchedIn150Positions) {
    const Bytes jpeg = PatternJpeg(16, 16);
    for (std::size_t junk : {0u, 1u, 149u, 150u, 151u}) {
        Bytes data = Junk(junk);
        data.insert(data.end(), jpeg.begin(), jpeg.end());
        TImageIO io;
        EXPECT_EQ(LoadBytes(io, data), junk < 150) << junk;
        EXPECT_EQ(io.Aborting(), junk >= 150) << junk;
    }
}

// The loop reads the cases like this. A 1 x 1 density or 0 x 0 dpi falls back to 300. With unit 0,
// a 3 x 2 aspect is taken as the DPI values unchanged. For 118 dots per centimetre, 118 * 2.54 =
// 299.72, which is cut to 299. An unknown unit leaves the 123 set before the load.
TEST(JpegReader, ResolutionFromJfifThenDefault) {
    struct Case {
        const char* Name;
        int Unit, X, Y;  // Unit -1: no JFIF segment
        int DpiX, DpiY;
    };
    const Case cases[] = {
        {"no JFIF", -1, 0, 0, 300, 300},
        {"72 dpi", 1, 72, 72, 72, 72},
        {"118 dpcm", 2, 118, 118, 299, 299},
        {"0 x 0 dpi", 1, 0, 0, 300, 300},
        {"no unit", 0, 3, 2, 3, 2},
        {"no unit 1 x 1", 0, 1, 1, 300, 300},
        {"unknown unit", 3, 50, 50, 123, 123},
        {"wide dpi", 1, 400, 200, 400, 200},
    };
    // The writer's own APP0 is removed, so each case alone decides whether a JFIF segment exists.
    const Bytes plain = RemoveSegments(PatternJpeg(16, 16), 0xE0);
    for (const Case& c : cases) {
        const Bytes data =
            c.Unit < 0 ? plain : InsertAfterSoi(plain, {{0xE0, JfifPayload(c.Unit, c.X, c.Y)}});
        TImageIO io;
        // A preset value, overwritten by every case except "unknown unit". That case shows the
        // reader leaves the DPI alone when it cannot read the unit.
        io.Params().SetDpi(123);
        ASSERT_TRUE(LoadBytes(io, data)) << c.Name;
        EXPECT_EQ(io.Params().DpiX(), c.DpiX) << c.Name;
        EXPECT_EQ(io.Params().DpiY(), c.DpiY) << c.Name;
    }
}

// EXIF resolution is used only when JFIF has no real density: JFIF is absent, or unitless at 1 x
// 1. Worked cases: 94.5 per centimetre * 2.54 = 240.03, giving 240. 2e9 per centimetre overflows
// and is clamped to INT_MAX, while 0.5 per centimetre on Y ends at the 300 default. A zero EXIF
// resolution also gives 300.
TEST(JpegReader, ExifResolutionOnlyWithoutARealJfifDensity) {
    struct Case {
        const char* Name;
        int Unit, X, Y;  // JFIF; Unit -1: none
        double ExifX, ExifY;
        bool Centimetres;
        int DpiX, DpiY;
    };
    const Case cases[] = {
        {"unitless 1 x 1", 0, 1, 1, 240, 180, false, 240, 180},
        {"no JFIF", -1, 0, 0, 240, 240, false, 240, 240},
        {"centimetres", 0, 1, 1, 94.5, 94.5, true, 240, 240},
        {"JFIF wins", 1, 72, 72, 240, 240, false, 72, 72},
        {"no EXIF resolution", 0, 1, 1, 0, 0, false, 300, 300},
        {"beyond int", 0, 1, 1, 2e9, 0.5, true, INT_MAX, 300},
    };
    const Bytes plain = RemoveSegments(PatternJpeg(16, 16), 0xE0);
    for (const Case& c : cases) {
        Bytes exif = ExifPayload([&](TIOParams& p) {
            p.SetEXIF_XResolution(c.ExifX);
            p.SetEXIF_YResolution(c.ExifY);
        });
        // Rewrites the unit in the encoded bytes, so the centimetre path is tested without a
        // writer option for it.
        if (c.Centimetres) exif = InCentimetres(exif);
        std::vector<TSegment> segments;
        // The JFIF segment, when present, goes in front of the EXIF APP1, matching the usual order
        // of a camera file.
        if (c.Unit >= 0) segments.push_back({0xE0, JfifPayload(c.Unit, c.X, c.Y)});
        segments.push_back({0xE1, exif});
        TImageIO io;
        ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(plain, segments))) << c.Name;
        EXPECT_TRUE(io.Params().EXIF_HasEXIFData) << c.Name;
        EXPECT_EQ(io.Params().DpiX(), c.DpiX) << c.Name;
        EXPECT_EQ(io.Params().DpiY(), c.DpiY) << c.Name;
    }
}

// The image is 32 x 16 blue with an 8 x 8 red block at the top left, so any rotation can be
// detected from where the red ends up.
TEST(JpegReader, OrientationIsAppliedOnlyWhenAskedFor) {
    TImgBitmap bmp;
    FillSolid(bmp, 32, 16, CreateRGB(0, 0, 255));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bmp.Pixels_ie24RGB(x, y) = CreateRGB(255, 0, 0);
    // An XMP packet that repeats the orientation, as an attribute and as an element.
    const std::string xmp =
        "<rdf:Description tiff:Orientation=\"6\" tiff:Make='K'><tiff:Orientation>6"
        "</tiff:Orientation><x:tiff:OrientationNote>6</x:tiff:OrientationNote></rdf:Description>";
    // The explicit length 29 keeps the NUL after the XMP namespace identifier, which the reader
    // needs to recognise the packet.
    const Bytes xmpPayload = BytesOf(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp);
    const Bytes jpeg = InsertAfterSoi(
        EncodeJpeg(bmp),
        {{0xE1, ExifPayload([](TIOParams& p) { p.SetEXIF_Orientation(6); })}, {0xE1, xmpPayload}});

    // Without the switch, the orientation 6 is only reported. The pixels stay 32 wide and the XMP
    // text is returned exactly as stored.
    TImageIO plain;
    ASSERT_TRUE(LoadBytes(plain, jpeg));
    EXPECT_EQ(plain.Params().EXIF_Orientation(), 6);
    EXPECT_EQ(plain.Bitmap()->Width(), 32);
    EXPECT_EQ(plain.Params().XMP_Info, xmp);

    TImageIO turned;
    turned.Params().SetEnableAdjustOrientation(true);
    ASSERT_TRUE(LoadBytes(turned, jpeg));
    // After turning, the EXIF orientation reads 1, so a later save does not turn the image a
    // second time. In the XMP, the attribute and the element are rewritten to 1, but the similarly
    // named OrientationNote element keeps its 6.
    EXPECT_EQ(turned.Params().EXIF_Orientation(), 1);
    EXPECT_EQ(turned.Params().XMP_Info,
              "<rdf:Description tiff:Orientation=\"1\" tiff:Make='K'><tiff:Orientation>1"
              "</tiff:Orientation><x:tiff:OrientationNote>6</x:tiff:OrientationNote>"
              "</rdf:Description>");
    ASSERT_EQ(turned.Bitmap()->Width(), 16);
    ASSERT_EQ(turned.Bitmap()->Height(), 32);
    // Orientation 6 is shown turned a quarter clockwise: the red top-left corner goes top right.
    EXPECT_GT(turned.Bitmap()->Pixels_ie24RGB(13, 2).r, 200);
    EXPECT_LT(turned.Bitmap()->Pixels_ie24RGB(2, 2).r, 50);
}

// The EXIF thumbnail turns with the image, or not at all: the orientation tag written fits it
// as it fits the image, on every round trip.
TEST(JpegReader, ThumbnailAndOrientationTagWrittenAgree) {
    // Installed first so that thumbnails can be encoded and decoded in both the EXIF writer and
    // the reader.
    jpeg::InstallExifThumbnailCodec();
    // A photo stored sideways (orientation 6), its thumbnail stored the same way: 40 x 24 with a
    // red top-left corner.
    const Bytes exif = ExifPayload([](TIOParams& p) {
        p.SetEXIF_Orientation(6);
        p.EXIF_Bitmap = std::make_unique<TImgBitmap>();
        FillSolid(*p.EXIF_Bitmap, 40, 24, CreateRGB(0, 0, 255));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) p.EXIF_Bitmap->Pixels_ie24RGB(x, y) = CreateRGB(255, 0, 0);
    });
    const Bytes source = InsertAfterSoi(PatternJpeg(32, 16), {{0xE1, exif}});
    ASSERT_EQ(StoredThumbnail(source)->Width(), 40);

    // Each mode runs two load-save rounds, and the second round starts from the file the first one
    // wrote. With adjust on, the second load sees orientation 1, so image and thumbnail must not
    // be turned again. With it off, both must keep orientation 6 and the 40 x 24 shape.
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust ? "turned upright at load" : "kept as stored");
        Bytes file = source;
        for (int round = 1; round <= 2; ++round) {
            TImageIO io;
            io.Params().SetEnableAdjustOrientation(adjust);
            ASSERT_TRUE(LoadBytes(io, file));
            file = SaveToBytes(io);
            TImageIO back;
            ASSERT_TRUE(LoadBytes(back, file));
            EXPECT_EQ(back.Params().EXIF_Orientation(), adjust ? 1 : 6) << round;
            const std::unique_ptr<TImgBitmap> stored = StoredThumbnail(file);
            ASSERT_TRUE(stored) << round;
            EXPECT_EQ(stored->Width(), adjust ? 24 : 40) << round;
            EXPECT_EQ(stored->Height(), adjust ? 40 : 24) << round;
            // Turned a quarter clockwise, the red corner is at the top right.
            EXPECT_GT(stored->Pixels_ie24RGB(adjust ? 21 : 2, 2).r, 200) << round;
        }
    }
}

TEST(JpegReader, ExifThumbnailInsteadOfTheImageWhenAskedFor) {
    jpeg::InstallExifThumbnailCodec();
    // A 32 x 16 image stored sideways with a 40 x 24 thumbnail stored the same way.
    const Bytes exif = ExifPayload([](TIOParams& p) {
        p.SetEXIF_Orientation(6);
        p.EXIF_Bitmap = std::make_unique<TImgBitmap>();
        FillSolid(*p.EXIF_Bitmap, 40, 24, CreateRGB(0, 0, 255));
    });
    const Bytes withThumb = InsertAfterSoi(PatternJpeg(32, 16), {{0xE1, exif}});
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust ? "turned upright" : "as stored");
        TImageIO io;
        // With this switch the decoded thumbnail replaces the main image in the bitmap. It is
        // turned upright only when orientation adjusting is on. The check at (5, 5) confirms these
        // are the thumbnail's blue pixels.
        io.Params().JPEG_GetExifThumbnail = true;
        io.Params().SetEnableAdjustOrientation(adjust);
        ASSERT_TRUE(LoadBytes(io, withThumb));
        EXPECT_EQ(io.Bitmap()->Width(), adjust ? 24 : 40);
        EXPECT_EQ(io.Bitmap()->Height(), adjust ? 40 : 24);
        EXPECT_GT(io.Bitmap()->Pixels_ie24RGB(5, 5).b, 200);
        // The image's own size is still told.
        EXPECT_EQ(io.Params().OriginalWidth, 32);
        EXPECT_EQ(io.Params().OriginalHeight, 16);
    }
    // Without a thumbnail nothing loads; without the switch the image does.
    TImageIO io;
    io.Params().JPEG_GetExifThumbnail = true;
    // The same object is reused. The failed thumbnail-only load does not keep the next plain load
    // from succeeding.
    EXPECT_FALSE(LoadBytes(io, PatternJpeg(32, 16)));
    io.Params().JPEG_GetExifThumbnail = false;
    ASSERT_TRUE(LoadBytes(io, withThumb));
    EXPECT_EQ(io.Bitmap()->Width(), 32);
}

// With EXIF InteropIndex "R03" and no ICC segment, the reader installs the profile built by
// Assign_AdobeRGB1998, both as the input profile and on the bitmap. The io object is reused across
// all three loads, so each load's profile replaces or clears the previous one.
TEST(JpegReader, InteroperabilityIndexR03MeansAdobeRgbWithoutAnEmbeddedProfile) {
    const Bytes exif = ExifPayload([](TIOParams& p) { p.SetEXIF_InteropIndex("R03"); });
    const Bytes base = PatternJpeg(16, 16);
    TICCProfile adobe;
    adobe.Assign_AdobeRGB1998();

    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(base, {{0xE1, exif}})));
    ASSERT_NE(io.Params().InputICCProfileOpt(), nullptr);
    EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), adobe.Raw());
    EXPECT_EQ(io.Bitmap()->ColorProfile(), adobe.Raw());

    // An embedded ICC profile takes priority over the profile implied by the interop index.
    ASSERT_TRUE(LoadBytes(
        io, InsertAfterSoi(base, {{0xE1, exif}, {0xE2, IccChunk(1, 1, BytesOf("own"))}})));
    EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), BytesOf("own"));

    TImageGlobalSettings& global = ImageGlobalSettings();
    // A process-wide setting that turns off the interop index mapping. It is set back below so
    // later tests run in the iiApplyAndReset mode.
    global.EXIFInteroperabilityIndexUsage = TInteroperabilityIndexUsage::iiNone;
    ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(base, {{0xE1, exif}})));
    EXPECT_EQ(io.Params().InputICCProfileOpt(), nullptr);
    global.EXIFInteroperabilityIndexUsage = TInteroperabilityIndexUsage::iiApplyAndReset;
}

TEST(JpegReader, ExifAndThumbnailRoundTripThroughTheWriter) {
    jpeg::InstallExifThumbnailCodec();
    TImageIO io;
    FillPattern(*io.Bitmap(), 64, 48);
    TIOParams& p = io.Params();
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto");
    p.SetEXIF_Orientation(1);
    p.EXIF_Bitmap = std::make_unique<TImgBitmap>();
    // Solid green, so after lossy encoding a single pixel can be compared within a small tolerance
    // (4 in the green check).
    FillSolid(*p.EXIF_Bitmap, 40, 30, CreateRGB(20, 220, 40));
    const Bytes jpeg = SaveToBytes(io);

    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, jpeg));
    EXPECT_EQ(back.Params().EXIF_Make(), "Kalvisto");
    ASSERT_TRUE(back.Params().EXIF_Bitmap);
    EXPECT_EQ(back.Params().EXIF_Bitmap->Width(), 40);
    EXPECT_NEAR(back.Params().EXIF_Bitmap->Pixels_ie24RGB(20, 15).g, 220, 4);

    // A thumbnail too big for one segment is left out; the rest of the EXIF block is written.
    TImageIO big;
    FillPattern(*big.Bitmap(), 16, 16);
    big.Params().EXIF_HasEXIFData = true;
    big.Params().SetEXIF_Model("Big");
    big.Params().EXIF_Bitmap = std::make_unique<TImgBitmap>();
    TImgBitmap& noise = *big.Params().EXIF_Bitmap;
    // A 400 x 400 24-bit noise image barely compresses. Its encoded thumbnail is larger than a
    // JPEG marker segment can hold, since segment lengths are 16 bits.
    ASSERT_TRUE(noise.Allocate(400, 400, pf24RGB));
    // A fixed-seed linear congruential generator makes the noise the same on every run. The byte
    // written is bits 16 and up of the state.
    std::uint32_t seed = 1;
    for (int y = 0; y < 400; ++y)
        for (std::int64_t i = 0; i < noise.Rowlen(); ++i)
            noise.ScanLine(y)[i] =
                static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    const Bytes bigJpeg = SaveToBytes(big);
    // Leaving out the thumbnail is not an error, so the save does not abort and the model tag
    // still round-trips.
    EXPECT_FALSE(big.Aborting());
    TImageIO bigBack;
    ASSERT_TRUE(LoadBytes(bigBack, bigJpeg));
    EXPECT_EQ(bigBack.Params().EXIF_Model(), "Big");
    EXPECT_FALSE(bigBack.Params().EXIF_Bitmap);
}

TEST(JpegReader, ExifIsDecodedOnlyWithGetMetaDataAndRebuiltOnSave) {
    const Bytes source = InsertAfterSoi(
        PatternJpeg(16, 16), {{0xE1, ExifPayload([](TIOParams& p) { p.SetEXIF_Make("Cam"); })}});
    TImageIO raw;
    // With metadata off, the APP1 segment is kept raw in the marker list at index 0 but is not
    // decoded into the EXIF fields.
    raw.Params().GetMetaData = false;
    ASSERT_TRUE(LoadBytes(raw, source));
    EXPECT_FALSE(raw.Params().EXIF_HasEXIFData);
    EXPECT_EQ(raw.Params().JPEG_MarkerList.IndexOf(0xE1), 0);

    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, source));
    ASSERT_EQ(io.Params().EXIF_Make(), "Cam");
    io.Params().SetEXIF_Make("Other");
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, SaveToBytes(io)));
    EXPECT_EQ(back.Params().EXIF_Make(), "Other");
    // The count of 1 also shows that the writer's own JFIF APP0, the first APP0 in the file, is
    // not kept in the list.
    EXPECT_EQ(back.Params().JPEG_MarkerList.Count(), 1) << "one EXIF segment, no copy of the old";
}

TEST(JpegReader, FactsOfTheFile) {
    TImageIO io;
    // Preset to true so the test can show that the loader overwrites it with the file's actual
    // mode.
    io.Params().JPEG_Progressive = true;
    ASSERT_TRUE(LoadBytes(io, PatternJpeg(40, 24)));
    const TIOParams& p = io.Params();
    EXPECT_FALSE(p.JPEG_Progressive);
    EXPECT_EQ(p.JPEG_ColorSpace, CS::ioJPEG_YCbCr);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_EQ(p.Width, 40);
    EXPECT_EQ(p.Height, 24);
    EXPECT_EQ(p.OriginalWidth, 40);
    // The value is compared exactly as the reader reports it.
    EXPECT_EQ(p.FileType, 3);
    EXPECT_EQ(p.JPEG_WarningTot, 0);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), pf24RGB);

    ASSERT_TRUE(
        LoadBytes(io, PatternJpeg(40, 24, [](TIOParams& q) { q.JPEG_Progressive = true; })));
    EXPECT_TRUE(io.Params().JPEG_Progressive);
}

TEST(JpegReader, GreyscaleToColourOrNative) {
    const Bytes grey =
        PatternJpeg(20, 10, [](TIOParams& p) { p.JPEG_ColorSpace = CS::ioJPEG_GRAYLEV; });
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, grey));
    EXPECT_EQ(io.Params().JPEG_ColorSpace, CS::ioJPEG_GRAYLEV);
    EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    // By default greyscale is expanded to 24-bit RGB with equal channels.
    ASSERT_EQ(io.Bitmap()->PixelFormat(), pf24RGB);
    const TRGB px = io.Bitmap()->Pixels_ie24RGB(13, 7);
    EXPECT_TRUE(px.r == px.g && px.g == px.b);

    TImageIO native;
    // With NativePixelFormat the one-channel data stays 8-bit grey, and its value must equal the
    // channel value of the expanded load.
    native.Params().NativePixelFormat = true;
    ASSERT_TRUE(LoadBytes(native, grey));
    ASSERT_EQ(native.Bitmap()->PixelFormat(), pf8g);
    EXPECT_EQ(native.Bitmap()->Pixels_ie8(13, 7), px.g);
}

TEST(JpegReader, CmykIsConvertedOrKeptNativeYcckAlwaysConverted) {
    TImageGlobalSettings& global = ImageGlobalSettings();
    const bool saved = global.UseCMYKProfile;
    // Turns off profile-based CMYK conversion so the plain arithmetic path is tested. The previous
    // value is restored at the end.
    global.UseCMYKProfile = false;
    TImgBitmap src;
    FillSolid(src, 16, 16, CreateRGB(200, 100, 50));
    for (CS space : {CS::ioJPEG_CMYK, CS::ioJPEG_YCbCrK}) {
        const Bytes jpeg = EncodeJpeg(src, [&](TIOParams& p) {
            p.JPEG_ColorSpace = space;
            // Quality 100 keeps the round-trip error of the solid 200/100/50 colour within the
            // tolerance of 3.
            p.JPEG_Quality = 100;
        });
        TImageIO io;
        ASSERT_TRUE(LoadBytes(io, jpeg));
        EXPECT_EQ(io.Params().JPEG_ColorSpace, space);
        EXPECT_EQ(io.Params().SamplesPerPixel, 4);
        const TRGB px = io.Bitmap()->Pixels_ie24RGB(8, 8);
        EXPECT_NEAR(px.r, 200, 3);
        EXPECT_NEAR(px.g, 100, 3);
        EXPECT_NEAR(px.b, 50, 3);

        TImageIO native;
        native.Params().NativePixelFormat = true;
        ASSERT_TRUE(LoadBytes(native, jpeg));
        if (space == CS::ioJPEG_CMYK) {
            ASSERT_EQ(native.Bitmap()->PixelFormat(), pfCMYK);
            // Adobe's inverted form: K' = max(R, G, B), C' = R * 255 / K' ...
            const TCMYK k = native.Bitmap()->Pixels_ieCMYK(8, 8);
            // Worked example: K' = max(200, 100, 50) = 200, C' = 200 * 255 / 200 = 255, M' = 100 *
            // 255 / 200 = 127.5, giving 127, and Y' = 50 * 255 / 200 = 63.75, giving 63.
            EXPECT_NEAR(k.k, 200, 2);
            EXPECT_NEAR(k.c, 255, 2);
            EXPECT_NEAR(k.m, 127, 2);
            EXPECT_NEAR(k.y, 63, 2);
        } else {
            // YCCK has no native bitmap format here, so even a native load gets RGB.
            EXPECT_EQ(native.Bitmap()->PixelFormat(), pf24RGB);
        }
    }
    global.UseCMYKProfile = saved;
}

// For the 64 x 48 source, AUTOCALC picks the largest of 1, 2, 4 and 8 whose output still covers
// the requested size. For 16 x 12, 64 / 4 = 16 fits but 8 does not, so 4. For 17, 64 / 4 = 16 is
// too small, so 2. For 65, even full size is too small, so 1. A request of 0 x 0 means full size.
TEST(JpegReader, ScaleDenominators) {
    struct Case {
        TIOJPEGScale Scale;
        int W, H;  // requested size for AUTOCALC
        int Denominator, OutW, OutH;
    };
    using S = TIOJPEGScale;
    const Case cases[] = {
        {S::ioJPEG_FULLSIZE, 0, 0, 1, 64, 48},  {S::ioJPEG_HALF, 0, 0, 2, 32, 24},
        {S::ioJPEG_QUARTER, 0, 0, 4, 16, 12},   {S::ioJPEG_EIGHTH, 0, 0, 8, 8, 6},
        {S::ioJPEG_AUTOCALC, 0, 0, 1, 64, 48},  {S::ioJPEG_AUTOCALC, 16, 12, 4, 16, 12},
        {S::ioJPEG_AUTOCALC, 17, 1, 2, 32, 24}, {S::ioJPEG_AUTOCALC, 65, 1, 1, 64, 48},
    };
    const Bytes jpeg = PatternJpeg(64, 48);
    for (const Case& c : cases) {
        TImageIO io;
        io.Params().JPEG_Scale = c.Scale;
        // Width and Height are inputs before the load and are overwritten with the output size
        // afterwards, as the check below shows.
        io.Params().Width = c.W;
        io.Params().Height = c.H;
        ASSERT_TRUE(LoadBytes(io, jpeg));
        EXPECT_EQ(io.Params().JPEG_Scale_Used, c.Denominator) << c.W;
        EXPECT_EQ(io.Bitmap()->Width(), c.OutW) << c.W;
        EXPECT_EQ(io.Bitmap()->Height(), c.OutH) << c.W;
        EXPECT_EQ(io.Params().Width, c.OutW);
        EXPECT_EQ(io.Params().OriginalWidth, 64);
    }
}

TEST(JpegReader, AutocalcOnACameraSizedImage) {
    TImgBitmap big;
    FillSolid(big, 4000, 3000, CreateRGB(90, 90, 90));
    const Bytes jpeg = EncodeJpeg(big);
    TImageIO io;
    io.Params().JPEG_Scale = TIOJPEGScale::ioJPEG_AUTOCALC;
    io.Params().Width = 300;
    io.Params().Height = 300;
    ASSERT_TRUE(LoadBytes(io, jpeg));
    // 4000 / 8 = 500 and 3000 / 8 = 375 both still cover 300 x 300, so the largest denominator is
    // chosen.
    EXPECT_EQ(io.Params().JPEG_Scale_Used, 8);
    EXPECT_EQ(io.Bitmap()->Width(), 500);
    EXPECT_EQ(io.Bitmap()->Height(), 375);
}

TEST(JpegReader, MarkerListKeepsAllButTheFirstApp0AndMetadataIsDecoded) {
    const Bytes jfxx = BytesOf(std::string("JFXX\0\x13", 6));
    Bytes xmp = BytesOf(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>");
    Bytes annot = BytesOf("VECTORANNOT0payload");
    // The explicit length 26 keeps the embedded NULs. The last four header bytes give a length of
    // 8, matching the eight dataset bytes appended below.
    Bytes iptc =
        BytesOf(std::string("Photoshop 3.0\0"
                            "8BIM\x04\x04\0\0\0\0\0\x08",
                            26));
    const Bytes dataset = {0x1C, 2, 120, 0, 3, 'a', 'b', 'c'};
    iptc.insert(iptc.end(), dataset.begin(), dataset.end());
    const Bytes jpeg = InsertAfterSoi(
        PatternJpeg(16, 16),
        {{0xFE, BytesOf("comment")}, {0xE1, xmp}, {0xE0, jfxx}, {0xED, iptc}, {0xE1, annot}});
    // The writer's own JFIF header comes after the inserted ones; it is the second APP0.
    for (bool meta : {true, false}) {
        TImageIO io;
        io.Params().GetMetaData = meta;
        ASSERT_TRUE(LoadBytes(io, jpeg));
        const TMarkerList& list = io.Params().JPEG_MarkerList;
        // Five of the six APP/COM segments are listed. The inserted JFXX APP0 is the first APP0
        // and is dropped. The writer's JFIF APP0, the second, is kept at the end.
        ASSERT_EQ(list.Count(), 5);
        const std::uint8_t types[] = {0xFE, 0xE1, 0xED, 0xE1, 0xE0};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(list.MarkerType(i), types[i]);
        EXPECT_EQ(list.MarkerBytes(0), BytesOf("comment"));
        EXPECT_EQ(list.MarkerBytes(4).size(), 14u) << "the library's JFIF header, kept";
        // The marker list does not depend on GetMetaData. Only the decoded XMP, IPTC and
        // annotation fields do.
        EXPECT_EQ(io.Params().XMP_Info, meta ? "<x:xmpmeta/>" : "");
        EXPECT_EQ(io.Params().IPTC_Info.Count(), meta ? 1 : 0);
        EXPECT_EQ(io.Params().EmbeddedAnnot.Data, meta ? BytesOf("payload") : Bytes{});
        EXPECT_EQ(io.Params().EmbeddedAnnot.OldKind, meta);
    }
}

TEST(JpegReader, IccChunksAreJoinedInSequenceOrHostileSetsDropped) {
    const Bytes a = BytesOf("first-"), b = BytesOf("second-"), c = BytesOf("third");
    struct Case {
        const char* Name;
        std::vector<Bytes> Chunks;
        Bytes Profile;  // empty: no profile
    };
    // A profile is built only from a complete set: every sequence 1..count present exactly once,
    // all chunks agreeing on the count, and count and sequence nonzero. "255 announced" fails
    // because only one of 255 chunks is present. "header only" ends after the sequence byte and
    // has no count byte.
    const std::vector<Case> cases = {
        {"order 2, 1, 3",
         {IccChunk(2, 3, b), IccChunk(1, 3, a), IccChunk(3, 3, c)},
         BytesOf("first-second-third")},
        {"one of one", {IccChunk(1, 1, a)}, a},
        {"missing chunk", {IccChunk(1, 3, a), IccChunk(3, 3, c)}, {}},
        {"count 0", {IccChunk(1, 0, a)}, {}},
        {"sequence 0", {IccChunk(0, 1, a)}, {}},
        {"beyond the count", {IccChunk(1, 2, a), IccChunk(4, 2, b)}, {}},
        {"duplicate", {IccChunk(1, 2, a), IccChunk(1, 2, b)}, {}},
        {"255 announced", {IccChunk(1, 255, a)}, {}},
        {"counts differ", {IccChunk(1, 2, a), IccChunk(2, 3, b)}, {}},
        {"header only", {BytesOf(std::string("ICC_PROFILE\0\x01", 13))}, {}},
    };
    const Bytes base = PatternJpeg(16, 16);
    for (const Case& cs : cases) {
        std::vector<TSegment> segments;
        // An unrelated APP2 segment sits in front of every set. It must not be mistaken for an ICC
        // chunk and must not block the join.
        segments.push_back({0xE2, BytesOf("FPXR unrelated")});
        for (const Bytes& chunk : cs.Chunks) segments.push_back({0xE2, chunk});
        TImageIO io;
        ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(base, segments))) << cs.Name;
        const TICCProfile* profile = io.Params().InputICCProfileOpt();
        if (cs.Profile.empty()) {
            EXPECT_EQ(profile, nullptr) << cs.Name;
            EXPECT_TRUE(io.Bitmap()->ColorProfile().empty()) << cs.Name;
        } else {
            ASSERT_NE(profile, nullptr) << cs.Name;
            EXPECT_EQ(profile->Raw(), cs.Profile) << cs.Name;
            EXPECT_EQ(io.Bitmap()->ColorProfile(), cs.Profile) << cs.Name;
        }
        // Equal to the inserted segments because the writer's JFIF APP0, the only other segment,
        // is the first APP0 and is dropped.
        EXPECT_EQ(io.Params().JPEG_MarkerList.Count(), static_cast<int>(segments.size()))
            << "the segments themselves are kept: " << cs.Name;
    }
}

TEST(JpegReader, EmptyGarbageAndOtherFormatsFailCleanly) {
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    const Bytes soiOnly = {0xFF, 0xD8, 0xFF};
    const Bytes good = PatternJpeg(16, 16);
    // The first 100 bytes of a good file: headers without any complete image.
    const Bytes header(good.begin(), good.begin() + 100);
    for (const Bytes& data : {Bytes{}, Junk(5000), png, soiOnly, header}) {
        TImageIO io;
        // A 3 x 3 bitmap with alpha, set up beforehand to show what a failed load keeps: the
        // pixels and size stay, but the alpha channel and the DPI are reset.
        FillSolid(*io.Bitmap(), 3, 3, CreateRGB(1, 2, 3));
        io.Bitmap()->AlphaChannel();
        EXPECT_FALSE(LoadBytes(io, data)) << data.size();
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(io.Bitmap()->Width(), 3) << "a failure before decoding leaves the bitmap";
        EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
        EXPECT_EQ(io.Params().DpiX(), 300);
    }
}

TEST(JpegReader, TruncatedDataLoadsWithWarningsAndTheNextLoadResetsThem) {
    const Bytes full = PatternJpeg(64, 64);
    // Cuts the file to three quarters. The load still succeeds and reports the damage through the
    // warning count, code and reason.
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() * 3 / 4));
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, cut));
    EXPECT_GT(io.Params().JPEG_WarningTot, 0);
    EXPECT_NE(io.Params().JPEG_WarningCode, 0);
    EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
    EXPECT_EQ(io.Bitmap()->Width(), 64);
    // The same object is reused, so the clean load must reset the warning total, warning code and
    // damage reason left by the cut load.
    ASSERT_TRUE(LoadBytes(io, full));
    EXPECT_EQ(io.Params().JPEG_WarningTot, 0);
    EXPECT_EQ(io.Params().JPEG_WarningCode, 0);
    EXPECT_EQ(io.Params().DamageReason, "");
}

// A cut in the scan of a baseline or progressive file is damage, whether the rows go to a bitmap
// or, in a fitted load, through the row resampler; a missing end marker counts as a cut too (the
// decoder cannot tell). A whole file is not damaged.
TEST(JpegReader, DamageIsReportedOnEveryPath) {
    const Bytes baseline = PatternJpeg(96, 64);
    const Bytes progressive = PatternJpeg(96, 64, [](TIOParams& p) { p.JPEG_Progressive = true; });
    auto cut = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Halfway through the data after the last scan header (a cut inside a marker segment is an
    // error, not damage).
    auto half = [&](const Bytes& b) {
        // Searches backwards from the second-to-last byte for the last SOS marker. Every case's
        // data comes from the encoder and contains one.
        std::size_t sos = b.size() - 2;
        while (!(b[sos] == 0xFF && b[sos + 1] == 0xDA)) --sos;
        // Cutting halfway between that SOS and the end places the cut inside entropy data, which
        // counts as damage rather than an error.
        return cut(b, sos + (b.size() - sos) / 2);
    };
    const struct {
        const char* what;
        Bytes data;
        const char* reason;
    } cases[] = {
        {"baseline, half", half(baseline), "Datei endet vorzeitig"},
        {"progressive, half", half(progressive), "Datei endet vorzeitig"},
        {"baseline without EOI", cut(baseline, baseline.size() - 2), "Datei endet vorzeitig"},
        {"whole", baseline, ""},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        ASSERT_TRUE(LoadBytes(io, c.data));
        EXPECT_EQ(io.Params().DamageReason, c.reason);
        const auto file = dir / "cut.jpg";
        WriteFile(file, c.data);
        TImageIO fitted;
        // The fitted load reads through the row resampler instead of a whole bitmap. The 96 x 64
        // source fitted into 48 x 48 comes out 48 wide.
        ASSERT_TRUE(fitted.LoadFromFileFitted(file.string(), 48, 48, TResampleFilter::rfLanczos3));
        EXPECT_EQ(fitted.Bitmap()->Width(), 48);
        EXPECT_EQ(fitted.Params().DamageReason, c.reason);
    }
}

TEST(JpegReader, CorruptEntropyDataDoesNotStopTheLoad) {
    Bytes jpeg = PatternJpeg(64, 64, [](TIOParams& p) { p.JPEG_Quality = 95; });
    std::size_t sos = 0;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
    const std::size_t scan = sos + (jpeg.size() - sos) / 2;
    ASSERT_GT(jpeg.size() - scan, 60u);
    for (std::size_t i = 0; i < 40; ++i)
        jpeg[scan + i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
    for (std::size_t i = 0; i + 1 < 40; ++i)
        if (jpeg[scan + i] == 0xFF) jpeg[scan + i + 1] = 0;  // no markers inside
    TImageIO io;
    // Corrupt entropy data still loads. It counts as damage with warnings, and the bitmap keeps
    // the full 64 rows.
    EXPECT_TRUE(LoadBytes(io, jpeg));
    EXPECT_GT(io.Params().JPEG_WarningTot, 0);
    EXPECT_NE(io.Params().DamageReason, "");
    EXPECT_EQ(io.Bitmap()->Height(), 64);
}

TEST(JpegReader, DeclaredSizeBeyondTheDataOrTheMemoryLimitIsRefusedBeforeAllocating) {
    // The XMP packet sits in front of the frame header, so it is read before the size check
    // refuses the image.
    const Bytes small = PatternJpeg(16, 16, [](TIOParams& p) { p.XMP_Info = "<meta/>"; });
    TImageGlobalSettings& global = ImageGlobalSettings();
    const std::int64_t savedLimit = global.MaxImageBytes;

    struct Case {
        int W, H;
        std::int64_t Limit;
        bool Loads;
    };
    const Case cases[] = {
        {65500, 65500, savedLimit, false},  // 12.9 GB of pixels
        {20000, 20000, savedLimit, false},  // 1.2 GB, but 9.4 million blocks in a few hundred bytes
        {16, 16, 16 * 3 * 16, true},        // exactly the limit
        {16, 16, 16 * 3 * 16 - 1, false},
    };
    for (const Case& c : cases) {
        global.MaxImageBytes = c.Limit;
        TImageIO io;
        FillSolid(*io.Bitmap(), 3, 3, CreateRGB(1, 2, 3));
        EXPECT_EQ(LoadBytes(io, WithDeclaredSize(small, c.W, c.H)), c.Loads) << c.W;
        if (!c.Loads) {
            EXPECT_EQ(io.Bitmap()->Width(), 3);
            // A refusal keeps the caller's 3 x 3 bitmap. It also keeps what was learned before it:
            // the metadata and the declared original width.
            EXPECT_EQ(io.Params().XMP_Info, "<meta/>") << "metadata read before the failure stays";
            EXPECT_EQ(io.Params().OriginalWidth, c.W);
        }
    }
    global.MaxImageBytes = savedLimit;
}

TEST(JpegReader, ArithmeticCodingIsRefused) {
    // Skipped when the external tool is missing, since it is needed to re-encode the file with
    // arithmetic coding.
    if (!HaveTool("jpegtran")) GTEST_SKIP() << ToolUnavailable("jpegtran");
    TTempDir dir;
    WriteFile(dir / "huffman.jpg", PatternJpeg(32, 32));
    const std::string out = (dir / "arith.jpg").string();
    ASSERT_EQ(
        RunCommand("jpegtran -arithmetic -outfile " + out + " " + (dir / "huffman.jpg").string()),
        0);
    TImageIO io;
    // The Huffman original loads, which shows the refusal comes from the arithmetic coding alone.
    EXPECT_TRUE(LoadBytes(io, ReadFile(dir / "huffman.jpg")));
    EXPECT_FALSE(LoadBytes(io, ReadFile(out)));
    EXPECT_TRUE(io.Aborting());
}

TEST(JpegReader, WholeImageBuffersOfProgressiveFilesAreHeldToTheMemoryLimit) {
    auto make = [](bool progressive) {
        return PatternJpeg(512, 512, [&](TIOParams& p) {
            p.JPEG_Progressive = progressive;
            p.JPEG_CromaSubsampling = TIOJPEGCromaSubsampling::ioJPEG_NONE;
        });
    };
    TImageGlobalSettings& global = ImageGlobalSettings();
    const std::int64_t savedLimit = global.MaxImageBytes;
    // The pixels (768 KiB) fit; the coefficients of a progressive 4:4:4 file (1.5 MiB) do not.
    global.MaxImageBytes = 1 << 20;
    TImageIO io;
    EXPECT_TRUE(LoadBytes(io, make(false)));
    EXPECT_FALSE(LoadBytes(io, make(true)));
    global.MaxImageBytes = savedLimit;
    // Restoring the limit on the same object lets the progressive file load, so the refusal does
    // not persist.
    EXPECT_TRUE(LoadBytes(io, make(true)));
}

TEST(JpegReader, ProgressAndAbortKeepTheRowsDecodedSoFar) {
    const Bytes jpeg = PatternJpeg(32, 200);
    TImageIO full;
    ASSERT_TRUE(LoadBytes(full, jpeg));

    TImageIO io;
    std::vector<int> reports;
    io.OnProgress = [&](const void*, int percent) {
        reports.push_back(percent);
        // Aborting from inside the callback stops decoding after the row that reported 50 percent.
        if (percent == 50) io.SetAborting(true);
    };
    EXPECT_FALSE(LoadBytes(io, jpeg));
    EXPECT_TRUE(io.Aborting());
    // The bitmap keeps its full height after an abort, and the first 100 rows must match a
    // complete decode exactly.
    ASSERT_EQ(io.Bitmap()->Height(), 200);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(io.Bitmap()->Pixels_ie24RGB(x, y), full.Bitmap()->Pixels_ie24RGB(x, y));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 1);  // 2 rows of 200
    EXPECT_EQ(reports[reports.size() - 2], 50);
    // After an abort, a last report of 100 still follows the 50.
    EXPECT_EQ(reports.back(), 100) << "end of work";
}

// A progressive file whose first scan (with the table segments in front of it) is sent Repeat
// times: valid syntax, one progression warning per repeat.
Bytes WithRepeatedFirstScan(const Bytes& Jpeg, int Repeat) {
    // Walks the segments after SOI using their big-endian 16-bit lengths, which include the length
    // bytes but not the marker. It expects a progressive frame (0xC2); only segments with lengths
    // may come before it.
    std::size_t p = 2;
    // Header segments up to the frame.
    for (;;) {
        const std::uint8_t marker = Jpeg[p + 1];
        const std::size_t length = (std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3];
        p += 2 + length;
        if (marker == 0xC2) break;
    }
    // The first group: table segments, SOS, entropy data up to the next marker.
    const std::size_t groupStart = p;
    while (Jpeg[p + 1] != 0xDA) p += 2 + ((std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3]);
    p += 2 + ((std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3]);
    // The entropy data ends at the first 0xFF followed by a byte that is neither 0 (a stuffed
    // byte) nor a restart marker 0xD0 to 0xD7.
    while (!(Jpeg[p] == 0xFF && Jpeg[p + 1] != 0 && (Jpeg[p + 1] < 0xD0 || Jpeg[p + 1] > 0xD7)))
        ++p;
    Bytes out(Jpeg.begin(), Jpeg.begin() + static_cast<std::ptrdiff_t>(groupStart));
    // A repeat of 1 gives back the original bytes. Each further copy adds one more scan with the
    // same progression.
    for (int i = 0; i < Repeat; ++i)
        out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(groupStart),
                   Jpeg.begin() + static_cast<std::ptrdiff_t>(p));
    out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(p), Jpeg.end());
    return out;
}

TEST(JpegReader, TooManyScansAreRefused) {
    // Ten scans of their own; the first one repeated brings the count to 499, 500 and 501.
    const Bytes progressive = PatternJpeg(16, 16, [](TIOParams& p) { p.JPEG_Progressive = true; });
    for (int repeat : {490, 491, 492}) {
        TImageIO io;
        // The file has ten scans. Repeating the first one r times gives r + 9: 490 gives 499, 491
        // gives 500, and 492 gives 501. Only counts up to 500 load, and they load with progression
        // warnings.
        const int scans = repeat + 9;
        EXPECT_EQ(LoadBytes(io, WithRepeatedFirstScan(progressive, repeat)), scans <= 500) << scans;
        if (scans <= 500) {
            EXPECT_GT(io.Params().JPEG_WarningTot, 0);
        }
    }
}

TEST(JpegReader, AlphaChannelIsRemovedAndProfileGoesToTheBitmap) {
    const Bytes jpeg =
        InsertAfterSoi(PatternJpeg(16, 16), {{0xE2, IccChunk(1, 1, BytesOf("profile"))}});
    TImageIO io;
    // The bitmap is pre-filled at 16 x 16 with an alpha channel. A successful load must drop the
    // alpha and attach the embedded ICC profile to the bitmap.
    FillSolid(*io.Bitmap(), 16, 16, CreateRGB(0, 0, 0));
    io.Bitmap()->AlphaChannel();
    ASSERT_TRUE(LoadBytes(io, jpeg));
    EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Bitmap()->ColorProfile(), BytesOf("profile"));
}

}  // namespace
}  // namespace kv

// JPEG through TImageIO's file dispatch, round trips that keep a file's kind, the recipe's
// metadata reset, the camera photos, and checks of our output with djpeg and exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/image_proc.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"

namespace kv {
namespace {

using namespace kv::test;
using enum TPixelFormat;
using CS = TIOJPEGColorspace;

// The metadata set of the program's "strip" option.
constexpr TMetaInfoItems kStripSet = TMetaInfoItems::FromByte(215);

// Encodes FillPattern's image at w x h; setup, when given, adjusts the encoding parameters (colour
// space, progressive flag, EXIF) before EncodeJpeg writes.
Bytes PatternJpeg(int w, int h, const std::function<void(TIOParams&)>& setup = {}) {
    TImgBitmap bmp;
    FillPattern(bmp, w, h);
    return EncodeJpeg(bmp, setup);
}

// Payload of one APP2 ICC chunk: the 12-byte identifier with its terminating NUL, then the 1-based
// sequence number and the chunk count as one byte each, then the data; the casts keep only the low
// byte of each.
Bytes IccChunk(int Sequence, int Count, const std::vector<std::uint8_t>& Data) {
    Bytes p = BytesOf(std::string("ICC_PROFILE\0", 12));
    p.push_back(static_cast<std::uint8_t>(Sequence));
    p.push_back(static_cast<std::uint8_t>(Count));
    p.insert(p.end(), Data.begin(), Data.end());
    return p;
}

// The one XMP packet used here; its dc:title text is what exiftool must report after a save.
const std::string kXmpPacket =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
    "xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
    "xml:lang='x-default'>Harbour at dusk</rdf:li></rdf:Alt></dc:title></rdf:Description>"
    "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// The explicit length 29 keeps the NUL after the namespace, which constructing from a plain C
// string would drop.
Bytes Xmp(const std::string& Packet) {
    return BytesOf(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + Packet);
}

// A Photoshop APP13 payload with one resource block holding a single IPTC dataset; the explicit
// length 26 keeps the embedded NULs in the string.
Bytes IptcPayload() {
    Bytes p =
        BytesOf(std::string("Photoshop 3.0\0"
                            "8BIM\x04\x04\0\0\0\0\0\x0C",
                            26));
    const Bytes dataset = {0x1C, 2, 120, 0, 7, 'C', 'a', 'p', 't', 'i', 'o', 'n'};
    p.insert(p.end(), dataset.begin(), dataset.end());
    return p;
}

// Returns the command's output text; the exit status is dropped, so callers judge only the text.
std::string ToolRun(const std::string& Command) {
    std::string out;
    RunCommand(Command, &out);
    return out;
}

// djpeg decodes the file; returns its diagnostic text (empty: no warning) or "exit N: ...".
std::string DjpegComplaints(const std::filesystem::path& File) {
    std::string out;
    // Decoded pixels go to /dev/null since only the messages matter; a non-zero exit is prefixed
    // so the caller's comparison with empty fails.
    const int status = RunCommand("djpeg -outfile /dev/null '" + File.string() + "'", &out);
    if (status != 0) return "exit " + std::to_string(status) + ": " + out;
    return out;
}

// The lines of `exiftool -validate -warning` that tell of a broken file structure (offsets,
// order, lengths, truncation, errors). Warnings about the content that the EXIF encoding asks
// for (ExifVersion as text, missing recommended tags, signed values as RATIONAL) and minor ones
// are not structural.
std::string StructuralProblems(const std::filesystem::path& File) {
    const std::string report = ToolRun("exiftool -validate -warning -a '" + File.string() + "'");
    // Without the Validate summary the tool did not produce a report, and returning text makes the
    // caller's comparison with empty fail instead of passing silently.
    if (report.find("Validate") == std::string::npos) return "no report: " + report;
    // The fragments drop their first letter so both capitalised and lower-case forms match, such
    // as Error and error or Offset and offset.
    static const char* const kStructural[] = {"rror",   "ffset",  "equence", "Bad ",  "verlap",
                                              "runcat", "nvalid", "orrupt",  "ength", "uplicate"};
    std::istringstream lines(report);
    std::string problems;
    for (std::string line; std::getline(lines, line);) {
        // The summary line that begins with Validate and any line tagged [minor] never count as
        // problems.
        if (line.rfind("Validate", 0) == 0 || line.find("[minor]") != std::string::npos) continue;
        for (const char* word : kStructural) {
            if (line.find(word) != std::string::npos) {
                problems += line + "\n";
                break;
            }
        }
    }
    return problems;
}

TEST(JpegDispatch, FilesAreFoundByExtensionThenContent) {
    TTempDir dir;
    const Bytes jpeg = PatternJpeg(24, 16);
    WriteFile(dir / "photo.JPG", jpeg);
    // photo.xyz has 20 bytes of 0x55 before the JPEG and an extension that names no format, so the
    // load can only succeed by finding the JPEG through its content.
    Bytes junk(20, 0x55);
    junk.insert(junk.end(), jpeg.begin(), jpeg.end());
    WriteFile(dir / "photo.xyz", junk);
    // 400 bytes of the same filler with no image anywhere, so every reader has to fail.
    WriteFile(dir / "unknown.xyz", Bytes(400, 0x55));

    for (const char* name : {"photo.JPG", "photo.xyz"}) {
        TImageIO io;
        int finished = 0;
        io.OnFinishWork = [&](const void*) { ++finished; };
        const std::string path = (dir / name).string();
        ASSERT_TRUE(io.LoadFromFile(path, true)) << name;
        EXPECT_FALSE(io.Aborting());
        EXPECT_EQ(io.Params().FileType, 3);
        EXPECT_EQ(io.Params().FileName, std::u16string(path.begin(), path.end()));
        EXPECT_EQ(io.Bitmap()->Width(), 24);
        // Exactly one finish signal per load, even when the format came from content detection.
        EXPECT_EQ(finished, 1) << name;
    }

    TImageIO io;
    FillSolid(*io.Bitmap(), 5, 5, CreateRGB(1, 2, 3));
    EXPECT_FALSE(io.LoadFromFile((dir / "unknown.xyz").string(), true));
    EXPECT_TRUE(io.Aborting());
    // The failed load leaves the 5 x 5 bitmap from FillSolid untouched.
    EXPECT_EQ(io.Bitmap()->Width(), 5);

    // A JPEG's reader fails on other content and leaves the dispatch to try the next reader.
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    WriteFile(dir / "image.jpg", png);
    // Called directly, the JPEG reader rejects the PNG signature bytes by returning false and
    // setting Aborting, not by throwing.
    EXPECT_FALSE(io.LoadFromFileJpeg((dir / "image.jpg").string()));
    EXPECT_TRUE(io.Aborting());

    const std::string missing = (dir / "missing.jpg").string();
    try {
        // A missing file throws EFOpenError rather than returning false; its message ends with the
        // system's own text for the open failure.
        io.LoadFromFile(missing, true);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing + "\". " + SystemOpenErrorText(missing));
    }
}

TEST(JpegDispatch, PngNamedJpgIsLoadedByThePngReaderAfterTheJpegReaderFails) {
    TTempDir dir;
    TImageIO writer;
    FillPattern(*writer.Bitmap(), 12, 9);
    writer.SaveToFile((dir / "real.png").string());
    ASSERT_FALSE(writer.Aborting());
    // Byte-for-byte PNG with a .jpg name: the JPEG reader is tried first because of the extension,
    // fails, and the next reader succeeds.
    std::filesystem::copy_file(dir / "real.png", dir / "photo.jpg");

    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile((dir / "photo.jpg").string(), true));
    EXPECT_FALSE(io.Aborting());
    // FileType records the reader that finally succeeded, which differs from the value 3 that the
    // JPEG loads above record.
    EXPECT_EQ(io.Params().FileType, 8);
    EXPECT_EQ(io.Bitmap()->Width(), 12);
}

// A JPEG written after a PNG was loaded into the same block: the colour space and progressive
// flag of the last JPEG load, the PNG's resolution, and only the library's own segments.
TEST(JpegRoundTrip, PngLoadedAfterAJpegIsWrittenWithTheJpegsKind) {
    TTempDir dir;
    TImageIO png;
    FillPattern(*png.Bitmap(), 20, 10);
    png.Params().SetDpi(150);
    png.SaveToFile((dir / "in.png").string());
    ASSERT_FALSE(png.Aborting());

    TImageIO io;
    // This load leaves a greyscale, progressive state and a COM marker in the parameters before
    // the PNG is read into the same object.
    ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(PatternJpeg(8, 8,
                                                         [](TIOParams& p) {
                                                             p.JPEG_ColorSpace = CS::ioJPEG_GRAYLEV;
                                                             p.JPEG_Progressive = true;
                                                         }),
                                             {{0xFE, BytesOf("from the JPEG")}})));
    ASSERT_TRUE(io.LoadFromFile((dir / "in.png").string(), true));
    // Loading the PNG empties the marker list, so the old comment is not written back.
    EXPECT_EQ(io.Params().JPEG_MarkerList.Count(), 0);
    const Bytes jpeg = SaveToBytes(io);
    const TFrame frame = FrameOf(jpeg);
    // SOF2 means progressive and a single component means greyscale; both come from the earlier
    // JPEG load, since the PNG carries neither.
    EXPECT_EQ(frame.Sof, 2);
    EXPECT_EQ(frame.ComponentIds.size(), 1u);
    const auto segments = ParseSegments(jpeg);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].Marker, 0xE0);
    // Bytes 8 and 9 of a JFIF payload are the big-endian horizontal density, following the
    // five-byte identifier, two version bytes and the units byte; 150 is the PNG's dpi.
    EXPECT_EQ((segments[0].Payload[8] << 8) | segments[0].Payload[9], 150);
    for (const TSegment& s : segments) EXPECT_NE(s.Marker, 0xFE);
}

TEST(JpegRoundTrip, ResavingKeepsTheKindOfTheSource) {
    struct Case {
        const char* Name;
        CS Space;
        bool Progressive;
        int Components;
    };
    const Case cases[] = {{"progressive", CS::ioJPEG_YCbCr, true, 3},
                          {"greyscale", CS::ioJPEG_GRAYLEV, false, 1},
                          {"CMYK", CS::ioJPEG_CMYK, false, 4},
                          {"YCCK", CS::ioJPEG_YCbCrK, true, 4},
                          {"RGB", CS::ioJPEG_RGB, false, 3}};
    for (const Case& c : cases) {
        const Bytes source = PatternJpeg(40, 30, [&](TIOParams& p) {
            p.JPEG_ColorSpace = c.Space;
            p.JPEG_Progressive = c.Progressive;
        });
        TImageIO io;
        ASSERT_TRUE(LoadBytes(io, source)) << c.Name;
        const Bytes again = SaveToBytes(io);
        const TFrame frame = FrameOf(again);
        // SOF0 for baseline and SOF2 for progressive, with 1, 3 or 4 components following the
        // colour space.
        EXPECT_EQ(frame.Sof, c.Progressive ? 2 : 0) << c.Name;
        EXPECT_EQ(frame.ComponentIds.size(), static_cast<std::size_t>(c.Components)) << c.Name;
        // Reading the re-saved bytes must report the same colour space and progressive flag, so a
        // further save would keep them as well.
        TImageIO back;
        ASSERT_TRUE(LoadBytes(back, again)) << c.Name;
        EXPECT_EQ(back.Params().JPEG_ColorSpace, c.Space) << c.Name;
        EXPECT_EQ(back.Params().JPEG_Progressive, c.Progressive) << c.Name;
    }
}

// An EXIF payload with a few camera tags and a 32 x 24 thumbnail.
Bytes CameraExif() {
    // Installed before EncodeEXIFBlock, which is given a 32 x 24 EXIF_Bitmap to carry as the
    // thumbnail.
    jpeg::InstallExifThumbnailCodec();
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto Optics");
    p.SetEXIF_Model("KV-1");
    p.SetEXIF_DateTimeOriginal("2024:05:01 12:00:00");
    // 0.008 s is 1/125 s.
    p.SetEXIF_ExposureTime(0.008);
    p.SetEXIF_Orientation(1);
    p.SetEXIF_ExifVersion("0230");
    p.EXIF_Bitmap = std::make_unique<TImgBitmap>();
    FillPattern(*p.EXIF_Bitmap, 32, 24);
    return EncodeEXIFBlock(p, true);
}

// A source as a camera or an editor leaves it: JFIF at 72 dpi, EXIF, XMP, an annotation, IPTC,
// an ICC profile in two chunks, two comments, an unknown APP5 and an Adobe APP14.
Bytes RichSource(const std::vector<std::uint8_t>& Profile) {
    // Splits at size/2, so with an odd size the second chunk gets the extra byte; joining chunk 1
    // then chunk 2 restores the profile.
    const std::size_t half = Profile.size() / 2;
    const std::vector<std::uint8_t> first(Profile.begin(),
                                          Profile.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<std::uint8_t> second(Profile.begin() + static_cast<std::ptrdiff_t>(half),
                                           Profile.end());
    // The encoder's own APP0 is removed so that the only JFIF segment is the 72 dpi one inserted
    // below.
    const Bytes base = RemoveSegments(PatternJpeg(48, 32), 0xE0);
    return InsertAfterSoi(base, {{0xE0, JfifPayload(1, 72, 72)},
                                 {0xE1, Xmp(kXmpPacket)},
                                 {0xE1, CameraExif()},
                                 {0xE1, BytesOf("VECTORANNOT1opaque")},
                                 {0xE2, IccChunk(1, 2, first)},
                                 {0xE2, IccChunk(2, 2, second)},
                                 {0xE5, BytesOf("vendor data")},
                                 {0xED, IptcPayload()},
                                 {0xEE, BytesOf("Adobe\0\x64\0\0\0\0\x01")},
                                 {0xFE, BytesOf("one")},
                                 {0xFE, BytesOf("two")}});
}

TEST(JpegRoundTrip, StripSetKeepsProfileCommentsAndOtherAppSegments) {
    const std::vector<std::uint8_t> profile = cms::SRGBProfile();
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, RichSource(profile)));
    ASSERT_FALSE(io.Params().XMP_Info.empty());
    ASSERT_EQ(io.Params().IPTC_Info.Count(), 1);
    ASSERT_FALSE(io.Params().EmbeddedAnnot.IsEmpty());
    ASSERT_EQ(io.Params().DpiX(), 72);
    ASSERT_TRUE(io.Params().EXIF_HasEXIFData);

    // Without the reset every segment is rebuilt or copied, EXIF first among the APP1 segments.
    {
        const auto segments = ParseSegments(SaveToBytes(io));
        std::string kinds;
        for (const TSegment& s : segments) kinds += std::to_string(s.Marker) + " ";
        // The marker numbers are decimal: 224 APP0, 225 APP1, 226 APP2, 229 APP5, 237 APP13, 254
        // COM. Cutting at the first 219 (DQT) keeps only the segments before the tables. The Adobe
        // APP14 (238) is absent from the list.
        EXPECT_EQ(kinds.substr(0, kinds.find("219")), "224 225 225 225 226 229 237 254 254 ")
            << "APP0, APP1 (EXIF, XMP, annotation), APP2 (the profile in one chunk now), APP5, "
               "APP13, COM x 2";
        // segments[1] is the first APP1, and its payload starting with Exif shows EXIF comes
        // before XMP and the annotation.
        EXPECT_EQ(std::string(segments[1].Payload.begin(), segments[1].Payload.begin() + 4),
                  "Exif");
    }

    io.Params().ResetInfo(kStripSet);
    const Bytes stripped = SaveToBytes(io);
    const auto segments = ParseSegments(stripped);
    std::string kinds;
    for (const TSegment& s : segments) kinds += std::to_string(s.Marker) + " ";
    // After the reset the APP1 and APP13 segments are gone, while APP0, the profile's APP2, the
    // unknown APP5 and both comments remain.
    EXPECT_EQ(kinds.substr(0, kinds.find("219")), "224 226 229 254 254 ");
    const auto jfif = FindSegment(segments, 0xE0);
    ASSERT_TRUE(jfif.has_value());
    // The source's JFIF density of 72 survives the reset.
    EXPECT_EQ((jfif->Payload[8] << 8) | jfif->Payload[9], 72);
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, stripped));
    ASSERT_NE(back.Params().InputICCProfileOpt(), nullptr);
    // The profile that was split over two chunks in the source reads back as the exact original
    // bytes.
    EXPECT_EQ(back.Params().InputICCProfileOpt()->Raw(), profile);
}

// A source with each kind of metadata more than once, as editors and some cameras leave it: the
// camera's EXIF and a second EXIF segment with GPS, two XMP packets and an extended XMP
// segment, two Photoshop segments with IPTC, and a comment.
Bytes SourceWithSecondCopies() {
    TIOParams camera;
    camera.EXIF_HasEXIFData = true;
    camera.SetEXIF_Make("Camera");
    camera.SetEXIF_Orientation(1);
    // Length 35 keeps the NUL after the extension namespace, and the fixed bytes after it are
    // given explicit lengths so their NULs survive.
    Bytes extended = BytesOf(std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                             std::string(32, 'A') + std::string("\0\0\0\x05\0\0\0\0", 8) + "<x/>.");
    return InsertAfterSoi(PatternJpeg(32, 24), {{0xE1, EncodeEXIFBlock(camera, true)},
                                                {0xE1, Xmp(kXmpPacket)},
                                                {0xE1, PhoneExifPayload()},
                                                {0xE1, Xmp("<x:xmpmeta>second</x:xmpmeta>")},
                                                {0xE1, extended},
                                                {0xED, IptcPayload()},
                                                {0xED, IptcPayload()},
                                                {0xFE, BytesOf("note")}});
}

// What an APP1 or APP13 segment is, by its signature.
std::string KindOf(const TSegment& Segment) {
    const std::string text(Segment.Payload.begin(), Segment.Payload.end());
    // Every APP13 counts as Photoshop whatever its content; markers other than APP1 and APP13 give
    // an empty kind and are left out of MetadataSegments.
    if (Segment.Marker == 0xED) return "Photoshop";
    if (Segment.Marker != 0xE1) return "";
    // The five-character prefix includes the NUL after Exif, so only a real EXIF header matches.
    if (text.rfind(std::string("Exif\0", 5), 0) == 0) return "EXIF";
    if (text.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0) return "XMP";
    if (text.rfind("http://ns.adobe.com/xmp/extension/", 0) == 0) return "extended XMP";
    return "other APP1";
}

std::string MetadataSegments(const Bytes& Jpeg) {
    std::string kinds;
    for (const TSegment& s : ParseSegments(Jpeg))
        if (const std::string kind = KindOf(s); !kind.empty()) kinds += kind + "; ";
    return kinds;
}

TEST(JpegRoundTrip, StrippingLeavesNoCopyOfExifXmpOrIptc) {
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, SourceWithSecondCopies()));
    io.Params().ResetInfo(kStripSet);
    const Bytes stripped = SaveToBytes(io);
    // Both EXIF copies, both XMP packets, the extended XMP and both Photoshop segments are
    // dropped, while the comment is kept unchanged.
    EXPECT_EQ(MetadataSegments(stripped), "");
    const auto comment = FindSegment(ParseSegments(stripped), 0xFE);
    ASSERT_TRUE(comment.has_value());
    EXPECT_EQ(comment->Payload, BytesOf("note"));

    if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed: output not checked with it";
    TTempDir dir;
    WriteFile(dir / "stripped.jpg", stripped);
    // exiftool printing nothing for these groups shows that no copy survives in a form KindOf
    // would miss.
    EXPECT_EQ(ToolRun("exiftool -s -EXIF:all -GPS:all -XMP:all -IPTC:all -Photoshop:all '" +
                      (dir / "stripped.jpg").string() + "'"),
              "");
}

TEST(JpegRoundTrip, KeptMetadataWritesTheDecodedExifOnce) {
    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, SourceWithSecondCopies()));
    ASSERT_EQ(io.Params().EXIF_Make(), "Camera");
    const Bytes kept = SaveToBytes(io);
    // One EXIF segment, the record that was read; one XMP packet, the one that was read. The
    // extended XMP belongs to that packet and the Photoshop segments are copied, IPTC unchanged.
    EXPECT_EQ(MetadataSegments(kept), "EXIF; XMP; extended XMP; Photoshop; Photoshop; ");
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, kept));
    EXPECT_EQ(back.Params().EXIF_Make(), "Camera");
    // The phone EXIF segment carries the GPS data, so an empty latitude reference shows only the
    // first, decoded record was written.
    EXPECT_EQ(back.Params().EXIF_GPSLatitudeRef(), "");
    // The XMP written is exactly the first packet, not the second.
    EXPECT_EQ(back.Params().XMP_Info, kXmpPacket);
}

// Phones often write their GPS data without GPSVersionID; with the metadata kept, it reaches the
// output.
TEST(JpegTools, KeptGpsWithoutVersionReachesTheOutput) {
    TImageIO io;
    // The phone payload is the only EXIF segment here, so it is the record that is decoded and
    // later written.
    ASSERT_TRUE(LoadBytes(io, InsertAfterSoi(PatternJpeg(16, 16), {{0xE1, PhoneExifPayload()}})));
    TTempDir dir;
    const auto out = dir / "phone.jpg";
    io.SaveToFile(out.string());
    ASSERT_FALSE(io.Aborting());
    TImageIO back;
    ASSERT_TRUE(LoadBytes(back, ReadFile(out)));
    // Reading our output back gives the source's seconds and altitude without rounding.
    EXPECT_DOUBLE_EQ(back.Params().EXIF_GPSLatitudeSeconds(), 44.88);
    EXPECT_DOUBLE_EQ(back.Params().EXIF_GPSAltitude(), 123.5);

    if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed: output not checked with it";
    // The source lacks GPSVersionID, yet exiftool reads 2 2 0 0, so the writer supplies one. With
    // -n the latitude 51.5624666666667 equals 51 + 33/60 + 44.88/3600, matching the seconds
    // checked above.
    EXPECT_EQ(ToolRun("exiftool -s3 -n -Orientation -GPSVersionID -GPSLatitude -GPSLongitude "
                      "-GPSAltitudeRef -GPSAltitude -GPSTimeStamp -GPSDateStamp '" +
                      out.string() + "'"),
              "1\n2 2 0 0\n51.5624666666667\n-0.125\n0\n123.5\n15:50:09\n2013:01:19\n");
    EXPECT_EQ(StructuralProblems(out), "");
}

TEST(JpegTools, DjpegAndExiftoolAcceptOurOutput) {
    // A missing tool skips the whole test, since the checks below need both tools.
    for (const char* tool : {"djpeg", "exiftool"})
        if (!HaveTool(tool)) GTEST_SKIP() << ToolUnavailable(tool);
    TTempDir dir;
    // Each colour space in baseline and progressive form, at 33 x 17, a size that is not a
    // multiple of 8, so the edge blocks are partial.
    for (CS space : {CS::ioJPEG_GRAYLEV, CS::ioJPEG_YCbCr, CS::ioJPEG_RGB, CS::ioJPEG_CMYK,
                     CS::ioJPEG_YCbCrK}) {
        for (bool progressive : {false, true}) {
            const auto file = dir / ("cs" + std::to_string(static_cast<int>(space)) +
                                     (progressive ? "p" : "b") + ".jpg");
            WriteFile(file, PatternJpeg(33, 17, [&](TIOParams& p) {
                          p.JPEG_ColorSpace = space;
                          p.JPEG_Progressive = progressive;
                      }));
            EXPECT_EQ(DjpegComplaints(file), "") << file;
        }
    }

    TImageIO io;
    ASSERT_TRUE(LoadBytes(io, RichSource(cms::SRGBProfile())));
    // IPTC record 2, dataset 80, which exiftool reports as By-line, as the check below expects.
    io.Params().IPTC_Info.AddStringItem(2, 80, "Kalvisto Tester");
    io.Params().IPTC_Info.SetUserChanged(true);
    const auto out = dir / "rich.jpg";
    io.SaveToFile(out.string());
    EXPECT_EQ(DjpegComplaints(out), "");
    const std::string tags =
        ToolRun("exiftool -s -G1 -IPTC:all -XMP:all -ICC_Profile:ProfileDescription '" +
                out.string() + "'");
    // The added IPTC entry, the profile's description and the XMP title all have to be readable
    // after the save.
    EXPECT_NE(tags.find("By-line"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Kalvisto Tester"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ProfileDescription"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Harbour at dusk"), std::string::npos) << tags;
    EXPECT_EQ(StructuralProblems(out), "");
}

// A fitted load gives the bitmap of a whole load followed by the recipe's resample, to the byte,
// whether the rows were resampled while decoded (24-bit or grey JPEG, upright or turned, shrunk
// with a kernel filter) or the image was loaded whole (area filter, within the box).
TEST(JpegFittedLoad, SameBitmapAsLoadingThenResampling) {
    TTempDir dir;
    TImgBitmap pattern;
    FillPattern(pattern, 333, 211);
    WriteFile(dir / "plain.jpg", EncodeJpeg(pattern));
    WriteFile(dir / "progressive.jpg",
              EncodeJpeg(pattern, [](TIOParams& p) { p.JPEG_Progressive = true; }));
    WriteFile(dir / "grey.jpg",
              EncodeJpeg(pattern, [](TIOParams& p) { p.JPEG_ColorSpace = CS::ioJPEG_GRAYLEV; }));
    WriteFile(dir / "cmyk.jpg",
              EncodeJpeg(pattern, [](TIOParams& p) { p.JPEG_ColorSpace = CS::ioJPEG_CMYK; }));
    std::vector<std::string> names = {"plain.jpg", "progressive.jpg", "grey.jpg", "cmyk.jpg"};
    // Orientations 2 to 8 cover every mirror and turn; with adjustment enabled, 5 to 8 turn the
    // 333 x 211 image into 211 x 333 before it is fitted.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        names.push_back("turned" + std::to_string(orientation) + ".jpg");
        WriteFile(dir / names.back(), EncodeJpeg(pattern, [orientation](TIOParams& p) {
                      p.EXIF_HasEXIFData = true;
                      p.SetEXIF_Orientation(orientation);
                  }));
    }
    WriteFile(dir / "turned-grey.jpg", EncodeJpeg(pattern, [](TIOParams& p) {
                  p.JPEG_ColorSpace = CS::ioJPEG_GRAYLEV;
                  p.EXIF_HasEXIFData = true;
                  p.SetEXIF_Orientation(8);
              }));
    names.push_back("turned-grey.jpg");
    struct Case {
        int maxW, maxH;
        TResampleFilter filter;
    };
    // Boxes that cut both sides (100 x 100), only the height (333 x 100), a very flat one (40 x
    // 7), and one the image already fits (500 x 500), each with its own filter.
    const Case cases[] = {{100, 100, TResampleFilter::rfLanczos3},
                          {333, 100, TResampleFilter::rfHermite},
                          {40, 7, TResampleFilter::rfMitchell},
                          {100, 100, TResampleFilter::rfBicubic},
                          {500, 500, TResampleFilter::rfLanczos3}};
    for (const std::string& name : names) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " into " << c.maxW << "x" << c.maxH);
            const std::string file = (dir / name).string();
            TImageIO whole;
            whole.Params().SetEnableAdjustOrientation(true);
            ASSERT_TRUE(whole.LoadFromFile(file, true));
            TImgBitmap& w = *whole.Bitmap();
            // The reference is a whole load followed by a resample only when a side exceeds the
            // box; at 500 x 500 nothing is resampled.
            if (w.Width() > c.maxW || w.Height() > c.maxH)
                TImageProc(&w).Resample(c.maxW, c.maxH, c.filter, true);

            TImageIO fitted;
            fitted.Params().SetEnableAdjustOrientation(true);
            ASSERT_TRUE(fitted.LoadFromFileFitted(file, c.maxW, c.maxH, c.filter));
            TImgBitmap& f = *fitted.Bitmap();
            // What the recipe does after a load: resample what is still too large.
            if (f.Width() > c.maxW || f.Height() > c.maxH)
                TImageProc(&f).Resample(c.maxW, c.maxH, c.filter, true);

            ASSERT_EQ(f.Width(), w.Width());
            ASSERT_EQ(f.Height(), w.Height());
            ASSERT_EQ(f.PixelFormat(), w.PixelFormat());
            // Only Width * BitCount / 8 bytes per row are compared, which leaves any row padding
            // out; for 24 bits at width 100 that is 300 bytes.
            for (int y = 0; y < w.Height(); ++y)
                ASSERT_EQ(std::memcmp(f.ScanLine(y), w.ScanLine(y),
                                      static_cast<std::size_t>(w.Width()) * w.BitCount() / 8),
                          0)
                    << "row " << y;
            // Orientation and Params().Width have to agree as well, since both go into the saved
            // file.
            EXPECT_EQ(fitted.Params().EXIF_Orientation(), whole.Params().EXIF_Orientation());
            EXPECT_EQ(fitted.Params().Width, whole.Params().Width);
            // The same output bytes.
            fitted.Params().JPEG_Quality = whole.Params().JPEG_Quality = 70;
            EXPECT_EQ(SaveToBytes(fitted), SaveToBytes(whole));
        }
    }
}

TEST(JpegPhotos, FittedLoadWritesTheSameBytes) {
    // The photos are optional; without their directory the test is skipped, not failed.
    if (!std::filesystem::is_directory(PhotosDir()))
        GTEST_SKIP() << "the camera photos are not here: " << PhotosDir();
    for (const auto& entry : std::filesystem::directory_iterator(PhotosDir())) {
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        TImageIO whole;
        whole.Params().SetEnableAdjustOrientation(true);
        ASSERT_TRUE(whole.LoadFromFile(entry.path().string(), true));
        TImageProc(whole.Bitmap()).Resample(1024, 1024, TResampleFilter::rfLanczos3, true);
        TImageIO fitted;
        fitted.Params().SetEnableAdjustOrientation(true);
        ASSERT_TRUE(fitted.LoadFromFileFitted(entry.path().string(), 1024, 1024,
                                              TResampleFilter::rfLanczos3));
        if (fitted.Bitmap()->Width() > 1024 || fitted.Bitmap()->Height() > 1024)
            TImageProc(fitted.Bitmap()).Resample(1024, 1024, TResampleFilter::rfLanczos3, true);
        fitted.Params().JPEG_Quality = whole.Params().JPEG_Quality = 70;
        EXPECT_EQ(SaveToBytes(fitted), SaveToBytes(whole));
    }
}

TEST(JpegPhotos, CameraFilesLoadAndSaveAgain) {
    if (!std::filesystem::is_directory(PhotosDir()))
        GTEST_SKIP() << "the camera photos are not here: " << PhotosDir();
    TTempDir dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PhotosDir())) {
        if (entry.path().extension() != ".jpg") continue;
        ++seen;
        TImageIO io;
        ASSERT_TRUE(io.LoadFromFile(entry.path().string(), true)) << entry.path();
        // Camera files have to decode without a single warning and hold more than a million
        // pixels.
        EXPECT_EQ(io.Params().JPEG_WarningTot, 0) << entry.path();
        EXPECT_GT(io.Bitmap()->Width() * io.Bitmap()->Height(), 1000000) << entry.path();
        EXPECT_GE(io.Params().DpiX(), 2);
        EXPECT_TRUE(io.Params().EXIF_HasEXIFData) << entry.path();
        EXPECT_FALSE(io.Params().EXIF_Make().empty()) << entry.path();
        io.Params().JPEG_Quality = 70;
        io.Params().JPEG_Smooth = 30;
        const auto out = dir.Path() / entry.path().filename();
        io.SaveToFile(out.string());
        ASSERT_FALSE(io.Aborting());
        TImageIO back;
        // The read-back compares width and EXIF fields only, not pixels, since the save re-encodes
        // at quality 70.
        ASSERT_TRUE(back.LoadFromFile(out.string(), true));
        EXPECT_EQ(back.Bitmap()->Width(), io.Bitmap()->Width());
        EXPECT_EQ(back.Params().EXIF_Make(), io.Params().EXIF_Make());
        EXPECT_EQ(back.Params().EXIF_DateTimeOriginal(), io.Params().EXIF_DateTimeOriginal());
        // Each tool check runs on its own, so a missing tool leaves out only that check, not the
        // rest of the loop.
        if (HaveToolOrSay("djpeg")) {
            EXPECT_EQ(DjpegComplaints(out), "") << out;
        }
        if (HaveToolOrSay("exiftool")) {
            EXPECT_EQ(StructuralProblems(out), "") << out;
        }
    }
    // Skipping after the loop keeps a directory with no .jpg files from passing as a success.
    if (seen == 0) GTEST_SKIP() << "no photos in " << PhotosDir();
}

}  // namespace
}  // namespace kv

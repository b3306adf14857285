// The metadata policies and the conversion to sRGB, checked on the written files by independent
// tools: exiftool reads what stays, LittleCMS's tificc converts the same pixels.
#include "app/metadata_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <zlib.h>

#include "app/optimize.h"
#include "app/recipe.h"
#include "exif_fixture.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/color_management.h"
#include "imaging/icc_profile.h"
#include "imaging/stream.h"
#include "jpeg_segments.h"
#include "png_chunks.h"
#include "test_platform.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAdobeRGBFile = "/usr/share/color/icc/ghostscript/a98.icc";

/// A folder of its own for each test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        fPath = fs::temp_directory_path() /
                (std::string("kv_meta_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(fPath);
        fs::create_directories(fPath);
    }
    ~TempDir() { fs::remove_all(fPath); }
    std::string Path(const std::string& name) const { return (fPath / name).string(); }

  private:
    fs::path fPath;
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

/// exiftool's listing of every tag of File, one "[Group] Name : Value" line each.
std::string ExifToolListing(const std::string& File) {
    std::string text;
    EXPECT_EQ(test::RunCommand("exiftool -a -G1 -s " + Quoted(File), &text), 0) << text;
    return text;
}

/// Loads Source as the batch does, applies Settings and writes Target as JPEG.
void Optimize(const std::string& Source, const TOptimizeSettings& Settings,
              const std::string& Target, TOutputFormat Format = TOutputFormat::ofJpeg) {
    TImageIO io;
    ASSERT_TRUE(LoadSource(io, Source));
    TMemoryStream out;
    OptimizeToStream(io, Settings, Format, out);
    std::ofstream(Target, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.Data().data()),
               static_cast<std::streamsize>(out.Data().size()));
}

/// A small JPEG with what a phone and a photo editor leave in a file: position in EXIF, XMP and
/// IPTC, serial numbers and the owner's name in EXIF and XMP, harmless fields around them, and
/// an Adobe RGB profile. Written by exiftool, so that the reader meets another writer's layout.
std::string TaggedJpeg(const TempDir& dir) {
    const std::string file = dir.Path("tagged.jpg");
    TImageIO io;
    EXPECT_TRUE(io.Bitmap()->Allocate(32, 24, TPixelFormat::pf24RGB));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 10), 90);
    io.SaveToFileJpeg(file);
    std::string text;
    const int status = test::RunCommand(
        "exiftool -q -overwrite_original -EXIF:Make=Kamera -GPSLatitude=59.3 "
        "-GPSLatitudeRef=N -GPSLongitude=18.06 -GPSLongitudeRef=E -EXIF:SerialNumber=BODY123 "
        "-EXIF:LensSerialNumber=LENS456 -EXIF:OwnerName=OWNER1 "
        "'-XMP-exif:GPSLatitude=59.3 N' '-XMP-exif:GPSLongitude=18.06 E' "
        "-XMP-aux:SerialNumber=AUX789 -XMP-exifEX:SerialNumber=XB1 "
        "-XMP-exifEX:LensSerialNumber=XL2 -XMP-exifEX:OwnerName=XO3 "
        "-XMP-photoshop:City=Stockholm -XMP-dc:Title=Titel -IPTC:City=Stockholm "
        "-IPTC:ObjectName=Objekt '-ICC_Profile<=" +
            std::string(kAdobeRGBFile) + "' " + Quoted(file),
        &text);
    EXPECT_EQ(status, 0) << text;
    return file;
}

TEST(MetadataPolicy, EachPolicyKeepsWhatItPromisesAndNothingThatLocatesOrIdentifies) {
    if (!test::HaveToolOrSay("exiftool")) GTEST_SKIP() << "exiftool not installed";
    TempDir dir;
    const std::string source = TaggedJpeg(dir);
    // Values that tell where the photo was taken or whose camera took it.
    const std::vector<std::string> revealing = {"GPS", "BODY123", "LENS456", "OWNER1",   "AUX789",
                                                "XB1", "XL2",     "XO3",     "Stockholm"};
    const std::vector<std::string> harmless = {"Kamera", "Titel", "Objekt"};
    struct Case {
        TMetadataPolicy policy;
        bool revealingStays, harmlessStays, profileStays;
    };
    const Case cases[] = {
        {TMetadataPolicy::mpStripAll, false, false, false},
        {TMetadataPolicy::mpKeepICC, false, false, true},
        {TMetadataPolicy::mpNoLocation, false, true, true},
        {TMetadataPolicy::mpKeepAll, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MetadataPolicyList()[static_cast<std::size_t>(c.policy)].CommandLineName);
        TOptimizeSettings settings;
        settings.Metadata = c.policy;
        const std::string out = dir.Path("out.jpg");
        Optimize(source, settings, out);
        const std::string listing = ExifToolListing(out);
        for (const std::string& value : revealing)
            EXPECT_EQ(listing.find(value) != std::string::npos, c.revealingStays) << value;
        for (const std::string& value : harmless)
            EXPECT_EQ(listing.find(value) != std::string::npos, c.harmlessStays) << value;
        EXPECT_EQ(listing.find("Artifex Software A98") != std::string::npos, c.profileStays);
    }
}

TEST(MetadataPolicy, NoLocationDropsTheSerialNumbersThatCamerasHideInTheirMakerNotes) {
    if (!test::HaveToolOrSay("exiftool")) GTEST_SKIP() << "exiftool not installed";
    TempDir dir;
    struct Case {
        const char* photo;
        const char* tag;  // what exiftool finds in the source
    };
    const Case cases[] = {
        {"Canon_EOS_450D.jpg", "SerialNumber"},
        {"Nikon_D3100.jpg", "SerialNumber"},
        {"Huawei_Nexus_6P.jpg", "GPSLatitude"},
    };
    for (const Case& c : cases) {
        const std::string photo = std::string(KV_PHOTOS_DIR) + "/" + c.photo;
        if (!fs::exists(photo)) GTEST_SKIP() << "camera photos not found";
        SCOPED_TRACE(c.photo);
        TOptimizeSettings settings;
        settings.FilterIndex = 2;
        settings.MaxWidth = settings.MaxHeight = 200;
        const std::string out = dir.Path("out.jpg");
        const std::string query = std::string("exiftool -s -s -s -") + c.tag + " ";
        for (TMetadataPolicy policy : {TMetadataPolicy::mpKeepAll, TMetadataPolicy::mpNoLocation}) {
            settings.Metadata = policy;
            Optimize(photo, settings, out);
            std::string value;
            ASSERT_EQ(test::RunCommand(query + Quoted(out), &value), 0) << value;
            // Kept, it is there (the fixture shows the fault); without location, it is gone.
            EXPECT_EQ(value.empty(), policy == TMetadataPolicy::mpNoLocation) << value;
        }
        // The make and model stay.
        std::string model;
        test::RunCommand("exiftool -s -s -s -Model " + Quoted(out), &model);
        EXPECT_FALSE(model.empty());
    }
}

/// exiftool's tags of File as "Group:Name" -> value, every copy of a tag (-a) under its own key.
/// Left out: what describes the file rather than the metadata (file, JFIF, composite), positions
/// in the file (names ending in Offset or Start: the segments before the EXIF block may differ;
/// what they point to is compared as bytes), and the tags an optimisation patches: the
/// orientation, the pixel size and, with WithoutThumbnail, the thumbnail's directory.
std::map<std::string, std::string> CarriedTags(const std::string& File, bool WithoutThumbnail) {
    static const std::set<std::string> kSkippedGroups = {"ExifTool", "System", "File", "JFIF",
                                                         "Composite"};
    static const std::set<std::string> kPatched = {"IFD0:Orientation", "IFD0:ImageWidth",
                                                   "IFD0:ImageHeight", "ExifIFD:ExifImageWidth",
                                                   "ExifIFD:ExifImageHeight"};
    std::map<std::string, std::string> tags;
    std::istringstream lines(ExifToolListing(File));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t close = line.find(']');
        const std::size_t colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos ||
            colon == std::string::npos)
            continue;
        const std::string group = line.substr(1, close - 1);
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        const std::string key = group + ":" + name;
        if (kSkippedGroups.contains(group) || kPatched.contains(key) ||
            (WithoutThumbnail && group == "IFD1") || name.ends_with("Offset") ||
            name.ends_with("Start"))
            continue;
        std::string unique = key;
        for (int i = 2; tags.contains(unique); ++i) unique = key + "#" + std::to_string(i);
        tags[unique] = line.substr(colon + 3);
    }
    return tags;
}

/// The warnings of exiftool -validate for File.
std::set<std::string> ValidationWarnings(const std::string& File) {
    std::string text;
    test::RunCommand("exiftool -validate -warning -a -s -s -s " + Quoted(File), &text);
    std::set<std::string> warnings;
    std::istringstream lines(text);
    // Each warning on a line of its own, after the line with their number (or "OK").
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "OK" && !std::isdigit(static_cast<unsigned char>(line[0])))
            warnings.insert(line);
    return warnings;
}

/// The bytes of an embedded image (ThumbnailImage, PreviewImage) as exiftool extracts them.
std::string EmbeddedImage(const std::string& File, const std::string& Tag) {
    std::string bytes;
    test::RunCommandStdout("exiftool -b -" + Tag + " " + Quoted(File) + " 2>/dev/null", &bytes);
    return bytes;
}

/// Every tag of Source is in Output with the same value (the patched ones aside), the embedded
/// images are the same bytes, and exiftool finds no fault in Output that it did not find in
/// Source.
void ExpectCarriedOver(const std::string& Source, const std::string& Output,
                       bool WithoutThumbnail = false) {
    const std::map<std::string, std::string> before = CarriedTags(Source, WithoutThumbnail);
    const std::map<std::string, std::string> after = CarriedTags(Output, WithoutThumbnail);
    EXPECT_GT(before.size(), 5u);
    for (const auto& [key, value] : before) {
        const auto found = after.find(key);
        if (found == after.end())
            ADD_FAILURE() << key << " lost (was " << value << ")";
        else
            EXPECT_EQ(found->second, value) << key;
    }
    for (const char* tag : {"ThumbnailImage", "PreviewImage"}) {
        if (WithoutThumbnail && std::string(tag) == "ThumbnailImage") continue;
        EXPECT_EQ(EmbeddedImage(Output, tag), EmbeddedImage(Source, tag)) << tag;
    }
    const std::set<std::string> known = ValidationWarnings(Source);
    for (const std::string& warning : ValidationWarnings(Output))
        EXPECT_TRUE(known.contains(warning)) << "new warning: " << warning;
}

TEST(MetadataPolicy, KeepAllCarriesTheCameraBlockWithItsMakerNoteAndTypes) {
    if (!test::HaveToolOrSay("exiftool")) GTEST_SKIP() << "exiftool not installed";
    TempDir dir;
    TImgBitmap bitmap(48, 32, TPixelFormat::pf24RGB);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            bitmap.Pixels_ie24RGB(x, y) = CreateRGB(static_cast<std::uint8_t>(x * 5), 80, 120);
    // Orientation 6: the load turns the pixels, the output says 1 and loses the thumbnail that
    // still lies on its side.
    test::Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const test::Bytes block = test::CameraExifBlock(6);
    exif.insert(exif.end(), block.begin(), block.end());
    TImageIO plain;
    plain.Bitmap()->Assign(bitmap);
    TMemoryStream encoded;
    plain.SaveToStream(encoded, ioJPEG);
    const std::string source = dir.Path("camera.jpg");
    {
        const test::Bytes jpeg = test::InsertAfterSoi(encoded.Data(), {{0xE1, exif}});
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
    }
    TOptimizeSettings settings;
    settings.Metadata = TMetadataPolicy::mpKeepAll;
    const std::string out = dir.Path("out.jpg");
    Optimize(source, settings, out);
    ExpectCarriedOver(source, out, true);

    std::string values;
    test::RunCommand(
        "exiftool -s -s -s -n -Orientation -ExifImageWidth -ExifImageHeight "
        "-ExposureCompensation -ExifVersion -ThumbnailLength " +
            Quoted(out),
        &values);
    EXPECT_EQ(values, "1\n32\n48\n-0.3333333333\n0230\n");
    // The maker note's string, which its directory finds by an offset from the TIFF header.
    const std::string makerNote = "exiftool -u -s -s -s -MakerUnknown:Unknown_0x0001 ";
    std::string variProgram;
    test::RunCommand(makerNote + Quoted(out), &variProgram);
    EXPECT_EQ(variProgram, "VariProgram\n");

    // The policy that drops the location takes the GPS IFD and the maker note out of the same
    // block and leaves the rest as it was.
    settings.Metadata = TMetadataPolicy::mpNoLocation;
    Optimize(source, settings, out);
    const std::map<std::string, std::string> kept = CarriedTags(out, true);
    EXPECT_FALSE(kept.contains("GPS:GPSLatitude"));
    std::string noMakerNote;
    test::RunCommand(makerNote + Quoted(out), &noMakerNote);
    EXPECT_EQ(noMakerNote, "");
    EXPECT_EQ(kept.at("ExifIFD:ComponentsConfiguration"), "Y, Cb, Cr, -");
    EXPECT_EQ(kept.at("ExifIFD:CustomRendered"), "Custom");
    EXPECT_EQ(kept.at("ExifIFD:ExposureCompensation"), "-1/3");
}

TEST(MetadataPolicy, KeepAllCarriesEveryTagOfTheCameraPhotos) {
    if (!test::HaveToolOrSay("exiftool")) GTEST_SKIP() << "exiftool not installed";
    if (!fs::exists(std::string(KV_PHOTOS_DIR) + "/Nikon_D3100.jpg")) {
        std::printf("camera photos not found in %s: their carry-over is not checked\n",
                    KV_PHOTOS_DIR);
        GTEST_SKIP() << "camera photos not found";
    }
    TempDir dir;
    TOptimizeSettings settings;
    settings.Metadata = TMetadataPolicy::mpKeepAll;
    settings.FilterIndex = 2;
    settings.MaxWidth = settings.MaxHeight = 320;
    for (const fs::directory_entry& entry : fs::directory_iterator(KV_PHOTOS_DIR)) {
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string out = dir.Path("out.jpg");
        Optimize(entry.path().string(), settings, out);
        ExpectCarriedOver(entry.path().string(), out);
    }
}

TEST(MetadataPolicy, APngsProfileAndExifReachTheOtherFormats) {
    TempDir dir;
    // A PNG with an iCCP chunk (the sRGB profile, deflated) and an eXIf chunk (a camera's block)
    // before its image data.
    TImageIO plain;
    plain.Bitmap()->Allocate(16, 8, TPixelFormat::pf24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            plain.Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 30), 9);
    TMemoryStream encoded;
    plain.SaveToStream(encoded, ioPNG);
    const std::vector<std::uint8_t> profile = cms::SRGBProfile();
    uLongf deflatedSize = compressBound(static_cast<uLong>(profile.size()));
    test::Bytes deflated(deflatedSize);
    ASSERT_EQ(compress2(deflated.data(), &deflatedSize, profile.data(),
                        static_cast<uLong>(profile.size()), 9),
              Z_OK);
    deflated.resize(deflatedSize);
    test::Bytes iccp = {'s', 'R', 'G', 'B', 0, 0};
    iccp.insert(iccp.end(), deflated.begin(), deflated.end());
    const test::Bytes exif = test::CameraExifBlock(1);
    test::PngBuilder png;
    for (const test::Chunk& chunk : test::ParseChunks(encoded.Data())) {
        png.Chunk(chunk.Type.c_str(), chunk.Data);
        if (chunk.Type == "IHDR") png.Chunk("iCCP", iccp).Chunk("eXIf", exif);
    }
    const std::string source = dir.Path("camera.png");
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.Data.data()),
               static_cast<std::streamsize>(png.Data.size()));

    struct Case {
        TOutputFormat format;
        int fileType;
    };
    for (const Case& c : {Case{TOutputFormat::ofJpeg, ioJPEG}, Case{TOutputFormat::ofWebP, ioWEBP},
                          Case{TOutputFormat::ofAvif, ioAVIF}}) {
        if (!CanWriteFormat(c.format)) continue;
        for (TMetadataPolicy policy : {TMetadataPolicy::mpKeepICC, TMetadataPolicy::mpKeepAll}) {
            SCOPED_TRACE(std::to_string(c.fileType) + " " +
                         MetadataPolicyList()[static_cast<std::size_t>(policy)].CommandLineName);
            TOptimizeSettings settings;
            settings.Metadata = policy;
            const std::string out = dir.Path("out");
            Optimize(source, settings, out, c.format);
            TImageIO back;
            std::ifstream in(out, std::ios::binary);
            TMemoryStream written(
                {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
            ASSERT_TRUE(back.LoadFromStream(written, c.fileType));
            const TICCProfile* kept = back.Params().InputICCProfileOpt();
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->Raw(), profile);
            if (policy == TMetadataPolicy::mpKeepICC) {
                EXPECT_FALSE(back.Params().EXIF_HasEXIFData);
                continue;
            }
            // The camera's block, with the size of the image written.
            test::TCameraExifLayout layout;
            const test::Bytes& block = back.Params().EXIF_SourceBlock;
            ASSERT_EQ(block.size(), exif.size());
            for (std::size_t i = 0; i < exif.size(); ++i)
                if (block[i] != exif[i])
                    EXPECT_TRUE((i >= layout.PixelXEntry + 8 && i < layout.PixelXEntry + 12) ||
                                (i >= layout.PixelYEntry + 8 && i < layout.PixelYEntry + 12))
                        << i;
            EXPECT_EQ(back.Params().EXIF_ExifImageWidth(), 16);
        }
    }
}

TEST(MetadataPolicy, XmpLosesLocationAndSerialPropertiesInEveryForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // Attributes, whatever the prefix, with '>' inside a kept value.
        {R"(<rdf:Description a:GPSLatitude="59,18N" dc:x="a>b" my:SerialNumber='7' aux:Lens="L"/>)",
         R"(<rdf:Description dc:x="a>b" aux:Lens="L"/>)"},
        // Elements with nested content and self-closing ones.
        {"<d><exif:GPSVersionID><rdf:Seq><rdf:li>2</rdf:li></rdf:Seq></exif:GPSVersionID>"
         "<dc:title>T</dc:title><photoshop:City/><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li>"
         "<Iptc4xmpExt:LocationShown>x</Iptc4xmpExt:LocationShown></rdf:li></rdf:Bag>"
         "</Iptc4xmpExt:LocationShown><exifEX:BodySerialNumber>1</exifEX:BodySerialNumber></d>",
         "<d><dc:title>T</dc:title></d>"},
        // Comments and processing instructions stay; a name that merely contains a dropped one
        // stays too.
        {"<?xpacket begin=''?><!-- c --><x:Cityscape>1</x:Cityscape><?xpacket end='w'?>",
         "<?xpacket begin=''?><!-- c --><x:Cityscape>1</x:Cityscape><?xpacket end='w'?>"},
        // A dropped element that never ends takes the rest of a damaged packet with it.
        {"<a>1</a><exif:GPSLatitude>59", "<a>1</a>"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmpWithoutLocationAndSerials(c.in), c.out) << c.in;
}

std::vector<std::uint8_t> ReadBytes(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConvertToSRGB, PixelsMatchLittleCmsOwnToolAndTheCompactProfileIsWritten) {
    if (!test::HaveToolOrSay("tificc") || !test::HaveToolOrSay("exiftool") ||
        !test::HaveToolOrSay("convert"))
        GTEST_SKIP() << "tificc (liblcms2-utils), exiftool or convert not installed";
    if (!IsReadableExtension(".tif")) GTEST_SKIP() << "built without the TIFF reader";
    TempDir dir;
    // An uncompressed RGB TIFF in Adobe RGB with saturated colours, which sRGB cannot hold, and
    // greys and dark tones, where black-point compensation and the curves show.
    const std::string source = dir.Path("adobe.tif");
    {
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(64, 48, TPixelFormat::pf24RGB));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                              static_cast<std::uint8_t>((x * y) % 256));
        io.SaveToFile(dir.Path("plain.png"));
    }
    std::string text;
    ASSERT_EQ(test::RunCommand("convert " + Quoted(dir.Path("plain.png")) +
                                   " -depth 8 -compress none " + Quoted(source),
                               &text),
              0)
        << text;
    ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original '-ICC_Profile<=" +
                                   std::string(kAdobeRGBFile) + "' " + Quoted(source),
                               &text),
              0)
        << text;
    // tificc: the embedded profile to its built-in sRGB, perceptual, black-point compensation.
    const std::string reference = dir.Path("reference.tif");
    ASSERT_EQ(test::RunCommand(
                  "tificc -t0 -b -o '*sRGB' " + Quoted(source) + " " + Quoted(reference), &text),
              0)
        << text;
    TImageIO expected;
    ASSERT_TRUE(expected.LoadFromFile(reference, true));

    for (TMetadataPolicy policy : {TMetadataPolicy::mpStripAll, TMetadataPolicy::mpKeepICC}) {
        SCOPED_TRACE(static_cast<int>(policy));
        TOptimizeSettings settings;
        settings.Metadata = policy;
        settings.ConvertToSRGB = true;
        // PNG keeps the pixels exactly; JPEG carries the profile.
        const std::string png = dir.Path("out.png");
        Optimize(source, settings, png, TOutputFormat::ofPng);
        TImageIO got;
        ASSERT_TRUE(got.LoadFromFile(png, true));
        ASSERT_EQ(got.Bitmap()->Width(), 64);
        int worst = 0, changed = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const TRGB a = got.Bitmap()->Pixels_ie24RGB(x, y);
                const TRGB b = expected.Bitmap()->Pixels_ie24RGB(x, y);
                worst = std::max(
                    {worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                changed += a.r != x * 4 || a.g != y * 5;
            }
        EXPECT_LE(worst, 1);
        EXPECT_GT(changed, 64 * 48 / 2);  // the conversion did happen

        const std::string jpeg = dir.Path("out.jpg");
        Optimize(source, settings, jpeg);
        const std::string icc = dir.Path("out.icc");
        fs::remove(icc);
        test::RunCommand("exiftool -q -b -ICC_Profile " + Quoted(jpeg) + " > " + Quoted(icc));
        if (policy == TMetadataPolicy::mpStripAll) {
            EXPECT_EQ(fs::file_size(icc), 0u);
        } else {
            EXPECT_EQ(ReadBytes(icc), cms::CompactSRGBProfile());
            EXPECT_LT(cms::CompactSRGBProfile().size(), 1024u);
        }
    }
}

TEST(ConvertToSRGB, LeavesSRGBGreyAndUntaggedImagesAlone) {
    const std::vector<std::uint8_t> systemSRGB = cms::SRGBProfile();
    std::vector<std::uint8_t> gray;
    {
        std::ifstream in("/usr/share/color/icc/ghostscript/sgray.icc", std::ios::binary);
        gray.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* profile;
        bool compactAfter;  // the profile becomes the compact sRGB one
    };
    const std::vector<std::uint8_t> none;
    const Case cases[] = {
        {"sRGB", &systemSRGB, true},
        {"grey", &gray, false},
        {"none", &none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.profile == &gray && gray.empty()) continue;
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(16, 16, TPixelFormat::pf24RGB));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(
                    static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), 200);
        if (!c.profile->empty())
            io.Params().InputICCProfile().LoadFromBuffer(c.profile->data(), c.profile->size());
        TImgBitmap before;
        before.Assign(*io.Bitmap());
        EXPECT_FALSE(ConvertImageToSRGB(*io.Bitmap(), io.Params()));
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(io.Bitmap()->ScanLine(y), before.ScanLine(y), 48), 0);
        const TICCProfile* after = io.Params().InputICCProfileOpt();
        if (c.compactAfter) {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->Raw(), cms::CompactSRGBProfile());
        } else if (after != nullptr) {
            EXPECT_EQ(after->Raw(), *c.profile);
        }
    }
}

// ---- the colour chunks of PNG sources ----

test::Bytes U32s(std::initializer_list<std::uint32_t> values) {
    test::Bytes b;
    for (std::uint32_t v : values) test::PutU32(b, v);
    return b;
}

const test::Bytes kLinearGamma = U32s({100000});
const test::Bytes kSRGBGamma = U32s({45455});
// Adobe RGB (1998): D65 white and its primaries.
const test::Bytes kAdobeChromaticities =
    U32s({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000});
const test::Bytes kSRGBIntent = {0};

struct TColourChunk {
    const char* Type;
    const test::Bytes* Payload;
};

/// A 16 x 8 PNG with a gradient of every channel and the chunks after its header; Pixels gets
/// the source's pixels.
std::string PngWithColourChunks(const TempDir& dir, std::initializer_list<TColourChunk> chunks,
                                TImgBitmap& Pixels) {
    TImageIO plain;
    plain.Bitmap()->Allocate(16, 8, TPixelFormat::pf24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            plain.Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 17), static_cast<std::uint8_t>(y * 36),
                          static_cast<std::uint8_t>(255 - x * 8));
    Pixels.Assign(*plain.Bitmap());
    TMemoryStream encoded;
    plain.SaveToStream(encoded, ioPNG);
    test::PngBuilder png;
    for (const test::Chunk& chunk : test::ParseChunks(encoded.Data())) {
        png.Chunk(chunk.Type.c_str(), chunk.Data);
        if (chunk.Type == "IHDR")
            for (const TColourChunk& c : chunks) png.Chunk(c.Type, *c.Payload);
    }
    const std::string source = dir.Path("source.png");
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.Data.data()),
               static_cast<std::streamsize>(png.Data.size()));
    return source;
}

/// The colour chunks of a written PNG, "type:payload" in file order.
std::vector<std::string> ColourChunksOf(const std::string& File) {
    std::vector<std::string> found;
    for (const test::Chunk& c : test::ParseChunks(ReadBytes(File)))
        if (c.Type == "gAMA" || c.Type == "cHRM" || c.Type == "sRGB" || c.Type == "iCCP") {
            std::string entry = c.Type + ":";
            for (std::uint8_t b : c.Data) entry += std::to_string(b) + ",";
            found.push_back(entry);
        }
    return found;
}

std::string ChunkEntry(const char* Type, const test::Bytes& Payload) {
    std::string entry = std::string(Type) + ":";
    for (std::uint8_t b : Payload) entry += std::to_string(b) + ",";
    return entry;
}

/// The largest difference of any channel between the written PNG's pixels and Expected(x, y).
template <typename F>
int LargestDifference(const std::string& File, F Expected) {
    TImageIO back;
    EXPECT_TRUE(back.LoadFromFile(File, true));
    EXPECT_EQ(back.Bitmap()->Width(), 16);
    int largest = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const TRGB got = back.Bitmap()->Pixels_ie24RGB(x, y);
            const TRGB want = Expected(x, y);
            largest = std::max({largest, std::abs(got.r - want.r), std::abs(got.g - want.g),
                                std::abs(got.b - want.b)});
        }
    return largest;
}

TEST(PngColourChunks, KeptInPngOutputsUnlessThePolicyDropsTheProfile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::initializer_list<TColourChunk> chunks;
        std::vector<std::string> kept;  // in a PNG output, the policy keeping the profile
    };
    const Case cases[] = {
        {"linear light", {{"gAMA", &kLinearGamma}}, {ChunkEntry("gAMA", kLinearGamma)}},
        {"gamma and primaries",
         {{"gAMA", &kSRGBGamma}, {"cHRM", &kAdobeChromaticities}},
         {ChunkEntry("gAMA", kSRGBGamma), ChunkEntry("cHRM", kAdobeChromaticities)}},
        // libpng reports sRGB's own gamma and primaries with the chunk: sRGB alone stands for them.
        {"sRGB",
         {{"sRGB", &kSRGBIntent}, {"gAMA", &kSRGBGamma}},
         {ChunkEntry("sRGB", kSRGBIntent)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap pixels;
        const std::string source = PngWithColourChunks(dir, c.chunks, pixels);
        for (TMetadataPolicy policy : {TMetadataPolicy::mpKeepICC, TMetadataPolicy::mpKeepAll,
                                       TMetadataPolicy::mpStripAll}) {
            SCOPED_TRACE(static_cast<int>(policy));
            TOptimizeSettings settings;
            settings.Metadata = policy;
            ASSERT_FALSE(settings.ConvertToSRGB);
            const std::string out = dir.Path("out.png");
            Optimize(source, settings, out, TOutputFormat::ofPng);
            EXPECT_EQ(ColourChunksOf(out),
                      policy == TMetadataPolicy::mpStripAll ? std::vector<std::string>{} : c.kept);
            EXPECT_EQ(
                LargestDifference(out, [&](int x, int y) { return pixels.Pixels_ie24RGB(x, y); }),
                0);
        }
    }
}

// The sRGB encoding of a linear value 0..1, to 0..255.
double SRGBEncoded(double linear) {
    const double v =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return v * 255;
}

TEST(PngColourChunks, ConvertedToSRGBThroughTheSpaceTheyDescribe) {
    TempDir dir;
    TOptimizeSettings settings;
    settings.ConvertToSRGB = true;
    const std::string out = dir.Path("out.png");
    const std::string srgbOnly = ChunkEntry("sRGB", kSRGBIntent);

    // Linear light: every sample goes through the sRGB curve, and gAMA gives way to sRGB.
    TImgBitmap pixels;
    Optimize(PngWithColourChunks(dir, {{"gAMA", &kLinearGamma}}, pixels), settings, out,
             TOutputFormat::ofPng);
    EXPECT_EQ(ColourChunksOf(out), std::vector<std::string>{srgbOnly});
    EXPECT_LE(LargestDifference(out,
                                [&](int x, int y) {
                                    const TRGB p = pixels.Pixels_ie24RGB(x, y);
                                    const auto enc = [](int v) {
                                        return static_cast<std::uint8_t>(
                                            std::lround(SRGBEncoded(v / 255.0)));
                                    };
                                    return CreateRGB(enc(p.r), enc(p.g), enc(p.b));
                                }),
              2);

    // Adobe RGB told by gAMA and cHRM: the pixels agree with a conversion through the Adobe RGB
    // profile (its gamma 2.2 against gAMA's 1/0.45455, a rounding apart).
    Optimize(
        PngWithColourChunks(dir, {{"gAMA", &kSRGBGamma}, {"cHRM", &kAdobeChromaticities}}, pixels),
        settings, out, TOutputFormat::ofPng);
    EXPECT_EQ(ColourChunksOf(out), std::vector<std::string>{srgbOnly});
    TImgBitmap viaAdobe;
    viaAdobe.Assign(pixels);
    const std::vector<std::uint8_t> adobe = cms::AdobeRGB1998Profile();
    ASSERT_EQ(cms::ConvertToSRGB(adobe.data(), adobe.size(), 16, 8, 3,
                                 [&viaAdobe](int y) { return viaAdobe.ScanLine(y); }),
              cms::TSRGBConversion::Converted);
    EXPECT_LE(LargestDifference(out, [&](int x, int y) { return viaAdobe.Pixels_ie24RGB(x, y); }),
              1);
    int changed = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            changed +=
                std::memcmp(&viaAdobe.Pixels_ie24RGB(x, y), &pixels.Pixels_ie24RGB(x, y), 3) != 0;
    EXPECT_GT(changed, 64);

    // Already sRGB, by its chunk or by gAMA 1/2.2 alone: the pixels stay and so do the chunks. An
    // embedded sRGB profile overrides gAMA: the pixels stay and gAMA, which does not describe
    // them, is not written.
    test::Bytes iccp = {'s', 'R', 'G', 'B', 0, 0};
    {
        const std::vector<std::uint8_t>& profile = cms::CompactSRGBProfile();
        uLongf size = compressBound(static_cast<uLong>(profile.size()));
        test::Bytes deflated(size);
        ASSERT_EQ(compress2(deflated.data(), &size, profile.data(),
                            static_cast<uLong>(profile.size()), 9),
                  Z_OK);
        iccp.insert(iccp.end(), deflated.begin(), deflated.begin() + static_cast<long>(size));
    }
    struct Case {
        const char* name;
        std::initializer_list<TColourChunk> chunks;
        std::vector<std::string> kept;
    };
    const Case unchanged[] = {
        {"sRGB", {{"sRGB", &kSRGBIntent}}, {srgbOnly}},
        {"gamma 1/2.2", {{"gAMA", &kSRGBGamma}}, {ChunkEntry("gAMA", kSRGBGamma)}},
        {"profile before gamma", {{"iCCP", &iccp}, {"gAMA", &kLinearGamma}}, {}},
    };
    for (const Case& c : unchanged) {
        SCOPED_TRACE(c.name);
        Optimize(PngWithColourChunks(dir, c.chunks, pixels), settings, out, TOutputFormat::ofPng);
        EXPECT_EQ(ColourChunksOf(out), c.kept);
        EXPECT_EQ(LargestDifference(out, [&](int x, int y) { return pixels.Pixels_ie24RGB(x, y); }),
                  0);
    }
}

}  // namespace
}  // namespace kv

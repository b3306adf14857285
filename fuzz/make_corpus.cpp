// Writes seed inputs for fuzz_exif, fuzz_iptc, fuzz_jpeg and fuzz_png, made by our own encoders,
// into <dir>/fuzz_exif, <dir>/fuzz_iptc, <dir>/fuzz_jpeg and <dir>/fuzz_png.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/color_management.h"
#include "imaging/iptc.h"
#include "imaging/stream.h"

namespace {

void Write(const std::filesystem::path& dir, const std::string& name,
           const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void Populate(kv::TIOParams& p) {
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto");
    p.SetEXIF_Model("Cam");
    p.SetEXIF_Orientation(6);
    p.SetEXIF_XResolution(72);
    p.SetEXIF_YResolution(72);
    p.SetEXIF_DateTime("2024:01:02 03:04:05");
    p.SetEXIF_ExifVersion("0230");
    p.SetEXIF_FlashPixVersion("0100");
    p.SetEXIF_ExposureTime(0.008);
    p.SetEXIF_FNumber(2.8);
    p.SetEXIF_ExposureBiasValue(-0.5);
    p.SetEXIF_ISOSpeedRatings(0, 200);
    p.SetEXIF_SubjectArea(0, 10);
    p.SetEXIF_SubjectArea(1, 20);
    p.SetEXIF_SubjectArea(2, 30);
    p.SetEXIF_WhitePoint(0, 0.3127);
    p.SetEXIF_WhitePoint(1, 0.329);
    p.SetEXIF_UserComment(u"hello");
    p.SetEXIF_XPTitle(u"title");
    p.SetEXIF_FileSource(3);
    p.SetEXIF_ExposureMode(0);
    p.EXIF_MakerNote = {'M', 'N', 0, 1, 2, 3};
    p.SetEXIF_GPSVersionID("2.2.0.0");
    p.SetEXIF_GPSLatitudeRef("N");
    p.SetEXIF_GPSLatitudeDegrees(48);
    p.SetEXIF_GPSLatitudeMinutes(8);
    p.SetEXIF_GPSLatitudeSeconds(30.5);
    p.SetEXIF_GPSAltitudeRef("0");
    p.SetEXIF_GPSAltitude(519.25);
    p.SetEXIF_GPSMapDatum("WGS-84");
    p.SetEXIF_InteropIndex("R98");
    p.SetEXIF_InteropVersion("0100");
}

// Flips the byte order of a little-endian block we wrote by hand: a big-endian seed.
std::vector<std::uint8_t> BigEndianSample() {
    return {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0,   42,  0,   0, 0, 8, 0, 2,  // two entries
            0x01, 0x0F, 0,   2,   0, 0, 0,   4,   'C', 'a', 'm', 0,              // Make "Cam"
            0x01, 0x12, 0,   3,   0, 0, 0,   1,   0,   6,   0,   0,              // Orientation 6
            0,    0,    0,   0};
}

// Small PNGs in every layout our writer makes: RGB, RGBA, palette with and without
// transparency, 8- and 16-bit gray, 1 bit; some interlaced, one with text.
void WritePngSeeds(const std::filesystem::path& dir) {
    struct Seed {
        const char* name;
        int samples, bits;
        bool alpha, gray, interlaced, manyColours;
    };
    const Seed seeds[] = {
        {"rgb", 3, 8, false, false, false, true},
        {"rgb_interlaced", 3, 8, false, false, true, true},
        {"rgba", 4, 8, true, false, false, true},
        {"rgba_interlaced", 4, 8, true, false, true, false},
        {"palette", 1, 8, false, false, false, false},
        {"palette_neuquant", 1, 8, false, false, false, true},
        {"palette_trns", 1, 8, true, false, false, false},
        {"gray8", 1, 8, false, true, false, true},
        {"gray16", 1, 16, false, true, true, true},
        {"bilevel", 1, 1, false, false, false, false},
    };
    for (const Seed& s : seeds) {
        kv::TImageIO io;
        io.Bitmap()->Allocate(17, 11, kv::TPixelFormat::pf24RGB);
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 17; ++x) {
                const auto v =
                    static_cast<std::uint8_t>(s.manyColours ? x * 15 + y : (x / 6) * 100);
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    s.gray ? kv::CreateRGB(v, v, v)
                           : kv::CreateRGB(v, static_cast<std::uint8_t>(y * 20),
                                           static_cast<std::uint8_t>(255 - v));
            }
        }
        if (s.alpha) {
            kv::TImgBitmap& a = io.Bitmap()->AlphaChannel();
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 17; ++x) a.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 15);
            a.SetFull(false);
        }
        kv::TIOParams& p = io.Params();
        p.SamplesPerPixel = s.samples;
        p.BitsPerSample = s.bits;
        p.PNG_Interlaced = s.interlaced;
        p.PNG_Filter = kv::TIOPNGFilter::ioPNG_FILTER_ALL;
        p.PNG_Compression = 9;
        if (std::string(s.name) == "rgb") {
            p.PNG_TextKeys = {u"Title", u"Comment"};
            p.PNG_TextValues = {u"seed", u"for the fuzzer"};
        }
        kv::TMemoryStream out;
        io.SaveToStreamPNG(out);
        Write(dir, std::string(s.name) + ".png", out.Data());
    }
}

// Small JPEG files of every colour space, baseline and progressive, some with metadata segments
// (EXIF with a real thumbnail, XMP, IPTC, ICC in one and in two chunks, comments).
void WriteJpegSeeds(const std::filesystem::path& dir) {
    kv::jpeg::InstallExifThumbnailCodec();
    using CS = kv::TIOJPEGColorspace;
    const struct {
        const char* Name;
        CS Space;
        bool Progressive;
        int Metadata;  // 0 none, 1 EXIF + XMP + comment, 2 IPTC + ICC
    } seeds[] = {
        {"ycbcr", CS::ioJPEG_YCbCr, false, 1},    {"ycbcr-prog", CS::ioJPEG_YCbCr, true, 0},
        {"grey", CS::ioJPEG_GRAYLEV, false, 2},   {"grey-prog", CS::ioJPEG_GRAYLEV, true, 0},
        {"rgb", CS::ioJPEG_RGB, false, 0},        {"cmyk", CS::ioJPEG_CMYK, false, 0},
        {"ycck-prog", CS::ioJPEG_YCbCrK, true, 0}};
    for (const auto& seed : seeds) {
        kv::TImageIO io;
        kv::TImgBitmap& bmp = *io.Bitmap();
        bmp.Allocate(19, 13, kv::TPixelFormat::pf24RGB);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 19; ++x)
                bmp.Pixels_ie24RGB(x, y) = kv::CreateRGB(static_cast<std::uint8_t>(x * 13),
                                                         static_cast<std::uint8_t>(y * 19),
                                                         static_cast<std::uint8_t>(x * y));
        kv::TIOParams& p = io.Params();
        p.JPEG_ColorSpace = seed.Space;
        p.JPEG_Progressive = seed.Progressive;
        p.JPEG_Quality = 50;
        p.IPTC_Info.SetUserChanged(false);
        if (seed.Metadata == 1) {
            Populate(p);
            p.EXIF_Bitmap = std::make_unique<kv::TImgBitmap>(8, 6, kv::TPixelFormat::pf24RGB);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    p.EXIF_Bitmap->Pixels_ie24RGB(x, y) = kv::CreateRGB(200, 30, 40);
            p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
            p.JPEG_MarkerList.AddMarker(0xFE, {'h', 'i'});
        } else if (seed.Metadata == 2) {
            p.IPTC_Info.AddStringItem(2, 5, "title");
            p.IPTC_Info.SetUserChanged(true);
            const std::vector<std::uint8_t> icc = kv::cms::SRGBProfile();
            p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
        }
        kv::TMemoryStream out;
        io.SaveToStreamJpeg(out);
        Write(dir, seed.Name, out.Data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : "fuzz/corpus";
    const std::filesystem::path exif = root / "fuzz_exif", iptc = root / "fuzz_iptc";
    WriteJpegSeeds(root / "fuzz_jpeg");

    kv::TExifThumbnailCodec codec;
    codec.Encode = [](const kv::TImgBitmap& b) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(b.Width()),
                                         static_cast<std::uint8_t>(b.Height()), 0xFF, 0xD9};
    };
    kv::SetExifThumbnailCodec(codec);

    {
        kv::TIOParams p;
        p.EXIF_HasEXIFData = true;
        p.SetEXIF_Make("Cam");
        Write(exif, "minimal", kv::EncodeEXIFBlock(p, true));
    }
    {
        kv::TIOParams p;
        Populate(p);
        Write(exif, "full", kv::EncodeEXIFBlock(p, true));
        p.EXIF_Bitmap = std::make_unique<kv::TImgBitmap>(3, 2, kv::TPixelFormat::pf24RGB);
        Write(exif, "thumbnail", kv::EncodeEXIFBlock(p, true));
    }
    Write(exif, "bigendian", BigEndianSample());

    {
        kv::TIPTCInfoList list;
        list.AddStringItem(2, 5, "title");
        list.AddStringItem(2, 120, "caption");
        list.AddStringItem(2, 25, "keyword");
        Write(iptc, "photoshop", list.SaveToStandardBuffer(true));
        Write(iptc, "bare", list.SaveToStandardBuffer(false));
        // The extended length form, kept small: our writer uses it from 32768 bytes on.
        Write(iptc, "extended",
              {0x1C, 2, 25, 0x80, 4, 0, 0, 0, 3, 'a', 'b', 'c', 0x1C, 2, 5, 0, 1, 't'});
    }
    WritePngSeeds(root / "fuzz_png");
    std::printf("corpus written to %s\n", root.string().c_str());
    return 0;
}

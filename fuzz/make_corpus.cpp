// Writes seed inputs for the fuzz targets into <dir>/<target>, made by our own encoders (and, for
// the marker walk and the format probe, a few byte layouts written by hand; the HEIC seeds by
// libheif's encoder, since we write no HEIF).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if KV_WITH_HEIF
#include <libheif/heif.h>
#endif

#include "bmp_fixture.h"
#include "exif_fixture.h"
#include "gif_fixture.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/color_management.h"
#include "imaging/iptc.h"
#include "imaging/stream.h"

#if KV_WITH_TIFF
void WriteTiffSeeds(const std::filesystem::path& Dir);  // make_corpus_tiff.cpp
#endif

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

// A small JPEG from our writer with the sRGB profile (written as one APP2 chunk, or as Chunks
// marker-list entries split by hand) or none, and before it Prefix bytes of junk.
std::vector<std::uint8_t> JpegWithProfile(int Chunks, std::size_t Prefix) {
    kv::TImageIO io;
    io.Bitmap()->Allocate(9, 7, kv::TPixelFormat::pf24RGB);
    kv::TIOParams& p = io.Params();
    p.JPEG_Quality = 40;
    p.IPTC_Info.SetUserChanged(false);
    p.JPEG_MarkerList.AddMarker(0xFE, {'s', 'e', 'e', 'd'});
    const std::vector<std::uint8_t> icc = kv::cms::SRGBProfile();
    if (Chunks == 1) {
        p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
    } else if (Chunks > 1) {
        static constexpr char kName[12] = "ICC_PROFILE";
        const std::size_t step = (icc.size() + Chunks - 1) / static_cast<std::size_t>(Chunks);
        for (int i = 0; i < Chunks; ++i) {
            std::vector<std::uint8_t> chunk(kName, kName + sizeof kName);
            chunk.push_back(static_cast<std::uint8_t>(i + 1));
            chunk.push_back(static_cast<std::uint8_t>(Chunks));
            const std::size_t from = std::min(icc.size(), i * step);
            const std::size_t to = std::min(icc.size(), from + step);
            chunk.insert(chunk.end(), icc.begin() + static_cast<std::ptrdiff_t>(from),
                         icc.begin() + static_cast<std::ptrdiff_t>(to));
            p.JPEG_MarkerList.AddMarker(0xE2, chunk);
        }
    }
    kv::TMemoryStream out;
    io.SaveToStreamJpeg(out);
    std::vector<std::uint8_t> bytes(Prefix, 0x5A);
    bytes.insert(bytes.end(), out.Data().begin(), out.Data().end());
    return bytes;
}

// One APP2 "ICC_PROFILE" chunk segment: sequence number, chunk count, data.
std::vector<std::uint8_t> IccSegment(int Sequence, int Count,
                                     const std::vector<std::uint8_t>& Data) {
    static constexpr char kName[12] = "ICC_PROFILE";
    const std::size_t length = 2 + sizeof kName + 2 + Data.size();
    std::vector<std::uint8_t> s{0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length)};
    s.insert(s.end(), kName, kName + sizeof kName);
    s.push_back(static_cast<std::uint8_t>(Sequence));
    s.push_back(static_cast<std::uint8_t>(Count));
    s.insert(s.end(), Data.begin(), Data.end());
    return s;
}

// Seeds of the ICC prescan: whole JPEG files with a profile in one chunk and in two, after junk,
// without a profile; and hand-made marker walks with chunks out of order, fill bytes before a
// marker, a chunk missing, and a segment length running past the end.
void WritePrescanSeeds(const std::filesystem::path& dir) {
    Write(dir, "srgb-one-chunk", JpegWithProfile(1, 0));
    Write(dir, "srgb-two-chunks", JpegWithProfile(2, 0));
    Write(dir, "junk-before-start", JpegWithProfile(1, 149));
    Write(dir, "no-profile", JpegWithProfile(0, 0));

    const std::vector<std::uint8_t> soi{0xFF, 0xD8}, sof{0xFF, 0xC0, 0, 2}, eoi{0xFF, 0xD9};
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::uint8_t> skipped{0xFF, 0xE1, 0, 6, 'E', 'x', 'i', 'f'};
    Write(dir, "out-of-order",
          join({soi, IccSegment(2, 2, {'b', 'b'}), skipped, IccSegment(1, 2, {'a'}), sof}));
    Write(dir, "fill-bytes",
          join({soi, {0xFF, 0xFF, 0xFF}, IccSegment(1, 1, {'p', 'r', 'o'}), {0xFF, 0xFF}, eoi}));
    Write(dir, "missing-chunk", join({soi, IccSegment(1, 3, {'a'}), IccSegment(3, 3, {'c'}), sof}));
    Write(dir, "length-past-end", join({soi, {0xFF, 0xE2, 0x7F, 0xFF, 'I', 'C', 'C'}}));
}

// A RIFF file of the given chunks (four-character name, payload).
std::vector<std::uint8_t> RiffFile(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
    auto le = [](std::vector<std::uint8_t>& b, std::size_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::vector<std::uint8_t> body{'W', 'E', 'B', 'P'};
    for (const auto& [name, payload] : chunks) {
        body.insert(body.end(), name.begin(), name.end());
        le(body, payload.size(), 4);
        body.insert(body.end(), payload.begin(), payload.end());
        if (payload.size() & 1) body.push_back(0);
    }
    std::vector<std::uint8_t> file{'R', 'I', 'F', 'F'};
    le(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Small WebP files from our writer: lossy and lossless, opaque and with alpha, one with ICC,
// EXIF and XMP chunks; and an animation of two of our lossless frames, the first at an offset.
void WriteWebPSeeds(const std::filesystem::path& dir) {
    if (kv::FormatInfoOf(kv::ioWEBP) == nullptr) return;
    auto encode = [](int w, int h, bool alpha, bool lossless, bool metadata) {
        kv::TImageIO io;
        io.Bitmap()->Allocate(w, h, kv::TPixelFormat::pf24RGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) = kv::CreateRGB(
                    static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 20),
                    static_cast<std::uint8_t>((x / 4 + y / 4) % 2 * 200));
        if (alpha) {
            kv::TImgBitmap& a = io.Bitmap()->AlphaChannel();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) a.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 15);
            a.SetFull(false);
        }
        kv::TIOParams& p = io.Params();
        p.WEBP_Lossless = lossless;
        p.WEBP_Quality = 50;
        if (metadata) {
            Populate(p);
            p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
            const std::vector<std::uint8_t> icc = kv::cms::SRGBProfile();
            p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
        }
        kv::TMemoryStream out;
        io.SaveToStream(out, kv::ioWEBP);
        return out.Data();
    };
    Write(dir, "lossy.webp", encode(17, 11, false, false, false));
    Write(dir, "lossy-alpha.webp", encode(17, 11, true, false, false));
    Write(dir, "lossless.webp", encode(17, 11, false, true, false));
    Write(dir, "lossless-alpha.webp", encode(17, 11, true, true, false));
    Write(dir, "metadata.webp", encode(9, 7, false, false, true));

    // The animation: VP8X (animation and alpha, canvas 24 x 16), ANIM, and two ANMF frames holding
    // the VP8L chunk of a lossless file (which follows its 12-byte RIFF header).
    auto frame = [](int x, int y, int w, int h, const std::vector<std::uint8_t>& file) {
        std::vector<std::uint8_t> p;
        for (const int v : {x / 2, y / 2, w - 1, h - 1, 100})
            for (int i = 0; i < 3; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        p.push_back(0);  // blend, keep
        p.insert(p.end(), file.begin() + 12, file.end());
        return p;
    };
    Write(dir, "animation.webp",
          RiffFile({{"VP8X", {0x12, 0, 0, 0, 23, 0, 0, 15, 0, 0}},
                    {"ANIM", {0, 0, 0, 0, 0, 0}},
                    {"ANMF", frame(4, 2, 10, 8, encode(10, 8, true, true, false))},
                    {"ANMF", frame(0, 0, 24, 16, encode(24, 16, false, true, false))}}));
}

// Seeds of the format probe: the leading bytes of each format it knows, and a JPEG start marker
// deep in the first 150 bytes.
void WriteSniffSeeds(const std::filesystem::path& dir) {
    auto padded = [](std::vector<std::uint8_t> head, std::size_t size) {
        head.resize(std::max(head.size(), size), 0);
        return head;
    };
    Write(dir, "png", padded({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 16));
    Write(dir, "jfif-text", padded({'J', 'F', 'I', 'F', 0}, 16));
    Write(dir, "gif", padded({'G', 'I', 'F', '8', '9', 'a'}, 16));
    Write(dir, "pcx2", padded({'P', 'C', 'X', '2', 0}, 16));
    Write(dir, "pcx", padded({'P', 'C', 'X', 0}, 8));
    Write(dir, "pcx-header", padded({0x0A, 5, 1, 8}, 160));
    Write(dir, "bmp", padded({'B', 'M'}, 20));
    Write(dir, "tiff-text", padded({'T', 'I', 'F', 'F', 0}, 16));
    Write(dir, "webp", padded({'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'E', 'B', 'P'}, 20));
    Write(dir, "avif-ftyp",
          padded({0, 0, 0,   28,  'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0,   0,
                  0, 0, 'a', 'v', 'i', 'f', 'm', 'i', 'f', '1', 'm', 'i', 'a', 'f'},
                 40));
    Write(dir, "heic-ftyp",
          padded({0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                  0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'},
                 40));
    std::vector<std::uint8_t> late(160, 0x20);
    late[149] = 0xFF;
    late[150] = 0xD8;
    late[151] = 0xFF;
    Write(dir, "jpeg-start-at-149", late);
}

// Small BMPs of every header variant and layout the reader takes: palettes of 1, 4 and 8 bits,
// RLE8 and RLE4 with every escape, 16 bits with 5-6-5 fields, 24 bits top-down, 32 bits with an
// alpha mask in a V5 header and as BI_ALPHABITFIELDS.
void WriteBmpSeeds(const std::filesystem::path& dir) {
    using namespace kv::fixture;
    const int w = 9, h = 7;
    auto spec = [&](std::uint32_t header, int bits, std::uint32_t compression, bool topDown) {
        BmpSpec s;
        s.HeaderSize = header;
        s.Width = w;
        s.Height = topDown ? -h : h;
        s.BitCount = static_cast<std::uint16_t>(bits);
        s.Compression = compression;
        s.PpmX = s.PpmY = 2835;
        if (bits <= 8)
            for (std::uint32_t i = 0; i < (1u << bits); ++i) s.Palette.push_back(i * 0x050A0F);
        auto value = [bits](int x, int y) {
            const auto v = static_cast<std::uint32_t>(x * 37 + y * 101);
            return bits <= 8 ? v & ((1u << bits) - 1) : v * 0x01010101u;
        };
        s.Pixels = StoreRows(w, h, bits, topDown, value);
        return s;
    };
    Write(dir, "core-1bit.bmp", MakeBmp(spec(12, 1, kBiRgb, false)));
    Write(dir, "info-4bit.bmp", MakeBmp(spec(40, 4, kBiRgb, false)));
    Write(dir, "os2-8bit.bmp", MakeBmp(spec(64, 8, kBiRgb, false)));
    BmpSpec bits565 = spec(40, 16, kBiBitfields, false);
    bits565.Masks = {0xF800, 0x07E0, 0x001F, 0};
    Write(dir, "bitfields-565.bmp", MakeBmp(bits565));
    Write(dir, "top-down-24bit.bmp", MakeBmp(spec(108, 24, kBiRgb, true)));
    BmpSpec v5 = spec(124, 32, kBiBitfields, false);
    v5.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    v5.Profile = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    Write(dir, "v5-alpha.bmp", MakeBmp(v5));
    BmpSpec alphaFields = spec(40, 32, kBiAlphaBitfields, false);
    alphaFields.Masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    Write(dir, "alphabitfields.bmp", MakeBmp(alphaFields));
    BmpSpec rle8 = spec(40, 8, kBiRle8, false);
    rle8.Pixels = {3, 1, 0, 3, 2, 3, 2, 0, 0, 0, 2, 3, 0, 2,
                   2, 1, 1, 2, 0, 0, 0, 4, 1, 2, 3, 1, 0, 1};
    Write(dir, "rle8.bmp", MakeBmp(rle8));
    BmpSpec rle4 = spec(40, 4, kBiRle4, false);
    rle4.Pixels = {4, 0x12, 0, 3, 0x31, 0x20, 0, 0, 0, 2, 1, 1, 0, 5, 0x12, 0x31, 0x20, 0, 0, 1};
    Write(dir, "rle4.bmp", MakeBmp(rle4));
    // An OS/2 bitmap array around an OS/2 1.x bitmap; its offsets count from the array's start.
    Bytes array{'B', 'A'};
    PutLE32(array, 14);
    PutLE32(array, 0);
    PutLE32(array, 0);
    const Bytes core = MakeBmp(spec(12, 4, kBiRgb, false));
    array.insert(array.end(), core.begin(), core.end());
    array[14 + 10] = static_cast<std::uint8_t>(array[14 + 10] + 14);
    Write(dir, "os2-array.bmp", array);
    // An OS/2 2.x header of 16 bytes: the fields after the bit count are left out.
    Bytes shortOs2 = MakeBmp(spec(64, 4, kBiRgb, false));
    shortOs2.erase(shortOs2.begin() + 14 + 16, shortOs2.begin() + 14 + 64);
    shortOs2[14] = 16;
    shortOs2[10] = static_cast<std::uint8_t>(shortOs2[10] - 48);
    Write(dir, "os2-short-header.bmp", shortOs2);
}

// Small GIFs: global and local colour tables, transparency, interlacing, an image placed inside
// a larger screen, comments, and a second image.
void WriteGifSeeds(const std::filesystem::path& dir) {
    using namespace kv::fixture;
    auto frame = [](int w, int h, int colours) {
        GifFrame f;
        f.Width = w;
        f.Height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f.Indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 5) % colours));
        return f;
    };
    std::vector<std::uint32_t> global, local;
    for (std::uint32_t i = 0; i < 16; ++i) global.push_back(i * 0x0F0A05);
    for (std::uint32_t i = 0; i < 4; ++i) local.push_back(0xFF0000 >> (i * 4));
    GifSpec plain;
    plain.ScreenWidth = 13;
    plain.ScreenHeight = 9;
    plain.GlobalPalette = global;
    plain.Frames.push_back(frame(13, 9, 16));
    Write(dir, "global.gif", MakeGif(plain));

    GifSpec fancy = plain;
    fancy.Comments = {"seed for the fuzzer"};
    fancy.Frames[0] = frame(13, 9, 4);
    fancy.Frames[0].LocalPalette = local;
    fancy.Frames[0].Transparent = 2;
    fancy.Frames[0].Interlace = true;
    Write(dir, "local-transparent-interlaced.gif", MakeGif(fancy));

    GifSpec placed = plain;
    placed.Frames[0] = frame(5, 4, 16);
    placed.Frames[0].Left = 3;
    placed.Frames[0].Top = 2;
    placed.Frames.push_back(frame(13, 9, 16));
    Write(dir, "placed-two-frames.gif", MakeGif(placed));
}

// Small AVIF files from our writer: colour, alpha at an odd size, and one with EXIF (its
// orientation stored as a rotation too), XMP and an ICC profile.
void WriteAvifSeeds(const std::filesystem::path& dir) {
    if (kv::FormatInfoOf(kv::ioAVIF) == nullptr) return;
    const struct {
        const char* Name;
        int Width, Height;
        bool Alpha, Metadata;
    } seeds[] = {{"rgb", 24, 16, false, false},
                 {"alpha-odd", 17, 11, true, false},
                 {"metadata-rotated", 16, 8, false, true}};
    for (const auto& seed : seeds) {
        kv::TImageIO io;
        kv::TImgBitmap& bmp = *io.Bitmap();
        bmp.Allocate(seed.Width, seed.Height, kv::TPixelFormat::pf24RGB);
        for (int y = 0; y < seed.Height; ++y)
            for (int x = 0; x < seed.Width; ++x)
                bmp.Pixels_ie24RGB(x, y) = kv::CreateRGB(static_cast<std::uint8_t>(x * 13),
                                                         static_cast<std::uint8_t>(y * 19),
                                                         static_cast<std::uint8_t>(x * y));
        if (seed.Alpha) {
            kv::TImgBitmap& a = bmp.AlphaChannel();
            for (int y = 0; y < seed.Height; ++y)
                for (int x = 0; x < seed.Width; ++x)
                    a.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 15);
            a.SetFull(false);
        }
        kv::TIOParams& p = io.Params();
        p.AVIF_Quality = 40;
        p.AVIF_Speed = 10;
        if (seed.Metadata) {
            p.EXIF_HasEXIFData = true;
            p.SetEXIF_Make("Cam");
            p.SetEXIF_Orientation(6);
            p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
            const std::vector<std::uint8_t> icc = kv::cms::SRGBProfile();
            p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
        }
        kv::TMemoryStream out;
        io.SaveToStream(out, kv::ioAVIF);
        Write(dir, seed.Name, out.Data());
    }
}

#if KV_WITH_HEIF
heif_error AppendTo(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// A small HEIC file from libheif's encoder (x265): 8-bit colour, turned by Orientation, cut from
// a one-tile grid when the size is odd; empty when there is no HEVC encoder.
std::vector<std::uint8_t> Heic(int Width, int Height, bool Alpha, int Orientation) {
    std::vector<std::uint8_t> file;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
        heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 50);
        heif_image* image = nullptr;
        heif_image_create(Width, Height, heif_colorspace_RGB,
                          Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &image);
        heif_image_add_plane(image, heif_channel_interleaved, Width, Height, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int channels = Alpha ? 4 : 3;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < channels; ++c)
                    plane[y * stride + x * channels + c] =
                        static_cast<std::uint8_t>(c == 3 ? x * 15 : x * 13 + y * 7 * c);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = static_cast<heif_orientation>(Orientation);
        heif_image_handle* handle = nullptr;
        heif_context_encode_image(ctx, image, encoder, options, &handle);
        const std::vector<std::uint8_t> exif = [] {
            kv::TIOParams p;
            p.EXIF_HasEXIFData = true;
            p.SetEXIF_Make("Cam");
            return kv::EncodeEXIFBlock(p, false);
        }();
        heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size()));
        heif_writer writer{1, AppendTo};
        heif_context_write(ctx, &writer, &file);
        heif_image_handle_release(handle);
        heif_encoding_options_free(options);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return file;
}
#endif

// HEIC files from libheif's encoder and the AVIF seeds (libheif reads AVIF too).
void WriteHeifSeeds(const std::filesystem::path& dir, const std::filesystem::path& avif) {
#if KV_WITH_HEIF
    Write(dir, "rgb.heic", Heic(24, 16, false, 1));
    Write(dir, "alpha-odd-grid.heic", Heic(17, 11, true, 1));
    Write(dir, "rotated.heic", Heic(16, 8, false, 6));
#endif
    if (!std::filesystem::exists(avif)) return;
    for (const auto& f : std::filesystem::directory_iterator(avif))
        std::filesystem::copy_file(f.path(), dir / (f.path().filename().string() + ".avif"),
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

// x265 (libheif's HEVC encoder, used for the HEIC seeds) keeps a few buffers until the process
// ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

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

    // The carry-over starts from the same blocks and from a camera's layout: a maker note with
    // offsets from the TIFF header, a GPS IFD and a thumbnail at the end.
    const std::filesystem::path carry = root / "fuzz_exif_carry";
    std::filesystem::create_directories(carry);
    for (const char* name : {"minimal", "full", "thumbnail", "bigendian"})
        std::filesystem::copy_file(exif / name, carry / name,
                                   std::filesystem::copy_options::overwrite_existing);
    {
        std::vector<std::uint8_t> camera = {'E', 'x', 'i', 'f', 0, 0};
        const std::vector<std::uint8_t> block = kv::test::CameraExifBlock(6);
        camera.insert(camera.end(), block.begin(), block.end());
        Write(carry, "camera", camera);
    }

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
    WritePrescanSeeds(root / "fuzz_icc_prescan");
    WriteSniffSeeds(root / "fuzz_sniff");
    WriteBmpSeeds(root / "fuzz_bmp");
    WriteGifSeeds(root / "fuzz_gif");
#if KV_WITH_TIFF
    WriteTiffSeeds(root / "fuzz_tiff");
#endif
    WriteWebPSeeds(root / "fuzz_webp");
    WriteAvifSeeds(root / "fuzz_avif");
    WriteHeifSeeds(root / "fuzz_heif", root / "fuzz_avif");
    std::printf("corpus written to %s\n", root.string().c_str());
    return 0;
}

// The WebP codec. Fixtures are made in the test with libwebp's own encoder, muxer and animation
// encoder; decoded pixels are compared with the library's command-line decoder (dwebp) or, for
// lossless files, with the pixels put in. Written files are checked with dwebp, cwebp and
// exiftool.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imageio/webp/webp_codec.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"

namespace kv {
namespace {

using namespace test;
using enum TPixelFormat;

// An image as red, green, blue, alpha bytes, row after row.
struct Rgba {
    int W = 0, H = 0;
    std::vector<std::uint8_t> Px;
    std::uint8_t* At(int x, int y) { return &Px[(static_cast<std::size_t>(y) * W + x) * 4]; }
    const std::uint8_t* At(int x, int y) const {
        return &Px[(static_cast<std::size_t>(y) * W + x) * 4];
    }
};

// Shading with edges and some grain (so that lossy coding has work to do); with Alpha a ramp
// that holds 0, 255 and values between.
Rgba Pattern(int w, int h, bool alpha, unsigned seed = 1) {
    Rgba img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint32_t v = seed * 2654435761u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            v = v * 1103515245u + 12345u;
            const int grain = static_cast<int>((v >> 16) & 15);
            std::uint8_t* p = img.At(x, y);
            p[0] = static_cast<std::uint8_t>((x * 255) / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(((y * 255) / std::max(1, h - 1) + grain) & 255);
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 + grain : 40 + grain);
            p[3] =
                alpha ? static_cast<std::uint8_t>(std::min(255, std::max(0, (x - 4) * 20))) : 255;
        }
    }
    return img;
}

// Gentle shading that lossy coding keeps well; with Alpha the ramp of Pattern.
Rgba Smooth(int w, int h, bool alpha) {
    Rgba img = Pattern(w, h, alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.At(x, y);
            p[0] = static_cast<std::uint8_t>(40 + x * 3);
            p[1] = static_cast<std::uint8_t>(60 + y * 4);
            p[2] = static_cast<std::uint8_t>(200 - x - y);
        }
    return img;
}

// Noise that neither coder can squeeze: a big file from a small image.
Rgba Noise(int w, int h) {
    Rgba img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint32_t v = 7;
    for (std::size_t i = 0; i < img.Px.size(); ++i) {
        v = v * 1103515245u + 12345u;
        img.Px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(v >> 16);
    }
    return img;
}

Bytes Own(std::uint8_t* data, std::size_t size) {
    Bytes b(data, data + size);
    WebPFree(data);
    return b;
}

// A WebP file of Img made by libwebp's simple encoding API.
Bytes EncodeRef(const Rgba& img, bool lossless, float quality = 75) {
    std::uint8_t* out = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(img.Px.data(), img.W, img.H, img.W * 4, &out)
                 : WebPEncodeRGBA(img.Px.data(), img.W, img.H, img.W * 4, quality, &out);
    EXPECT_GT(size, 0u);
    return Own(out, size);
}

// File with the given chunks added by libwebp's muxer.
Bytes WithChunks(const Bytes& webp, const std::vector<std::pair<std::string, Bytes>>& chunks) {
    const WebPData image{webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    EXPECT_NE(mux, nullptr);
    for (const auto& [fourcc, payload] : chunks) {
        const WebPData d{payload.data(), payload.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, fourcc.c_str(), &d, 1), WEBP_MUX_OK) << fourcc;
    }
    WebPData out{};
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    return Own(const_cast<std::uint8_t*>(out.bytes), out.size);
}

// A lossless animation of the given frames, 100 ms each, made by libwebp's animation encoder.
Bytes Animation(const std::vector<Rgba>& frames) {
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(frames[0].W, frames[0].H, &options);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    int timestamp = 0;
    for (const Rgba& f : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.use_argb = 1;
        pic.width = f.W;
        pic.height = f.H;
        EXPECT_TRUE(WebPPictureImportRGBA(&pic, f.Px.data(), f.W * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, timestamp, &config));
        WebPPictureFree(&pic);
        timestamp += 100;
    }
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr));
    WebPData out{};
    EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &out));
    WebPAnimEncoderDelete(enc);
    return Own(const_cast<std::uint8_t*>(out.bytes), out.size);
}

bool Load(TImageIO& io, const Bytes& data) {
    TReadOnlyMemoryStream in(data.data(), static_cast<std::int64_t>(data.size()));
    return io.LoadFromStream(in, ioWEBP);
}

Bytes Save(TImageIO& io) {
    TMemoryStream out;
    io.SaveToStream(out, ioWEBP);
    return out.Data();
}

// The loaded image (and its alpha channel, 255 without one) as RGBA.
Rgba Pixels(const TImgBitmap& bmp) {
    Rgba img{bmp.Width(), bmp.Height(),
             std::vector<std::uint8_t>(static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 4)};
    const TImgBitmap* alpha = bmp.AlphaChannelOpt();
    for (int y = 0; y < bmp.Height(); ++y) {
        const std::uint8_t* s = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            std::uint8_t* p = img.At(x, y);
            p[0] = s[3 * x + 2];
            p[1] = s[3 * x + 1];
            p[2] = s[3 * x];
            p[3] = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
        }
    }
    return img;
}

// Pixels that differ; with VisibleOnly the colour of fully transparent pixels is not compared.
int Differences(const Rgba& a, const Rgba& b, bool visibleOnly = false) {
    if (a.W != b.W || a.H != b.H) return -1;
    int bad = 0;
    for (int y = 0; y < a.H; ++y) {
        for (int x = 0; x < a.W; ++x) {
            const std::uint8_t* p = a.At(x, y);
            const std::uint8_t* q = b.At(x, y);
            const bool colour = !(visibleOnly && p[3] == 0 && q[3] == 0);
            bad += p[3] != q[3] || (colour && std::memcmp(p, q, 3) != 0);
        }
    }
    return bad;
}

// Peak signal-to-noise ratio of the colour of the pixels that are not fully transparent in B.
double Psnr(const Rgba& a, const Rgba& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.Px.size(); ++i) {
        if (i % 4 == 3 || b.Px[i | 3] == 0) continue;
        const double d = static_cast<double>(a.Px[i]) - b.Px[i];
        sum += d * d;
        ++n;
    }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void ToBitmap(const Rgba& img, TImgBitmap& bmp, bool withAlpha) {
    ASSERT_TRUE(bmp.Allocate(img.W, img.H, pf24RGB));
    bmp.RemoveAlphaChannel();
    for (int y = 0; y < img.H; ++y)
        for (int x = 0; x < img.W; ++x) {
            const std::uint8_t* p = img.At(x, y);
            bmp.Pixels_ie24RGB(x, y) = CreateRGB(p[0], p[1], p[2]);
        }
    if (!withAlpha) return;
    TImgBitmap& alpha = bmp.AlphaChannel();
    for (int y = 0; y < img.H; ++y)
        for (int x = 0; x < img.W; ++x) alpha.ScanLine(y)[x] = img.At(x, y)[3];
    alpha.SyncFull();
}

// ---- the library's command-line tools --------------------------------------------------------

bool HaveWebpTool(const char* name) {
    if (HaveTool(name)) return true;
    std::printf("%s is not installed (Debian package webp): check skipped\n", name);
    return false;
}

// dwebp's decoding of a file, as RGBA; fails the test when dwebp refuses it.
Rgba Dwebp(const Bytes& webp) {
    TTempDir dir;
    WriteFile(dir / "in.webp", webp);
    std::string out;
    const std::string cmd =
        "dwebp '" + (dir / "in.webp").string() + "' -pam -o '" + (dir / "out.pam").string() + "'";
    EXPECT_EQ(RunCommand(cmd, &out), 0) << out;
    const Bytes pam = ReadFile(dir / "out.pam");
    Rgba img;
    const std::string text(pam.begin(), pam.end());
    const std::size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no PAM from dwebp";
        return img;
    }
    std::sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %d", &img.W);
    std::sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %d", &img.H);
    img.Px.assign(pam.begin() + static_cast<std::ptrdiff_t>(end + 7), pam.end());
    EXPECT_EQ(img.Px.size(), static_cast<std::size_t>(img.W) * img.H * 4);
    return img;
}

// cwebp's encoding of Img (as a PPM, or a PAM with alpha) with the given arguments.
Bytes Cwebp(const Rgba& img, bool alpha, const std::string& args) {
    TTempDir dir;
    Bytes file;
    std::string header =
        alpha ? "P7\nWIDTH " + std::to_string(img.W) + "\nHEIGHT " + std::to_string(img.H) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
              : "P6\n" + std::to_string(img.W) + " " + std::to_string(img.H) + "\n255\n";
    file.assign(header.begin(), header.end());
    for (std::size_t i = 0; i < img.Px.size(); ++i)
        if (alpha || i % 4 != 3) file.push_back(img.Px[i]);
    const auto in = dir / (alpha ? "in.pam" : "in.ppm");
    WriteFile(in, file);
    std::string out;
    EXPECT_EQ(RunCommand("cwebp -quiet " + args + " '" + in.string() + "' -o '" +
                             (dir / "out.webp").string() + "'",
                         &out),
              0)
        << out;
    return ReadFile(dir / "out.webp");
}

// The tags exiftool finds (tag name -> value), read with -S.
std::map<std::string, std::string> Exiftool(const Bytes& file, const std::string& tags) {
    TTempDir dir;
    WriteFile(dir / "f.webp", file);
    std::string out;
    EXPECT_EQ(RunCommand("exiftool -S " + tags + " '" + (dir / "f.webp").string() + "'", &out), 0)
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

// The chunk names of a RIFF file, in order.
std::vector<std::string> ChunkNames(const Bytes& webp) {
    std::vector<std::string> names;
    std::size_t p = 12;
    while (p + 8 <= webp.size()) {
        names.emplace_back(reinterpret_cast<const char*>(&webp[p]), 4);
        const std::size_t size = webp[p + 4] | (webp[p + 5] << 8) | (webp[p + 6] << 16) |
                                 (std::size_t{webp[p + 7]} << 24);
        p += 8 + size + (size & 1);
    }
    return names;
}

// The payload of the first chunk named FourCC (empty when none).
Bytes ChunkPayload(const Bytes& webp, const char* fourcc) {
    WebPData data{webp.data(), webp.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    Bytes payload;
    WebPChunkIterator it;
    if (demux != nullptr && WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        payload.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
    return payload;
}

// A RIFF WebP file of the given chunks (name, payload), padded as the container wants.
Bytes RiffFile(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    auto le32 = [](Bytes& b, std::size_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    Bytes body{'W', 'E', 'B', 'P'};
    for (const auto& [name, payload] : chunks) {
        body.insert(body.end(), name.begin(), name.end());
        le32(body, payload.size());
        body.insert(body.end(), payload.begin(), payload.end());
        if (payload.size() & 1) body.push_back(0);
    }
    Bytes file{'R', 'I', 'F', 'F'};
    le32(file, body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// ---- reading ---------------------------------------------------------------------------------

struct DecodeCase {
    const char* Name;
    bool Lossless;
    bool Alpha;
};

class WebPDecode : public ::testing::TestWithParam<DecodeCase> {};

// Every kind of still image, at an odd size, decodes to what dwebp gives; lossless files to the
// pixels put in. The alpha channel exists exactly when the file has alpha.
TEST_P(WebPDecode, GivesThePixelsOfTheLibrarysDecoder) {
    const DecodeCase& c = GetParam();
    const Rgba source = Pattern(37, 23, c.Alpha);
    const Bytes file = EncodeRef(source, c.Lossless);
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    EXPECT_FALSE(io.Aborting());
    const TIOParams& p = io.Params();
    EXPECT_EQ(p.FileType, ioWEBP);
    EXPECT_EQ(p.Width, 37);
    EXPECT_EQ(p.Height, 23);
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_EQ(p.SamplesPerPixel, c.Alpha ? 4 : 3);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), pf24RGB);
    ASSERT_EQ(io.Bitmap()->HasAlphaChannel(), c.Alpha);
    if (c.Alpha) {
        EXPECT_FALSE(io.Bitmap()->AlphaChannelOpt()->Full());
    }
    const Rgba got = Pixels(*io.Bitmap());
    if (c.Lossless) {
        EXPECT_EQ(Differences(got, source, true), 0);
    }
    if (HaveWebpTool("dwebp")) {
        EXPECT_EQ(Differences(got, Dwebp(file)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebPDecode,
                         ::testing::Values(DecodeCase{"LossyOpaque", false, false},
                                           DecodeCase{"LossyAlpha", false, true},
                                           DecodeCase{"LosslessOpaque", true, false},
                                           DecodeCase{"LosslessAlpha", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first frame of an animation as shown at time 0. The animation encoder stores a first frame
// with transparent borders as its opaque rectangle at an offset; the reader puts it back on a
// transparent canvas.
TEST(WebPRead, AnimationGivesItsFirstFrameOnTheCanvas) {
    Rgba first = Pattern(40, 30, false, 3);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < 6 || x >= 26 || y < 4 || y >= 18) std::memset(first.At(x, y), 0, 4);
    const Bytes file = Animation({first, Pattern(40, 30, false, 9)});
    {
        WebPData data{file.data(), file.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        ASSERT_NE(demux, nullptr);
        WebPIterator it;
        ASSERT_TRUE(WebPDemuxGetFrame(demux, 1, &it));
        EXPECT_EQ(it.num_frames, 2);
        EXPECT_GT(it.x_offset, 0) << "the fixture should store the first frame at an offset";
        EXPECT_LT(it.width, 40);
        WebPDemuxReleaseIterator(&it);
        WebPDemuxDelete(demux);
    }
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    EXPECT_EQ(io.Params().ImageCount, 2);
    EXPECT_EQ(io.Params().SamplesPerPixel, 4);
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_FALSE(io.Bitmap()->AlphaChannelOpt()->Full());
    EXPECT_EQ(Differences(Pixels(*io.Bitmap()), first), 0);
}

// libwebp's decode of a still image scaled to W x H (unscaled with Scaled false), as red, green,
// blue, alpha.
Rgba ScaledDecode(const Bytes& file, int w, int h, bool Scaled) {
    WebPDecoderConfig config;
    EXPECT_TRUE(WebPInitDecoderConfig(&config));
    config.options.use_scaling = Scaled ? 1 : 0;
    config.options.scaled_width = w;
    config.options.scaled_height = h;
    config.output.colorspace = MODE_RGBA;
    Rgba img{w, h, {}};
    if (::WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK)
        img.Px.assign(config.output.u.RGBA.rgba,
                      config.output.u.RGBA.rgba + static_cast<std::size_t>(w) * h * 4);
    WebPFreeDecBuffer(&config.output);
    return img;
}

// Asked for a reduced decode as of a JPEG (the grid's thumbnails), a still image is shrunk by
// libwebp while decoded, by the largest power of two that still covers the wanted size; an
// animation, and a load that does not ask, keep the full size.
TEST(WebPRead, ReducedDecodeWhenAskedForAsOfAJpeg) {
    struct Case {
        bool lossless, alpha;
        int wantW, wantH, outW, outH;
    };
    const Case cases[] = {{false, false, 60, 60, 128, 64},
                          {true, true, 60, 30, 256 / 4, 128 / 4},
                          {false, true, 33, 16, 256 / 4, 128 / 4},
                          {false, false, 20, 10, 256 / 8, 128 / 8},
                          {false, false, 200, 100, 256, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lossless << c.alpha << " " << c.wantW);
        const Bytes file = EncodeRef(Smooth(256, 128, c.alpha), c.lossless, 90);
        TImageIO io;
        io.Params().JPEG_Scale = TIOJPEGScale::ioJPEG_AUTOCALC;
        io.Params().Width = c.wantW;
        io.Params().Height = c.wantH;
        ASSERT_TRUE(Load(io, file));
        ASSERT_EQ(io.Bitmap()->Width(), c.outW);
        ASSERT_EQ(io.Bitmap()->Height(), c.outH);
        EXPECT_EQ(io.Params().Width, c.outW);
        EXPECT_EQ(io.Params().OriginalWidth, 256);
        EXPECT_EQ(io.Params().OriginalHeight, 128);
        EXPECT_EQ(io.Bitmap()->HasAlphaChannel(), c.alpha);
        EXPECT_EQ(
            Differences(Pixels(*io.Bitmap()), ScaledDecode(file, c.outW, c.outH, c.outW != 256)),
            0);
    }
    const Bytes animation = Animation({Pattern(40, 30, false, 3), Pattern(40, 30, false, 9)});
    const Bytes still = EncodeRef(Smooth(64, 32, false), false);
    for (const Bytes* file : {&animation, &still}) {
        TImageIO io;
        io.Params().JPEG_Scale =
            file == &animation ? TIOJPEGScale::ioJPEG_AUTOCALC : TIOJPEGScale::ioJPEG_FULLSIZE;
        io.Params().Width = io.Params().Height = 4;
        ASSERT_TRUE(Load(io, *file));
        EXPECT_EQ(io.Bitmap()->Width(), file == &animation ? 40 : 64);
    }
}

// A still image whose alpha plane is opaque everywhere keeps an alpha channel, marked Full.
// (libwebp's encoder drops such a plane itself: the ALPH chunk is made by hand, uncompressed.)
TEST(WebPRead, OpaqueAlphaPlaneIsMarkedFull) {
    const Bytes simple = EncodeRef(Pattern(16, 8, false), false);
    ASSERT_EQ(ChunkNames(simple), std::vector<std::string>{"VP8 "});
    const std::size_t vp8Size = simple[16] | (simple[17] << 8) | (simple[18] << 16);
    const Bytes vp8(simple.begin() + 20,
                    simple.begin() + 20 + static_cast<std::ptrdiff_t>(vp8Size));
    Bytes alph{0};  // no compression, no filter
    alph.insert(alph.end(), 16 * 8, 255);
    const Bytes file = RiffFile({{"VP8X", {0x10, 0, 0, 0, 15, 0, 0, 7, 0, 0}},  // alpha, 16 x 8
                                 {"ALPH", alph},
                                 {"VP8 ", vp8}});
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_TRUE(io.Bitmap()->AlphaChannelOpt()->Full());
    EXPECT_EQ(io.Params().SamplesPerPixel, 4);
    if (HaveWebpTool("dwebp")) {
        EXPECT_EQ(Differences(Pixels(*io.Bitmap()), Dwebp(file)), 0);
    }
}

// An EXIF block as our encoder writes it: Make, Orientation and a resolution of 72 dpi.
Bytes ExifTiff(int orientation) {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("WebPCam");
    p.SetEXIF_Orientation(orientation);
    p.SetEXIF_XResolution(72);
    p.SetEXIF_YResolution(72);
    p.SetEXIF_ResolutionUnit(2);
    return EncodeEXIFBlock(p, false);
}

const std::string kXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
    "xml:lang='x-default'>Kalvisto</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
    "</x:xmpmeta>";

// The metadata chunks reach the parameter block; the EXIF chunk is read with and without the
// "Exif\0\0" of a JPEG segment in front of its TIFF structure. Without GetMetaData only the
// profile is read.
TEST(WebPRead, MetadataChunksFillTheParameterBlock) {
    const Bytes icc = cms::SRGBProfile();
    const Bytes tiff = ExifTiff(1);
    Bytes withHeader{'E', 'x', 'i', 'f', 0, 0};
    withHeader.insert(withHeader.end(), tiff.begin(), tiff.end());
    const Bytes image = EncodeRef(Pattern(20, 10, true), true);
    for (const Bytes& exif : {tiff, withHeader}) {
        const bool headed = exif.size() != tiff.size();
        SCOPED_TRACE(headed ? "with Exif header" : "TIFF structure alone");
        const Bytes file = WithChunks(
            image, {{"ICCP", icc}, {"EXIF", exif}, {"XMP ", Bytes(kXmp.begin(), kXmp.end())}});
        TImageIO io;
        io.Params().SetDpi(1);  // from an earlier image: must not survive the load
        ASSERT_TRUE(Load(io, file));
        const TIOParams& p = io.Params();
        ASSERT_NE(p.InputICCProfileOpt(), nullptr);
        EXPECT_EQ(p.InputICCProfileOpt()->Raw(), icc);
        EXPECT_TRUE(p.EXIF_HasEXIFData);
        EXPECT_EQ(p.EXIF_Make(), "WebPCam");
        EXPECT_EQ(p.DpiX(), 72);
        EXPECT_EQ(p.XMP_Info, kXmp);
        EXPECT_EQ(Differences(Pixels(*io.Bitmap()), Pattern(20, 10, true), true), 0);

        TImageIO bare;
        bare.Params().GetMetaData = false;
        ASSERT_TRUE(Load(bare, file));
        EXPECT_EQ(bare.Params().InputICCProfile().Raw(), icc);
        EXPECT_FALSE(bare.Params().EXIF_HasEXIFData);
        EXPECT_TRUE(bare.Params().XMP_Info.empty());
        EXPECT_EQ(bare.Params().DpiX(), 300);
    }
}

// The EXIF orientation turns the image upright when the switch of EXIF orientation tags is on,
// and stays recorded otherwise.
TEST(WebPRead, ExifOrientationFollowsTheJpegSwitch) {
    const Rgba source = Pattern(12, 5, false);
    const Bytes file = WithChunks(EncodeRef(source, true), {{"EXIF", ExifTiff(6)}});
    for (const bool adjust : {false, true}) {
        SCOPED_TRACE(adjust);
        TImageIO io;
        io.Params().JPEG_EnableAdjustOrientation = adjust;
        ASSERT_TRUE(Load(io, file));
        const Rgba got = Pixels(*io.Bitmap());
        if (!adjust) {
            EXPECT_EQ(io.Params().EXIF_Orientation(), 6);
            EXPECT_EQ(Differences(got, source), 0);
            continue;
        }
        EXPECT_EQ(io.Params().EXIF_Orientation(), 1);
        ASSERT_EQ(got.W, 5);
        ASSERT_EQ(got.H, 12);
        // Orientation 6: the stored top row becomes the right column.
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(std::memcmp(got.At(4, x), source.At(x, 0), 4), 0) << x;
    }
}

// Every prefix of a file fails cleanly, without reading past its end, or loads as damaged once
// some rows were decoded: those rows stay, the others are black. A cut in the metadata after a
// complete image only loses the metadata.
TEST(WebPRead, TruncatedFilesLoadAsDamagedWithTheRowsDecodedSoFar) {
    const Rgba source = Pattern(64, 48, false);
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const Bytes full = EncodeRef(source, lossless, 90);
        TImageIO ref;
        ASSERT_TRUE(Load(ref, full));
        const Rgba whole = Pixels(*ref.Bitmap());
        // The image chunk ends here; after it comes at most a padding byte.
        const std::size_t imageEnd = 20 + (full[16] | (full[17] << 8) | (full[18] << 16));
        int partial = 0;
        for (std::size_t n = 0; n < imageEnd; ++n) {
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            TImageIO io;
            const bool loaded = Load(io, cut);
            if (loaded && io.Params().DamageReason.empty()) {
                // The arithmetic decoder of a lossy file may not need its last few bytes.
                EXPECT_FALSE(lossless) << n;
                EXPECT_GE(n + 8, imageEnd);
                EXPECT_EQ(Differences(Pixels(*io.Bitmap()), whole), 0);
                continue;
            }
            ASSERT_EQ(io.Aborting(), !loaded);
            if (loaded) {
                EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig") << n;
            }
            if (io.Bitmap()->Width() != 64) continue;
            // Decoded rows equal the whole decode; a row is either that or black.
            const Rgba got = Pixels(*io.Bitmap());
            int rowsDecoded = 0;
            for (int y = 0; y < 48; ++y) {
                const bool same = std::memcmp(got.At(0, y), whole.At(0, y), 64 * 4) == 0;
                bool black = true;
                for (int x = 0; x < 64; ++x)
                    black = black && got.At(x, y)[0] == 0 && got.At(x, y)[1] == 0 &&
                            got.At(x, y)[2] == 0;
                ASSERT_TRUE(same || black) << "cut at " << n << ", row " << y;
                rowsDecoded += same && !black;
            }
            EXPECT_EQ(loaded, rowsDecoded > 0) << n;
            partial += rowsDecoded > 0 && rowsDecoded < 48;
        }
        EXPECT_GT(partial, 0) << "some cut should leave a partly decoded image";
    }
    // The cut falls into the XMP chunk after the image.
    const Bytes withXmp =
        WithChunks(EncodeRef(source, true), {{"XMP ", Bytes(kXmp.begin(), kXmp.end())}});
    const Bytes cut(withXmp.begin(), withXmp.end() - 20);
    TImageIO io;
    ASSERT_TRUE(Load(io, cut));
    EXPECT_TRUE(io.Params().XMP_Info.empty());
    EXPECT_EQ(Differences(Pixels(*io.Bitmap()), source), 0);
}

// Damaged and hostile files end with false and Aborting, without a crash; sizes the data cannot
// hold or the settings do not allow are refused before any pixel memory is taken. (A lossless
// bitstream has no such floor: a flat 16384 x 16384 image takes a few dozen bytes.)
TEST(WebPRead, HostileFilesAreRefused) {
    const Bytes lossy = EncodeRef(Pattern(32, 32, false), false);
    const Bytes lossless = EncodeRef(Pattern(32, 32, false), true);
    const Bytes lossyBits(lossy.begin() + 20, lossy.end());
    const Bytes losslessBits(lossless.begin() + 20, lossless.end());
    auto patched = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t v : bytes) b[at++] = v;
        return b;
    };
    // VP8 key frame: 3-byte tag, start code, then 14-bit width and height.
    const Bytes hugeLossy = patched(lossyBits, 6, {0xFF, 0x3F, 0xFF, 0x3F});
    auto anmf = [](int x, int y, int w, int h, const Bytes& bits) {
        Bytes p{static_cast<std::uint8_t>(x / 2),
                0,
                0,
                static_cast<std::uint8_t>(y / 2),
                0,
                0,
                static_cast<std::uint8_t>(w - 1),
                0,
                0,
                static_cast<std::uint8_t>(h - 1),
                0,
                0,
                100,
                0,
                0,
                0};
        const std::string name = "VP8L";
        p.insert(p.end(), name.begin(), name.end());
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(bits.size() >> (8 * i)));
        p.insert(p.end(), bits.begin(), bits.end());
        if (bits.size() & 1) p.push_back(0);
        return p;
    };
    const Bytes vp8xAnim{0x02, 0, 0, 0, 39, 0, 0, 39, 0, 0};  // animation, canvas 40 x 40
    const Bytes anim{0, 0, 0, 0, 0, 0};
    struct Case {
        const char* Name;
        Bytes File;
        bool Decoded = false;  // refused only while decoding, after the bitmap was allocated
    };
    const Case cases[] = {
        {"empty", {}},
        {"header only", Bytes(lossy.begin(), lossy.begin() + 12)},
        {"not WEBP", patched(lossy, 8, {'A', 'V', 'I', ' '})},
        {"RIFF size below its header", patched(lossy, 4, {2, 0, 0, 0})},
        {"chunk size beyond the file", patched(lossy, 16, {0xF0, 0xFF, 0xFF, 0x7F})},
        {"lossy start code damaged", patched(lossy, 23, {0x9D, 0x01, 0x2B})},
        {"lossless data damaged", patched(lossless, 30, {0x55, 0x55, 0x55, 0x55}), true},
        {"16384 x 16384 lossy in a few bytes", RiffFile({{"VP8 ", hugeLossy}})},
        {"canvas smaller than the image",
         RiffFile({{"VP8X", {0, 0, 0, 0, 15, 0, 0, 15, 0, 0}}, {"VP8L", losslessBits}})},
        {"frame outside the canvas",
         RiffFile(
             {{"VP8X", vp8xAnim}, {"ANIM", anim}, {"ANMF", anmf(20, 20, 32, 32, losslessBits)}})},
        {"animation without frames", RiffFile({{"VP8X", vp8xAnim}, {"ANIM", anim}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageIO io;
        EXPECT_FALSE(Load(io, c.File));
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(io.Bitmap()->IsEmpty(), !c.Decoded);
    }
    // A legal lossless image that costs more than MaxImageBytes (12 MiB of bitmap, 16 MiB of the
    // library's buffer) is refused before its bitmap is allocated.
    TImageGlobalSettings& settings = ImageGlobalSettings();
    const std::int64_t saved = settings.MaxImageBytes;
    settings.MaxImageBytes = 16 << 20;
    const Bytes solid =
        EncodeRef(Rgba{2048, 2048, std::vector<std::uint8_t>(2048 * 2048 * 4, 255)}, true);
    TImageIO io;
    EXPECT_FALSE(Load(io, solid));
    EXPECT_TRUE(io.Bitmap()->IsEmpty());
    settings.MaxImageBytes = saved;
    EXPECT_TRUE(Load(io, solid));
}

// Content decides: a WebP file named .jpg loads through the WebP reader.
TEST(WebPRead, MisnamedFileLoadsByContent) {
    TTempDir dir;
    const Rgba source = Pattern(9, 7, true);
    WriteFile(dir / "photo.jpg", EncodeRef(source, true));
    EXPECT_EQ(SniffFileFormat((dir / "photo.jpg").string(), TSniffMode::ContentOnly), ioWEBP);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile((dir / "photo.jpg").string(), true));
    EXPECT_EQ(io.Params().FileType, ioWEBP);
    EXPECT_EQ(Differences(Pixels(*io.Bitmap()), source, true), 0);
    // The probe wants the WEBP form of RIFF and a chunk header.
    const Bytes avi{'R', 'I', 'F', 'F', 0,   0,   0, 0, 'A', 'V',
                    'I', ' ', 'L', 'I', 'S', 'T', 0, 0, 0,   0};
    EXPECT_FALSE(TryWEBP(avi.data(), avi.size(), 20));
    Bytes webp = avi;
    std::memcpy(&webp[8], "WEBP", 4);
    EXPECT_TRUE(TryWEBP(webp.data(), webp.size(), 20));
    EXPECT_FALSE(TryWEBP(webp.data(), webp.size(), 19));
}

// Progress rises to 100 as rows are decoded; an abort from the handler stops the decoder.
TEST(WebPRead, ProgressAndAbort) {
    const Bytes big = EncodeRef(Noise(400, 400), true);
    ASSERT_GT(big.size(), 4u * 64 * 1024) << "the file should be fed in several slices";
    TImageIO io;
    std::vector<int> seen;
    io.OnProgress = [&](const void*, int percent) { seen.push_back(percent); };
    ASSERT_TRUE(Load(io, big));
    ASSERT_GT(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }), 1);

    TImageIO stopped;
    int calls = 0;
    stopped.OnProgress = [&](const void*, int percent) {
        ++calls;
        if (percent < 100) stopped.SetAborting(true);
    };
    EXPECT_FALSE(Load(stopped, big));
    EXPECT_TRUE(stopped.Aborting());
    EXPECT_EQ(calls, 2);  // the first report, then the end of work
    // The rows not decoded are black.
    const Rgba got = Pixels(*stopped.Bitmap());
    EXPECT_EQ(std::count(got.Px.end() - 400 * 4, got.Px.end(), 0), 400 * 3);
}

// ---- writing ---------------------------------------------------------------------------------

// A TImageIO holding Img (with its alpha channel when Alpha) and the given encoder settings.
void Prepare(TImageIO& io, const Rgba& img, bool alpha, bool lossless, int quality = 75) {
    ToBitmap(img, *io.Bitmap(), alpha);
    io.Params().WEBP_Lossless = lossless;
    io.Params().WEBP_Quality = quality;
}

struct EncodeCase {
    const char* Name;
    bool Lossless;
    bool Alpha;
};

class WebPEncode : public ::testing::TestWithParam<EncodeCase> {};

// What we write reads back through our reader as dwebp decodes it: the same pixels for lossless
// (the colour of fully transparent pixels aside) and close ones for lossy; alpha is exact in both.
TEST_P(WebPEncode, ReadsBackAsDwebpDecodesIt) {
    const EncodeCase& c = GetParam();
    const Rgba source = c.Lossless ? Pattern(61, 35, c.Alpha) : Smooth(61, 35, c.Alpha);
    TImageIO io;
    Prepare(io, source, c.Alpha, c.Lossless);
    const Bytes file = Save(io);
    ASSERT_FALSE(io.Aborting());
    ASSERT_GT(file.size(), 20u);
    TImageIO back;
    ASSERT_TRUE(Load(back, file));
    const Rgba got = Pixels(*back.Bitmap());
    EXPECT_EQ(back.Bitmap()->HasAlphaChannel(), c.Alpha);
    if (c.Lossless) {
        EXPECT_EQ(Differences(got, source, true), 0);
    } else {
        EXPECT_GT(Psnr(got, source), 30.0);
        int alphaOff = 0;
        for (std::size_t i = 3; i < got.Px.size(); i += 4) alphaOff += got.Px[i] != source.Px[i];
        EXPECT_EQ(alphaOff, 0);
    }
    if (HaveWebpTool("dwebp")) {
        EXPECT_EQ(Differences(got, Dwebp(file)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebPEncode,
                         ::testing::Values(EncodeCase{"LossyOpaque", false, false},
                                           EncodeCase{"LossyAlpha", false, true},
                                           EncodeCase{"LosslessOpaque", true, false},
                                           EncodeCase{"LosslessAlpha", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Our encoder gets the pixels and settings cwebp gives it: on the same pixels, at the same
// quality, method and mode, the bitstreams are the same bytes.
TEST(WebPWrite, SameBytesAsCwebp) {
    if (!HaveWebpTool("cwebp")) GTEST_SKIP() << "cwebp is not installed";
    struct Case {
        bool Lossless, Alpha;
        int Quality, Method;
    };
    for (const Case c : {Case{false, false, 75, 4}, Case{false, true, 30, 6},
                         Case{true, false, 75, 4}, Case{true, true, 90, 2}}) {
        SCOPED_TRACE(std::to_string(c.Lossless) + std::to_string(c.Alpha) +
                     std::to_string(c.Quality));
        const Rgba source = Pattern(45, 31, c.Alpha);
        TImageIO io;
        Prepare(io, source, c.Alpha, c.Lossless, c.Quality);
        io.Params().WEBP_Method = c.Method;
        const std::string args = (c.Lossless ? "-lossless " : "") + std::string("-q ") +
                                 std::to_string(c.Quality) + " -m " + std::to_string(c.Method);
        EXPECT_TRUE(Save(io) == Cwebp(source, c.Alpha, args));
    }
}

// Higher quality costs more bytes; lossless more still on a photo-like image.
TEST(WebPWrite, QualityOrdersTheSizes) {
    const Rgba source = Pattern(128, 96, false);
    std::vector<std::size_t> sizes;
    for (const int q : {5, 40, 75, 95}) {
        TImageIO io;
        Prepare(io, source, false, false, q);
        sizes.push_back(Save(io).size());
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << sizes[0] << " " << sizes[3];
    EXPECT_GT(sizes.back(), sizes.front() * 2);
    TImageIO io;
    Prepare(io, source, false, true);
    EXPECT_GT(Save(io).size(), sizes.back());
}

// The metadata of the parameter block goes into its chunks, which exiftool reads; the EXIF chunk
// holds the TIFF structure without the "Exif\0\0" of a JPEG segment. What the block does not
// hold is not written. Our reader gets it all back.
TEST(WebPWrite, MetadataChunksFollowTheParameterBlock) {
    const Bytes icc = cms::SRGBProfile();
    TImageIO io;
    Prepare(io, Pattern(30, 20, false), false, false);
    TIOParams& p = io.Params();
    p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("WebPCam");
    p.SetEXIF_Orientation(1);
    p.XMP_Info = kXmp;
    const Bytes full = Save(io);
    EXPECT_EQ(ChunkNames(full), (std::vector<std::string>{"VP8X", "ICCP", "VP8 ", "EXIF", "XMP "}));
    EXPECT_EQ(ChunkPayload(full, "ICCP"), icc);
    const Bytes exif = ChunkPayload(full, "EXIF");
    ASSERT_GE(exif.size(), 8u);
    EXPECT_EQ(std::string(exif.begin(), exif.begin() + 4), std::string("II*\0", 4));
    TImageIO back;
    ASSERT_TRUE(Load(back, full));
    EXPECT_EQ(back.Params().EXIF_Make(), "WebPCam");
    EXPECT_EQ(back.Params().XMP_Info, kXmp);
    EXPECT_EQ(back.Params().InputICCProfile().Raw(), icc);

    // Stripped as the recipe strips: only the profile stays.
    TMetaInfoItems allButIcc = TMetaInfoItems::All();
    allButIcc.Exclude(TMetaInfoItem::miICC);
    p.ResetInfo(allButIcc);
    const Bytes iccOnly = Save(io);
    EXPECT_EQ(ChunkNames(iccOnly), (std::vector<std::string>{"VP8X", "ICCP", "VP8 "}));
    // Nothing left: a simple file. A profile already applied to the pixels is not written.
    p.InputICCProfile().SetApplied(true);
    EXPECT_EQ(ChunkNames(Save(io)), std::vector<std::string>{"VP8 "});

    if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const std::string tags = "-EXIF:Make -XMP-dc:Title -ICC_Profile:ProfileDescription";
    auto found = Exiftool(full, tags);
    EXPECT_EQ(found["Make"], "WebPCam");
    EXPECT_EQ(found["Title"], "Kalvisto");
    EXPECT_FALSE(found["ProfileDescription"].empty());
    found = Exiftool(iccOnly, tags);
    EXPECT_EQ(found.count("Make"), 0u);
    EXPECT_EQ(found.count("Title"), 0u);
    EXPECT_FALSE(found["ProfileDescription"].empty());
}

// A stream that takes only the first Limit bytes.
class TShortStream : public TMemoryStream {
  public:
    explicit TShortStream(std::int64_t Limit) : fLimit(Limit) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const std::int64_t n = std::max<std::int64_t>(0, std::min(Count, fLimit - Size()));
        return TMemoryStream::Write(Buffer, n);
    }

  private:
    std::int64_t fLimit;
};

// The ways a save can end early: a short write and an abort set Aborting without an exception; a
// handler's exception and an image too large for WebP raise; nothing is written but by the
// short write.
TEST(WebPWrite, FailuresAndAborts) {
    TImageIO io;
    Prepare(io, Pattern(64, 64, false), false, false);
    TShortStream shortStream(100);
    io.SaveToStream(shortStream, ioWEBP);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(shortStream.Size(), 100);

    int calls = 0;
    io.OnProgress = [&](const void*, int percent) {
        if (percent < 100 && ++calls == 2) io.SetAborting(true);
    };
    TMemoryStream aborted;
    io.SaveToStream(aborted, ioWEBP);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(aborted.Size(), 0);

    io.OnProgress = [](const void*, int percent) {
        if (percent < 100) throw std::runtime_error("handler");
    };
    TMemoryStream raised;
    EXPECT_THROW(io.SaveToStream(raised, ioWEBP), std::runtime_error);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(raised.Size(), 0);
    io.OnProgress = nullptr;

    ASSERT_TRUE(io.Bitmap()->Allocate(WEBP_MAX_DIMENSION + 1, 2, pf24RGB));
    TMemoryStream tooWide;
    try {
        io.SaveToStream(tooWide, ioWEBP);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error on creating WebP", 0), 0u) << e.what();
    }
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(tooWide.Size(), 0);

    // An empty bitmap: Aborting, nothing written, no exception.
    TImgBitmap empty;
    TIOParams params;
    bool flag = false;
    TProgressRec progress;
    progress.Aborting = &flag;
    TMemoryStream none;
    WriteWEBP(none, empty, params, progress);
    EXPECT_TRUE(flag);
    EXPECT_EQ(none.Size(), 0);
}

// Settings out of range are brought into range in place; a grey bitmap is written as colour.
TEST(WebPWrite, NormalisesItsInputs) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(8, 8, pf8g));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            io.Bitmap()->Pixels_ie8(x, y) = static_cast<std::uint8_t>(x * 30);
    io.Params().WEBP_Quality = 150;
    io.Params().WEBP_Method = -2;
    io.Params().WEBP_Lossless = true;
    const Bytes file = Save(io);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().WEBP_Quality, 100);
    EXPECT_EQ(io.Params().WEBP_Method, 0);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), pf24RGB);
    TImageIO back;
    ASSERT_TRUE(Load(back, file));
    EXPECT_EQ(back.Bitmap()->Pixels_ie24RGB(7, 3).r, 210);
    EXPECT_EQ(back.Bitmap()->Pixels_ie24RGB(7, 3).b, 210);
}

// The registry row: read and write by extension, detection by content.
TEST(WebPWrite, RegistryRowSavesAndLoadsByExtension) {
    const TFileFormatInfo* row = FormatInfoOf(ioWEBP);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->FullName, "WebP");
    EXPECT_TRUE(row->CanRead);
    EXPECT_TRUE(row->CanWrite);
    EXPECT_EQ(LoadFormatFromExt(".WebP"), ioWEBP);
    EXPECT_TRUE(IsReadableExtension("webp"));
    TTempDir dir;
    const Rgba source = Pattern(10, 10, true);
    TImageIO io;
    Prepare(io, source, true, true);
    io.SaveToFile((dir / "out.webp").string());
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioWEBP);
    EXPECT_EQ(SniffFileFormat((dir / "out.webp").string(), TSniffMode::ContentOnly), ioWEBP);
    TImageIO back;
    ASSERT_TRUE(back.LoadFromFile((dir / "out.webp").string(), false));
    EXPECT_EQ(Differences(Pixels(*back.Bitmap()), source, true), 0);
}

}  // namespace
}  // namespace kv

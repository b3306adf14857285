// The HEIF reader. Fixtures are HEIC files encoded here with libheif's own encoder API (x265);
// what our reader makes of them is compared with heif-convert's decoding of the same file.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bmff_test_util.h"
#include "imageio/format_registry.h"
#include "imageio/heif/heif_codec.h"
#include "imageio/image_io.h"
#include "imageio/isobmff.h"
#include "imageio/jpeg/exif.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

namespace kv {
namespace {

using namespace bmfftest;

// One fixture's settings; the defaults give a 64 x 48, 8-bit, opaque, upright picture with no
// metadata and no thumbnail.
struct HeicSpec {
    int Width = 64;
    int Height = 48;
    // 8, or more for samples stored as 16-bit interleaved values, as the chroma choice in
    // `MakeHeic` shows.
    int Depth = 8;
    bool Alpha = false;
    int Orientation = 1;  ///< stored as "irot"/"imir" by libheif
    Bytes Icc, Exif, Xmp;
    int Thumbnail = 0;  ///< the longer side of a thumbnail item; 0: none
};

// The libheif writer callback: it appends each chunk to the `Bytes` passed as userdata and always
// reports success.
heif_error AppendTo(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// An HEIC file of the test picture; empty when libheif has no HEVC encoder here.
Bytes MakeHeic(const HeicSpec& s) {
    // The context is freed on every path; when no HEVC encoder is found, `file` stays empty and
    // the `REQUIRE_HEIC` macro skips the test.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Bytes file;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
        heif_error_Ok) {
        // The coding is lossy, which is why the decode tests compare with heif-convert's decoding
        // of the same file and not with the source picture.
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_image* image = nullptr;
        const heif_chroma chroma =
            s.Depth == 8 ? (s.Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
                         : (s.Alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                    : heif_chroma_interleaved_RRGGBB_LE);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_EQ(heif_image_create(s.Width, s.Height, heif_colorspace_RGB, chroma, &image).code,
                  heif_error_Ok);
        EXPECT_EQ(
            heif_image_add_plane(image, heif_channel_interleaved, s.Width, s.Height, s.Depth).code,
            heif_error_Ok);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // The source picture is read with four bytes per pixel whatever `Alpha` is; without alpha
        // only the first three are copied.
        const Bytes picture = Picture(s.Width, s.Height, s.Alpha);
        const int channels = s.Alpha ? 4 : 3;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x)
                for (int c = 0; c < channels; ++c) {
                    const std::uint8_t v =
                        picture[(static_cast<std::size_t>(y) * s.Width + x) * 4 + c];
                    if (s.Depth == 8) {
                        plane[y * stride + x * channels + c] = v;
                    } else {
                        // For deeper samples the 8-bit value is shifted up and the freed low bits
                        // get a pattern that varies with position. For depth 10 the shift is 2: v
                        // = 100 at x + y + c = 5 gives 100 << 2 | (5 & 3) = 401, while v = 255
                        // gets no low bits and becomes 1020.
                        const int shift = s.Depth - 8;
                        const int fine = v == 255 ? 0 : (x + y + c) & ((1 << shift) - 1);
                        reinterpret_cast<std::uint16_t*>(plane + y * stride)[x * channels + c] =
                            static_cast<std::uint16_t>((v << shift) | fine);
                    }
                }
        if (!s.Icc.empty())
            heif_image_set_raw_color_profile(image, "prof", s.Icc.data(), s.Icc.size());
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = static_cast<heif_orientation>(s.Orientation);
        heif_image_handle* handle = nullptr;
        // The handle from encoding is needed to attach the EXIF and XMP items and the thumbnail to
        // this image.
        EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, options, &handle).code,
                  heif_error_Ok);
        if (!s.Exif.empty())
            heif_context_add_exif_metadata(ctx, handle, s.Exif.data(),
                                           static_cast<int>(s.Exif.size()));
        if (!s.Xmp.empty())
            heif_context_add_XMP_metadata(ctx, handle, s.Xmp.data(),
                                          static_cast<int>(s.Xmp.size()));
        // The thumbnail is coded from the same image, with `s.Thumbnail` as its longer side.
        if (s.Thumbnail > 0) {
            heif_image_handle* thumb = nullptr;
            EXPECT_EQ(heif_context_encode_thumbnail(ctx, image, handle, encoder, options,
                                                    s.Thumbnail, &thumb)
                          .code,
                      heif_error_Ok);
            heif_image_handle_release(thumb);
        }
        // Version 1 of the writer struct, with `file` as the userdata that `AppendTo` fills.
        heif_writer writer{1, AppendTo};
        EXPECT_EQ(heif_context_write(ctx, &writer, &file).code, heif_error_Ok);
        heif_image_handle_release(handle);
        heif_encoding_options_free(options);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return file;
}

// Expands to a bare `if` statement, so it is used as the first statement after building a fixture;
// a missing encoder skips the test and does not fail it.
#define REQUIRE_HEIC(file)                                                                \
    if ((file).empty()) {                                                                 \
        GTEST_SKIP() << "libheif has no HEVC encoder here (libheif1 with x265): no HEIC " \
                        "fixtures";                                                       \
    }

// `name` must be a string literal, since it is joined to the message text at compile time.
#define REQUIRE_TOOL(name)                                             \
    if (!HaveTool(name)) {                                             \
        GTEST_SKIP() << name " is not installed (dev.sh installs it)"; \
    }

// Loads from a read-only stream over `data`, as HEIF unless another format is given; `data` must
// outlive the call.
bool Load(TImageIO& io, const Bytes& data, int format = ioHEIF) {
    TReadOnlyMemoryStream in(data.data(), static_cast<std::int64_t>(data.size()));
    return io.LoadFromStream(in, format);
}

// An EXIF block with a make and an orientation. It has no "Exif" header, which
// `ExifItemWithItsOwnHeader` adds on purpose.
Bytes ExifTiff(int orientation) {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Kalvisto");
    p.SetEXIF_Orientation(orientation);
    return EncodeEXIFBlock(p, false);
}

// `Tolerance` is the largest difference per sample allowed between our decoding and
// heif-convert's.
struct DecodeCase {
    const char* Name;
    HeicSpec Spec;
    int Tolerance;  ///< heif-convert writes 16-bit PNG for more than 8 bits
};

class HeifDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HeifDecode, PixelsMatchHeifConvert) {
    // The tool is checked before the costly encoding step.
    REQUIRE_TOOL("heif-convert");
    const DecodeCase& c = GetParam();
    const Bytes file = MakeHeic(c.Spec);
    REQUIRE_HEIC(file);
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioHEIF);
    // Orientations 5 to 8 swap the sides: "rotated6" is stored as 64 x 48 and loads as 48 x 64.
    const bool turned = c.Spec.Orientation >= 5;
    EXPECT_EQ(io.Params().Width, turned ? c.Spec.Height : c.Spec.Width);
    EXPECT_EQ(io.Params().Height, turned ? c.Spec.Width : c.Spec.Height);
    EXPECT_EQ(io.Params().BitsPerSample, c.Spec.Depth);
    EXPECT_EQ(io.Params().SamplesPerPixel, c.Spec.Alpha ? 4 : 3);
    EXPECT_EQ(io.Bitmap()->HasAlphaChannel(), c.Spec.Alpha);
    if (c.Spec.Alpha) {
        EXPECT_FALSE(io.Bitmap()->AlphaChannelOpt()->Full());
    }
    RefImage ref;
    // Runs heif-convert with `{in}` and `{out}` replaced by temporary paths and decodes its output
    // into `ref`.
    ASSERT_TRUE(DecodeWithTool(file, ".heic", "heif-convert --quiet {in} {out}", ref));
    EXPECT_EQ(ref.Sixteen, c.Spec.Depth > 8);
    // A negative result means the sizes differ, which the next check reports.
    const int difference = MaxDifference(*io.Bitmap(), ref);
    EXPECT_GE(difference, 0) << "sizes differ";
    EXPECT_LE(difference, c.Tolerance);
}

HeicSpec Spec(int w, int h, int depth, bool alpha, int orientation) {
    HeicSpec s;
    s.Width = w;
    s.Height = h;
    s.Depth = depth;
    s.Alpha = alpha;
    s.Orientation = orientation;
    return s;
}

// Odd sizes: libheif writes them as a grid of one tile cut to size.
INSTANTIATE_TEST_SUITE_P(Layouts, HeifDecode,
                         ::testing::Values(DecodeCase{"rgb8", Spec(64, 48, 8, false, 1), 0},
                                           DecodeCase{"rgba8_odd", Spec(37, 29, 8, true, 1), 0},
                                           DecodeCase{"rgb10", Spec(48, 32, 10, false, 1), 1},
                                           DecodeCase{"rotated6", Spec(64, 48, 8, false, 6), 0},
                                           DecodeCase{"mirrored_rotated7",
                                                      Spec(40, 24, 8, false, 7), 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The thumbnail item stands in for the image when the load asks for the embedded thumbnail (as
// the folder grid does): upright like the image, the image's own size kept as the original's.
// A file without one loads nothing then, and loads whole without the request.
TEST(HeifReader, ThumbnailItemWhenAskedFor) {
    // Stored as 128 x 96 with a 32-pixel thumbnail, that is 32 x 24, both turned by orientation 6.
    HeicSpec spec = Spec(128, 96, 8, false, 6);
    spec.Thumbnail = 32;
    const Bytes file = MakeHeic(spec);
    REQUIRE_HEIC(file);
    TImageIO io;
    io.Params().JPEG_GetExifThumbnail = true;
    ASSERT_TRUE(Load(io, file));
    // The thumbnail comes back upright, 24 x 32, while `OriginalWidth` and `OriginalHeight` give
    // the full image, also upright, as 96 x 128.
    EXPECT_EQ(io.Bitmap()->Width(), 24);
    EXPECT_EQ(io.Bitmap()->Height(), 32);
    EXPECT_EQ(io.Params().OriginalWidth, 96);
    EXPECT_EQ(io.Params().OriginalHeight, 128);
    // Its pixels are the image's, shrunk: each quadrant's colour comes through, turned alike.
    TImageIO whole;
    ASSERT_TRUE(Load(whole, file));
    ASSERT_EQ(whole.Bitmap()->Width(), 96);
    // These are the centres of the thumbnail's four 12 x 16 quadrants. Scaled by 4 with an offset
    // of 2, they land on the matching points of the 96 x 128 image; the tolerance of 40 covers the
    // shrinking and the lossy coding.
    for (const auto& [x, y] :
         {std::pair{6, 8}, std::pair{18, 8}, std::pair{6, 24}, std::pair{18, 24}}) {
        const TRGB t = io.Bitmap()->Pixels_ie24RGB(x, y);
        const TRGB w = whole.Bitmap()->Pixels_ie24RGB(x * 4 + 2, y * 4 + 2);
        EXPECT_NEAR(t.r, w.r, 40) << x << "," << y;
        EXPECT_NEAR(t.g, w.g, 40) << x << "," << y;
        EXPECT_NEAR(t.b, w.b, 40) << x << "," << y;
    }

    // Without a thumbnail item, a request for the thumbnail fails, but a plain load of the same
    // file succeeds.
    const Bytes plain = MakeHeic(Spec(64, 48, 8, false, 1));
    TImageIO none;
    none.Params().JPEG_GetExifThumbnail = true;
    EXPECT_FALSE(Load(none, plain));
    TImageIO again;
    EXPECT_TRUE(Load(again, plain));
}

// A camera's file: turned by "irot", the EXIF block saying the same. It loads upright with
// orientation 1 whatever the orientation switch, and the rest of the metadata comes along.
TEST(HeifReader, RotatedImageLoadsUprightWithOrientationOneAndItsMetadata) {
    HeicSpec spec;
    spec.Orientation = 6;
    // The EXIF block says orientation 6, the same turn that irot stores.
    spec.Exif = ExifTiff(6);
    TICCProfile icc;
    icc.Assign_sRGBProfile();
    spec.Icc = icc.Raw();
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    spec.Xmp.assign(xmp.begin(), xmp.end());
    const Bytes file = MakeHeic(spec);
    REQUIRE_HEIC(file);
    // Both settings of the orientation switch give the same upright 48 x 64 picture, with EXIF
    // orientation reported as 1 so that it matches pixels that are already turned.
    for (const bool adjust : {false, true}) {
        TImageIO io;
        io.Params().SetEnableAdjustOrientation(adjust);
        ASSERT_TRUE(Load(io, file));
        EXPECT_EQ(io.Bitmap()->Width(), 48);
        EXPECT_EQ(io.Bitmap()->Height(), 64);
        EXPECT_TRUE(io.Params().EXIF_HasEXIFData);
        EXPECT_EQ(io.Params().EXIF_Make(), "Kalvisto");
        EXPECT_EQ(io.Params().EXIF_Orientation(), 1);
        ASSERT_NE(io.Params().InputICCProfileOpt(), nullptr);
        EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), spec.Icc);
        EXPECT_EQ(io.Params().XMP_Info, xmp);
        // The white mark of the stored top-left corner is now at the top right.
        const TRGB mark = io.Bitmap()->Pixels_ie24RGB(47, 0);
        // Near white: all three channels together above 720.
        EXPECT_GT(mark.r + mark.g + mark.b, 3 * 240);
    }
    TImageIO bare;
    // With metadata turned off, no EXIF, XMP or ICC profile is kept.
    bare.Params().GetMetaData = false;
    ASSERT_TRUE(Load(bare, file));
    EXPECT_FALSE(bare.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(bare.Params().XMP_Info.empty());
    EXPECT_EQ(bare.Params().InputICCProfileOpt(), nullptr);
}

// The EXIF item may hold an "Exif" header before the TIFF structure (the offset field then
// skips it).
TEST(HeifReader, ExifItemWithItsOwnHeader) {
    HeicSpec spec;
    spec.Exif = ExifTiff(1);
    // Six bytes placed ahead of the TIFF structure.
    spec.Exif.insert(spec.Exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
    const Bytes file = MakeHeic(spec);
    REQUIRE_HEIC(file);
    TImageIO io;
    ASSERT_TRUE(Load(io, file));
    EXPECT_EQ(io.Params().EXIF_Make(), "Kalvisto");
}

TEST(HeifReader, BrokenFilesFailCleanly) {
    const Bytes good = MakeHeic(HeicSpec{});
    REQUIRE_HEIC(good);
    // About 97 cut lengths, spaced by a step of at least one byte and starting at 0. Every prefix
    // shorter than the whole file must fail and leave the object aborting.
    for (std::size_t length = 0; length < good.size();
         length += std::max<std::size_t>(1, good.size() / 97)) {
        SCOPED_TRACE(length);
        TImageIO io;
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Load(io, cut));
        EXPECT_TRUE(io.Aborting());
    }
    Bytes garbled = good;
    // The second half of the file is XORed with 0x5A, which garbles it while keeping the first
    // half intact.
    for (std::size_t i = garbled.size() / 2; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
    TImageIO io;
    if (Load(io, garbled)) {
        // HEVC may decode garbage into some picture; then it must have the declared size.
        EXPECT_EQ(io.Bitmap()->Width(), 64);
    } else {
        EXPECT_TRUE(io.Aborting());
    }
}

// The "ispe" box declares more pixels than libheif takes (40000 x 40000), or more than the
// file's bytes can code though within every other limit (30000 x 30000); and the memory limit.
TEST(HeifReader, AbsurdDeclaredSizesAndTheMemoryLimitAreRefused) {
    HeicSpec small;
    small.Width = small.Height = 16;
    const Bytes tiny = MakeHeic(small);
    REQUIRE_HEIC(tiny);
    // This precondition makes sure the 30000 x 30000 case is refused by the limit on pixels per
    // byte of file, not let through because the fixture is large.
    ASSERT_LT(static_cast<std::int64_t>(tiny.size()) * isobmff::kMaxPixelsPerByte,
              std::int64_t{30000} * 30000);
    for (const std::uint32_t side : {40000u, 30000u}) {
        SCOPED_TRACE(side);
        TImageIO io;
        // `WithIspe` rewrites the declared size of the 16 x 16 file.
        EXPECT_FALSE(Load(io, WithIspe(tiny, side, side)));
        EXPECT_TRUE(io.Aborting());
        EXPECT_TRUE(io.Bitmap()->IsEmpty());
    }

    const Bytes good = MakeHeic(HeicSpec{});
    TImageGlobalSettings& s = ImageGlobalSettings();
    const std::int64_t saved = s.MaxImageBytes;
    // 64 x 48 RGB needs 64 * 3 = 192 bytes a row and 9216 bytes in all: one byte less is refused
    // and exactly 9216 is accepted.
    s.MaxImageBytes = 192 * 48 - 1;  // 64 x 48: rows of 192 bytes
    TImageIO refused;
    const bool refusedOk = Load(refused, good);
    s.MaxImageBytes = 192 * 48;
    TImageIO accepted;
    const bool acceptedOk = Load(accepted, good);
    // The global limit is put back before the checks, so later tests see the usual value.
    s.MaxImageBytes = saved;
    EXPECT_FALSE(refusedOk);
    EXPECT_TRUE(acceptedOk);
}

TEST(HeifReader, ProgressAndAbort) {
    const Bytes file = MakeHeic(HeicSpec{});
    REQUIRE_HEIC(file);
    TImageIO io;
    std::vector<int> reported;
    io.OnProgress = [&](const void*, int percent) { reported.push_back(percent); };
    ASSERT_TRUE(Load(io, file));
    // Exactly two reports, 0 and 100, with nothing in between.
    EXPECT_EQ(reported, (std::vector<int>{0, 100}));
    io.OnProgress = [&](const void*, int percent) {
        // Aborting at the first report makes the load return false.
        if (percent == 0) io.SetAborting(true);
    };
    EXPECT_FALSE(Load(io, file));
    EXPECT_TRUE(io.Aborting());
}

TEST(HeifReader, MisnamedFileLoadsByContent) {
    const Bytes file = MakeHeic(HeicSpec{});
    REQUIRE_HEIC(file);
    const std::string path = TempPath("really_a_heic.jpg");
    pngtest::WriteFileBytes(path, file);
    TImageIO io;
    // The file loads as HEIF by its content, even though its name ends in `.jpg`.
    EXPECT_TRUE(io.LoadFromFile(path, true));
    EXPECT_EQ(io.Params().FileType, ioHEIF);
    std::filesystem::remove(path);
    EXPECT_EQ(LoadFormatFromExt(".HEIC"), ioHEIF);
    EXPECT_EQ(LoadFormatFromExt(".avif"), ioAVIF);
}

}  // namespace
}  // namespace kv

// libFuzzer target: the EXIF block decoder, with a stand-in thumbnail codec so that the IFD1 path
// runs too. Whatever it decodes must encode into a block that decodes, and after one more round
// the record must be stable: texts and integers exactly, numbers within the drift of the
// continued-fraction rationals (each round may pick a different fraction within 5e-9 of the
// value), and the thumbnail's size (it is kept as stored, never turned by a round trip).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imageio/jpeg/exif.h"

namespace {

// A thumbnail "codec" that makes a tiny bitmap (1..8 pixels a side) from the first two bytes of
// the thumbnail; encoding a bitmap of that size gives bytes that decode to the same size.
void InstallStandInCodec() {
    kv::TExifThumbnailCodec codec;
    codec.Decode = [](const std::uint8_t* data,
                      std::size_t size) -> std::unique_ptr<kv::TImgBitmap> {
        if (size < 2) return nullptr;
        auto bmp = std::make_unique<kv::TImgBitmap>(data[0] % 8 + 1, data[1] % 8 + 1,
                                                    kv::TPixelFormat::pf24RGB);
        for (int y = 0; y < bmp->Height(); ++y)
            for (int x = 0; x < bmp->Width(); ++x)
                bmp->Pixels_ie24RGB(x, y) = kv::CreateRGB(static_cast<std::uint8_t>(x), 0, 0);
        return bmp;
    };
    codec.Encode = [](const kv::TImgBitmap& bmp) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(bmp.Width() - 1),
                                         static_cast<std::uint8_t>(bmp.Height() - 1), 0xFF, 0xD9};
    };
    kv::SetExifThumbnailCodec(std::move(codec));
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-8 * std::fmax(1.0, std::fabs(a)); }

bool SameRecord(const kv::TIOParams& a, const kv::TIOParams& b) {
    bool same =
        a.EXIF_Orientation() == b.EXIF_Orientation() && a.EXIF_MakerNote == b.EXIF_MakerNote;
#define KV_SAME(Name, ...) same = same && a.Name() == b.Name();
#define KV_NEAR(Name, ...) same = same && Near(a.Name(), b.Name());
#define KV_SAME_ARRAY(Type, Name, N, ...) \
    for (int i = 0; i < N; ++i) same = same && Near(a.Name(i), b.Name(i));
    KV_EXIF_STRING_FIELDS(KV_SAME)
    KV_EXIF_WIDE_FIELDS(KV_SAME)
    KV_EXIF_INT_FIELDS(KV_SAME)
    KV_EXIF_DOUBLE_FIELDS(KV_NEAR)
    KV_EXIF_ARRAY_FIELDS(KV_SAME_ARRAY)
#undef KV_SAME
#undef KV_NEAR
#undef KV_SAME_ARRAY
    return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool installed = (InstallStandInCodec(), true);
    (void)installed;

    kv::TIOParams params;
    if (!kv::DecodeEXIFBlock(params, Data, Size)) return 0;
    if (!params.EXIF_HasEXIFData) std::abort();

    const std::vector<std::uint8_t> again = kv::EncodeEXIFBlock(params, true);
    kv::TIOParams back;
    if (!kv::DecodeEXIFBlock(back, again.data(), again.size())) std::abort();

    const std::vector<std::uint8_t> second = kv::EncodeEXIFBlock(back, true);
    kv::TIOParams third;
    if (!kv::DecodeEXIFBlock(third, second.data(), second.size())) std::abort();
    if (!SameRecord(back, third)) std::abort();
    // The thumbnail keeps its size: it is never turned on the way.
    if (back.EXIF_Bitmap && third.EXIF_Bitmap &&
        (back.EXIF_Bitmap->Width() != third.EXIF_Bitmap->Width() ||
         back.EXIF_Bitmap->Height() != third.EXIF_Bitmap->Height()))
        std::abort();
    return 0;
}

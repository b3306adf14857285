// libFuzzer target: the PNG reader through TImageIO::LoadFromStreamPNG, once into 24-bit colour
// and once into the native pixel formats. A load that completes must leave a bitmap of the size
// the parameters name; small images are then saved again, which must either write a PNG that
// loads or raise the writer's one exception.
#include <cstdint>
#include <cstdlib>

#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/stream.h"

namespace {

void LoadAndSave(const std::uint8_t* data, std::size_t size, bool native) {
    kv::TImageIO io;
    io.Params().NativePixelFormat = native;
    kv::TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    if (!io.LoadFromStreamPNG(in)) return;
    const kv::TImgBitmap& bmp = *io.Bitmap();
    if (bmp.Width() != io.Params().Width || bmp.Height() != io.Params().Height) std::abort();
    if (bmp.HasAlphaChannel() && (bmp.AlphaChannelOpt()->Width() != bmp.Width() ||
                                  bmp.AlphaChannelOpt()->Height() != bmp.Height()))
        std::abort();
    if (static_cast<std::int64_t>(bmp.Width()) * bmp.Height() > 256 * 256) return;

    io.Params().PNG_Compression = 1;
    kv::TMemoryStream out;
    try {
        io.SaveToStreamPNG(out);
    } catch (const kv::EInvalidGraphic&) {
        return;
    }
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStreamPNG(again)) std::abort();
    if (back.Bitmap()->Width() != bmp.Width() || back.Bitmap()->Height() != bmp.Height())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    LoadAndSave(Data, Size, false);
    LoadAndSave(Data, Size, true);
    return 0;
}

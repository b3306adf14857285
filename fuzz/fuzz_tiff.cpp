// libFuzzer target: the TIFF reader through TImageIO::LoadFromStream, with and without turning
// the image by its orientation tag. A load that completes must leave a bitmap of the size the
// parameters name (width and height exchanged when it was turned by a quarter), with an alpha
// channel of the same size; small images are then written as PNG (there is no TIFF writer),
// which must load again with the same size.
#include <cstdint>
#include <cstdlib>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Far below libFuzzer's memory limit, so that an allocation the reader allows cannot end the
    // run by itself.
    static const bool configured = (kv::ImageGlobalSettings().MaxImageBytes = 64 << 20, true);
    (void)configured;

    kv::TImageIO io;
    io.Params().SetEnableAdjustOrientation((Size & 1) != 0);
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    if (!io.LoadFromStream(in, kv::ioTIFF)) return 0;
    const kv::TImgBitmap& bmp = *io.Bitmap();
    const int w = io.Params().Width, h = io.Params().Height;
    const bool upright = bmp.Width() == w && bmp.Height() == h;
    const bool turned = (Size & 1) != 0 && bmp.Width() == h && bmp.Height() == w;
    if (bmp.IsEmpty() || !(upright || turned)) std::abort();
    if (bmp.HasAlphaChannel() && (bmp.AlphaChannelOpt()->Width() != bmp.Width() ||
                                  bmp.AlphaChannelOpt()->Height() != bmp.Height()))
        std::abort();
    if (static_cast<std::int64_t>(bmp.Width()) * bmp.Height() > 256 * 256) return 0;

    io.Params().PNG_Compression = 1;
    kv::TMemoryStream out;
    try {
        io.SaveToStreamPNG(out);
    } catch (const kv::EInvalidGraphic&) {
        return 0;
    }
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStreamPNG(again)) std::abort();
    if (back.Bitmap()->Width() != bmp.Width() || back.Bitmap()->Height() != bmp.Height())
        std::abort();
    return 0;
}

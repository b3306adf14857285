// The check of the simple reader fuzz targets: a load that completes must leave a bitmap of the
// size the parameters name, with an alpha channel of the same size when it has one; small images
// are then written as PNG (the program's output for them), which must load again with the same
// size.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

namespace kv::fuzz {

inline int LoadAndRoundTrip(const std::uint8_t* Data, std::size_t Size, int FileFormat) {
    // Far below libFuzzer's memory limit, so that an allocation the reader allows cannot end the
    // run by itself.
    static const bool configured = (kv::ImageGlobalSettings().MaxImageBytes = 64 << 20, true);
    (void)configured;

    kv::TImageIO io;
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    if (!io.LoadFromStream(in, FileFormat)) return 0;
    const kv::TImgBitmap& bmp = *io.Bitmap();
    if (bmp.IsEmpty() || bmp.Width() != io.Params().Width || bmp.Height() != io.Params().Height)
        std::abort();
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

}  // namespace kv::fuzz

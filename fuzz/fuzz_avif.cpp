// libFuzzer target: the AVIF reader through TImageIO::LoadFromStream. A load that completes must
// leave a bitmap (and alpha channel) of the size the parameters name; tiny images are then saved
// again as AVIF, which must either write a file that loads with the same size or raise the
// writer's one exception.
#include <cstdint>
#include <cstdlib>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Far below libFuzzer's memory limit, so that an allocation the reader allows cannot end the
    // run by itself; one decoding thread keeps runs repeatable.
    static const bool configured = (kv::ImageGlobalSettings().MaxImageBytes = 64 << 20,
                                    kv::ImageGlobalSettings().ImageProcMaxThreads = 1, true);
    (void)configured;

    kv::TImageIO io;
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    if (!io.LoadFromStream(in, kv::ioAVIF)) return 0;
    const kv::TImgBitmap& bitmap = *io.Bitmap();
    if (bitmap.IsEmpty() || bitmap.Width() != io.Params().Width ||
        bitmap.Height() != io.Params().Height)
        std::abort();
    if (bitmap.HasAlphaChannel() && (bitmap.AlphaChannelOpt()->Width() != bitmap.Width() ||
                                     bitmap.AlphaChannelOpt()->Height() != bitmap.Height()))
        std::abort();
    // AV1 encoding is slow: only tiny images go round.
    if (static_cast<std::int64_t>(bitmap.Width()) * bitmap.Height() > 64 * 64) return 0;

    io.Params().AVIF_Speed = 10;
    kv::TMemoryStream out;
    try {
        io.SaveToStream(out, kv::ioAVIF);
    } catch (const kv::EInvalidGraphic&) {
        return 0;
    }
    if (io.Aborting()) std::abort();
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStream(again, kv::ioAVIF)) std::abort();
    if (back.Bitmap()->Width() != bitmap.Width() || back.Bitmap()->Height() != bitmap.Height())
        std::abort();
    return 0;
}

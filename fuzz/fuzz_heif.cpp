// libFuzzer target: the HEIF reader through TImageIO::LoadFromStream (libheif reads HEIC and
// AVIF alike). A load that completes must leave a bitmap (and alpha channel) of the size the
// parameters name; small images are then saved again as JPEG with the metadata the reader
// filled in, and what the writer made must load again with the same size.
#include <cstdint>
#include <cstdlib>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

// libheif 1.15 hands AV1 data to dav1d in a buffer it does not release when dav1d refuses the
// data (40 bytes per broken AV1 image, inside libheif); our own leaks are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Far below libFuzzer's memory limit, so that an allocation the reader allows cannot end the
    // run by itself; one thread keeps runs repeatable.
    static const bool configured = (kv::ImageGlobalSettings().MaxImageBytes = 64 << 20,
                                    kv::ImageGlobalSettings().ImageProcMaxThreads = 1, true);
    (void)configured;

    kv::TImageIO io;
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    if (!io.LoadFromStream(in, kv::ioHEIF)) return 0;
    const kv::TImgBitmap& bitmap = *io.Bitmap();
    if (bitmap.IsEmpty() || bitmap.Width() != io.Params().Width ||
        bitmap.Height() != io.Params().Height)
        std::abort();
    if (bitmap.HasAlphaChannel() && (bitmap.AlphaChannelOpt()->Width() != bitmap.Width() ||
                                     bitmap.AlphaChannelOpt()->Height() != bitmap.Height()))
        std::abort();
    if (static_cast<std::int64_t>(bitmap.Width()) * bitmap.Height() > (1 << 16)) return 0;

    kv::TMemoryStream out;
    io.SaveToStreamJpeg(out);  // an exception here ends the run as a finding
    if (io.Aborting()) std::abort();
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStreamJpeg(again)) std::abort();
    if (back.Bitmap()->Width() != bitmap.Width() || back.Bitmap()->Height() != bitmap.Height())
        std::abort();
    return 0;
}

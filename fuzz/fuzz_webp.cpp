// libFuzzer target: the WebP reader through TImageIO::LoadFromStream. A load that completes must
// leave a bitmap of the size the parameters name, with an alpha channel of the same size; small
// images are then saved again (lossless, or lossy at a low effort), which must write a WebP file
// that loads with the same size, or raise the writer's one exception.
//
// A mutation that changes the file's length breaks the RIFF size in its header, after which the
// demuxer takes the file as truncated. So the input is also tried with that size recomputed,
// which lets the mutations reach the chunks behind the first one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"

namespace {

void LoadAndSave(const std::uint8_t* data, std::size_t size) {
    kv::TImageIO io;
    kv::TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    if (!io.LoadFromStream(in, kv::ioWEBP)) return;
    const kv::TImgBitmap& bmp = *io.Bitmap();
    if (bmp.IsEmpty() || bmp.Width() != io.Params().Width || bmp.Height() != io.Params().Height)
        std::abort();
    if (bmp.HasAlphaChannel() && (bmp.AlphaChannelOpt()->Width() != bmp.Width() ||
                                  bmp.AlphaChannelOpt()->Height() != bmp.Height()))
        std::abort();
    if (static_cast<std::int64_t>(bmp.Width()) * bmp.Height() > 128 * 128) return;

    io.Params().WEBP_Lossless = (size & 1) != 0;
    io.Params().WEBP_Method = 0;
    io.Params().WEBP_Quality = 20;
    kv::TMemoryStream out;
    try {
        io.SaveToStream(out, kv::ioWEBP);
    } catch (const kv::EInvalidGraphic&) {
        return;
    }
    if (io.Aborting()) std::abort();
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStream(again, kv::ioWEBP)) std::abort();
    if (back.Bitmap()->Width() != bmp.Width() || back.Bitmap()->Height() != bmp.Height())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Far below libFuzzer's memory limit, so that an allocation the reader allows cannot end the
    // run by itself.
    static const bool configured = (kv::ImageGlobalSettings().MaxImageBytes = 64 << 20, true);
    (void)configured;

    LoadAndSave(Data, Size);
    if (Size >= 12 && Size - 8 <= 0xFFFFFFFFu) {
        std::vector<std::uint8_t> fixed(Data, Data + Size);
        const std::uint64_t riff = Size - 8;
        const std::uint8_t want[4] = {
            static_cast<std::uint8_t>(riff), static_cast<std::uint8_t>(riff >> 8),
            static_cast<std::uint8_t>(riff >> 16), static_cast<std::uint8_t>(riff >> 24)};
        if (fixed[4] != want[0] || fixed[5] != want[1] || fixed[6] != want[2] ||
            fixed[7] != want[3]) {
            for (int i = 0; i < 4; ++i) fixed[4 + i] = want[i];
            LoadAndSave(fixed.data(), fixed.size());
        }
    }
    return 0;
}

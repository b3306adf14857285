// libFuzzer target: TImageIO::LoadFromStreamJpeg on arbitrary bytes. An image that loads and is
// small enough is saved again with SaveToStreamJpeg, and what the writer made must load again
// with the same size: a load that reports success must leave a bitmap and a parameter block the
// writer can take. A small image goes through the trellis encoder as well.
#include <cstdint>
#include <cstdlib>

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
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    if (!io.LoadFromStreamJpeg(in)) return 0;
    const kv::TImgBitmap& bitmap = *io.Bitmap();
    if (bitmap.IsEmpty()) std::abort();
    if (static_cast<std::int64_t>(bitmap.Width()) * bitmap.Height() > (1 << 20)) return 0;

    const auto saveAndLoadBack = [&] {
        kv::TMemoryStream out;
        io.SaveToStreamJpeg(out);  // an exception here ends the run as a finding
        if (io.Aborting()) std::abort();
        kv::TImageIO back;
        kv::TReadOnlyMemoryStream again(out.Data().data(),
                                        static_cast<std::int64_t>(out.Data().size()));
        if (!back.LoadFromStreamJpeg(again)) std::abort();
        if (back.Bitmap()->Width() != bitmap.Width() || back.Bitmap()->Height() != bitmap.Height())
            std::abort();
    };
    saveAndLoadBack();
    if (static_cast<std::int64_t>(bitmap.Width()) * bitmap.Height() <= (1 << 16)) {
        // The input's last byte picks the quality, progression and tables.
        const std::uint8_t pick = Data[Size - 1];
        kv::TIOParams& p = io.Params();
        p.JPEG_Trellis = true;
        p.JPEG_Quality = pick % 101;
        p.JPEG_Progressive = (pick & 1) != 0;
        p.JPEG_QuantTables = (pick & 2) != 0 ? kv::TIOJPEGQuantTables::ioJPEG_TUNED_TABLES
                                             : kv::TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
        saveAndLoadBack();
    }
    return 0;
}

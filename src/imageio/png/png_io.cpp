// The PNG row of the registry: its probe, and the reader and writer in the form the load/save
// frame calls them.
#include "imaging/bitmap.h"
#include "png_codec.h"

namespace kv {

bool TryPNG(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    return Size > 8 && Got >= 4 && Head[0] == 0x89 && Head[1] == 0x50 && Head[2] == 0x4E &&
           Head[3] == 0x47;
}

bool ReadPNG(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress) {
    bool ownFlag = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &ownFlag;
    *progress.Aborting = false;
    ReadPNGImage(Stream, Bitmap, Params, false, progress);
    return !*progress.Aborting;
}

void WritePNG(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
              const TProgressRec& Progress) {
    TImgMask mask;
    const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    if (alpha != nullptr) alpha->CopyToMask(mask);
    WritePNGImage(Stream, Bitmap, Params, alpha != nullptr ? &mask : nullptr, Progress);
}

}  // namespace kv

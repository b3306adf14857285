// TImageIO's PNG loads and saves: the framework around the reader and the writer.

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"
#include "png_codec.h"

namespace kv {

bool TImageIO::LoadFromStreamPNG(TStream& Stream) {
    fAborting = false;
    const TProgressRec progress = ProgressRec();
    CheckImageBitmap();
    fParams->ResetInfo();
    fParams->PNG_Background = Background;
    fBitmap->RemoveAlphaChannel(false);
    ReadPNGImage(Stream, *fBitmap, *fParams, false, progress);
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    if (fParams->DpiX() < 2) fParams->SetDpiX(settings.DefaultDPIX);
    if (fParams->DpiY() < 2) fParams->SetDpiY(settings.DefaultDPIY);
    fParams->FileName.clear();
    fParams->FileType = ioPNG;
    Background = fParams->PNG_Background;
    SignalEndOfWork();
    return !fAborting;
}

bool TImageIO::LoadFromFilePNG(const std::string& FileName) {
    {
        TFileStream file(FileName, TFileMode::fmOpenRead);
        LoadFromStreamPNG(file);
        fParams->FileName = Utf8ToUtf16(FileName);
    }
    return !fAborting;
}

namespace {

// The mask the writer takes from the bitmap's alpha channel; nullptr when there is none.
const TImgMask* MaskOf(const TImgBitmap& bitmap, TImgMask& mask) {
    const TImgBitmap* alpha = bitmap.AlphaChannelOpt();
    if (alpha == nullptr) return nullptr;
    alpha->CopyToMask(mask);
    return &mask;
}

}  // namespace

void TImageIO::SaveToFilePNG(const std::string& FileName) {
    fAborting = true;
    const TProgressRec progress = ProgressRec();
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    {
        TFileStream file(FileName, TFileMode::fmCreate);
        fAborting = false;
        TImgMask mask;
        WritePNGImage(file, *fBitmap, *fParams, MaskOf(*fBitmap, mask), progress);
        fParams->FileName = Utf8ToUtf16(FileName);
        fParams->FileType = ioPNG;
    }
    SignalEndOfWork();
}

void TImageIO::SaveToStreamPNG(TStream& Stream) {
    fAborting = false;
    const TProgressRec progress = ProgressRec();
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    TImgMask mask;
    WritePNGImage(Stream, *fBitmap, *fParams, MaskOf(*fBitmap, mask), progress);
    SignalEndOfWork();
}

}  // namespace kv

// TImageIO's JPEG members: the framework around the JPEG reader and writer.
#include <memory>
#include <string>

#include "imageio/image_io.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"
#include "jpeg_codec.h"

namespace kv {

namespace {

constexpr int kFileTypeJpeg = 3;

// The EXIF block reaches its thumbnail through this codec; installed once, at start-up, before
// any thread can use the EXIF block.
[[maybe_unused]] const bool kThumbnailCodecInstalled = (jpeg::InstallExifThumbnailCodec(), true);

bool LoadJpeg(TImageIO& IO, TStream& Stream) {
    IO.CheckImageBitmap();
    IO.SetAborting(false);
    return jpeg::ReadJpeg(Stream, *IO.Bitmap(), IO.Params(), IO.ProgressRec());
}

}  // namespace

bool TImageIO::LoadFromFileJpeg(const std::string& FileName) {
    fAborting = true;
    TFileStream stream(FileName, TFileMode::fmOpenRead);
    const bool loaded = LoadJpeg(*this, stream);
    fParams->FileName = Utf8ToUtf16(FileName);
    SignalEndOfWork();
    return loaded;
}

bool TImageIO::LoadFromStreamJpeg(TStream& Stream) {
    fAborting = true;
    const bool loaded = LoadJpeg(*this, Stream);
    SignalEndOfWork();
    return loaded;
}

void TImageIO::SaveToFileJpeg(const std::string& FileName) {
    fAborting = true;
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    {
        TFileStream stream(FileName, TFileMode::fmCreate);
        jpeg::WriteJpeg(stream, *fBitmap, *fParams, ProgressRec());
    }
    fParams->FileName = Utf8ToUtf16(FileName);
    fParams->FileType = kFileTypeJpeg;
    SignalEndOfWork();
}

void TImageIO::SaveToStreamJpeg(TStream& Stream) {
    fAborting = true;
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    jpeg::WriteJpeg(Stream, *fBitmap, *fParams, ProgressRec());
    SignalEndOfWork();
}

}  // namespace kv

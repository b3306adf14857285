// TImageIO's JPEG members: the framework around the JPEG reader and writer.
#include <memory>
#include <string>

#include "imageio/image_io.h"
#include "imaging/stream.h"
#include "jpeg_codec.h"

namespace kv {

namespace {

constexpr int kFileTypeJpeg = 3;

// The EXIF block reaches its thumbnail through this codec; installed once, at start-up, before
// any thread can use the EXIF block.
[[maybe_unused]] const bool kThumbnailCodecInstalled = (jpeg::InstallExifThumbnailCodec(), true);

// File names are UTF-8 here and UTF-16 in the parameter block; bytes that are not UTF-8 are
// taken as Latin-1.
std::u16string Utf16Of(const std::string& Text) {
    std::u16string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const auto c = static_cast<unsigned char>(Text[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4);
        if (valid && i + static_cast<std::size_t>(extra) >= Text.size()) valid = false;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(Text[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            out.push_back(c);
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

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
    fParams->FileName = Utf16Of(FileName);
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
    fParams->FileName = Utf16Of(FileName);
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

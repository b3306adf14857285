#include "image_io.h"

#include <algorithm>
#include <cctype>

#include "format_registry.h"
#include "imaging/errors.h"

namespace kv {

namespace {

bool IsInternetAddress(const std::string& name) {
    std::string lower = name.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
           lower.rfind("ftp://", 0) == 0;
}

}  // namespace

TImageIO::TImageIO() : fOwnBitmap(std::make_unique<TImgBitmap>()), fBitmap(fOwnBitmap.get()) {
    fParams = std::make_unique<TIOParams>(TIOParamsOwner::ImageIO, fBitmap);
}

TImageIO::TImageIO(TImgBitmap* Bitmap) : fBitmap(Bitmap) {
    fParams = std::make_unique<TIOParams>(TIOParamsOwner::ImageIO, fBitmap);
}

TImageIO::~TImageIO() = default;

void TImageIO::CheckImageBitmap() const {
    if (fBitmap == nullptr) throw EImageException("Active layer does not contain bitmap");
}

bool TImageIO::PrepareSave() const {
    CheckImageBitmap();
    return fBitmap != nullptr;
}

void TImageIO::ForwardProgress(const void* /*Sender*/, int Percent) {
    if (OnProgress) OnProgress(this, Percent);
}

TProgressRec TImageIO::ProgressRec() {
    TProgressRec rec;
    rec.fOnProgress = [this](const void* sender, int percent) { ForwardProgress(sender, percent); };
    rec.Sender = this;
    rec.Aborting = &fAborting;
    return rec;
}

void TImageIO::SignalEndOfWork() {
    ForwardProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

bool TImageIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
    fAborting = true;
    if (IsInternetAddress(FileName)) {
        // No URL loader: such names are not images on disk.
        SignalEndOfWork();
        return false;
    }
    std::string ext = ExtractFileExt(FileName);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const int a = ext == ".avi" ? ioAVI : LoadFormatFromExt(ext);
    bool result = false;
    if (a != ioUnknown) result = LoadFromFile(FileName, a);
    int b = ioUnknown;
    if (!result && bCheckUnknown) {
        b = SniffFileFormat(FileName, TSniffMode::ContentOnly);
        if (b != a) result = LoadFromFile(FileName, b);
    }
    if (a == ioUnknown && (!bCheckUnknown || b == ioUnknown)) SignalEndOfWork();
    return result;
}

bool TImageIO::LoadFromFile(const std::string& FileName, int FileFormat) {
    if (fBitmap == nullptr) return false;
    if (FileName.empty() || IsInternetAddress(FileName)) {
        fAborting = true;
        SignalEndOfWork();
        return false;
    }
    if (FileFormat == ioUnknown) {
        FileFormat = SniffFileFormat(FileName, TSniffMode::ContentOnly);
        if (FileFormat == ioUnknown) {
            fAborting = true;
            SignalEndOfWork();
            return false;
        }
    }
    if (FileFormat != ioLYR) CheckImageBitmap();
    return LoadFormat(FileName, FileFormat);
}

bool TImageIO::LoadFormat(const std::string& FileName, int FileFormat) {
    switch (FileFormat) {
        case ioJPEG:
            return LoadFromFileJpeg(FileName);
        case ioPNG:
            return LoadFromFilePNG(FileName);
        default:
            // Not registered (the video codes included: there is no video path).
            fAborting = true;
            SignalEndOfWork();
            return false;
    }
}

bool TImageIO::LoadFromFileAuto(const std::string& FileName) {
    const int format = SniffFileFormat(FileName, TSniffMode::ExtensionFallback);
    return LoadFromFileFormat(FileName, format);
}

bool TImageIO::LoadFromFileFormat(const std::string& FileName, int FileFormat) {
    fAborting = true;
    if (FileFormat == ioUnknown) return false;
    return LoadFromFile(FileName, FileFormat);
}

void TImageIO::SaveToFile(const std::string& FileName, int ImageFormat) {
    if (FileName.empty()) return;
    const int fmt = ImageFormat > 0 ? ImageFormat : SaveFormatFromExt(FileName);
    if (fmt != ioPDF && fmt != ioLYR && fmt != ioSVG) CheckImageBitmap();
    switch (fmt) {
        case ioJPEG:
            SaveToFileJpeg(FileName);
            return;
        case ioPNG:
            SaveToFilePNG(FileName);
            return;
        default:
            // No writer for this format (and no format registered from outside).
            fAborting = true;
            return;
    }
}

}  // namespace kv

/*
 * Loads images into a bitmap and saves them from it by finding each format's reader or writer in
 * the format registry and running it inside one common frame. A file load goes from LoadFromFile
 * (extension, then content sniffing) to LoadDetected to LoadFile, which opens the file and calls
 * LoadFromStream; saves go from SaveToFile to SaveFile, or from SaveToStream, and both end in
 * Save. Each entry point sets fAborting first, and only the step just before a codec runs clears
 * it, so every early return reports failure. LoadFromFileFitted lends a box through fFit for one
 * load, and row readers then write through TFitRowTarget.
 */
#include "image_io.h"

#include <algorithm>
#include <cctype>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "format_registry.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"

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

// fOwnBitmap is declared before fBitmap, so it exists when fBitmap takes its address; the
// parameter block is built after both and is given the bitmap pointer.
TImageIO::TImageIO() : fOwnBitmap(std::make_unique<TImgBitmap>()), fBitmap(fOwnBitmap.get()) {
    fParams = std::make_unique<TIOParams>(TIOParamsOwner::ImageIO, fBitmap);
}

// fOwnBitmap stays empty, so destruction never frees Bitmap; a nullptr Bitmap is accepted here and
// is only caught when a load or save checks for it.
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

// The codec's sender is dropped and this object is reported instead, so handlers always see the
// TImageIO.
void TImageIO::ForwardProgress(const void* /*Sender*/, int Percent) {
    if (OnProgress) OnProgress(this, Percent);
}

// The callback captures this and Aborting points at fAborting, so the record must not outlive this
// object; the codec works on the same flag that LoadFromStream's result is taken from.
TProgressRec TImageIO::ProgressRec() {
    TProgressRec rec;
    rec.fOnProgress = [this](const void* sender, int percent) { ForwardProgress(sender, percent); };
    rec.Sender = this;
    rec.Aborting = &fAborting;
    return rec;
}

// Reports 100 even after a failed load or save, so handlers see the end of every attempt.
void TImageIO::SignalEndOfWork() {
    ForwardProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

bool TImageIO::LoadFromFile(const std::string& FileName, bool bCheckUnknown) {
    // Set first so that every return before a reader runs reports failure.
    fAborting = true;
    if (IsInternetAddress(FileName)) {
        // No URL loader: such names are not images on disk.
        SignalEndOfWork();
        return false;
    }
    std::string ext = ExtractFileExt(FileName);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Example: "Photo.JPG" gives ".jpg" and its registered code; ".avi" is mapped to ioAVI, which
    // has no reader, so LoadFile ends it as a failure.
    const int a = ext == ".avi" ? ioAVI : LoadFormatFromExt(ext);
    bool result = false;
    if (a != ioUnknown) result = LoadDetected(FileName, a);
    int b = ioUnknown;
    // Content sniffing runs when the extension gave no format or its reader failed; a sniffed
    // format equal to a is not tried again, so one reader never runs twice on the same file.
    if (!result && bCheckUnknown) {
        b = SniffFileFormat(FileName, TSniffMode::ContentOnly);
        if (b != a) result = LoadDetected(FileName, b);
    }
    // Each load started through LoadDetected signals the end of work on its own path, so only the
    // case where no load was started is signalled here: no extension format, and no sniffing or
    // nothing sniffed.
    if (a == ioUnknown && (!bCheckUnknown || b == ioUnknown)) SignalEndOfWork();
    return result;
}

bool TImageIO::LoadDetected(const std::string& FileName, int FileFormat) {
    // No bitmap returns false without setting Aborting or signalling the end of work.
    if (fBitmap == nullptr) return false;
    if (FileName.empty() || IsInternetAddress(FileName)) {
        fAborting = true;
        SignalEndOfWork();
        return false;
    }
    // Format 0 means "detect": the content decides, and an undetectable file ends as a failure
    // with the end of work signalled.
    if (FileFormat == ioUnknown) {
        FileFormat = SniffFileFormat(FileName, TSniffMode::ContentOnly);
        if (FileFormat == ioUnknown) {
            fAborting = true;
            SignalEndOfWork();
            return false;
        }
    }
    if (FileFormat != ioLYR) CheckImageBitmap();
    return LoadFile(FileName, FileFormat);
}

namespace {

// The XMP packet with its orientation (tiff:Orientation, as an attribute or as an element) set to
// 1, for an image that was turned upright; every other byte stays.
std::string XmpUpright(std::string Packet) {
    static constexpr std::string_view kName = "tiff:Orientation";
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Every occurrence of the name is tried; after an edit the search resumes at at + 1, which
    // lies before the edited value, so the string's new length does not shift it.
    for (std::size_t at = Packet.find(kName); at != std::string::npos;
         at = Packet.find(kName, at + 1)) {
        std::size_t p = at + kName.size();
        while (p < Packet.size() && isSpace(Packet[p])) ++p;
        if (p >= Packet.size()) break;
        std::size_t begin = 0, end = 0;
        // Attribute form: tiff:Orientation = "6", with either kind of quote and spaces allowed
        // around =, has the text between its quotes replaced; an unquoted value is skipped.
        if (Packet[p] == '=') {
            ++p;
            while (p < Packet.size() && isSpace(Packet[p])) ++p;
            if (p >= Packet.size() || (Packet[p] != '"' && Packet[p] != '\'')) continue;
            begin = p + 1;
            end = Packet.find(Packet[p], begin);
        } else if (Packet[p] == '>' && at > 0 && Packet[at - 1] == '<') {
            begin = p + 1;
            end = Packet.find('<', begin);
        } else {
            continue;
        }
        // A value with no closing quote or '<' ends the scan; earlier edits stay.
        if (end == std::string::npos) break;
        // Example: tiff:Orientation="6" becomes tiff:Orientation="1", and a padded value such as "
        // 6 " also becomes "1".
        Packet.replace(begin, end - begin, "1");
    }
    return Packet;
}

/// The rows of a fitted load: an image larger than the box, 24-bit or gray, goes through a row
/// resampler into the bitmap at its fitted size, upright when the load turns images; any other
/// into the whole bitmap.
class TFitRowTarget final : public TRowTarget {
  public:
    TFitRowTarget(TImgBitmap& Bitmap, int MaxWidth, int MaxHeight, TResampleFilter Filter,
                  bool TurnsImages)
        : fBitmap(Bitmap),
          fMaxWidth(MaxWidth),
          fMaxHeight(MaxHeight),
          fFilter(Filter),
          fTurnsImages(TurnsImages) {}

    bool Begin(int Width, int Height, TPixelFormat Format, const TIOParams& Params) override {
        // An image the load turns is resampled as if turned first: the box holds it upright.
        const int orientation = fTurnsImages ? Params.EXIF_Orientation() : 1;
        // Orientations 5 to 8 exchange width and height, so a 4000 x 3000 stored frame with
        // orientation 6 is tested against the box as 3000 x 4000.
        const bool swap = orientation >= 5 && orientation <= 8;
        const int uprightW = swap ? Height : Width, uprightH = swap ? Width : Height;
        const bool oversize = uprightW > fMaxWidth || uprightH > fMaxHeight;
        // Resampling while decoding needs all of these: an upright image larger than the box,
        // 24-bit RGB or 8-bit gray rows, a filter TRowResampler supports, and more than one pixel;
        // the product is taken in 64 bits so that large sides cannot overflow int.
        if (oversize && (Format == TPixelFormat::pf24RGB || Format == TPixelFormat::pf8g) &&
            TRowResampler::Supports(fFilter) && static_cast<std::int64_t>(Width) * Height > 1) {
            // w and h go in as the box and are read back as the target size of the upright image.
            int w = fMaxWidth, h = fMaxHeight;
            ComputeTargetSize(w, h, uprightW, uprightH, true);
            // Only a shrink that grows neither side takes this path; a target equal to the upright
            // size, or larger on one side, falls through to a whole-size load.
            if ((w != uprightW || h != uprightH) && w <= uprightW && h <= uprightH) {
                if (!fBitmap.Allocate(w, h, Format)) return false;
                // The resampler gets the stored size and the orientation, so it turns while it
                // shrinks, and the bitmap already has the smaller upright size.
                fResampler =
                    std::make_unique<TRowResampler>(Width, Height, fBitmap, fFilter, orientation);
                // LoadFromStream reads this through Turned and then skips its own turn of the
                // pixels.
                fTurned = orientation >= 2 && orientation <= 8;
                return true;
            }
        }
        // Any image not resampled is allocated at its stored size and loaded whole, even when it
        // exceeds the box.
        return fBitmap.Allocate(Width, Height, Format);
    }
    std::uint8_t* Row(int Y) override {
        // Without a resampler the reader writes straight into the bitmap's scan lines; with one it
        // fills the resampler's row.
        return fResampler ? fResampler->Row(Y) : fBitmap.ScanLine(Y);
    }
    void Commit(int Y) override {
        // Direct rows are already in place, so only the resampler has work to do on commit.
        if (fResampler) fResampler->Commit(Y);
    }
    void SetColorProfile(const std::vector<std::uint8_t>& Profile) override {
        // A resampled bitmap carries no profile, as after TImageProc::Resample.
        if (!fResampler) fBitmap.SetColorProfile(Profile);
    }
    TImgBitmap* Bitmap() override { return &fBitmap; }
    /// The bitmap is upright already: the frame's turn is done.
    bool Turned() const { return fTurned; }
    /// Rows an interrupted decode left unwritten are made black.
    void Finish() {
        // When the resampler's Finish reports an incomplete image, every row of the fitted bitmap
        // is cleared, not only the missing ones.
        if (!fResampler || fResampler->Finish()) return;
        for (int y = 0; y < fBitmap.Height(); ++y)
            std::memset(fBitmap.ScanLine(y), 0, static_cast<std::size_t>(fBitmap.Rowlen()));
    }

  private:
    // A reference: the target lives on LoadFromStream's stack and ends before the bitmap it fills.
    TImgBitmap& fBitmap;
    int fMaxWidth, fMaxHeight;
    TResampleFilter fFilter;
    bool fTurnsImages;
    // Stays false unless Begin chose the resampling path with an orientation from 2 to 8.
    bool fTurned = false;
    std::unique_ptr<TRowResampler> fResampler;
};

}  // namespace

bool TImageIO::LoadFromFileFitted(const std::string& FileName, int MaxWidth, int MaxHeight,
                                  TResampleFilter Filter) {
    const TFit fit{MaxWidth, MaxHeight, Filter};
    // fFit points at a local only while LoadFromFile runs; it is reset on return and on any
    // exception, so no later load sees a box that no longer exists.
    fFit = &fit;
    try {
        const bool loaded = LoadFromFile(FileName, true);
        fFit = nullptr;
        return loaded;
    } catch (...) {
        fFit = nullptr;
        throw;
    }
}

bool TImageIO::LoadFromFileAuto(const std::string& FileName) {
    // Content first, extension as fallback; an undetectable file gives ioUnknown, and
    // LoadFromFileFormat then returns false without signalling the end of work.
    const int format = SniffFileFormat(FileName, TSniffMode::ExtensionFallback);
    return LoadFromFileFormat(FileName, format);
}

bool TImageIO::LoadFromFileFormat(const std::string& FileName, int FileFormat) {
    fAborting = true;
    if (FileFormat == ioUnknown) return false;
    return LoadDetected(FileName, FileFormat);
}

bool TImageIO::LoadFile(const std::string& FileName, int FileFormat) {
    const TFileFormatInfo* row = FormatInfoOf(FileFormat);
    fAborting = true;
    // The registry is consulted before opening, so a format without a reader never touches the
    // file.
    if (row == nullptr || row->ReadFunction == nullptr) {
        // Not registered (the video codes included: there is no video path).
        SignalEndOfWork();
        return false;
    }
    TFileStream stream(FileName, TFileMode::fmOpenRead);
    const bool loaded = LoadFromStream(stream, FileFormat);
    // Set after LoadFromStream, which clears FileName, and kept even when the load failed.
    fParams->FileName = Utf8ToUtf16(FileName);
    return loaded;
}

bool TImageIO::LoadFromStream(TStream& Stream, int FileFormat) {
    fAborting = true;
    const TFileFormatInfo* row = FormatInfoOf(FileFormat);
    if (row == nullptr || row->ReadFunction == nullptr) {
        SignalEndOfWork();
        return false;
    }
    // Raises when there is no bitmap, with Aborting still set.
    CheckImageBitmap();
    // The only place a load clears Aborting; the reader reaches the flag through the progress
    // record, and the result is its negation.
    fAborting = false;
    TIOParams& params = *fParams;
    params.ResetInfo();
    params.DamageReason.clear();
    // Formats that share the background start from this object's colour and hand theirs back at
    // the end.
    if (row->SharesBackground) params.PNG_Background = Background;
    fBitmap->RemoveAlphaChannel(false);

    bool loaded = false;
    bool turned = false;  // the pixels came upright out of a fitted load
    try {
        // The fitted path needs both a box and a row reader; other formats are read whole even
        // during a fitted load and stay at full size.
        if (fFit != nullptr && row->ReadRowsFunction != nullptr) {
            // AdjustOrientation is a pointer to a bool member of the parameter block, the format's
            // switch for turning images upright.
            const bool turns = row->AdjustOrientation != nullptr && params.*row->AdjustOrientation;
            TFitRowTarget target(*fBitmap, fFit->MaxWidth, fFit->MaxHeight, fFit->Filter, turns);
            loaded = row->ReadRowsFunction(Stream, target, params, ProgressRec());
            target.Finish();
            turned = target.Turned();
        } else {
            loaded = row->ReadFunction(Stream, *fBitmap, params, ProgressRec());
        }
    } catch (const std::bad_alloc&) {
        loaded = false;
    }
    if (!loaded) fAborting = true;

    // The orientation the file records, when the format's switch asks for it: the pixels and
    // the EXIF thumbnail are turned upright and the record says so (1 fits both).
    if (row->AdjustOrientation != nullptr && params.*row->AdjustOrientation &&
        (params.EXIF_HasEXIFData || params.EXIF_Orientation() >= 2)) {
        // Example: orientation 6 turns the pixels (unless the fitted target already did) and the
        // thumbnail, then records 1; the XMP packet is rewritten only for 2 to 8.
        const int orientation = params.EXIF_Orientation();
        if (!turned) fBitmap->ApplyOrientation(orientation);
        if (params.EXIF_Bitmap) params.EXIF_Bitmap->ApplyOrientation(orientation);
        params.SetEXIF_Orientation(1);
        // An XMP packet that repeats the orientation says the same, or viewers that read it would
        // turn the picture a second time.
        if (orientation >= 2 && orientation <= 8 && !params.XMP_Info.empty())
            params.XMP_Info = XmpUpright(std::move(params.XMP_Info));
    }
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    // Resolutions below 2, such as 0 or 1, count as unrecorded and take the global defaults.
    if (params.DpiX() < 2) params.SetDpiX(settings.DefaultDPIX);
    if (params.DpiY() < 2) params.SetDpiY(settings.DefaultDPIY);
    // Cleared for stream loads; LoadFile sets it again afterwards.
    params.FileName.clear();
    params.FileType = row->FileType;
    if (row->SharesBackground) Background = params.PNG_Background;
    // Changed and the end of work run whether or not the reader succeeded.
    fBitmap->Changed();
    SignalEndOfWork();
    return !fAborting;
}

void TImageIO::SaveToFile(const std::string& FileName, int ImageFormat) {
    // An empty name returns without setting Aborting or signalling the end of work.
    if (FileName.empty()) return;
    const int fmt = ImageFormat > 0 ? ImageFormat : SaveFormatFromExt(FileName);
    // PDF, LYR and SVG skip the bitmap check here.
    if (fmt != ioPDF && fmt != ioLYR && fmt != ioSVG) CheckImageBitmap();
    const TFileFormatInfo* row = FormatInfoOf(fmt);
    // Checked before SaveFile, so a format without a writer creates no file; this path does not
    // signal the end of work.
    if (row == nullptr || row->WriteFunction == nullptr) {
        // No writer for this format (and no format registered from outside).
        fAborting = true;
        return;
    }
    SaveFile(FileName, fmt);
}

void TImageIO::SaveFile(const std::string& FileName, int FileFormat) {
    fAborting = true;
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    {
        TFileStream stream(FileName, TFileMode::fmCreate);
        Save(stream, FileFormat);
    }
    fParams->FileName = Utf8ToUtf16(FileName);
    fParams->FileType = FileFormat;
    SignalEndOfWork();
}

void TImageIO::SaveToStream(TStream& Stream, int ImageFormat) {
    fAborting = true;
    if (!PrepareSave()) {
        SignalEndOfWork();
        return;
    }
    Save(Stream, ImageFormat);
    SignalEndOfWork();
}

void TImageIO::Save(TStream& Stream, int FileFormat) {
    const TFileFormatInfo* row = FormatInfoOf(FileFormat);
    if (row == nullptr || row->WriteFunction == nullptr) return;  // Aborting stays set
    // Cleared only once a writer exists; without one, the Aborting the caller set stays.
    fAborting = false;
    try {
        row->WriteFunction(Stream, *fBitmap, *fParams, ProgressRec());
    } catch (...) {
        // Marks the save as failed before passing the exception on.
        fAborting = true;
        throw;
    }
}

}  // namespace kv

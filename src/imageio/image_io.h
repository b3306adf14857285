// TImageIO: the image input/output object. It holds a bitmap and its parameter block, chooses the
// reader of a file by extension and content and the writer by extension, and runs every
// format-specific load and save inside one framework (bitmap check, Aborting, progress, end of
// work).
#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/image_types.h"
#include "imaging/io_params.h"

namespace kv {

class TStream;

/// What a reader or writer receives to report progress and to learn of an abort.
struct TProgressRec {
    TProgressEvent fOnProgress;  ///< may be empty
    const void* Sender = nullptr;
    bool* Aborting = nullptr;  // unowned: the owner's flag

    void Report(int Percent) const {
        if (fOnProgress) fOnProgress(Sender, Percent);
    }
    bool Aborted() const { return Aborting != nullptr && *Aborting; }
    void Abort() const {
        if (Aborting != nullptr) *Aborting = true;
    }
};

/// One image object's input and output. Used by one thread at a time; progress and end-of-work
/// events are called on that thread.
class TImageIO {
  public:
    /// An object with a bitmap of its own.
    TImageIO();
    /// An object working on Bitmap (unowned: it belongs to an image view and must outlive this
    /// object). nullptr leaves the object without a bitmap: loads and saves then fail with
    /// EImageException "Active layer does not contain bitmap".
    explicit TImageIO(TImgBitmap* Bitmap);
    ~TImageIO();
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    TImgBitmap* Bitmap() const { return fBitmap; }
    TIOParams& Params() { return *fParams; }
    const TIOParams& Params() const { return *fParams; }
    /// The last load or save did not complete.
    bool Aborting() const { return fAborting; }
    void SetAborting(bool Value) { fAborting = Value; }

    // ---- loading ----
    /// The reader by extension first, then, with bCheckUnknown, by content when the extension is
    /// unknown or its reader fails. True when an image was loaded. A file that cannot be opened
    /// raises EFOpenError.
    bool LoadFromFile(const std::string& FileName, bool bCheckUnknown);
    /// Loads with the given format code; 0 detects it from the content.
    bool LoadFromFile(const std::string& FileName, int FileFormat);
    /// Detects the format from the content, falling back to the extension, then loads.
    bool LoadFromFileAuto(const std::string& FileName);
    /// Loads with the given format code; 0 gives false.
    bool LoadFromFileFormat(const std::string& FileName, int FileFormat);

    bool LoadFromFileJpeg(const std::string& FileName);
    bool LoadFromStreamJpeg(TStream& Stream);
    bool LoadFromFilePNG(const std::string& FileName);
    bool LoadFromStreamPNG(TStream& Stream);

    // ---- saving ----
    /// ImageFormat <= 0 takes the format from the extension. An extension without a writer sets
    /// Aborting and writes nothing. A file that cannot be created raises EFCreateError.
    void SaveToFile(const std::string& FileName, int ImageFormat = 0);

    void SaveToFileJpeg(const std::string& FileName);
    void SaveToStreamJpeg(TStream& Stream);
    void SaveToFilePNG(const std::string& FileName);
    void SaveToStreamPNG(TStream& Stream);

    // ---- framework of the format-specific loads and saves ----
    /// Raises EImageException "Active layer does not contain bitmap" when there is no bitmap.
    void CheckImageBitmap() const;
    /// CheckImageBitmap; false when there is no bitmap.
    bool PrepareSave() const;
    /// Reports 100 through the progress handler, then calls OnFinishWork.
    void SignalEndOfWork();
    /// The progress record handed to readers and writers.
    TProgressRec ProgressRec();

    /// The user's progress handler: (this object, percent); called on the working thread.
    TProgressEvent OnProgress;
    /// Called at the end of every load and save.
    TNotifyEvent OnFinishWork;

  private:
    void ForwardProgress(const void* Sender, int Percent);
    bool LoadFormat(const std::string& FileName, int FileFormat);

    std::unique_ptr<TImgBitmap> fOwnBitmap;
    TImgBitmap* fBitmap = nullptr;  // unowned unless it is fOwnBitmap
    std::unique_ptr<TIOParams> fParams;
    bool fAborting = false;
};

}  // namespace kv

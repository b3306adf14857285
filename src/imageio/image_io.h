// TImageIO: the image input/output object. It holds a bitmap and its parameter block, chooses the
// reader of a file by extension and content and the writer by extension, and runs every load and
// save through one frame (bitmap check, Aborting, the steps around the codec, progress, end of
// work) around the codec that the format registry names.
#pragma once

#include <memory>
#include <string>

#include "imageio/codec.h"
#include "imageio/format_registry.h"
#include "imaging/bitmap.h"
#include "imaging/image_types.h"
#include "imaging/io_params.h"

namespace kv {

class TStream;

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
    /// LoadFromFile(FileName, true), with the image fitted into MaxWidth x MaxHeight as it is
    /// decoded: the same result, to the byte, as loading and then
    /// TImageProc(Bitmap()).Resample(MaxWidth, MaxHeight, Filter, true) when the image is wider
    /// than MaxWidth or higher than MaxHeight, but without holding the whole decoded image where
    /// the format delivers rows (JPEG) and the image needs no turning. Other images are loaded
    /// whole and left at their size: the caller resamples them as usual.
    bool LoadFromFileFitted(const std::string& FileName, int MaxWidth, int MaxHeight,
                            TResampleFilter Filter);
    /// Detects the format from the content, falling back to the extension, then loads.
    bool LoadFromFileAuto(const std::string& FileName);
    /// Loads with the given format code; 0, or a format without a reader, gives false.
    bool LoadFromFileFormat(const std::string& FileName, int FileFormat);
    /// The frame of every load: resets the parameter block's metadata and removes the alpha
    /// channel, runs the format's reader on Stream (codec.h), then turns the image by its
    /// recorded orientation when the format's switch asks for it, fills in the default
    /// resolution, sets FileType (FileName empty) and signals the end of work. False (Aborting
    /// set) when the reader failed or FileFormat has no reader. Raises what codec.h lets through.
    bool LoadFromStream(TStream& Stream, int FileFormat);

    bool LoadFromFileJpeg(const std::string& FileName) { return LoadFile(FileName, ioJPEG); }
    bool LoadFromStreamJpeg(TStream& Stream) { return LoadFromStream(Stream, ioJPEG); }
    bool LoadFromFilePNG(const std::string& FileName) { return LoadFile(FileName, ioPNG); }
    bool LoadFromStreamPNG(TStream& Stream) { return LoadFromStream(Stream, ioPNG); }

    // ---- saving ----
    /// ImageFormat <= 0 takes the format from the extension. An extension without a writer sets
    /// Aborting and writes nothing. A file that cannot be created raises EFCreateError.
    void SaveToFile(const std::string& FileName, int ImageFormat = 0);
    /// The frame of every save: runs the format's writer on Stream and signals the end of work.
    /// A format without a writer sets Aborting and writes nothing; a writer that raises leaves
    /// Aborting set.
    void SaveToStream(TStream& Stream, int ImageFormat);

    void SaveToFileJpeg(const std::string& FileName) { SaveFile(FileName, ioJPEG); }
    void SaveToStreamJpeg(TStream& Stream) { SaveToStream(Stream, ioJPEG); }
    void SaveToFilePNG(const std::string& FileName) { SaveFile(FileName, ioPNG); }
    void SaveToStreamPNG(TStream& Stream) { SaveToStream(Stream, ioPNG); }

    // ---- framework of the format-specific loads and saves ----
    /// Raises EImageException "Active layer does not contain bitmap" when there is no bitmap.
    void CheckImageBitmap() const;
    /// CheckImageBitmap; false when there is no bitmap.
    bool PrepareSave() const;
    /// Reports 100 through the progress handler, then calls OnFinishWork.
    void SignalEndOfWork();
    /// The progress record handed to readers and writers.
    TProgressRec ProgressRec();

    /// The colour shown behind the image; by default the button-face gray the image views paint.
    /// A PNG load starts PNG_Background from it and afterwards takes the file's bKGD colour
    /// back into it.
    TRGB Background = CreateRGB(240, 240, 240);

    /// The user's progress handler: (this object, percent); called on the working thread.
    TProgressEvent OnProgress;
    /// Called at the end of every load and save.
    TNotifyEvent OnFinishWork;

  private:
    void ForwardProgress(const void* Sender, int Percent);
    /// LoadFromFile with a known format code (0: detected from the content).
    bool LoadDetected(const std::string& FileName, int FileFormat);
    /// Opens FileName and runs LoadFromStream; FileName is kept in the parameter block.
    bool LoadFile(const std::string& FileName, int FileFormat);
    /// Creates FileName and runs the writer; FileName and FileType are kept in the parameter
    /// block.
    void SaveFile(const std::string& FileName, int FileFormat);
    /// Runs the writer of FileFormat on Stream (Aborting stays set when there is none).
    void Save(TStream& Stream, int FileFormat);

    /// The box of a fitted load while it runs.
    struct TFit {
        int MaxWidth = 0, MaxHeight = 0;
        TResampleFilter Filter = TResampleFilter::rfNone;
    };
    const TFit* fFit = nullptr;  // unowned

    std::unique_ptr<TImgBitmap> fOwnBitmap;
    TImgBitmap* fBitmap = nullptr;  // unowned unless it is fOwnBitmap
    std::unique_ptr<TIOParams> fParams;
    bool fAborting = false;
};

}  // namespace kv

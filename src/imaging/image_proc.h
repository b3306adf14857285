// Image processing bound to an image view's bitmap: resampling with a choice of filters and the
// distinct-colour count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "bitmap.h"
#include "image_types.h"

namespace kv {

/// Applies the target-size rule to a requested size W x H for a source of SrcW x SrcH pixels.
/// W = -1 (H = -1) derives the side from the other one, 0 keeps the source side, any other value
/// is taken as its absolute value; each side is then at least 1. With bMaintainAspectRatio and
/// both requested sides at least 1, the source is fitted into the box W x H (enlarging as well as
/// shrinking), rounding half to even. When both requested sides are negative they are left as
/// they are. Sides too large for an int are limited to INT_MAX.
void ComputeTargetSize(int& W, int& H, int SrcW, int SrcH, bool bMaintainAspectRatio);

/// Resamples Source into Target, which the caller has allocated with the final size (usually in
/// Source's pixel format; the filter may change the format, see below). Source must not be
/// Target. The alpha channel of Source, if any, is resampled with the same filter into Target's.
///
/// Formats: rfHermite, rfLanczos3, rfMitchell, rfBicubic and rfFastLinear keep pf24RGB, pf8g and
/// pf16g; pf1g becomes gray pf24RGB; pf48RGB is kept by rfBilinear and rfBicubic only; every
/// other format becomes pf24RGB.
///
/// OnProgress(Sender, percent) is called on the working thread, which for large images is a
/// worker thread of this call and not the caller's. When memory runs out, Target is left empty
/// (0 x 0) and nothing is thrown. Does nothing when Source or Target is empty. When Cancel
/// (unowned, may be null) becomes true from any thread, the kernel filters and rfBilinear and
/// rfBicubic stop at their next row and leave Target incomplete.
void ResampleBitmap(const TImgBitmap& Source, TImgBitmap& Target, TResampleFilter FilterType,
                    const void* Sender, const TProgressEvent& OnProgress,
                    const std::atomic<bool>* Cancel = nullptr);

/// The kernel resampler fed with the source one row at a time, top to bottom, as a decoder
/// delivers it: the result has the same bytes as ResampleBitmap of the whole source into Target,
/// while only the few rows the filter spans are held. A source stored turned (an EXIF orientation
/// of 2 to 8) comes out upright, with the bytes of turning the whole source first. When a core is
/// spare (core_budget.h), at the start or later, the rows are resampled on a helper thread while
/// the caller decodes the next ones. The caller's calls come from one thread; one image per
/// object.
class TRowResampler {
  public:
    /// The filters it takes: the kernel filters (rfHermite, rfLanczos3, rfMitchell and the like).
    static bool Supports(TResampleFilter Filter);

    /// Target (unowned, allocated by the caller as pf24RGB or pf8g at its final, upright size,
    /// no larger on either side than the source turned upright) receives the rows; the source
    /// rows are in Target's format. Orientation is the EXIF value by which the source is turned
    /// upright (ApplyOrientation); any other value than 2 to 8 takes the source as it is. Throws
    /// std::bad_alloc when the filter or format is not supported or memory runs out.
    TRowResampler(int SourceWidth, int SourceHeight, TImgBitmap& Target, TResampleFilter Filter,
                  int Orientation = 1);
    ~TRowResampler();
    TRowResampler(const TRowResampler&) = delete;
    TRowResampler& operator=(const TRowResampler&) = delete;

    /// Where source row Y (0, 1, 2 ... in turn) is to be written, in Target's layout; valid until
    /// Commit(Y). May wait for the helper thread to take an earlier row.
    std::uint8_t* Row(int Y);
    /// Source row Y is complete: it is resampled, and every output row it completes is written
    /// (on the helper thread: by the time Finish returns).
    void Commit(int Y);
    /// Waits until every committed row is resampled and ends the helper thread; true when every
    /// output row has been written. Target must not be read before.
    bool Finish();

  private:
    struct TState;
    std::uint8_t* SourceSlot(int Y) const;
    /// Resamples the source rows up to End (exclusive) and makes the output rows they complete.
    void Process(int End);
    /// Process for a source whose rows become the result's columns.
    void ProcessTurned(int End);
    void RunHelper();
    /// Starts the helper thread from source row From on, when a spare core is to be had.
    void StartHelper(int From);

    std::unique_ptr<TState> f;
};

/// The processing object of one image view. Works on the view's bitmap; not thread-safe, and the
/// bitmap must not be used elsewhere during a call.
class TImageProc {
  public:
    /// Bitmap is the view's and stays owned by it (unowned here); it may be null, in which case
    /// every operation raises EImageException.
    explicit TImageProc(TImgBitmap* Bitmap) : fBitmap(Bitmap) {}

    TImgBitmap* AttachedBitmap() const { return fBitmap; }  // unowned
    void SetAttachedBitmap(TImgBitmap* Bitmap) { fBitmap = Bitmap; }

    /// Resamples the bitmap in place to NewWidth x NewHeight (see ComputeTargetSize for the size
    /// rule). An empty bitmap, or a request for its current size, changes nothing and signals
    /// nothing. Otherwise the end of work (progress 100, then OnFinishWork) is signalled twice:
    /// once by ResampleTo and once here. When the result cannot be allocated the bitmap is left
    /// empty. Raises EImageException "Active layer does not contain bitmap" without a bitmap.
    void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                  bool bMaintainAspectRatio);

    /// Resamples the bitmap into Target (whose previous image is replaced), leaving the bitmap
    /// itself unchanged, then signals the end of work. Returns at once, signalling nothing, when
    /// the bitmap is empty. Target is left empty when the size rule gives no usable size or the
    /// memory runs out.
    void ResampleTo(TImgBitmap& Target, int TargetWidth, int TargetHeight,
                    TResampleFilter FilterType, bool bMaintainAspectRatio);

    /// Number of distinct colours: for pf1g the distinct pixel values present (1 or 2), otherwise
    /// the distinct 24-bit RGB values (other formats are counted on a pf24RGB copy); alpha is
    /// ignored. 0 for an empty bitmap.
    int CalcImageNumColors() const;

    /// Progress 0..100 of Resample and ResampleTo; Sender is this object. Called on the thread
    /// that does the work, a worker thread for the horizontal pass of large images.
    TProgressEvent OnProgress;
    /// End of work; Sender is this object. Called on the calling thread.
    TNotifyEvent OnFinishWork;
    /// Unowned, may be null: when it becomes true, Resample and ResampleTo stop at their next row
    /// (see ResampleBitmap) and leave an incomplete result.
    const std::atomic<bool>* Cancel = nullptr;

  private:
    TImgBitmap& RequireBitmap() const;
    void SignalEndOfWork();

    TImgBitmap* fBitmap;  // unowned
};

}  // namespace kv

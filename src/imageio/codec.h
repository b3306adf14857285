// What an image format offers the load/save frame of TImageIO: a content probe, a reader and a
// writer, each a plain function that one row of the format registry names
// (format_registry.cpp). A new format is its own folder (reader, writer, glue, a header with
// these functions) plus that one row.
//
// The contract every codec keeps:
//
// - Readers only decode. The frame has already reset the parameter block's metadata and removed
//   the bitmap's alpha channel; afterwards it applies the orientation, the default resolution,
//   the file type and name, and signals the end of work. A reader fills the bitmap and the
//   parameter fields that the file describes; the orientation the file records goes into
//   EXIF_Orientation (with TIFF_Orientation), and the frame turns the image by it when the row
//   names an orientation switch that is on (the pixels stay as stored otherwise).
// - Limits come before allocation: a reader refuses an image whose pixels would exceed
//   ImageGlobalSettings().MaxImageBytes, or that the remaining bytes cannot plausibly hold.
// - A reader reports bad data, library errors, short reads inside the library, refused sizes
//   (ImageGlobalSettings().MaxImageBytes, or more pixels than the data can plausibly hold) and
//   an abort through the progress record by returning false with *Progress.Aborting set; it never
//   throws for them. What it decoded before the failure stays in the bitmap and the parameters.
//   Exceptions of the progress handler, and of the stream when it is read outside the codec
//   library, propagate to the caller unchanged; the frame turns std::bad_alloc into a failed
//   load.
// - A reader that has begun the image but meets missing or corrupt data (the file ends early, a
//   checksum fails, the library warns that it guessed) may keep what it decoded and return true,
//   with Params.DamageReason saying what went wrong in a short German text; the parts it could
//   not decode hold a defined value (grey or black). Callers that must not pass such an image on
//   as a good one test DamageReason after every load.
// - A writer encodes the bitmap (it may convert the bitmap's pixel format and normalise encoder
//   fields in place, as its header says). Library errors raise an exception derived from
//   EImageException after the library objects are destroyed; a stream that takes fewer bytes
//   than offered, or an abort through the progress record, sets *Progress.Aborting and ends the
//   save without an exception (the output is then incomplete). The frame marks the object
//   Aborting when a writer raises.
// - Every function runs on the caller's thread, which also receives the progress calls, and
//   reads the global settings only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <vector>

#include "imaging/bitmap.h"
#include "imaging/image_types.h"

namespace kv {

class TIOParams;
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

/// The number of leading bytes a content probe receives.
inline constexpr std::size_t kProbeBytes = 152;

/// A content probe: Head holds the first Got (at most kProbeBytes) bytes from the stream's start
/// position, Size the number of bytes from there to the stream's end. True when the bytes look
/// like the format; a probe only looks, it never decodes.
using TTryFunction = bool (*)(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// A reader: decodes the image at Stream's position into Bitmap and Params. True on success.
using TReadFunction = bool (*)(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                               const TProgressRec& Progress);

/// Where a reader that delivers its rows one at a time, top to bottom, puts them: a whole bitmap,
/// or a consumer that keeps only a few rows (a resampler fed while the file is decoded).
class TRowTarget {
  public:
    virtual ~TRowTarget() = default;
    /// The image is Width x Height in Format; called once, after the metadata was read into
    /// Params and before the first row. False refuses the image (the reader then fails).
    virtual bool Begin(int Width, int Height, TPixelFormat Format, const TIOParams& Params) = 0;
    /// Where row Y is to be written (rows in turn from 0), in Format's layout; valid until
    /// Commit(Y).
    virtual std::uint8_t* Row(int Y) = 0;
    /// Row Y is written.
    virtual void Commit(int Y) = 0;
    /// The image's embedded colour profile (raw bytes), after the last row.
    virtual void SetColorProfile(const std::vector<std::uint8_t>& /*Profile*/) {}
    /// The bitmap behind the rows (unowned), which a reader fills whole, without Begin, with an
    /// image its rows cannot carry (alpha, other formats); null when there is none.
    virtual TImgBitmap* Bitmap() { return nullptr; }
};

/// The row target of a whole bitmap, which Begin allocates.
class TBitmapRowTarget final : public TRowTarget {
  public:
    explicit TBitmapRowTarget(TImgBitmap& Bitmap) : fBitmap(Bitmap) {}
    bool Begin(int Width, int Height, TPixelFormat Format, const TIOParams&) override {
        return fBitmap.Allocate(Width, Height, Format);
    }
    std::uint8_t* Row(int Y) override { return fBitmap.ScanLine(Y); }
    void Commit(int) override {}
    void SetColorProfile(const std::vector<std::uint8_t>& Profile) override {
        fBitmap.SetColorProfile(Profile);
    }
    TImgBitmap* Bitmap() override { return &fBitmap; }

  private:
    TImgBitmap& fBitmap;
};

/// A reader that delivers rows: as TReadFunction, but into Target instead of a bitmap.
using TReadRowsFunction = bool (*)(TStream& Stream, TRowTarget& Target, TIOParams& Params,
                                   const TProgressRec& Progress);

/// A writer: encodes Bitmap with Params' settings at Stream's position.
using TWriteFunction = void (*)(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                                const TProgressRec& Progress);

}  // namespace kv

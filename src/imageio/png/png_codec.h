// The PNG codec: the reader and writer proper, and the probe and entry points of the registry's
// PNG row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TImgMask;
class TIOParams;
class TStream;

/// The probe: the first four bytes of the PNG signature, in more than 8 bytes.
bool TryPNG(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);
/// The registry's reader: ReadPNGImage of the whole image; true when it completed.
bool ReadPNG(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);
/// The registry's writer: WritePNGImage with the bitmap's alpha channel as the mask.
void WritePNG(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

/// Decodes the PNG at Stream's position into Bitmap and fills Params with what the file says:
/// size, layout, resolution, palette, interlacing, background colour and the text chunks before
/// the image data. With HeaderOnly it stops after the parameters and leaves Bitmap alone.
///
/// Every failure (not a PNG, a corrupt critical chunk, a short read, an image larger than
/// ImageGlobalSettings().MaxImageBytes or larger than the file can hold) ends with
/// *Progress.Aborting set and no exception; exceptions of the progress handler and
/// std::bad_alloc propagate (the library objects are destroyed first); the bitmap then keeps the
/// rows decoded so far and the parameters set so far stay set; rows not decoded are black (and
/// transparent). A deflate stream that ends inside the image is tolerated while more image data
/// follows it: the rows it cannot fill are abandoned (black) and the load completes. Runs on the
/// caller's thread, which also receives the progress calls.
void ReadPNGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, bool HeaderOnly,
                  const TProgressRec& Progress);

/// The registry's row reader: as ReadPNGImage, but a non-interlaced image of 24-bit rows without
/// alpha goes to Target's rows; any other into Target.Bitmap() whole (refused without one).
bool ReadPNGRows(TStream& Stream, TRowTarget& Target, TIOParams& Params,
                 const TProgressRec& Progress);

/// Encodes Bitmap as PNG at Stream's position, with the layout that Params and Mask ask for.
/// Params.BitsPerSample is normalised in place (above 8 becomes 16; a single-channel value other
/// than 1, 8 or 16 becomes 8). Mask (unowned, may be nullptr) holds one 8-bit alpha value per
/// pixel; a mask whose Full() is set counts as none.
///
/// Raises EInvalidGraphic "Error on creating PNG" for every library error (zero or too large
/// size, a compression level outside -1..9, ...); the stream then keeps what was written. A
/// stream that takes fewer bytes than offered sets *Progress.Aborting and ends the save after the
/// current row without IEND and without an exception. Runs on the caller's thread, which also
/// receives the progress calls (one per row of every pass).
void WritePNGImage(TStream& Stream, const TImgBitmap& Bitmap, TIOParams& Params,
                   const TImgMask* Mask, const TProgressRec& Progress);

}  // namespace kv

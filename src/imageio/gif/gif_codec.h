// The GIF codec: giflib decodes, this folder reads the first image; the probe and entry point of
// the registry's GIF row. There is no GIF writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: "GIF" in more than 13 bytes.
bool TryGIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the first image of the GIF at Stream's position into a pf24RGB Bitmap and fills
/// Params: the size (that of the logical screen, enlarged to hold the image where the image
/// reaches beyond it), SamplesPerPixel 1 and BitsPerSample 8 with the image's colour table
/// (its local one, else the global one) in ColorMap, ImageCount 1 (later images are not read,
/// nor counted), the default resolution (GIF records none), and the comments before the image in
/// GIF_Comments (Latin-1). Interlaced images come out in display order.
///
/// The graphic control extension before the image names its transparent index: those pixels
/// keep their palette colour and are transparent. The part of the screen outside the image is
/// black and transparent, as browsers show it. An index beyond the colour table gives black. The
/// alpha channel exists only when some pixel is transparent.
///
/// Returns true when the image was read completely. Every failure (not a GIF, no image, no
/// colour table, an image larger than ImageGlobalSettings().MaxImageBytes or more pixels (on
/// the whole canvas) than the remaining bytes can hold, damaged or short data) returns false with
/// *Progress.Aborting set and raises nothing; exceptions of the progress handler propagate
/// (giflib's objects are freed first), a failing stream counts as short data. The rows decoded
/// before a failure stay in the bitmap; the rest of the image is black and transparent. An abort
/// through the progress record stops after the current row. Runs on the caller's thread, which also
/// receives the progress calls (one per row at most).
bool ReadGIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

}  // namespace kv

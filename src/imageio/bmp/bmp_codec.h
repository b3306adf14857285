// The Windows bitmap (BMP) codec: our own reader, and the probe and entry point of the registry's
// BMP row. There is no BMP writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: "BM" in more than 14 bytes.
bool TryBMP(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the BMP at Stream's position into a pf24RGB Bitmap and fills Params with what the file
/// says: size, layout (palette images: SamplesPerPixel 1, BitsPerSample 8 and the palette in
/// ColorMap, as for a palette PNG), resolution, and the ICC profile a V5 header embeds.
///
/// Reads the OS/2 1.x core header (12 bytes), BITMAPINFOHEADER (40) and its V2 (52), V3 (56), V4
/// (108) and V5 (124) forms and the OS/2 2.x header (64); 1-, 2-, 4- and 8-bit palettes, 16-, 24-
/// and 32-bit pixels, bottom-up and top-down rows, RLE8 and RLE4, and bit fields (16 and 32 bits,
/// with an alpha mask too). What the pixels mean where the format leaves it open:
/// - Alpha comes only from an alpha mask: the one of BI_ALPHABITFIELDS, or the alpha field of a
///   V3 or larger header with BI_BITFIELDS or 16/32-bit BI_RGB. The fourth byte of plain 32-bit
///   pixels is unused (opaque). An image whose alpha values are all 0 was written by a program
///   that left the byte unused: it loads opaque.
/// - Pixels that an RLE bitmap never sets (skipped by a delta, an early end of line or of the
///   bitmap) take palette entry 0 and are transparent, as browsers show them.
/// - A palette index beyond the palette gives black.
/// NativePixelFormat is not looked at: the bitmap is always pf24RGB (with an alpha channel when
/// the image has transparency).
///
/// Returns true when the image was read completely. Every failure (not a BMP, a header or
/// compression this reader does not know, an image larger than ImageGlobalSettings().
/// MaxImageBytes, plain rows the file is too short for, RLE data that ends early or leaves more
/// pixels unset than is plausible) returns false with *Progress.Aborting set and raises nothing;
/// exceptions of the stream and of the progress handler propagate. Sizes are refused before the
/// bitmap is allocated. The rows decoded before a failure stay in the bitmap; pixels never
/// reached are black (RLE: unset), transparent when the image has an alpha channel. An abort
/// through the progress record stops after the current row. Runs on the caller's thread, which
/// also receives the progress calls (one per row at most).
bool ReadBMP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

}  // namespace kv

// The HEIF codec: the probe and the reader of the registry's HEIF row (HEIC and the other
// HEIF files; libheif reads AVIF too when asked to). There is no HEIF writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: a file-type box at the start whose major or compatible brands name a HEIF brand
/// (heic, heix, hevc, hevx, heim, heis, mif1, msf1).
bool TryHEIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the primary image of the HEIF file at Stream's position into a pf24RGB Bitmap (blue,
/// green, red) with an alpha channel when the image has one (Full() when every pixel is
/// opaque). Images of 10 or 12 bits per sample are brought to 8 bits by libheif's conversion to
/// interleaved 8-bit RGB. libheif applies the file's clean aperture, rotation and mirroring, so
/// the pixels come out upright: a decoded EXIF record's orientation is then set to 1, and the
/// row names no orientation switch.
///
/// Params receives the size, BitsPerSample (the luma bit depth), SamplesPerPixel (3, or 4 with
/// alpha), ImageCount 1 and, with GetMetaData, the EXIF record (from the "Exif" item), the XMP
/// packet (a "mime" item of type application/rdf+xml) and the ICC profile (a "prof" or "rICC"
/// colour box); the metadata is read before the pixels. With Params.JPEG_GetExifThumbnail the
/// primary image's first thumbnail item is decoded instead (OriginalWidth and OriginalHeight stay
/// the image's), and a file without one fails.
///
/// Fails (false, *Progress.Aborting set, a local flag when that is null) on a file libheif
/// cannot read or decode, an image whose pixels exceed ImageGlobalSettings().MaxImageBytes or
/// more pixels than the file's bytes can plausibly code (kMaxPixelsPerByte), and an abort
/// through the progress record. libheif reports no progress while it decodes and cannot be
/// stopped half-way: the reader reports 0 before decoding and looks at the abort flag before and
/// after it. A failure leaves the metadata read so far in Params and the bitmap as it was (less
/// its alpha channel) unless it came after the decoding. Exceptions of the progress handler
/// propagate; those of the stream count as a short read.
bool ReadHEIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

}  // namespace kv

// The AVIF codec: the probe, reader and writer of the registry's AVIF row, on libavif (AV1 coded
// by libaom, decoded by the first decoder libavif offers, dav1d on Debian).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: a file-type box at the start whose major brand is avif or avis, or whose
/// compatible brands name one of them and no HEVC brand (heic, heix, hevc, hevx, heim, heis).
bool TryAVIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the primary image of the AVIF file at Stream's position (the first frame of a
/// sequence without one) into a pf24RGB Bitmap (blue, green, red) with an alpha channel when the
/// file has an alpha plane (Full() when every pixel is opaque). libavif converts to RGB and
/// brings 10- and 12-bit samples to 8 bits. The file's clean aperture, rotation and mirroring
/// ("clap", "irot", "imir") are applied, so the pixels come out upright, and a decoded EXIF
/// record's orientation is set to 1; the row names no orientation switch.
///
/// Params receives the size after those transformations, BitsPerSample (the AV1 bit depth),
/// SamplesPerPixel (3, or 4 with alpha), ImageCount 1 and, with GetMetaData, the EXIF record,
/// the XMP packet and the ICC profile; the metadata is read before the pixels.
///
/// Fails (false, *Progress.Aborting set, a local flag when that is null) on a file libavif
/// cannot parse or decode, an image whose pixels exceed ImageGlobalSettings().MaxImageBytes or
/// more pixels than the file's bytes can plausibly code (isobmff::kMaxPixelsPerByte), and an
/// abort through the progress record. libavif reports no progress while it decodes and cannot be
/// stopped half-way: the reader reports 0 before decoding and looks at the abort flag before and
/// after it. A failure leaves the metadata read so far in Params and the bitmap as it was (less
/// its alpha channel) unless it came after the decoding. Exceptions of the progress handler and
/// of the stream outside libavif's reads propagate.
bool ReadAVIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

/// The AV1 quantizer (0..63, 0 lossless) of an AVIF_Quality of 0..100:
/// round((100 - Quality) * 63 / 100), the mapping of avifenc's quality setting in newer libavif.
int AvifQuantizerOf(int Quality);

/// Encodes Bitmap as an 8-bit AVIF, YUV 4:2:0 with BT.601 coefficients at full range (colour
/// primaries BT.709, sRGB transfer), at Stream's position. The bitmap becomes pf24RGB in place
/// when it has another pixel format; Params.AVIF_Quality is clamped to 0..100 and
/// Params.AVIF_Speed to 0..10 in place. The colour is coded with the fixed quantizer
/// AvifQuantizerOf(AVIF_Quality), at libaom speed AVIF_Speed. An alpha channel whose Full() is
/// not set is kept as a lossless alpha plane; any other alpha channel is dropped. The ICC
/// profile (when valid and not applied), the EXIF record (when EXIF_HasEXIFData; libavif then
/// records its orientation as "irot"/"imir" too) and the XMP packet (when not empty) are stored.
///
/// The output is the same for any ImageGlobalSettings().ImageProcMaxThreads and on 32- and
/// 64-bit builds: the RGB to YUV conversion is this file's own integer arithmetic, and libaom
/// runs with at least two threads, where its row-based multithreading codes the same bytes for
/// every thread count.
///
/// An empty bitmap sets *Progress.Aborting and writes nothing. Library errors raise
/// EInvalidGraphic "Error on creating AVIF" with libavif's reason after the library objects are
/// destroyed; nothing is written then. A stream that takes fewer bytes than offered sets
/// *Progress.Aborting without an exception. Progress: 0 at the start; libaom reports none, so an
/// abort through the progress record is seen before and after the encoding (nothing is written
/// after it).
void WriteAVIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
               const TProgressRec& Progress);

}  // namespace kv

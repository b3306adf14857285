// The WebP codec: the probe, reader and writer of the registry's WebP row. Private to
// src/imageio (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: "RIFF", four bytes, "WEBP", in at least 20 bytes (the file header and one chunk
/// header).
bool TryWEBP(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the WebP file at Stream's position into a pf24RGB Bitmap and fills Params: size,
/// ImageCount (the number of frames), SamplesPerPixel (4 when the image has alpha), the ICC
/// profile (always), and with GetMetaData the EXIF record (the chunk with or without the
/// "Exif\0\0" header; its orientation goes to EXIF_Orientation, its resolution to DpiX / DpiY)
/// and the XMP packet. An animation gives its first frame as shown at time 0: the frame's
/// rectangle on a transparent canvas of the canvas size. A frame with alpha, or one that leaves
/// part of the canvas uncovered, fills the bitmap's alpha channel, which is marked Full only when
/// every pixel is opaque; other images get no alpha channel.
///
/// The file is read into memory up to the end its header names. Not a WebP file, a damaged or
/// truncated image, a frame outside the canvas, a size whose pixels (with the library's own
/// buffers) exceed ImageGlobalSettings().MaxImageBytes, a lossy frame that has less than one bit
/// per 16 x 16 macroblock, and an abort through the progress record end the load with
/// *Progress.Aborting set and false; the rows decoded by then stay in the bitmap (the others are
/// black and transparent) and the parameters read by then stay set. A truncated file whose image
/// is complete loads; the metadata chunks after the cut are missing. Progress is reported as
/// rows are decoded. Exceptions of the stream and of the progress handler propagate.
bool ReadWEBP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

/// Encodes Bitmap as WebP at Stream's position with WEBP_Quality, WEBP_Lossless and WEBP_Method
/// (normalised in place to 0..100 and 0..6). A bitmap of another pixel format is converted to
/// pf24RGB in place. An alpha channel that is not Full is written; the colour under fully
/// transparent pixels is not kept. With metadata in Params the file gets the ICC profile (when
/// valid and not applied), the EXIF record (when EXIF_HasEXIFData; the TIFF structure without
/// the "Exif\0\0" header) and the XMP packet, each in its chunk.
///
/// An empty bitmap sets *Progress.Aborting and writes nothing. Library errors (an image larger
/// than 16383 x 16383, out of memory) raise EInvalidGraphic "Error on creating WebP: <reason>"
/// and write nothing. An abort through the progress record stops the encoder and writes nothing;
/// a stream that takes fewer bytes than offered sets *Progress.Aborting; neither raises.
/// Exceptions of the progress handler propagate after the encoder is gone. Runs on the caller's
/// thread, which also receives the progress calls (the encoder's own percentages).
void WriteWEBP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
               const TProgressRec& Progress);

}  // namespace kv

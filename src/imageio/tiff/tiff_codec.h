// The TIFF codec: the probe and the reader of the registry's TIFF row. There is no TIFF writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/codec.h"

namespace kv {

class TImgBitmap;
class TIOParams;
class TStream;

/// The probe: a classic TIFF or BigTIFF header in either byte order ("II" or "MM" and the
/// number 42 or 43), or the text "TIFF" and a zero byte in more than 12 bytes.
bool TryTIFF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the first page of the TIFF at Stream's position into a pf24RGB bitmap (pf1g for
/// bilevel grey) with an alpha channel when the file has one, and fills Params: sizes, samples
/// per pixel and bits per sample as stored (1 sample for grey and palette images, whose colour
/// map goes to ColorMap), the number of pages (counted up to 65535), the resolution, the
/// orientation tag (TIFF_Orientation), the ICC profile (also into the bitmap) and, with
/// GetMetaData, XMP, IPTC (the IPTC tag, else the Photoshop resources), the text tags and the
/// EXIF record, which is read from the first directory and the EXIF, GPS and interoperability
/// directories when the first directory names the camera, the date, the author or description,
/// an orientation other than 1, or one of those directories.
///
/// Grey (1, 2, 4, 8, 16 bits, either polarity), palette (1, 2, 4, 8 bits), RGB and CMYK (8 and
/// 16 bits) are decoded row by row from strips or tiles, contiguous or planar, with an alpha
/// channel from the first extra sample that is alpha: associated alpha is divided out into the
/// straight alpha of the bitmap, unassociated alpha is kept. 16-bit samples keep their high
/// byte. CMYK goes through the file's own CMYK profile when it carries one the colour engine
/// can use and UseCMYKProfile is on (the profile read is then the compact sRGB one, as the pixels
/// are sRGB), else through the program's CMYK conversion (cms::CmykToBgrRow). JPEG-compressed
/// YCbCr is converted to RGB by libjpeg; the other layouts libtiff's RGBA interface can read
/// (old-style JPEG, subsampled YCbCr, CIE L*a*b*, ...) are read through it. The orientation is
/// not applied here: rows come as stored.
///
/// Every failure (not a TIFF, a compression or layout that cannot be read, a libtiff error, a
/// short strip or tile, an image whose pixels exceed ImageGlobalSettings().MaxImageBytes or
/// that the file is too small to hold under its compression) ends with *Progress.Aborting set
/// (a local flag when that is null), no exception, and false; the metadata read before stays in
/// Params and the rows decoded before stay in the bitmap, the others black and transparent.
/// Progress is reported per row; an abort set through the progress record ends the load after
/// the current row. Exceptions of the progress handler propagate; std::bad_alloc too.
bool ReadTIFF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress);

}  // namespace kv

// The EXIF block: the TIFF-structured payload of a JPEG's EXIF APP1 segment. The encoder turns
// the EXIF record of a parameter block into that payload, the decoder reads it back. The fields
// of the record travel through the tag table (exif_tags.h); this file keeps the composite ones,
// the thumbnail and the layout of the directories. TExifRational and DoubleToRational come with
// tiff_directory.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/io_params.h"
#include "tiff_directory.h"

namespace kv {

/// The 6 bytes in front of the TIFF structure in an APP1 segment: "Exif" and two zero bytes.
inline constexpr std::size_t kEXIFHeaderSize = 6;

/// The seam through which the EXIF block gets at a JPEG codec for its thumbnail (IFD1). The
/// EXIF block needs no JPEG library of its own: the JPEG layer installs its encoder and decoder
/// here once, before any thread uses the EXIF block.
///
/// While Encode is empty no IFD1 is written; while Decode is empty a thumbnail is passed over
/// and EXIF_Bitmap stays none. Both are called on the thread that encodes or decodes the block.
struct TExifThumbnailCodec {
    /// Encodes the bitmap as a baseline JPEG file (SOI..EOI); an empty result means failure.
    std::function<std::vector<std::uint8_t>(const TImgBitmap& Bitmap)> Encode;
    /// Decodes JPEG file bytes; nullptr means failure. Must not read outside Data[0..Size).
    std::function<std::unique_ptr<TImgBitmap>(const std::uint8_t* Data, std::size_t Size)> Decode;
};

/// Installs the thumbnail codec (replacing any earlier one). Thread-safe.
void SetExifThumbnailCodec(TExifThumbnailCodec Codec);
/// A copy of the installed codec. Thread-safe.
TExifThumbnailCodec ExifThumbnailCodec();

/// Encodes the EXIF record of Params as a little-endian TIFF structure: IFD0, the EXIF IFD, the
/// GPS IFD (when EXIF_GPSVersionID is not empty or any GPS field holds a value; version
/// 2.2.0.0 when none is named), the interoperability IFD (when EXIF_InteropIndex is not empty)
/// and, when EXIF_Bitmap holds an image and a thumbnail encoder is installed, IFD1 with the
/// thumbnail as it is held. An orientation of 0 (none) is written as 1. With WithHeader the
/// result starts with the 6-byte "Exif" header (the APP1 payload). IFD1 is left out when the
/// thumbnail would push the payload over the 65533 bytes of one JPEG segment. Does not look at
/// EXIF_HasEXIFData.
std::vector<std::uint8_t> EncodeEXIFBlock(const TIOParams& Params, bool WithHeader = true);

/// Decodes an EXIF APP1 payload (starting with the 6-byte header) into the EXIF record of
/// Params: the record is decoded into a fresh block and then copied over Params' EXIF record,
/// EXIF_HasEXIFData becomes true, and the thumbnail, when present and decodable through the
/// installed codec, is put into EXIF_Bitmap as it is stored (not turned by the orientation).
/// EXIF_SourceBlock takes the TIFF structure as it stands (for the writers to carry it over; see
/// exif_carry.h). Nothing outside the EXIF record changes.
///
/// A value that the encoder could not write back as it was read (beyond the SHORT or BYTE it is
/// written as) is taken as absent, so that decoding what was encoded gives the same record. A
/// GPS IFD with values but without a usable GPSVersionID gets the version 2.2.0.0.
///
/// Every offset and count is checked against Size; IFD chains that loop are cut; entries that
/// point outside the block or have unknown types are passed over; unknown tags are ignored.
/// Returns false, leaving Params untouched, when the header does not read "Exif" or the TIFF
/// header (byte order, 42, IFD0 offset) is unusable; otherwise true, with whatever could be
/// read.
bool DecodeEXIFBlock(TIOParams& Params, const std::uint8_t* Data, std::size_t Size);

}  // namespace kv

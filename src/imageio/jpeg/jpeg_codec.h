// The JPEG codec: the probe, reader and writer of the registry's JPEG row, and the helpers they
// share. Private to src/imageio (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "imageio/codec.h"
#include "imaging/bitmap.h"
#include "imaging/io_params.h"

namespace kv {

class TStream;

/// The probe: a JPEG start marker FF D8 FF at one of the first 150 positions.
bool TryJPEG(const std::uint8_t* Head, std::size_t Got, std::int64_t Size);

/// Decodes the JPEG at Stream's position into Bitmap and fills Params (resolution, colour space,
/// progressive flag, sizes, warnings, the marker list and, with GetMetaData, IPTC, EXIF, XMP,
/// annotations; the ICC profile always). Library errors, a missing start marker, arithmetic
/// coding, more than kMaxScans scans and a declared size that the data cannot plausibly hold
/// (under one bit per 8 x 8 block) or whose pixels exceed ImageGlobalSettings().MaxImageBytes
/// end the load with *Progress.Aborting set (a local flag when that is null); the function then
/// returns false. The metadata read before the failure stays in Params; the bitmap holds the
/// rows decoded before it (a failure before the allocation leaves the bitmap as it was, less its
/// alpha channel). Progress is reported per row. Exceptions of the progress handler and of the
/// stream outside the library's reads propagate.
bool ReadJPEGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                   const TProgressRec& Progress);
/// ReadJPEGImage with the rows going to Target instead of a bitmap (the bitmap's colour profile
/// is not set).
bool ReadJPEGRows(TStream& Stream, TRowTarget& Target, TIOParams& Params,
                  const TProgressRec& Progress);

/// Writes Bitmap as a JPEG at Stream's position: UpdateMarkers, then the encoder with Params'
/// settings. An empty bitmap sets *Progress.Aborting and writes nothing. Library errors set the
/// abort flag and raise EJpegException after the compressor has been destroyed; the bitmap is
/// left as the metadata stage made it (its alpha channel kept). An abort through the progress
/// record stops after the current row without an exception (the output then has no EOI).
void WriteJPEGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                    const TProgressRec& Progress);

}  // namespace kv

namespace kv::jpeg {

/// The JFIF-less start of an XMP main packet in APP1: the namespace text and a zero byte (29
/// bytes).
inline constexpr std::string_view kXMPSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
/// The start of an extended XMP segment in APP1 (the part of a packet that does not fit the
/// main segment): the namespace text and a zero byte (35 bytes).
inline constexpr std::string_view kExtendedXMPSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
/// The two 12-byte signatures of an annotation APP1 segment.
inline constexpr std::string_view kAnnotSignature{"VECTORANNOT1"};
inline constexpr std::string_view kAnnotSignatureOld{"VECTORANNOT0"};

/// Largest number of scans a progressive file may have before its load is refused.
inline constexpr int kMaxScans = 500;

/// An XMP payload: at least 30 bytes whose first 24 equal those of kXMPSignature.
bool IsXMPPayload(const std::uint8_t* Data, std::size_t Length);
/// An extended XMP payload: begins with kExtendedXMPSignature.
bool IsExtendedXMPPayload(const std::uint8_t* Data, std::size_t Length);
/// An annotation payload: begins with one of the two annotation signatures.
bool IsAnnotPayload(const std::uint8_t* Data, std::size_t Length);

/// The position of the start marker FF D8 FF at one of the 150 offsets from Stream's position,
/// with the stream put there; -1, the stream unmoved, when there is none. Reads at most 152
/// bytes; exceptions of the stream propagate.
std::int64_t FindJpegStart(TStream& Stream);

/// The ICC prescan: walks the segments from Stream's position up to the first frame header (or
/// EOI, the stream's end, or the last chunk announced), keeps the APP2 "ICC_PROFILE" chunks and,
/// when they form one whole profile (every sequence number 1..count once), loads it into
/// Params.InputICCProfile(); anything else leaves the profile untouched. Stream is put back at
/// Start afterwards. A stream that throws while being walked ends the walk quietly; one that
/// throws on the final seek to Start propagates.
void PrescanIcc(TStream& Stream, std::int64_t Start, TIOParams& Params);

/// Brings Params.JPEG_MarkerList up to date from the decoded metadata (pixel format change,
/// Photoshop resolution, IPTC, EXIF, XMP, annotations). Each rebuilt kind replaces every entry
/// of its kind, however many the source had (an emptied XMP also drops the extended XMP
/// entries). A payload that does not fit one segment (over 65533 bytes) is not written: its
/// stale entries are removed and no new one added.
void UpdateMarkers(TImgBitmap& Bitmap, TIOParams& Params);

/// The EXIF thumbnail codec: a baseline JPEG without JFIF or other segments, quality 80, 4:2:0.
/// Empty on failure.
std::vector<std::uint8_t> EncodeThumbnail(const TImgBitmap& Bitmap);
/// Decodes thumbnail bytes into a pf24RGB bitmap (no metadata); nullptr on failure. Reads only
/// Data[0..Size).
std::unique_ptr<TImgBitmap> DecodeThumbnail(const std::uint8_t* Data, std::size_t Size);

/// Installs EncodeThumbnail and DecodeThumbnail as the EXIF block's thumbnail codec (done once
/// at start-up by the JPEG layer; tests that replace the codec call it to restore it).
void InstallExifThumbnailCodec();

}  // namespace kv::jpeg

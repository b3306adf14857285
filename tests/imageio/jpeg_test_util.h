// Helpers of the JPEG tests: synthetic bitmaps, in-memory encode and decode through TImageIO,
// hand-made metadata payloads, and (from tests/support) the segment parser and splicer, scratch
// folders, byte I/O and the external tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/io_params.h"
#include "jpeg_segments.h"
#include "scratch.h"
#include "test_platform.h"

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

/// A pf24RGB bitmap with a smooth colour pattern (compresses well, survives JPEG with small
/// errors).
void FillPattern(TImgBitmap& Bitmap, int Width, int Height);
/// A pf24RGB bitmap of one colour.
void FillSolid(TImgBitmap& Bitmap, int Width, int Height, TRGB Colour);

/// Saves the bitmap of IO through SaveToStreamJpeg into memory.
Bytes SaveToBytes(TImageIO& IO);
/// Encodes a copy of Bitmap with a fresh TImageIO whose parameters Setup may change first.
Bytes EncodeJpeg(const TImgBitmap& Bitmap, const std::function<void(TIOParams&)>& Setup = {});
/// Loads Data into IO through LoadFromStreamJpeg; returns its result.
bool LoadBytes(TImageIO& IO, const Bytes& Data);

/// Frame facts of the first SOFn segment.
struct TFrame {
    int Sof = -1;  ///< 0 baseline, 1 extended, 2 progressive ... (-1: none)
    int Width = 0;
    int Height = 0;
    std::vector<int> ComponentIds;
    std::vector<int> HSamp;
    std::vector<int> VSamp;
};
TFrame FrameOf(const Bytes& Jpeg);

/// A JFIF APP0 payload with the given unit and densities.
Bytes JfifPayload(int Unit, int XDensity, int YDensity);

/// One entry of a hand-made TIFF directory: Value holds the Count values of the Type as
/// little-endian bytes; more than 4 bytes are placed after the directories.
struct TTiffEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    Bytes Value;
};
/// SHORT (3) values, or SSHORT (8) ones with Type 8; LONG (4) or SLONG (9) values.
TTiffEntry TiffShorts(std::uint16_t Tag, std::initializer_list<int> Values, std::uint16_t Type = 3);
TTiffEntry TiffLongs(std::uint16_t Tag, std::initializer_list<std::int64_t> Values,
                     std::uint16_t Type = 4);
/// BYTE (1) values.
TTiffEntry TiffBytes(std::uint16_t Tag, std::initializer_list<std::uint8_t> Values);
/// RATIONAL (5) values as numerator / denominator pairs.
TTiffEntry TiffRationals(std::uint16_t Tag,
                         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> Values);
/// ASCII (2) text with its terminating zero.
TTiffEntry TiffAscii(std::uint16_t Tag, const std::string& Text);

/// An EXIF APP1 payload made by hand ("Exif", two zero bytes, a little-endian TIFF structure):
/// IFD0 with the given entries and, when their lists are not empty, an EXIF IFD and a GPS IFD
/// that IFD0 points to. For blocks as other software writes them, which our encoder never does.
Bytes HandExifPayload(std::vector<TTiffEntry> Ifd0, std::vector<TTiffEntry> ExifIfd = {},
                      std::vector<TTiffEntry> GpsIfd = {});

/// EXIF as some phones write it: Make, Model and a resolution of 72 dpi, no Orientation tag,
/// ExifVersion 0220, and a GPS IFD without GPSVersionID holding latitude N 51 33' 44.88", longitude
/// W 0 7' 30", altitude 123.5 m above sea level, time stamp 15:50:09 and date stamp 2013:01:19.
Bytes PhoneExifPayload();

/// The thumbnail stored in IFD1 of the first EXIF segment of Jpeg (as our writer lays it out,
/// little-endian), decoded as it is stored; nullptr when there is none.
std::unique_ptr<TImgBitmap> StoredThumbnail(const Bytes& Jpeg);

/// The folder of the six camera photos.
std::filesystem::path PhotosDir();

}  // namespace kv::test

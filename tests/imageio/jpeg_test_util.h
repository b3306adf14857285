// Helpers of the JPEG tests: synthetic bitmaps, in-memory encode and decode through TImageIO,
// a small segment parser and splicer for building fixtures, and the external tools.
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

#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/io_params.h"
#include "test_platform.h"

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& Text);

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

/// One segment of a JPEG file as it stands in the file.
struct TSegment {
    std::uint8_t Marker = 0;  ///< second byte of the marker (0xE1 for APP1)
    Bytes Payload;            ///< without marker and length
};

/// The segments from SOI up to and including the first SOS (SOI itself not listed; the SOS
/// payload is its header only). Stops early on malformed data.
std::vector<TSegment> ParseSegments(const Bytes& Jpeg);
/// A copy of the first segment with the marker.
std::optional<TSegment> FindSegment(const std::vector<TSegment>& Segments, std::uint8_t Marker);
/// Marker, length and payload of one segment.
Bytes SegmentBytes(std::uint8_t Marker, const Bytes& Payload);
/// Jpeg with the segments inserted directly after SOI.
Bytes InsertAfterSoi(const Bytes& Jpeg, const std::vector<TSegment>& Segments);
/// Jpeg without any segment of the marker (only segments before the first SOS are looked at).
Bytes RemoveSegments(const Bytes& Jpeg, std::uint8_t Marker);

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

/// A fresh, empty folder for one test, removed by the destructor.
class TTempDir {
  public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::filesystem::path operator/(const std::string& Name) const { return fPath / Name; }
    const std::filesystem::path& Path() const { return fPath; }

  private:
    std::filesystem::path fPath;
};

void WriteFile(const std::filesystem::path& Path, const Bytes& Data);
Bytes ReadFile(const std::filesystem::path& Path);

/// The folder of the six camera photos.
std::filesystem::path PhotosDir();

}  // namespace kv::test

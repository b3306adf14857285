// Helpers of the JPEG tests: synthetic bitmaps, in-memory encode and decode through TImageIO,
// a small segment parser and splicer for building fixtures, and the external tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// The TIFF reader's own look at a file's structure, beside libtiff: the directory chain (to count
// the pages) and the entries of the first directory with their bytes as stored (the metadata
// blobs, and the EXIF record, which the EXIF block decoder reads from a TIFF structure of its
// own that this file builds). Every offset and length is checked against the stream's size
// before it is read; nothing here allocates more than a fixed cap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

class TStream;

namespace tiff_directory {

/// One directory entry as the file stores it.
struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint64_t Count = 0;
    /// The value field as stored (4 bytes in a classic TIFF, 8 in a BigTIFF), in the file's byte
    /// order: the value itself when it fits, else its offset.
    std::array<std::uint8_t, 8> Field{};
};

/// A TIFF structure at a stream position (offsets count from there). Reads go through the stream
/// at absolute positions and never past its end; a stream that throws counts as a short read.
/// Borrows the stream; not thread-safe.
class TTiffStructure {
  public:
    /// Reads the header; Valid() tells whether it is a classic TIFF or BigTIFF header.
    TTiffStructure(TStream& Stream, std::int64_t Start);

    bool Valid() const { return fValid; }
    bool BigEndian() const { return fBigEndian; }
    bool BigTiff() const { return fBigTiff; }
    std::uint64_t FirstDirectory() const { return fFirstDirectory; }

    /// The entries of the directory at Offset and the offset of the next one (0 for none); false
    /// when the directory does not lie within the stream.
    bool ReadDirectory(std::uint64_t Offset, std::vector<TEntry>& Entries, std::uint64_t& Next);

    /// The number of directories in the chain from the first, up to Limit; the chain ends at a
    /// directory that cannot be read or at one seen before.
    int CountDirectories(int Limit);

    /// The bytes of an entry's value as stored; false when its type is unknown, it holds more than
    /// MaxBytes bytes or it does not lie within the stream.
    bool ValueBytes(const TEntry& Entry, std::uint64_t MaxBytes, std::vector<std::uint8_t>& Out);

    /// The first value of a SHORT, LONG, IFD, LONG8 or IFD8 entry; false for other types and for
    /// an entry without values.
    bool FirstInteger(const TEntry& Entry, std::uint64_t& Value) const;

    /// Bytes per value of a TIFF field type, 0 for an unknown type.
    static std::uint64_t TypeSize(std::uint16_t Type);

  private:
    bool ReadAt(std::uint64_t Offset, void* Buffer, std::size_t Count);
    /// The offset of the directory after the one at Offset; false when it cannot be read.
    bool NextDirectory(std::uint64_t Offset, std::uint64_t& Next);
    std::uint64_t Get(const std::uint8_t* Bytes, int Size) const;

    TStream& fStream;
    std::int64_t fStart;
    std::uint64_t fSize = 0;
    bool fValid = false;
    bool fBigEndian = false;
    bool fBigTiff = false;
    std::uint64_t fFirstDirectory = 0;
};

/// An EXIF APP1 payload ("Exif", two zero bytes, a TIFF structure in the file's byte order) made
/// from the first directory's entries and the EXIF, GPS and interoperability directories it
/// points to, each entry with its value bytes as stored; values over 64 KiB, or beyond the
/// stream, are left out, and so is everything beyond 1 MiB in all. Empty when the structure is a
/// BigTIFF or the first directory carries none of the tags that make an EXIF record (camera,
/// date, author, description, an orientation other than 1, an EXIF or GPS directory).
std::vector<std::uint8_t> ExifPayload(TTiffStructure& File, const std::vector<TEntry>& First);

}  // namespace tiff_directory
}  // namespace kv

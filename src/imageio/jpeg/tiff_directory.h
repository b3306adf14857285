// TIFF directories (IFDs) in either byte order: a bounds-checked reader that walks a chain of
// directories without ever following a loop, and a writer that lays one directory and its values
// out at a given offset. The EXIF block is made of them; TIFF files and the EXIF chunks of other
// formats are too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kv {

/// TIFF field types.
inline constexpr std::uint16_t kTiffBYTE = 1;
inline constexpr std::uint16_t kTiffASCII = 2;
inline constexpr std::uint16_t kTiffSHORT = 3;
inline constexpr std::uint16_t kTiffLONG = 4;
inline constexpr std::uint16_t kTiffRATIONAL = 5;
inline constexpr std::uint16_t kTiffSBYTE = 6;
inline constexpr std::uint16_t kTiffUNDEFINED = 7;
inline constexpr std::uint16_t kTiffSSHORT = 8;
inline constexpr std::uint16_t kTiffSLONG = 9;
inline constexpr std::uint16_t kTiffSRATIONAL = 10;
inline constexpr std::uint16_t kTiffFLOAT = 11;
inline constexpr std::uint16_t kTiffDOUBLE = 12;
inline constexpr std::uint16_t kTiffIFD = 13;

/// Bytes of one value of the type; 0 for a type this code does not know.
std::size_t TiffTypeSize(std::uint16_t Type);

/// A TIFF RATIONAL as written: the numerator holds a negative value as 32-bit two's complement.
struct TExifRational {
    std::uint32_t Numerator = 0;
    std::uint32_t Denominator = 1;
    friend bool operator==(const TExifRational&, const TExifRational&) = default;
};

/// The rational closest to Value by continued fractions (within 5e-9, both terms in the signed
/// 32-bit range). Whole numbers give n/1; magnitudes below 1e-19 give +-1/999999999, above 1e19
/// +-999999999/1; magnitudes from 2^31 up to 1e19 saturate to +-2147483647/1; NaN gives 0/1.
TExifRational DoubleToRational(double Value);

// ---------------------------------------------------------------------------------------------
// Reading

/// The one bounds-checked view of a TIFF structure: every read states its offset (from the
/// start of the structure, the byte-order mark) and fails instead of reading outside it.
/// Borrows the bytes // unowned.
class TTiffBytes {
  public:
    TTiffBytes(const std::uint8_t* Data, std::size_t Size) : fData(Data), fSize(Size) {}

    /// Reads the 8-byte header ("II" or "MM", 42, offset of the first directory) and takes its
    /// byte order. Returns the offset of the first directory, or nullopt when the header is
    /// unusable or that directory's entry count lies outside the structure.
    std::optional<std::uint32_t> ReadHeader();

    void SetBigEndian(bool Value) { fBigEndian = Value; }
    bool BigEndian() const { return fBigEndian; }
    std::size_t Size() const { return fSize; }

    bool Has(std::uint64_t Offset, std::uint64_t Length) const {
        return Offset <= fSize && Length <= fSize - Offset;
    }
    /// The Length bytes at Offset, or nullptr when they are not all inside.
    const std::uint8_t* Bytes(std::uint64_t Offset, std::uint64_t Length) const {
        return Has(Offset, Length) ? fData + Offset : nullptr;
    }
    std::optional<std::uint16_t> U16(std::uint64_t Offset) const;
    std::optional<std::uint32_t> U32(std::uint64_t Offset) const;
    std::optional<std::uint64_t> U64(std::uint64_t Offset) const;

  private:
    const std::uint8_t* fData;
    std::size_t fSize;
    bool fBigEndian = false;
};

/// One directory entry whose value lies wholly inside the structure.
struct TTiffEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint64_t ValueOffset = 0;  ///< where the value bytes start
    std::size_t TypeSize = 0;
};

/// Walks the directories of one TIFF structure and reads entry values. Remembers every directory
/// it has read: a directory is never read twice, whichever chain or pointer leads to it again,
/// and at most MaxDirectories are read in all. Not thread-safe.
class TTiffDirectoryReader {
  public:
    explicit TTiffDirectoryReader(const TTiffBytes& Bytes, std::size_t MaxDirectories = 16)
        : fR(Bytes), fMaxDirectories(MaxDirectories) {}

    /// Reads the directory at Offset and calls Handler(const TTiffEntry&) for each entry of a
    /// known type, a count above 0 and a value inside the structure; other entries are passed
    /// over, and an entry table cut off by the end stops the walk. Returns the offset of the
    /// next directory, 0 for none (also for a directory that was read before or not read).
    template <class Handler>
    std::uint32_t Read(std::uint32_t Offset, Handler&& OnEntry) {
        if (Offset == 0 || !fVisited.insert(Offset).second || fVisited.size() > fMaxDirectories)
            return 0;
        const auto count = fR.U16(Offset);
        if (!count) return 0;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint64_t at = std::uint64_t{Offset} + 2 + 12ull * i;
            if (!fR.Has(at, 12)) return 0;
            if (const std::optional<TTiffEntry> e = EntryAt(at)) OnEntry(*e);
        }
        const auto next = fR.U32(std::uint64_t{Offset} + 2 + 12ull * *count);
        return next ? *next : 0;
    }

    const TTiffBytes& Bytes() const { return fR; }

    /// Value I of a numeric entry as a double (BYTE, ASCII and UNDEFINED as unsigned bytes; the
    /// numerator of a RATIONAL as signed, since negatives are written as two's complement);
    /// nullopt past the count or for a zero denominator.
    std::optional<double> Number(const TTiffEntry& Entry, std::uint32_t I) const;
    /// Number(Entry, I) truncated to int; nullopt when it is missing, not finite or beyond int.
    std::optional<int> Int(const TTiffEntry& Entry, std::uint32_t I = 0) const;
    /// A directory pointer: the raw 32 bits of a LONG, SLONG or IFD entry, else 0 (none).
    std::uint32_t Pointer(const TTiffEntry& Entry) const;
    /// The raw value bytes.
    std::vector<std::uint8_t> Raw(const TTiffEntry& Entry) const;
    /// A text of one-byte units up to the first zero byte; empty for wider types.
    std::string Text(const TTiffEntry& Entry) const;
    /// UTF-16 code units from bytes in the given order, up to the first zero unit.
    static std::u16string Utf16(const std::uint8_t* Data, std::size_t Size, bool BigEndian);

  private:
    std::optional<TTiffEntry> EntryAt(std::uint64_t At) const;

    const TTiffBytes& fR;
    std::size_t fMaxDirectories;
    std::set<std::uint32_t> fVisited;
};

// ---------------------------------------------------------------------------------------------
// Writing

/// One directory being built in a given byte order: entries with their value bytes. Write sorts
/// the entries by tag and puts values of more than 4 bytes after the entry table, each at an even
/// offset. Not thread-safe.
class TTiffDirectoryWriter {
  public:
    explicit TTiffDirectoryWriter(bool BigEndian = false) : fBigEndian(BigEndian) {}

    bool BigEndian() const { return fBigEndian; }

    /// An entry with its value bytes as they are to be stored (in this directory's byte order).
    void Add(std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count,
             std::vector<std::uint8_t> Data);
    /// SHORT values, each cast to 16 bits.
    void AddShorts(std::uint16_t Tag, std::span<const int> Values);
    void AddShorts(std::uint16_t Tag, std::initializer_list<int> Values) {
        AddShorts(Tag, std::span<const int>(Values.begin(), Values.size()));
    }
    void AddLong(std::uint16_t Tag, std::uint32_t Value);
    /// RATIONAL values through DoubleToRational.
    void AddRationals(std::uint16_t Tag, std::span<const double> Values);
    void AddRationals(std::uint16_t Tag, std::initializer_list<double> Values) {
        AddRationals(Tag, std::span<const double>(Values.begin(), Values.size()));
    }
    /// ASCII: 1..4 characters in the entry without a terminating zero, more outside with one;
    /// the empty text as count 0.
    void AddText(std::uint16_t Tag, const std::string& Text);
    /// ASCII that always stays in the entry: at most MaxBytes (1..4) characters, no terminating
    /// zero, count = their number (also 0).
    void AddEntryText(std::uint16_t Tag, const std::string& Text, std::size_t MaxBytes = 4);
    /// BYTE or UNDEFINED bytes as they stand.
    void AddBytes(std::uint16_t Tag, std::uint16_t Type, std::vector<std::uint8_t> Data);

    /// Appends a 16- or 32-bit value in this directory's byte order.
    void Put16(std::vector<std::uint8_t>& Out, std::uint16_t Value) const;
    void Put32(std::vector<std::uint8_t>& Out, std::uint32_t Value) const;

    bool Empty() const { return fEntries.empty(); }
    /// Bytes taken by the entry table and the values placed after it.
    std::size_t Size() const;
    /// Sets the value of every entry with the tag to one LONG (a directory or data pointer that
    /// is known only once the layout is).
    void SetLong(std::uint16_t Tag, std::uint32_t Value);
    /// Writes the directory at Offset (even) of Out, which must hold Offset + Size() bytes, with
    /// NextDirectory as the offset of the next one (0 for none).
    void Write(std::vector<std::uint8_t>& Out, std::size_t Offset, std::uint32_t NextDirectory);

  private:
    struct TEntry {
        std::uint16_t Tag;
        std::uint16_t Type;
        std::uint32_t Count;
        std::vector<std::uint8_t> Data;
    };
    void Store16(std::uint8_t* At, std::uint16_t Value) const;
    void Store32(std::uint8_t* At, std::uint32_t Value) const;

    bool fBigEndian;
    std::vector<TEntry> fEntries;
};

/// Writes the 8-byte TIFF header into Out[0..8): the byte-order mark, 42, and the offset of the
/// first directory.
void WriteTiffHeader(std::vector<std::uint8_t>& Out, bool BigEndian, std::uint32_t FirstDirectory);

/// N rounded up to an even number: where the next directory or value may start.
inline std::size_t TiffEven(std::size_t N) { return N + (N & 1); }

}  // namespace kv

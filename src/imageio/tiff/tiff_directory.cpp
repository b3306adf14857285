/*
 * Reads the directory structure of a classic TIFF or BigTIFF from a stream and rebuilds an EXIF
 * payload from it. TTiffStructure parses the header once, in its constructor: the byte order, the
 * version and the first directory's offset. All later reads go through ReadAt, which keeps them
 * inside the stream from Start on and turns stream exceptions into false. ReadDirectory,
 * NextDirectory, ValueBytes and FirstInteger decode entries in the file's byte order through Get.
 * ExifPayload uses them to copy the first directory and its EXIF, GPS and interoperability
 * directories into a small TIFF behind an "Exif\0\0" prefix, laid out in two passes: offsets
 * first, then bytes.
 */
#include "tiff_directory.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "imaging/errors.h"
#include "imaging/stream.h"

namespace kv::tiff_directory {

namespace {

// Directories hold at most this many entries (a classic TIFF cannot say more; a BigTIFF that does
// is refused).
constexpr std::uint64_t kMaxEntries = 65535;

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExifIFD = 34665;
constexpr std::uint16_t kTagGpsIFD = 34853;
constexpr std::uint16_t kTagInteropIFD = 40965;

// What the EXIF payload takes over: values up to this size, and this much in all.
constexpr std::uint64_t kMaxExifValue = 64 << 10;
constexpr std::uint64_t kMaxExifTotal = 1 << 20;

// The tags of the first directory that make it an EXIF record: who took the picture with what and
// when, what it shows, and where the camera's own directories are. A bare image with its
// resolution has none of them, and gets no EXIF record.
bool IsExifTrigger(std::uint16_t Tag) {
    // Orientation is not listed here, because ExifPayload tests it separately and only a value
    // other than 1 counts; an interoperability pointer alone does not count either.
    switch (Tag) {
        case 270:    // ImageDescription
        case 271:    // Make
        case 272:    // Model
        case 306:    // DateTime
        case 315:    // Artist
        case 33432:  // Copyright
        case kTagExifIFD:
        case kTagGpsIFD:
            return true;
        default:
            return false;
    }
}

// One entry of the payload: its value inline (Field) or, over 4 bytes, in Data.
struct TOutEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    // Holds the first four bytes of the source entry's inline field as stored, already in the
    // file's byte order, which the payload keeps.
    std::array<std::uint8_t, 4> Field{};
    std::vector<std::uint8_t> Data;
    int PointsTo = -1;  // a directory of the payload, by index, whose offset is the value
};

struct TOutDirectory {
    std::vector<TOutEntry> Entries;
    std::uint32_t Offset = 0;

    // The count (2 bytes), 12 bytes per entry and the next offset (4 bytes), plus each out-of-line
    // value padded to even length. Three entries, one of them with a 7-byte value, give 2 + 36 + 4
    // + 8 = 50.
    std::uint32_t Size() const {
        std::size_t size = 2 + 12 * Entries.size() + 4;
        for (const TOutEntry& e : Entries)
            if (e.Data.size() > 4) size += e.Data.size() + (e.Data.size() & 1);
        return static_cast<std::uint32_t>(size);
    }
};

class TWriter {
  public:
    explicit TWriter(bool BigEndian) : fBigEndian(BigEndian) {}
    // Writes the low Size bytes of Value in the payload's byte order. For example, 42 with Size 2
    // becomes 2A 00 for "II" and 00 2A for "MM".
    void Put(std::vector<std::uint8_t>& Out, std::uint32_t Value, int Size) const {
        for (int i = 0; i < Size; ++i) {
            const int shift = fBigEndian ? 8 * (Size - 1 - i) : 8 * i;
            Out.push_back(static_cast<std::uint8_t>(Value >> shift));
        }
    }

  private:
    bool fBigEndian;
};

}  // namespace

// Leaves fValid false when the stream holds nothing from Start on, when Size throws, when the
// header is short, or when the byte-order mark or the version is unknown. Every offset used later
// is relative to Start, and fSize is the number of bytes from Start to the end.
TTiffStructure::TTiffStructure(TStream& Stream, std::int64_t Start)
    : fStream(Stream), fStart(Start) {
    try {
        const std::int64_t size = Stream.Size() - Start;
        if (size <= 0) return;
        fSize = static_cast<std::uint64_t>(size);
    } catch (const Exception&) {
        return;
    }
    std::uint8_t head[16];
    if (!ReadAt(0, head, 8)) return;
    // Both bytes must be equal and be either 'I' or 'M'.
    if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return;
    fBigEndian = head[0] == 'M';
    const std::uint64_t version = Get(head + 2, 2);
    if (version == 42) {
        fFirstDirectory = Get(head + 4, 4);
    } else if (version == 43) {
        // BigTIFF: offsets of 8 bytes, announced in the header.
        if (!ReadAt(0, head, 16) || Get(head + 4, 2) != 8 || Get(head + 6, 2) != 0) return;
        fBigTiff = true;
        fFirstDirectory = Get(head + 8, 8);
    } else {
        return;
    }
    fValid = true;
}

bool TTiffStructure::ReadAt(std::uint64_t Offset, void* Buffer, std::size_t Count) {
    // Compares Count with the room left after Offset rather than adding the two, so a huge offset
    // taken from the file cannot wrap around.
    if (Offset > fSize || Count > fSize - Offset) return false;
    try {
        fStream.SetPosition(fStart + static_cast<std::int64_t>(Offset));
        return fStream.Read(Buffer, static_cast<std::int64_t>(Count)) ==
               static_cast<std::int64_t>(Count);
    } catch (const Exception&) {
        return false;
    }
}

// Builds the value most significant byte first, taking bytes from the front for big-endian and
// from the back for little-endian: bytes 01 02 read as 0x0102 under "MM" and as 0x0201 under "II".
std::uint64_t TTiffStructure::Get(const std::uint8_t* Bytes, int Size) const {
    std::uint64_t v = 0;
    for (int i = 0; i < Size; ++i) {
        const std::uint64_t b = Bytes[fBigEndian ? i : Size - 1 - i];
        v = (v << 8) | b;
    }
    return v;
}

// An unknown type gives 0, and ValueBytes then refuses the entry.
std::uint64_t TTiffStructure::TypeSize(std::uint16_t Type) {
    switch (Type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:  // LONG8
        case 17:  // SLONG8
        case 18:  // IFD8
            return 8;
        default:
            return 0;
    }
}

// Reads the entry count, then all entries and the next-directory offset in one read. On failure
// Entries stays empty and Next stays 0.
bool TTiffStructure::ReadDirectory(std::uint64_t Offset, std::vector<TEntry>& Entries,
                                   std::uint64_t& Next) {
    Entries.clear();
    Next = 0;
    const int countSize = fBigTiff ? 8 : 2;
    const std::size_t entrySize = fBigTiff ? 20 : 12;
    const int fieldSize = fBigTiff ? 8 : 4;
    std::uint8_t head[8];
    if (!ReadAt(Offset, head, static_cast<std::size_t>(countSize))) return false;
    const std::uint64_t count = Get(head, countSize);
    // The cap comes before the allocation, so raw holds at most 65535 * 20 + 8 bytes.
    if (count > kMaxEntries) return false;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * entrySize +
                                  static_cast<std::size_t>(fieldSize));
    if (!ReadAt(Offset + static_cast<std::uint64_t>(countSize), raw.data(), raw.size()))
        return false;
    Entries.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = raw.data() + i * entrySize;
        TEntry e;
        e.Tag = static_cast<std::uint16_t>(Get(p, 2));
        e.Type = static_cast<std::uint16_t>(Get(p + 2, 2));
        e.Count = Get(p + 4, fBigTiff ? 8 : 4);
        // The field's bytes are kept raw, 4 in a classic TIFF and 8 in a BigTIFF; FirstInteger and
        // ValueBytes interpret them later.
        std::memcpy(e.Field.data(), p + (fBigTiff ? 12 : 8), static_cast<std::size_t>(fieldSize));
        Entries.push_back(e);
    }
    Next = Get(raw.data() + count * entrySize, fieldSize);
    return true;
}

// Reads only the count and the offset stored behind the entries, skipping the entries themselves.
bool TTiffStructure::NextDirectory(std::uint64_t Offset, std::uint64_t& Next) {
    const int countSize = fBigTiff ? 8 : 2;
    const std::uint64_t entrySize = fBigTiff ? 20 : 12;
    const int fieldSize = fBigTiff ? 8 : 4;
    std::uint8_t bytes[8];
    if (!ReadAt(Offset, bytes, static_cast<std::size_t>(countSize))) return false;
    const std::uint64_t count = Get(bytes, countSize);
    if (count > kMaxEntries) return false;
    if (!ReadAt(Offset + static_cast<std::uint64_t>(countSize) + count * entrySize, bytes,
                static_cast<std::size_t>(fieldSize)))
        return false;
    Next = Get(bytes, fieldSize);
    return true;
}

// Follows the chain of next offsets until it reaches 0, hits Limit, finds an unreadable directory
// or revisits an offset. For a chain first → A → first this returns 2.
int TTiffStructure::CountDirectories(int Limit) {
    if (!fValid) return 0;
    std::set<std::uint64_t> seen;
    std::uint64_t offset = fFirstDirectory;
    int count = 0;
    while (offset != 0 && count < Limit && seen.insert(offset).second) {
        std::uint64_t next = 0;
        if (!NextDirectory(offset, next)) break;
        ++count;
        offset = next;
    }
    return count;
}

// Checking Count against MaxBytes / typeSize keeps Count * typeSize from overflowing. A value that
// fits in the field comes from Field; otherwise Field holds its offset. For example, one classic
// RATIONAL takes 8 bytes, more than 4, so it is read from that offset.
bool TTiffStructure::ValueBytes(const TEntry& Entry, std::uint64_t MaxBytes,
                                std::vector<std::uint8_t>& Out) {
    const std::uint64_t typeSize = TypeSize(Entry.Type);
    if (typeSize == 0 || Entry.Count > MaxBytes / typeSize) return false;
    const std::uint64_t size = Entry.Count * typeSize;
    const std::uint64_t fieldSize = fBigTiff ? 8 : 4;
    if (size <= fieldSize) {
        Out.assign(Entry.Field.begin(), Entry.Field.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }
    Out.resize(static_cast<std::size_t>(size));
    if (ReadAt(Get(Entry.Field.data(), static_cast<int>(fieldSize)), Out.data(), Out.size()))
        return true;
    Out.clear();
    return false;
}

// Decodes the first value from the inline field. LONG8 and IFD8 are accepted only in a BigTIFF,
// whose 8-byte field can hold them.
bool TTiffStructure::FirstInteger(const TEntry& Entry, std::uint64_t& Value) const {
    if (Entry.Count == 0) return false;
    switch (Entry.Type) {
        case 3:
            Value = Get(Entry.Field.data(), 2);
            return true;
        case 4:
        case 13:
            Value = Get(Entry.Field.data(), 4);
            return true;
        case 16:
        case 18:
            if (!fBigTiff) return false;
            Value = Get(Entry.Field.data(), 8);
            return true;
        default:
            return false;
    }
}

// Returns an empty vector for a BigTIFF, or when the first directory has no trigger tag and no
// orientation other than 1.
std::vector<std::uint8_t> ExifPayload(TTiffStructure& File, const std::vector<TEntry>& First) {
    if (File.BigTiff()) return {};
    const bool wanted = std::any_of(First.begin(), First.end(), [&](const TEntry& e) {
        std::uint64_t orientation = 0;
        if (e.Tag == kTagOrientation) return File.FirstInteger(e, orientation) && orientation != 1;
        return IsExifTrigger(e.Tag);
    });
    if (!wanted) return {};

    // The payload's directories: the first, then EXIF, GPS and interoperability when present.
    std::vector<TOutDirectory> dirs(1);
    std::uint64_t total = 0;
    // Takes over the entries of one directory; the pointers named in Sub are left out and their
    // targets returned.
    auto take = [&](const std::vector<TEntry>& in, TOutDirectory& out,
                    std::initializer_list<std::uint16_t> sub, std::vector<std::uint64_t>& targets) {
        targets.assign(sub.size(), 0);
        for (const TEntry& e : in) {
            const auto* hit = std::find(sub.begin(), sub.end(), e.Tag);
            if (hit != sub.end()) {
                std::uint64_t target = 0;
                if (File.FirstInteger(e, target))
                    targets[static_cast<std::size_t>(hit - sub.begin())] = target;
                continue;
            }
            TOutEntry o;
            o.Tag = e.Tag;
            o.Type = e.Type;
            o.Count = static_cast<std::uint32_t>(e.Count);
            std::vector<std::uint8_t> value;
            // Each value may take at most 64 KiB and no more than what is left of the 1 MiB total.
            // For example, after 1,000,000 bytes a value may take 48,576 bytes. Entries that are
            // over budget or unreadable are dropped.
            if (total >= kMaxExifTotal ||
                !File.ValueBytes(e, std::min(kMaxExifValue, kMaxExifTotal - total), value))
                continue;
            total += value.size();
            if (value.size() > 4)
                o.Data = std::move(value);
            else
                std::copy(e.Field.begin(), e.Field.begin() + 4, o.Field.begin());
            out.Entries.push_back(std::move(o));
        }
    };
    auto pointer = [](TOutDirectory& dir, std::uint16_t tag, int target) {
        TOutEntry p;
        p.Tag = tag;
        p.Type = 4;  // LONG
        p.Count = 1;
        p.PointsTo = target;
        dir.Entries.push_back(p);
    };

    std::vector<std::uint64_t> firstTargets, exifTargets, unused;
    take(First, dirs[0], {kTagExifIFD, kTagGpsIFD}, firstTargets);
    std::vector<TEntry> entries;
    std::uint64_t next = 0;
    // entries and next are reused for each directory; ReadDirectory clears them first.
    if (firstTargets[0] != 0 && File.ReadDirectory(firstTargets[0], entries, next)) {
        dirs.emplace_back();
        take(entries, dirs.back(), {kTagInteropIFD}, exifTargets);
        // The pointer is added only after its directory was read, so no entry points to a
        // directory the payload lacks. The EXIF index is taken before the interoperability
        // directory can be appended.
        pointer(dirs[0], kTagExifIFD, static_cast<int>(dirs.size() - 1));
        const std::size_t exifIndex = dirs.size() - 1;
        if (exifTargets[0] != 0 && File.ReadDirectory(exifTargets[0], entries, next)) {
            dirs.emplace_back();
            take(entries, dirs.back(), {}, unused);
            pointer(dirs[exifIndex], kTagInteropIFD, static_cast<int>(dirs.size() - 1));
        }
    }
    if (firstTargets[1] != 0 && File.ReadDirectory(firstTargets[1], entries, next)) {
        dirs.emplace_back();
        take(entries, dirs.back(), {}, unused);
        pointer(dirs[0], kTagGpsIFD, static_cast<int>(dirs.size() - 1));
    }

    // Directories one after the other behind the 8-byte header, each followed by its values.
    std::uint32_t position = 8;
    for (TOutDirectory& d : dirs) {
        // TIFF wants ascending tags, and the pointers appended last move into place here. The sort
        // is stable, so duplicate tags keep their source order.
        std::stable_sort(d.Entries.begin(), d.Entries.end(),
                         [](const TOutEntry& a, const TOutEntry& b) { return a.Tag < b.Tag; });
        // Offsets count from the "II"/"MM" header, which follows the 6-byte prefix, so the first
        // directory sits at 8.
        d.Offset = position;
        position += d.Size();
    }

    const TWriter w(File.BigEndian());
    std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
    // The whole payload is the 6-byte prefix plus position bytes.
    out.reserve(6 + position);
    const std::uint8_t order = File.BigEndian() ? 'M' : 'I';
    out.insert(out.end(), {order, order});
    w.Put(out, 42, 2);
    w.Put(out, 8, 4);
    for (const TOutDirectory& d : dirs) {
        const std::size_t count = d.Entries.size();
        // A directory's values start right after its entries and next offset. The step below and
        // the even padding must match Size, or the offsets fixed in the first pass would be wrong.
        std::uint32_t valuePos = d.Offset + static_cast<std::uint32_t>(2 + 12 * count + 4);
        w.Put(out, static_cast<std::uint32_t>(count), 2);
        for (const TOutEntry& e : d.Entries) {
            w.Put(out, e.Tag, 2);
            w.Put(out, e.Type, 2);
            w.Put(out, e.Count, 4);
            if (e.PointsTo >= 0) {
                w.Put(out, dirs[static_cast<std::size_t>(e.PointsTo)].Offset, 4);
            } else if (e.Data.size() > 4) {
                w.Put(out, valuePos, 4);
                valuePos += static_cast<std::uint32_t>(e.Data.size() + (e.Data.size() & 1));
            } else {
                out.insert(out.end(), e.Field.begin(), e.Field.end());
            }
        }
        w.Put(out, 0, 4);  // no next directory: the payload has no thumbnail
        for (const TOutEntry& e : d.Entries) {
            if (e.Data.size() <= 4) continue;
            out.insert(out.end(), e.Data.begin(), e.Data.end());
            // Pads to even length, as Size counts it.
            if (e.Data.size() & 1) out.push_back(0);
        }
    }
    return out;
}

}  // namespace kv::tiff_directory

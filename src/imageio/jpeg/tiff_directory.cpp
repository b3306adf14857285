/*
 * Reads and writes TIFF-style directories of tagged entries. TTiffBytes reads the byte-order mark
 * and then 16-, 32- and 64-bit values in that order. TTiffDirectoryReader turns each 12-byte entry
 * into a TTiffEntry whose value range is checked, then reads numbers, text or raw bytes from it.
 * TTiffDirectoryWriter collects entries already encoded in its byte order, reports the directory's
 * size, and writes the entry table followed by any data longer than 4 bytes. DoubleToRational
 * turns doubles into the rationals that RATIONAL entries hold.
 */
#include "tiff_directory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv {

// Bytes per element of a TIFF field type. Unknown types give 0, which makes EntryAt reject the
// entry.
std::size_t TiffTypeSize(std::uint16_t Type) {
    switch (Type) {
        case kTiffBYTE:
        case kTiffASCII:
        case kTiffSBYTE:
        case kTiffUNDEFINED:
            return 1;
        case kTiffSHORT:
        case kTiffSSHORT:
            return 2;
        case kTiffLONG:
        case kTiffSLONG:
        case kTiffFLOAT:
        case kTiffIFD:
            return 4;
        case kTiffRATIONAL:
        case kTiffSRATIONAL:
        case kTiffDOUBLE:
            return 8;
        default:
            return 0;
    }
}

// The sign is applied separately, and a negative numerator is stored as its two's complement in
// the unsigned field. Whole numbers up to the int32 maximum are kept exactly as n/1. Below 1e-19
// the result is 1/999999999; above 1e19 it is 999999999/1.
TExifRational DoubleToRational(double Value) {
    if (std::isnan(Value)) return {0, 1};
    const std::int64_t s = Value < 0 ? -1 : 1;
    const double z = std::fabs(Value);
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    auto make = [s](double num, double den) {
        const std::int64_t n = s * static_cast<std::int64_t>(num);
        return TExifRational{static_cast<std::uint32_t>(static_cast<std::int32_t>(n)),
                             static_cast<std::uint32_t>(den)};
    };
    if (z == std::trunc(z) && z <= kMax) return make(z, 1);
    if (z < 1e-19) return make(1, 999999999);
    if (z > 1e19) return make(999999999, 1);
    // Neither the whole number nor any fraction of it fits the 32-bit numerator.
    if (z > kMax) return make(kMax, 1);

    // A continued-fraction expansion: each step sets den = den * a + prevDen and rounds z * den to
    // get the numerator. Example for 0.75: den 1, then den 1 * 3 + 1 = 4, num round(3.0) = 3,
    // error 0, so the result is 3/4. The loop stops before the numerator or denominator passes the
    // int32 maximum, within 5e-9, when the expansion ends, or after 64 steps.
    double zi = z, prevDen = 0, den = 1, num = std::trunc(z + 0.5);
    for (int step = 0; step < 64; ++step) {
        const double frac = zi - std::trunc(zi);
        if (frac == 0) break;
        const double next = 1 / frac;
        const double newDen = den * std::trunc(next) + prevDen;
        if (newDen > kMax) break;
        const double newNum = std::trunc(z * newDen + 0.5);
        if (newNum > kMax) break;
        prevDen = den;
        den = newDen;
        num = newNum;
        zi = next;
        if (std::fabs(z - num / den) < 5e-9 || next == std::trunc(next)) break;
    }
    return make(num, den);
}

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<std::uint32_t> TTiffBytes::ReadHeader() {
    // The byte order must be set before any other read. The magic must be 42, and the first
    // directory's 2-byte entry count must lie inside the data.
    const std::uint8_t* order = Bytes(0, 2);
    if (!order || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return std::nullopt;
    SetBigEndian(order[0] == 'M');
    const auto magic = U16(2);
    const auto first = U32(4);
    if (!magic || *magic != 42 || !first || !Has(*first, 2)) return std::nullopt;
    return *first;
}

// Uses the byte order set by SetBigEndian. Returns nullopt when Bytes reports the range as outside
// the data.
std::optional<std::uint16_t> TTiffBytes::U16(std::uint64_t Offset) const {
    const std::uint8_t* p = Bytes(Offset, 2);
    if (!p) return std::nullopt;
    return fBigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                      : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::optional<std::uint32_t> TTiffBytes::U32(std::uint64_t Offset) const {
    const std::uint8_t* p = Bytes(Offset, 4);
    if (!p) return std::nullopt;
    return fBigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | p[3])
                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[1]} << 8 | p[0]);
}

// The two 32-bit halves trade places with the byte order: the high half comes first only in
// big-endian data.
std::optional<std::uint64_t> TTiffBytes::U64(std::uint64_t Offset) const {
    const auto a = U32(Offset), b = U32(Offset + 4);
    if (!a || !b) return std::nullopt;
    return fBigEndian ? (std::uint64_t{*a} << 32 | *b) : (std::uint64_t{*b} << 32 | *a);
}

// The 12 bytes at At must lie inside the data, because the tag, type and count reads are
// dereferenced directly. Values of at most 4 bytes sit inline at At + 8; longer values are found
// at the offset stored there. The byte total is at most 2^32 * 8, hence below 2^36.
std::optional<TTiffEntry> TTiffDirectoryReader::EntryAt(std::uint64_t At) const {
    TTiffEntry e;
    e.Tag = *fR.U16(At);
    e.Type = *fR.U16(At + 2);
    e.Count = *fR.U32(At + 4);
    e.TypeSize = TiffTypeSize(e.Type);
    if (e.TypeSize == 0 || e.Count == 0) return std::nullopt;
    const std::uint64_t bytes = std::uint64_t{e.Count} * e.TypeSize;  // < 2^36
    e.ValueOffset = bytes <= 4 ? At + 8 : *fR.U32(At + 8);
    if (!fR.Has(e.ValueOffset, bytes)) return std::nullopt;
    return e;
}

std::optional<double> TTiffDirectoryReader::Number(const TTiffEntry& Entry, std::uint32_t I) const {
    if (I >= Entry.Count) return std::nullopt;
    const std::uint64_t at = Entry.ValueOffset + std::uint64_t{I} * Entry.TypeSize;
    switch (Entry.Type) {
        case kTiffBYTE:
        case kTiffUNDEFINED:
        case kTiffASCII:
            return *fR.Bytes(at, 1);
        case kTiffSBYTE:
            return static_cast<std::int8_t>(*fR.Bytes(at, 1));
        case kTiffSHORT:
            return *fR.U16(at);
        case kTiffSSHORT:
            return static_cast<std::int16_t>(*fR.U16(at));
        case kTiffLONG:
        case kTiffIFD:
            return *fR.U32(at);
        case kTiffSLONG:
            return static_cast<std::int32_t>(*fR.U32(at));
        case kTiffRATIONAL:
        case kTiffSRATIONAL: {
            const std::uint32_t n = *fR.U32(at), d = *fR.U32(at + 4);
            // A zero denominator gives nullopt rather than an infinite or NaN value.
            if (d == 0) return std::nullopt;
            // The numerator is taken as signed for RATIONAL too: the EXIF writer stores every
            // negative value (-1 stands for an absent entry) as a RATIONAL with a
            // two's-complement numerator.
            const double num = static_cast<std::int32_t>(n);
            return Entry.Type == kTiffSRATIONAL ? num / static_cast<std::int32_t>(d)
                                                : num / static_cast<double>(d);
        }
        case kTiffFLOAT: {
            const std::uint32_t bits = *fR.U32(at);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case kTiffDOUBLE: {
            const std::uint64_t bits = *fR.U64(at);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        default:
            return std::nullopt;
    }
}

// Rejects NaN, infinity and values outside int's range. In-range values are truncated toward zero,
// so 2.7 gives 2 and -2.7 gives -2.
std::optional<int> TTiffDirectoryReader::Int(const TTiffEntry& Entry, std::uint32_t I) const {
    const auto v = Number(Entry, I);
    if (!v || !std::isfinite(*v) || *v < std::numeric_limits<int>::min() ||
        *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

// Reads the first element of a LONG, SLONG or IFD entry. Any other type gives 0.
std::uint32_t TTiffDirectoryReader::Pointer(const TTiffEntry& Entry) const {
    if (Entry.Type != kTiffLONG && Entry.Type != kTiffSLONG && Entry.Type != kTiffIFD) return 0;
    return *fR.U32(Entry.ValueOffset);
}

// Copies Count * TypeSize bytes exactly as stored, without any byte-order swapping.
std::vector<std::uint8_t> TTiffDirectoryReader::Raw(const TTiffEntry& Entry) const {
    const std::size_t n = static_cast<std::size_t>(Entry.Count) * Entry.TypeSize;
    const std::uint8_t* p = fR.Bytes(Entry.ValueOffset, n);
    return std::vector<std::uint8_t>(p, p + n);
}

// Only single-byte types are read. The text ends at the first NUL; when there is no NUL, every
// byte is kept.
std::string TTiffDirectoryReader::Text(const TTiffEntry& Entry) const {
    if (Entry.TypeSize != 1) return {};
    const std::vector<std::uint8_t> raw = Raw(Entry);
    const auto end = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    return std::string(raw.begin(), end);
}

// Reads whole pairs of bytes and ignores a trailing odd byte. Reading stops at the first zero
// unit.
std::u16string TTiffDirectoryReader::Utf16(const std::uint8_t* Data, std::size_t Size,
                                           bool BigEndian) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < Size; i += 2) {
        const auto c = static_cast<char16_t>(BigEndian ? (Data[i] << 8 | Data[i + 1])
                                                       : (Data[i + 1] << 8 | Data[i]));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TTiffDirectoryWriter::Put16(std::vector<std::uint8_t>& Out, std::uint16_t Value) const {
    Out.resize(Out.size() + 2);
    Store16(Out.data() + Out.size() - 2, Value);
}

void TTiffDirectoryWriter::Put32(std::vector<std::uint8_t>& Out, std::uint32_t Value) const {
    Out.resize(Out.size() + 4);
    Store32(Out.data() + Out.size() - 4, Value);
}

// Byte i takes bits 8i and up. It is placed at index i for little-endian output, or at the
// mirrored index for big-endian output.
void TTiffDirectoryWriter::Store16(std::uint8_t* At, std::uint16_t Value) const {
    for (int i = 0; i < 2; ++i)
        At[fBigEndian ? 1 - i : i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

void TTiffDirectoryWriter::Store32(std::uint8_t* At, std::uint32_t Value) const {
    for (int i = 0; i < 4; ++i)
        At[fBigEndian ? 3 - i : i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

// Data must already be in the writer's byte order. Count is the number of elements, not the number
// of bytes.
void TTiffDirectoryWriter::Add(std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count,
                               std::vector<std::uint8_t> Data) {
    fEntries.push_back(TEntry{Tag, Type, Count, std::move(Data)});
}

void TTiffDirectoryWriter::AddShorts(std::uint16_t Tag, std::span<const int> Values) {
    std::vector<std::uint8_t> d;
    for (int v : Values) Put16(d, static_cast<std::uint16_t>(v));
    Add(Tag, kTiffSHORT, static_cast<std::uint32_t>(Values.size()), std::move(d));
}

void TTiffDirectoryWriter::AddLong(std::uint16_t Tag, std::uint32_t Value) {
    std::vector<std::uint8_t> d;
    Put32(d, Value);
    Add(Tag, kTiffLONG, 1, std::move(d));
}

void TTiffDirectoryWriter::AddRationals(std::uint16_t Tag, std::span<const double> Values) {
    std::vector<std::uint8_t> d;
    for (double v : Values) {
        const TExifRational r = DoubleToRational(v);
        Put32(d, r.Numerator);
        Put32(d, r.Denominator);
    }
    Add(Tag, kTiffRATIONAL, static_cast<std::uint32_t>(Values.size()), std::move(d));
}

// Text of up to 4 bytes goes inline through AddEntryText, with no NUL. Longer text gets a NUL that
// Count includes: "hello" becomes 6 bytes stored outside the entry.
void TTiffDirectoryWriter::AddText(std::uint16_t Tag, const std::string& Text) {
    if (Text.size() <= 4) {
        AddEntryText(Tag, Text);
        return;
    }
    std::vector<std::uint8_t> d(Text.begin(), Text.end());
    d.push_back(0);
    const auto count = static_cast<std::uint32_t>(d.size());  // before d is moved
    Add(Tag, kTiffASCII, count, std::move(d));
}

// Cuts the text to the smallest of MaxBytes, 4 and its own length, so the value always fits
// inline. For example, "abcdef" with MaxBytes 10 becomes "abcd" with a count of 4.
void TTiffDirectoryWriter::AddEntryText(std::uint16_t Tag, const std::string& Text,
                                        std::size_t MaxBytes) {
    const std::size_t n = std::min({MaxBytes, std::size_t{4}, Text.size()});
    std::vector<std::uint8_t> d(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(n));
    Add(Tag, kTiffASCII, static_cast<std::uint32_t>(n), std::move(d));
}

void TTiffDirectoryWriter::AddBytes(std::uint16_t Tag, std::uint16_t Type,
                                    std::vector<std::uint8_t> Data) {
    const auto count = static_cast<std::uint32_t>(Data.size());
    Add(Tag, Type, count, std::move(Data));
}

// The size is the 2-byte count, 12 bytes per entry, the 4-byte next pointer, and each value over 4
// bytes rounded up by TiffEven. Example: three entries, one holding 10 bytes, give 2 + 36 + 4 + 10
// = 52.
std::size_t TTiffDirectoryWriter::Size() const {
    std::size_t n = 2 + 12 * fEntries.size() + 4;
    for (const TEntry& e : fEntries)
        if (e.Data.size() > 4) n += TiffEven(e.Data.size());
    return n;
}

// Replaces the data of every entry with this tag by a 4-byte value, leaving Type and Count as they
// were. The new value always fits inline.
void TTiffDirectoryWriter::SetLong(std::uint16_t Tag, std::uint32_t Value) {
    for (TEntry& e : fEntries)
        if (e.Tag == Tag) {
            e.Data.clear();
            Put32(e.Data, Value);
        }
}

// Out must already hold Offset + Size() bytes, because the method writes through raw pointers. The
// stable sort orders entries by tag and keeps equal tags in insertion order. Out-of-line data
// follows the next-directory pointer at TiffEven steps. Stored offsets count from the start of
// Out. Padding bytes keep whatever Out held before.
void TTiffDirectoryWriter::Write(std::vector<std::uint8_t>& Out, std::size_t Offset,
                                 std::uint32_t NextDirectory) {
    std::stable_sort(fEntries.begin(), fEntries.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    std::uint8_t* p = Out.data() + Offset;
    Store16(p, static_cast<std::uint16_t>(fEntries.size()));
    p += 2;
    std::size_t dataPos = Offset + 2 + 12 * fEntries.size() + 4;
    for (const TEntry& e : fEntries) {
        Store16(p, e.Tag);
        Store16(p + 2, e.Type);
        Store32(p + 4, e.Count);
        if (e.Data.size() <= 4) {
            std::memset(p + 8, 0, 4);
            if (!e.Data.empty()) std::memcpy(p + 8, e.Data.data(), e.Data.size());
        } else {
            Store32(p + 8, static_cast<std::uint32_t>(dataPos));
            std::memcpy(Out.data() + dataPos, e.Data.data(), e.Data.size());
            dataPos += TiffEven(e.Data.size());
        }
        p += 12;
    }
    Store32(p, NextDirectory);
}

// The header is the order mark written twice, 42, and the first directory's offset: 8 bytes in
// all. A writer is built only to supply the byte order. Out grows to 8 bytes if it is shorter, and
// its first 8 bytes are overwritten.
void WriteTiffHeader(std::vector<std::uint8_t>& Out, bool BigEndian, std::uint32_t FirstDirectory) {
    const TTiffDirectoryWriter order(BigEndian);
    std::vector<std::uint8_t> header;
    header.push_back(BigEndian ? 'M' : 'I');
    header.push_back(BigEndian ? 'M' : 'I');
    order.Put16(header, 42);
    order.Put32(header, FirstDirectory);
    if (Out.size() < header.size()) Out.resize(header.size());
    std::copy(header.begin(), header.end(), Out.begin());
}

}  // namespace kv

/*
 * Builds one table row per field of the EXIF record from the X-macros, then walks that table both
 * ways: WriteExifTags groups rows that share a tag into one entry and asks the row's write rule
 * whether to add it to a directory writer, and ReadExifTag finds the rows for a read entry and
 * stores each value through the row's setter. A row reaches its TIOParams field through
 * member-function pointers held in a variant, and TOverloaded builds the visitors for it. A
 * compile-time check makes sure that rows sharing a tag sit next to each other, which the grouping
 * needs.
 */
#include "exif_tags.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace kv {

namespace {

// One row per field of the X-macros.
// clang-format off
#define KV_ROW(Name, Dir, Tag, Type, Count, Write, ...) \
    TExifTag{#Name, TExifDirectory::Dir, Tag, kTiff##Type, Count, TExifWrite::Write, __VA_ARGS__},
// Each row holds the field's getter and setter as member-function pointers, so the table can reach
// TIOParams without naming each field again.
#define KV_ACCESS(Name) &TIOParams::Name, &TIOParams::Set##Name
#define KV_ROW_TEXT(Name, Dir, Tag, Type, Count, Write) \
    KV_ROW(Name, Dir, Tag, Type, Count, Write, TExifTextField{KV_ACCESS(Name)})
#define KV_ROW_WIDE(Name, Dir, Tag, Type, Count, Write) \
    KV_ROW(Name, Dir, Tag, Type, Count, Write, TExifWideField{KV_ACCESS(Name)})
#define KV_ROW_INT(Name, Dir, Tag, Type, Count, Write, Absent) \
    KV_ROW(Name, Dir, Tag, Type, Count, Write, TExifIntField{KV_ACCESS(Name), Absent})
#define KV_ROW_REAL(Name, Dir, Tag, Type, Count, Write, Absent) \
    KV_ROW(Name, Dir, Tag, Type, Count, Write, TExifRealField{KV_ACCESS(Name), Absent})
#define KV_ROW_ARRAY(Element, Name, N, Dir, Tag, Type, Write, Absent) \
    KV_ROW(Name, Dir, Tag, Type, N, Write, TExifArrayField<Element>{KV_ACCESS(Name), Absent})

// The row order is the X-macro order. Rows of one entry must stand together, as PartsFormOneEntry
// checks below.
constexpr TExifTag kTable[] = {
    KV_EXIF_STRING_FIELDS(KV_ROW_TEXT)
    KV_EXIF_WIDE_FIELDS(KV_ROW_WIDE)
    KV_EXIF_INT_FIELDS(KV_ROW_INT)
    KV_EXIF_DOUBLE_FIELDS(KV_ROW_REAL)
    KV_EXIF_ARRAY_FIELDS(KV_ROW_ARRAY)
};
// clang-format on

#undef KV_ROW
#undef KV_ACCESS
#undef KV_ROW_TEXT
#undef KV_ROW_WIDE
#undef KV_ROW_INT
#undef KV_ROW_REAL
#undef KV_ROW_ARRAY

// Merges lambdas into one visitor for std::visit. The deduction guide below lets TOverloaded{...}
// be written without template arguments.
template <class... F>
struct TOverloaded : F... {
    using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// IFD0 and the EXIF IFD are read as one: a tag means the same in both.
constexpr bool SameNamespace(TExifDirectory a, TExifDirectory b) {
    // IFD0 and the EXIF IFD count as one namespace. Every other directory only matches itself.
    auto main = [](TExifDirectory d) {
        return d == TExifDirectory::IFD0 || d == TExifDirectory::Exif;
    };
    return a == b || (main(a) && main(b));
}

// The rows of one entry: kTable[At] and the rows after it with the same directory and tag.
std::span<const TExifTag> PartsAt(std::size_t At) {
    const std::span<const TExifTag> table(kTable);
    // The scan stops at the first row whose directory or tag differs. It only finds the whole
    // group because PartsFormOneEntry guarantees that the rows are adjacent.
    std::size_t end = At + 1;
    while (end < table.size() && table[end].Directory == table[At].Directory &&
           table[end].Tag == table[At].Tag)
        ++end;
    return table.subspan(At, end - At);
}

// Rows that share a tag are the parts of one entry: they agree in directory and write rule, and
// unless they are Composite they stand one after the other and agree in type.
constexpr bool PartsFormOneEntry() {
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        for (std::size_t j = i + 1; j < std::size(kTable); ++j) {
            const TExifTag &a = kTable[i], &b = kTable[j], &before = kTable[j - 1];
            // Pairs in different namespaces may share a tag number freely.
            if (a.Tag != b.Tag || !SameNamespace(a.Directory, b.Directory)) continue;
            // A shared tag must stay in one directory, so a tag cannot be split across IFD0 and
            // the EXIF IFD.
            if (a.Directory != b.Directory || a.Write != b.Write) return false;
            // Checking that row j-1 has the same tag keeps every group contiguous. For example,
            // with rows of tags 5, 5, 7, 5, the pair (0, 3) fails because row 2 has tag 7.
            if (a.Write != TExifWrite::Composite &&
                (a.Type != b.Type || before.Tag != b.Tag || before.Directory != b.Directory))
                return false;
        }
    return true;
}
static_assert(PartsFormOneEntry());

// The values of a numeric field, as many as its Count; none for a text.
std::vector<double> Numbers(const TExifTag& Row, const TIOParams& p) {
    std::vector<double> v;
    // Text and wide-text fields fall to the generic lambda and give no numbers. An int or real
    // field gives one value, and an array gives Count values.
    std::visit(TOverloaded{[&](const TExifIntField& f) { v.push_back((p.*f.Get)()); },
                           [&](const TExifRealField& f) { v.push_back((p.*f.Get)()); },
                           [&]<class T>(const TExifArrayField<T>& f) {
                               for (std::uint32_t i = 0; i < Row.Count; ++i)
                                   v.push_back((p.*f.Get)(static_cast<int>(i)));
                           },
                           [](const auto&) {}},
               Row.Field);
    return v;
}

// Value I of an entry for a numeric field of type T written as Type.
template <class T>
std::optional<T> ReadValue(const TTiffDirectoryReader& r, const TTiffEntry& e, std::uint32_t I,
                           std::uint16_t Type) {
    // Integers go through ReadExifInt's range check for the written type. Doubles take any numeric
    // value that the reader gives.
    if constexpr (std::is_same_v<T, int>)
        return ReadExifInt(r, e, I, Type);
    else
        return r.Number(e, I);
}

// The reference row of a WithReference entry is the row in the same directory whose tag is one
// lower. For example, tag 2 looks at tag 1.
const TExifTag* Reference(const TExifTag& Row) {
    for (const TExifTag& r : kTable)
        if (r.Directory == Row.Directory && r.Tag + 1 == Row.Tag) return &r;
    return nullptr;
}

bool Admits(std::span<const TExifTag> Parts, const TIOParams& p) {
    auto any = [&](auto&& pred) { return std::any_of(Parts.begin(), Parts.end(), pred); };
    auto all = [&](auto&& pred) { return std::all_of(Parts.begin(), Parts.end(), pred); };
    auto hasValue = [&](const TExifTag& r) { return ExifFieldHasValue(r, p); };
    // Only the front row's rule is consulted, which is enough because every row of a group has the
    // same rule.
    switch (Parts.front().Write) {
        case TExifWrite::Always:
            return true;
        case TExifWrite::NotAbsent:
            return any(hasValue);
        case TExifWrite::Listed:
            // Listed depends only on whether the record lists the tag, not on any value.
            return p.EXIFTagListed(Parts.front().Tag);
        case TExifWrite::NotNegative:
            // Only the first value of each part is compared with 0.
            return all([&](const TExifTag& r) { return Numbers(r, p).front() >= 0; });
        case TExifWrite::NotZero:
            return all(
                [&](const TExifTag& r) { return hasValue(r) && Numbers(r, p).front() != 0; });
        case TExifWrite::WithReference: {
            const TExifTag* ref = Reference(Parts.front());
            // The entry is written when either its reference field or any of its own parts has a
            // value.
            return (ref && ExifFieldHasValue(*ref, p)) || any(hasValue);
        }
        case TExifWrite::Composite:
            // Composite rows are written by other code, so this rule never admits one here.
            break;
    }
    return false;
}

void WriteEntry(std::span<const TExifTag> Parts, const TIOParams& p, TTiffDirectoryWriter& Ifd) {
    const TExifTag& row = Parts.front();
    if (const auto* f = std::get_if<TExifTextField>(&row.Field)) {
        const std::string& text = (p.*f->Get)();
        // An ASCII row with Count 0 is written with the text's own length. With a Count,
        // AddEntryText gets that most number of bytes. A non-ASCII type takes the text's bytes as
        // they are, with no added zero.
        if (row.Type == kTiffASCII && row.Count == 0)
            Ifd.AddText(row.Tag, text);
        else if (row.Type == kTiffASCII)
            Ifd.AddEntryText(row.Tag, text, row.Count);
        else
            Ifd.AddBytes(row.Tag, row.Type, std::vector<std::uint8_t>(text.begin(), text.end()));
        return;
    }
    if (const auto* f = std::get_if<TExifWideField>(&row.Field)) {
        // UTF-16LE and a zero unit, whatever the byte order of the directory: Windows reads
        // them so.
        std::vector<std::uint8_t> d;
        // Low byte first, then high byte, so the order stays the same in a big-endian block.
        for (char16_t c : (p.*f->Get)()) {
            d.push_back(static_cast<std::uint8_t>(c));
            d.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        d.insert(d.end(), {0, 0});
        Ifd.AddBytes(row.Tag, row.Type, std::move(d));
        return;
    }
    std::vector<double> values;
    // The values of all parts are concatenated in row order, so two one-value parts make an entry
    // with a count of 2.
    for (const TExifTag& part : Parts) {
        const std::vector<double> v = Numbers(part, p);
        values.insert(values.end(), v.begin(), v.end());
    }
    if (row.Type == kTiffRATIONAL) {
        Ifd.AddRationals(row.Tag, values);
    } else if (row.Type == kTiffSHORT) {
        std::vector<int> shorts;
        // Doubles are truncated toward zero before being written as SHORT.
        for (double v : values) shorts.push_back(static_cast<int>(v));
        Ifd.AddShorts(row.Tag, shorts);
    } else {
        std::vector<std::uint8_t> bytes;
        // Going through int and then uint8_t keeps the value modulo 256. For example, 300 becomes
        // 44.
        for (double v : values) bytes.push_back(static_cast<std::uint8_t>(static_cast<int>(v)));
        Ifd.AddBytes(row.Tag, row.Type, std::move(bytes));
    }
}

}  // namespace

// The span refers to the static table, so it stays valid for the whole program.
std::span<const TExifTag> ExifTagTable() { return kTable; }

bool ExifFieldHasValue(const TExifTag& Row, const TIOParams& Params) {
    const TIOParams& p = Params;
    return std::visit(TOverloaded{[&](const TExifTextField& f) { return !(p.*f.Get)().empty(); },
                                  [&](const TExifWideField& f) { return !(p.*f.Get)().empty(); },
                                  [&](const TExifIntField& f) { return (p.*f.Get)() != f.Absent; },
                                  [&](const TExifRealField& f) { return (p.*f.Get)() != f.Absent; },
                                  [&]<class T>(const TExifArrayField<T>& f) {
                                      // An array has a value if any of its first Count entries
                                      // differs from Absent.
                                      for (std::uint32_t i = 0; i < Row.Count; ++i)
                                          if ((p.*f.Get)(static_cast<int>(i)) != f.Absent)
                                              return true;
                                      return false;
                                  }},
                      Row.Field);
}

void WriteExifTags(const TIOParams& Params, TExifDirectory Directory, TTiffDirectoryWriter& Ifd) {
    // The index advances by the group's size, so each entry is written at most once, from its
    // first row.
    for (std::size_t i = 0; i < std::size(kTable);) {
        const std::span<const TExifTag> parts = PartsAt(i);
        i += parts.size();
        const TExifTag& row = parts.front();
        if (row.Directory == Directory && row.Write != TExifWrite::Composite &&
            Admits(parts, Params))
            WriteEntry(parts, Params, Ifd);
    }
}

std::optional<int> ReadExifInt(const TTiffDirectoryReader& Reader, const TTiffEntry& Entry,
                               std::uint32_t I, std::uint16_t Type) {
    // Any type other than SHORT gets the 0..255 range, and values outside it give nullopt, so the
    // field keeps its old value.
    const int max = Type == kTiffSHORT ? 65535 : 255;
    const auto v = Reader.Int(Entry, I);
    if (v && *v >= 0 && *v <= max) return v;
    return std::nullopt;
}

bool ReadExifTag(TIOParams& Params, TExifDirectory Directory, const TTiffDirectoryReader& Reader,
                 const TTiffEntry& Entry) {
    // The first row with the tag in the entry's namespace starts the group. A tag found in the
    // EXIF IFD can therefore match an IFD0 row.
    std::size_t at = 0;
    while (at < std::size(kTable) &&
           !(kTable[at].Tag == Entry.Tag && SameNamespace(kTable[at].Directory, Directory)))
        ++at;
    // No row, or a Composite row, leaves Params untouched and reports false so that the caller can
    // handle the entry itself.
    if (at == std::size(kTable) || kTable[at].Write == TExifWrite::Composite) return false;

    TIOParams& p = Params;
    const TTiffDirectoryReader& r = Reader;
    const TTiffEntry& e = Entry;
    std::uint32_t part = 0;
    for (const TExifTag& row : PartsAt(at)) {
        std::visit(
            TOverloaded{[&](const TExifTextField& f) { (p.*f.Set)(r.Text(e)); },
                        [&](const TExifWideField& f) {
                            // Windows writes these as UTF-16LE whatever the byte order of the file.
                            if (e.TypeSize != 1) return;
                            // The raw bytes are decoded by Utf16 with false as the byte-order
                            // argument, which matches the little-endian layout that WriteEntry
                            // produces.
                            const std::vector<std::uint8_t> raw = r.Raw(e);
                            (p.*f.Set)(TTiffDirectoryReader::Utf16(raw.data(), raw.size(), false));
                        },
                        [&](const TExifIntField& f) {
                            // Part k of a group reads value k of the entry. A missing value or one
                            // out of range leaves the field unchanged.
                            if (const auto v = ReadValue<int>(r, e, part, row.Type)) (p.*f.Set)(*v);
                        },
                        [&](const TExifRealField& f) {
                            if (const auto v = ReadValue<double>(r, e, part, row.Type))
                                (p.*f.Set)(*v);
                        },
                        [&]<class T>(const TExifArrayField<T>& f) {
                            // At most Count values are read, and fewer when the entry holds fewer.
                            for (std::uint32_t i = 0; i < std::min(row.Count, e.Count); ++i)
                                if (const auto v = ReadValue<T>(r, e, i, row.Type))
                                    (p.*f.Set)(static_cast<int>(i), *v);
                        }},
            row.Field);
        // The part index moves on for every row, even when that row's value was skipped.
        ++part;
    }
    return true;
}

}  // namespace kv

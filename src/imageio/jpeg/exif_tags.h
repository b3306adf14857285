// The EXIF tag table: one row per field of the EXIF record (the X-macros of io_params.h), with
// the directory, tag, TIFF type, count and write rule of its entry, and the walks of the EXIF
// block's encoder and decoder over it. Fields whose rule is Composite are left to exif.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "imaging/io_params.h"
#include "tiff_directory.h"

namespace kv {

/// When an entry is written; see the X-macros of io_params.h.
enum class TExifWrite : std::uint8_t {
    Always,
    NotAbsent,
    Listed,
    NotNegative,
    NotZero,
    WithReference,
    Composite
};

/// How a row reaches its field of TIOParams: getter and setter, and the absent value.
struct TExifTextField {
    const std::string& (TIOParams::*Get)() const;
    void (TIOParams::*Set)(std::string);
};
struct TExifWideField {
    const std::u16string& (TIOParams::*Get)() const;
    void (TIOParams::*Set)(std::u16string);
};
struct TExifIntField {
    int (TIOParams::*Get)() const;
    void (TIOParams::*Set)(int);
    int Absent;
};
struct TExifRealField {
    double (TIOParams::*Get)() const;
    void (TIOParams::*Set)(double);
    double Absent;
};
template <class T>
struct TExifArrayField {
    T (TIOParams::*Get)(int) const;
    void (TIOParams::*Set)(int, T);
    T Absent;
};
using TExifField = std::variant<TExifTextField, TExifWideField, TExifIntField, TExifRealField,
                                TExifArrayField<int>, TExifArrayField<double>>;

/// One row of the table.
struct TExifTag {
    const char* Name;  ///< the field's name, "EXIF_Make"
    TExifDirectory Directory;
    std::uint16_t Tag;
    std::uint16_t Type;   ///< TIFF type written
    std::uint32_t Count;  ///< values of the field; for a text 0 (any length) or its most bytes
    TExifWrite Write;
    TExifField Field;
};

/// Every field of the EXIF record, in the order of the X-macros.
std::span<const TExifTag> ExifTagTable();

/// The tag of each field of the EXIF record: exif_tag::EXIF_Make is 271.
namespace exif_tag {
#define KV_EXIF_TAG(Name, Dir, Tag, ...) inline constexpr std::uint16_t Name = Tag;
#define KV_EXIF_ARRAY_TAG(Element, Name, N, Dir, Tag, ...) \
    inline constexpr std::uint16_t Name = Tag;
KV_EXIF_STRING_FIELDS(KV_EXIF_TAG)
KV_EXIF_WIDE_FIELDS(KV_EXIF_TAG)
KV_EXIF_INT_FIELDS(KV_EXIF_TAG)
KV_EXIF_DOUBLE_FIELDS(KV_EXIF_TAG)
KV_EXIF_ARRAY_FIELDS(KV_EXIF_ARRAY_TAG)
#undef KV_EXIF_TAG
#undef KV_EXIF_ARRAY_TAG
}  // namespace exif_tag

/// Whether the field differs from its absent value (an array: any of its entries does).
bool ExifFieldHasValue(const TExifTag& Row, const TIOParams& Params);

/// Adds to Ifd the entries of Directory's rows whose write rule admits them (Composite rows
/// excepted). Rows that share a tag make one entry of all their values.
void WriteExifTags(const TIOParams& Params, TExifDirectory Directory, TTiffDirectoryWriter& Ifd);

/// Reads Entry, found in a directory of the kind Directory, into the field of its row and
/// returns true; false when no row that is not Composite has its tag (Params unchanged). IFD0
/// and the EXIF IFD share their tags: an entry of either may hold a field of the other.
///
/// A text takes the bytes of a one-byte type up to the first zero (a wider type gives the empty
/// text); a wide text takes UTF-16LE units of a one-byte type (else nothing); a number takes
/// value I of the entry for part or index I, of any numeric type, an integer field only within
/// the range of its written type.
bool ReadExifTag(TIOParams& Params, TExifDirectory Directory, const TTiffDirectoryReader& Reader,
                 const TTiffEntry& Entry);

/// Value I of Entry for an integer field written as Type: taken only when it lies within what
/// Type holds (BYTE and UNDEFINED 0..255, SHORT 0..65535), so that it is written back as read.
std::optional<int> ReadExifInt(const TTiffDirectoryReader& Reader, const TTiffEntry& Entry,
                               std::uint32_t I, std::uint16_t Type);

}  // namespace kv

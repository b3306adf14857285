/*
 * Checks the EXIF encoder and decoder by reading back what they write. A small little-endian
 * reader (LE, ReadIfd, Parse) re-parses the output of EncodeEXIFBlock directory by directory, so
 * tests can check tags, types, counts and value offsets directly. Round-trip tests fill every
 * record field through the field-list macros, decode into a fresh TIOParams and compare field by
 * field. Decoder tests feed hand-built, truncated and regression inputs, and tag-table tests walk
 * ExifTagTable row by row. The thumbnail fixture installs its own codec through
 * SetExifThumbnailCodec and clears it in SetUp and TearDown, because the codec is process-wide.
 */
#include "imageio/jpeg/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "byte_io.h"
#include "imageio/jpeg/exif_tags.h"
#include "jpeg_test_util.h"
#include "scratch.h"
#include "test_platform.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- A plain reader for the little-endian blocks the encoder writes -----------------------

struct Entry {
    // Tag and type are the entry's first two SHORTs; the type is kept raw so SizeOf can size the
    // value bytes.
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint32_t field;  // the 4 value bytes of the entry as a number (offset or value)
    Bytes value;          // the value bytes, wherever they are
};

// One directory as read: where it starts, its entries in stored order, and the next-IFD offset
// that follows them.
struct Ifd {
    std::uint32_t offset = 0;
    std::vector<Entry> entries;
    std::uint32_t next = 0;
    // Linear search for the first entry with the tag; tests treat nullptr as "not written".
    const Entry* Find(std::uint16_t tag) const {
        for (const Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

// Reads n bytes at `at` as a little-endian number, starting from the most significant byte. For
// example, bytes 08 00 with n = 2 give 8. b.at throws on an out-of-range index, so a bad offset
// fails the test rather than reading past the vector.
std::uint32_t LE(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Bytes per item: 2 for SHORT, 4 for LONG, 8 for RATIONAL, and 1 for every other type, which
// covers ASCII, BYTE and UNDEFINED.
std::size_t SizeOf(std::uint16_t type) {
    switch (type) {
        case 3:
            return 2;
        case 4:
            return 4;
        case 5:
            return 8;
        default:
            return 1;
    }
}

// Block without the "Exif" header.
Ifd ReadIfd(const Bytes& b, std::uint32_t offset) {
    Ifd ifd;
    ifd.offset = offset;
    // The entry count is the directory's first two bytes; the 12-byte entries follow it.
    const std::uint32_t n = LE(b, offset, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = offset + 2 + 12 * i;
        Entry e{static_cast<std::uint16_t>(LE(b, at, 2)),
                static_cast<std::uint16_t>(LE(b, at + 2, 2)),
                LE(b, at + 4, 4),
                LE(b, at + 8, 4),
                {}};
        // When count times item size fits in 4 bytes, the value sits in the entry's own field at
        // at+8; otherwise field is an offset into the block. Artist "Me" (ASCII, count 2) is read
        // from the entry, while Model "Canon" (count 6) is read from its offset.
        const std::size_t len = e.count * SizeOf(e.type);
        const std::size_t from = len <= 4 ? at + 8 : e.field;
        e.value.assign(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(from + len));
        ifd.entries.push_back(e);
    }
    // The next-IFD offset comes right after the n entries: for IFD0 at 8 with 4 entries it is at 8
    // + 2 + 48 = 58.
    ifd.next = LE(b, offset + 2 + 12 * n, 4);
    return ifd;
}

// A parsed view of one encoded block: the raw TIFF bytes plus each directory. The has flags say
// whether GPS, Interop and IFD1 were found, because those Ifd members stay default-built
// otherwise.
struct Block {
    Bytes tiff;
    Ifd ifd0, exif, gps, interop, ifd1;
    bool hasGps = false, hasInterop = false, hasIfd1 = false;
};

// Encodes without the "Exif" prefix, so offsets count from the byte-order mark. It then follows
// IFD0's EXIF pointer (34665), the optional GPS pointer (34853), the EXIF IFD's Interop pointer
// (40965) and IFD0's next offset to IFD1.
Block Parse(const TIOParams& p) {
    Block k;
    k.tiff = EncodeEXIFBlock(p, false);
    // Building the string with an explicit length keeps the 0 byte after "II*" in the comparison.
    EXPECT_EQ(std::string(k.tiff.begin(), k.tiff.begin() + 4), std::string("II*\0", 4));
    k.ifd0 = ReadIfd(k.tiff, LE(k.tiff, 4, 4));
    // Dereferenced without a check: even the minimal record in MinimalRecordByteForByte carries
    // the EXIF IFD pointer.
    k.exif = ReadIfd(k.tiff, k.ifd0.Find(34665)->field);
    if (const Entry* g = k.ifd0.Find(34853)) {
        k.gps = ReadIfd(k.tiff, g->field);
        k.hasGps = true;
    }
    if (const Entry* i = k.exif.Find(40965)) {
        k.interop = ReadIfd(k.tiff, i->field);
        k.hasInterop = true;
    }
    if (k.ifd0.next) {
        k.ifd1 = ReadIfd(k.tiff, k.ifd0.next);
        k.hasIfd1 = true;
    }
    return k;
}

// The 8 bytes of a RATIONAL in little-endian order, numerator first, to compare with ReadIfd's
// value bytes. Rational(1, 125) gives 01 00 00 00 7D 00 00 00.
Bytes Rational(std::uint32_t num, std::uint32_t den) {
    Bytes b;
    for (std::uint32_t v : {num, den})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// Marks the record as holding EXIF data and returns it, so a setter can be chained in the same
// statement.
TIOParams& WithExif(TIOParams& p) {
    p.EXIF_HasEXIFData = true;
    return p;
}

// --- Encoder -----------------------------------------------------------------------------

TEST(ExifEncode, MinimalRecordByteForByte) {
    TIOParams p;
    WithExif(p).SetEXIF_Make("Cam");
    // The EXIF IFD offset 62 is the IFD0 start 8, plus its 2-byte count, 4 entries of 12 and the
    // 4-byte next pointer. Make "Cam" has count 3: a text that fits in the entry is written
    // without counting a terminator, and its fourth byte is padding.
    const Bytes expected = {
        'E',  'x',  'i', 'f', 0, 0,                          //
        'I',  'I',  42,  0,   8, 0, 0, 0,                    // TIFF header
        4,    0,                                             // IFD0: 4 entries
        0x0F, 0x01, 2,   0,   3, 0, 0, 0, 'C', 'a', 'm', 0,  // Make, in the entry
        0x12, 0x01, 3,   0,   1, 0, 0, 0, 1,   0,   0,   0,  // Orientation 1
        0x28, 0x01, 3,   0,   1, 0, 0, 0, 2,   0,   0,   0,  // ResolutionUnit 2
        0x69, 0x87, 4,   0,   1, 0, 0, 0, 62,  0,   0,   0,  // EXIF IFD at 62
        0,    0,    0,   0,                                  // no next IFD
        1,    0,                                             // EXIF IFD: 1 entry
        0x00, 0x90, 2,   0,   0, 0, 0, 0, 0,   0,   0,   0,  // ExifVersion, empty
        0,    0,    0,   0,
    };
    EXPECT_EQ(EncodeEXIFBlock(p, true), expected);
    // Without the header flag the result is the same bytes minus the 6-byte "Exif\0\0" prefix.
    EXPECT_EQ(EncodeEXIFBlock(p, false), Bytes(expected.begin() + 6, expected.end()));
}

TEST(ExifEncode, DoubleToRational) {
    struct Case {
        double value;
        std::uint32_t num, den;
    };
    // A negative value keeps a positive denominator and stores the numerator in two's complement,
    // so -0.5 becomes 0xFFFFFFFF/2 (that is -1/2). Denominators stop at 999999999, so 1e-20 gives
    // 1/999999999 and 1e20 gives 999999999/1. NaN and 0 both give 0/1.
    const Case cases[] = {
        {0.008, 1, 125},
        {72.0, 72, 1},
        {-0.5, 0xFFFFFFFF, 2},
        {1e-20, 1, 999999999},
        {-1e-20, 0xFFFFFFFF, 999999999},
        {1e20, 999999999, 1},
        {0.0, 0, 1},
        {2.5, 5, 2},
        {1.0 / 3.0, 1, 3},
        {3.14159265358979, 103993, 33102},  // 355/113 is 2.7e-7 off; the next step is within 5e-9
        {-7.0, 0xFFFFFFF9, 1},
        {1e-12, 0, 1},         // the first step's denominator is already out of range
        {3e9, 2147483647, 1},  // saturates instead of wrapping
        {std::nan(""), 0, 1},
    };
    // Numerator and denominator are checked separately, and the input value is printed so a
    // failure names its case.
    for (const Case& c : cases) {
        const TExifRational r = DoubleToRational(c.value);
        EXPECT_EQ(r.Numerator, c.num) << c.value;
        EXPECT_EQ(r.Denominator, c.den) << c.value;
    }
}

TEST(ExifEncode, RationalsAreWrittenAsTypeFiveOutsideTheEntry) {
    TIOParams p;
    WithExif(p).SetEXIF_ExposureTime(0.008);
    p.SetEXIF_ExposureBiasValue(-0.5);  // signed in the EXIF standard, still RATIONAL here
    p.SetDpiX(72);
    const Block k = Parse(p);
    const Entry* t = k.exif.Find(33434);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, 5);
    EXPECT_EQ(t->count, 1u);
    EXPECT_EQ(t->value, Rational(1, 125));
    // A RATIONAL is 8 bytes, too long for the entry, so field is an offset; the encoder keeps such
    // offsets even.
    EXPECT_EQ(t->field % 2, 0u);
    EXPECT_EQ(k.exif.Find(37380)->type, 5);
    EXPECT_EQ(k.exif.Find(37380)->value, Rational(0xFFFFFFFF, 2));
    // SetDpiX feeds IFD0's XResolution (282), written as 72/1.
    EXPECT_EQ(k.ifd0.Find(282)->value, Rational(72, 1));
    EXPECT_EQ(k.ifd0.Find(283), nullptr);  // 0 means absent
}

TEST(ExifEncode, CountedShortTags) {
    struct Case {
        int iso0, iso1;
        std::vector<int> area;
        std::uint32_t isoCount, areaCount;
    };
    // The ISO count is the index of the last non-zero value plus one, so {0, 50} still writes 2.
    // SubjectArea is counted the same way up to its last entry that isn't -1, but a first entry on
    // its own writes no tag at all: {10, -1, -1, -1} gives nothing, while {-1, -1, -1, 7} writes
    // all 4.
    const Case cases[] = {
        {200, 0, {10, 20, -1, -1}, 1, 2},
        {0, 0, {10, 20, 30, -1}, 0, 3},
        {100, 400, {1, 2, 3, 4}, 2, 4},
        {0, 50, {10, -1, -1, -1}, 2, 0},  // the first area entry alone is not written
        {0, 0, {-1, -1, -1, 7}, 0, 4},
    };
    for (const Case& c : cases) {
        TIOParams p;
        WithExif(p).SetEXIF_ISOSpeedRatings(0, c.iso0);
        p.SetEXIF_ISOSpeedRatings(1, c.iso1);
        for (int i = 0; i < 4; ++i) p.SetEXIF_SubjectArea(i, c.area[static_cast<std::size_t>(i)]);
        const Block k = Parse(p);
        const Entry* iso = k.exif.Find(34855);
        const Entry* area = k.exif.Find(37396);
        // A missing entry counts as 0, so absence and count are checked in one comparison.
        EXPECT_EQ(iso ? iso->count : 0, c.isoCount) << c.iso0 << "," << c.iso1;
        EXPECT_EQ(area ? area->count : 0, c.areaCount);
        if (iso) {
            EXPECT_EQ(iso->type, 3);
            EXPECT_EQ(LE(iso->value, 0, 2), static_cast<std::uint32_t>(c.iso0));
        }
        if (area) {
            // A -1 inside the counted range is written as SHORT 65535, so both sides are cast to
            // uint16_t before comparing.
            for (std::uint32_t i = 0; i < area->count; ++i)
                EXPECT_EQ(static_cast<std::uint16_t>(LE(area->value, 2 * i, 2)),
                          static_cast<std::uint16_t>(c.area[i]));
        }
    }
}

TEST(ExifEncode, TextForms) {
    TIOParams p;
    WithExif(p).SetEXIF_Model("Canon");  // 5 characters: outside, terminated
    p.SetEXIF_Artist("Me");              // in the entry, count 2
    p.SetEXIF_XPTitle(u"A");             // wide, one character: in the entry
    p.SetEXIF_XPComment(u"\u00e4b");     // wide: UTF-16LE and a zero unit
    p.SetEXIF_ExifVersion("02301");      // the in-entry form holds 4 bytes
    p.SetEXIF_FlashPixVersion("0100");
    p.SetEXIF_UserComment(u"hi");
    const Block k = Parse(p);

    // A text written outside the entry counts its terminator: "Canon" gives count 6.
    EXPECT_EQ(k.ifd0.Find(272)->count, 6u);
    EXPECT_EQ(k.ifd0.Find(272)->value, (Bytes{'C', 'a', 'n', 'o', 'n', 0}));
    EXPECT_EQ(k.ifd0.Find(315)->count, 2u);
    EXPECT_EQ(k.ifd0.Find(315)->value, (Bytes{'M', 'e'}));
    // XP tags are stored as BYTE (type 1) holding UTF-16LE plus a zero unit. One character, "A",
    // makes 4 bytes, so it stays in the entry.
    EXPECT_EQ(k.ifd0.Find(40091)->type, 1);
    EXPECT_EQ(k.ifd0.Find(40091)->count, 4u);
    EXPECT_EQ(k.ifd0.Find(40091)->value, (Bytes{'A', 0, 0, 0}));
    EXPECT_EQ(k.ifd0.Find(40092)->value, (Bytes{0xE4, 0, 'b', 0, 0, 0}));
    EXPECT_EQ(k.exif.Find(36864)->value, (Bytes{'0', '2', '3', '0'}));
    // FlashPixVersion is written as ASCII with count 4, while ExifVersion's text sits in the
    // entry.
    EXPECT_EQ(k.exif.Find(40960)->type, 2);
    EXPECT_EQ(k.exif.Find(40960)->count, 4u);
    const Entry* uc = k.exif.Find(37510);
    EXPECT_EQ(uc->type, 7);
    EXPECT_EQ(uc->count, 2u * 2 + 10);  // an empty code means UNICODE
    // The 8-byte code comes first, then the text in UTF-16LE with a zero unit: 8 + 2*2 + 2 = 14
    // bytes.
    EXPECT_EQ(uc->value, (Bytes{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'h', 0, 'i', 0, 0, 0}));

    p.SetEXIF_UserCommentCode(std::string("ASCII\0\0\0", 8));
    // With an 8-byte ASCII code the text takes one byte per character plus a terminator: 8 + 2 + 1
    // = 11.
    EXPECT_EQ(Parse(p).exif.Find(37510)->count, 2u + 9);
    p.SetEXIF_UserCommentCode("ASCII");  // not 8 bytes: no user comment at all
    EXPECT_EQ(Parse(p).exif.Find(37510), nullptr);
}

TEST(ExifEncode, ConditionsOfIfd0AndExifIfd) {
    TIOParams p;
    WithExif(p);
    Block k = Parse(p);
    // On a bare record none of these optional tags is written, and neither are the GPS or Interop
    // directories; the setters below turn several of them on.
    for (std::uint16_t tag : {18246, 531, 318, 34853, 40965, 41492, 41728, 41986})
        EXPECT_FALSE(k.ifd0.Find(tag) || k.exif.Find(tag)) << tag;
    EXPECT_FALSE(k.hasGps);
    EXPECT_FALSE(k.hasInterop);

    p.SetEXIF_XPRating(0);
    p.SetEXIF_YCbCrPositioning(0);  // neither 0 nor -1
    p.SetEXIF_WhitePoint(1, 0.329);
    p.SetEXIF_SubjectLocationX(5);  // both coordinates needed
    p.SetEXIF_ExposureMode(0);
    p.SetEXIF_FileSource(3);
    k = Parse(p);
    // A 0 is enough to write some tags (XPRating 18246, ExposureMode 41986) but not
    // YCbCrPositioning 531.
    EXPECT_TRUE(k.ifd0.Find(18246));
    EXPECT_FALSE(k.ifd0.Find(531));
    ASSERT_TRUE(k.ifd0.Find(318));
    EXPECT_EQ(k.ifd0.Find(318)->value, [] {
        Bytes b = Rational(0xFFFFFFFF, 1);  // -1 is written as it stands
        const Bytes second = Rational(329, 1000);
        b.insert(b.end(), second.begin(), second.end());
        return b;
    }());
    EXPECT_FALSE(k.exif.Find(41492));
    EXPECT_TRUE(k.exif.Find(41986));
    // The -1 entry comes back as -1 (absent), not as 4294967295.
    const Bytes block = EncodeEXIFBlock(p, true);
    TIOParams back;
    ASSERT_TRUE(DecodeEXIFBlock(back, block.data(), block.size()));
    EXPECT_EQ(back.EXIF_WhitePoint(0), -1.0);
    EXPECT_DOUBLE_EQ(back.EXIF_WhitePoint(1), 0.329);
    // FileSource is UNDEFINED, with its single byte in the entry.
    EXPECT_EQ(k.exif.Find(41728)->type, 7);
    EXPECT_EQ(k.exif.Find(41728)->value, Bytes{3});
}

TEST(ExifEncode, GpsAndInteroperabilityIfds) {
    TIOParams p;
    WithExif(p).SetEXIF_GPSVersionID("2.2");
    p.SetEXIF_GPSLatitudeRef("N");
    p.SetEXIF_GPSLatitudeDegrees(48);
    p.SetEXIF_GPSLatitudeMinutes(8);
    p.SetEXIF_GPSLatitudeSeconds(30.5);
    p.SetEXIF_GPSAltitudeRef("1");
    p.SetEXIF_GPSAltitude(12.25);
    p.SetEXIF_InteropIndex("R98");
    p.SetEXIF_InteropVersion("0100");
    const Block k = Parse(p);
    ASSERT_TRUE(k.hasGps);
    // "2.2" is split at the dots into BYTEs and padded with zeros to 4 parts.
    EXPECT_EQ(k.gps.Find(0)->value, (Bytes{2, 2, 0, 0}));
    // The latitude reference is written as ASCII count 1, without a terminator.
    EXPECT_EQ(k.gps.Find(1)->value, Bytes{'N'});
    EXPECT_EQ(k.gps.Find(1)->count, 1u);
    EXPECT_EQ(k.gps.Find(2)->count, 3u);
    // The seconds are the third of three rationals, 8 bytes each, so they start at byte 16; 30.5
    // becomes 61/2.
    EXPECT_EQ(Bytes(k.gps.Find(2)->value.begin() + 16, k.gps.Find(2)->value.end()),
              Rational(61, 2));
    // AltitudeRef "1" is stored as the number 1 in a BYTE, not as the character '1'.
    EXPECT_EQ(k.gps.Find(5)->value, Bytes{1});
    EXPECT_FALSE(k.gps.Find(3));  // no longitude reference
    // Always written: time stamp, status, measure mode (count 0 when empty) and DOP.
    EXPECT_EQ(k.gps.Find(7)->count, 3u);
    EXPECT_EQ(k.gps.Find(9)->count, 0u);
    EXPECT_EQ(k.gps.Find(10)->count, 0u);
    EXPECT_TRUE(k.gps.Find(11));
    EXPECT_EQ(k.gps.next, 0u);
    ASSERT_TRUE(k.hasInterop);
    // "R98" fits in the entry and is read from the entry's own field.
    EXPECT_EQ(k.interop.Find(1)->value, (Bytes{'R', '9', '8'}));
    // InteropVersion is written as UNDEFINED.
    EXPECT_EQ(k.interop.Find(2)->type, 7);

    p.SetEXIF_GPSVersionID("2.x.0.0.9");  // not a number: 0; cut to 4 bytes
    EXPECT_EQ(Parse(p).gps.Find(0)->value, (Bytes{2, 0, 0, 0}));
}

// A block without an Orientation tag (0 in the record) is written with 1, the EXIF default,
// never with the invalid 0.
TEST(ExifEncode, MissingOrientationIsWrittenAsOne) {
    const Bytes block = test::HandExifPayload({test::TiffAscii(271, "Cam")});
    TIOParams p;
    ASSERT_TRUE(DecodeEXIFBlock(p, block.data(), block.size()));
    EXPECT_EQ(p.EXIF_Orientation(), 0);
    const Block k = Parse(p);
    const Entry* orientation = k.ifd0.Find(274);
    ASSERT_TRUE(orientation);
    EXPECT_EQ(orientation->type, 3);
    EXPECT_EQ(LE(orientation->value, 0, 2), 1u);
}

// --- Round trip ----------------------------------------------------------------------------

// Sets every field of the record to a value of its own that the block can carry.
void PopulateEveryField(TIOParams& p) {
    WithExif(p);
    // n climbs across all the macro expansions, so each field gets its own value: ints get 3, 6,
    // 9…, doubles n + 0.25, and array items n + 0.5 cast to their type.
    int n = 1;
#define KV_SET_STRING(Name, ...) p.Set##Name(#Name);
#define KV_SET_INT(Name, ...) p.Set##Name(n++ * 3);
#define KV_SET_DOUBLE(Name, ...) p.Set##Name(n++ + 0.25);
#define KV_SET_ARRAY(Type, Name, N, ...) \
    for (int i = 0; i < N; ++i) p.Set##Name(i, static_cast<Type>(n++ + 0.5));
    // Each KV_EXIF_*_FIELDS list calls the given macro once per field. The wide fields are not
    // passed here; they are set one by one below.
    KV_EXIF_STRING_FIELDS(KV_SET_STRING)
    KV_EXIF_INT_FIELDS(KV_SET_INT)
    KV_EXIF_DOUBLE_FIELDS(KV_SET_DOUBLE)
    KV_EXIF_ARRAY_FIELDS(KV_SET_ARRAY)
#undef KV_SET_STRING
#undef KV_SET_INT
#undef KV_SET_DOUBLE
#undef KV_SET_ARRAY
    p.SetEXIF_UserComment(u"\u00c4rger \u20ac");
    p.SetEXIF_XPTitle(u"T");
    p.SetEXIF_XPComment(u"comment");
    p.SetEXIF_XPAuthor(u"author");
    p.SetEXIF_XPKeywords(u"a;b");
    p.SetEXIF_XPSubject(u"\u00fcber");
    // Values with a fixed form in the block.
    p.SetEXIF_ExifVersion("0230");
    p.SetEXIF_FlashPixVersion("0100");
    p.SetEXIF_UserCommentCode(std::string("UNICODE\0", 8));
    p.SetEXIF_GPSVersionID("2.3.0.0");
    p.SetEXIF_GPSAltitudeRef("1");
    p.SetEXIF_GPSLatitudeRef("S");
    p.SetEXIF_ResolutionUnit(2);  // always written as inches
    p.SetEXIF_Orientation(8);
    // The EXIF standard's signed values.
    p.SetEXIF_BrightnessValue(-2.5);
    p.SetEXIF_ExposureBiasValue(-0.5);
    p.SetEXIF_ShutterSpeedValue(-1.75);
    p.SetEXIF_ISOSpeedRatings(0, 200);
    p.SetEXIF_ISOSpeedRatings(1, 400);
    // A raw maker note of 9 bytes that the round trip must return unchanged.
    p.EXIF_MakerNote = {'N', 'i', 'k', 'o', 'n', 0, 1, 2, 3};
}

// Compares two records through the same field lists, this time including the wide fields. It also
// compares Orientation, the raw maker note, and the listed tags as a set, so their order doesn't
// matter.
void ExpectSameRecord(const TIOParams& a, const TIOParams& b) {
#define KV_EXPECT_SAME(Name, ...) EXPECT_EQ(a.Name(), b.Name()) << #Name;
#define KV_EXPECT_SAME_ARRAY(Type, Name, N, ...) \
    for (int i = 0; i < N; ++i) EXPECT_EQ(a.Name(i), b.Name(i)) << #Name << i;
    KV_EXIF_STRING_FIELDS(KV_EXPECT_SAME)
    KV_EXIF_WIDE_FIELDS(KV_EXPECT_SAME)
    KV_EXIF_INT_FIELDS(KV_EXPECT_SAME)
    KV_EXIF_DOUBLE_FIELDS(KV_EXPECT_SAME)
    KV_EXIF_ARRAY_FIELDS(KV_EXPECT_SAME_ARRAY)
#undef KV_EXPECT_SAME
#undef KV_EXPECT_SAME_ARRAY
    EXPECT_EQ(a.EXIF_Orientation(), b.EXIF_Orientation());
    EXPECT_EQ(a.EXIF_MakerNote, b.EXIF_MakerNote);
    EXPECT_EQ(std::set<std::uint16_t>(a.EXIF_Tags().begin(), a.EXIF_Tags().end()),
              std::set<std::uint16_t>(b.EXIF_Tags().begin(), b.EXIF_Tags().end()));
}

TEST(ExifRoundTrip, FullyPopulatedRecord) {
    TIOParams src;
    PopulateEveryField(src);
    const Bytes block = EncodeEXIFBlock(src, true);
    // The whole populated record must fit in one marker segment.
    ASSERT_LE(block.size(), static_cast<std::size_t>(kMaxMarkerLength));

    TIOParams dst;
    // dst holds unrelated settings beforehand, to show that decoding leaves everything but the
    // EXIF record alone.
    dst.SetDpi(123);
    dst.JPEG_MarkerList.AddMarker(kMarkerCOM, {'c'});
    ASSERT_TRUE(DecodeEXIFBlock(dst, block.data(), block.size()));
    EXPECT_TRUE(dst.EXIF_HasEXIFData);
    ExpectSameRecord(src, dst);
    // Decoding the EXIF orientation also sets the record's TIFF orientation.
    EXPECT_EQ(dst.TIFF_Orientation(), 8);
    EXPECT_EQ(dst.DpiX(), 123);  // only the EXIF record changes
    EXPECT_EQ(dst.JPEG_MarkerList.Count(), 1);

    // Encoding what was decoded gives the same bytes.
    EXPECT_EQ(EncodeEXIFBlock(dst, true), block);
}

// Run on a fully populated record so that GPS and Interop exist too. Each directory must start at
// an even offset, list its tags in ascending order and put values stored outside entries at even
// offsets.
TEST(ExifRoundTrip, EveryIfdIsSortedWithEvenValueOffsets) {
    TIOParams p;
    PopulateEveryField(p);
    const Block k = Parse(p);
    for (const Ifd* ifd : {&k.ifd0, &k.exif, &k.gps, &k.interop}) {
        EXPECT_EQ(ifd->offset % 2, 0u);
        EXPECT_TRUE(std::is_sorted(ifd->entries.begin(), ifd->entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; }));
        for (const Entry& e : ifd->entries)
            if (e.count * SizeOf(e.type) > 4) {
                EXPECT_EQ(e.field % 2, 0u) << e.tag;
            }
    }
}

TEST(ExifRoundTrip, DecodingReplacesTheWholeRecord) {
    TIOParams src;
    WithExif(src).SetEXIF_Make("New");
    const Bytes block = EncodeEXIFBlock(src, true);

    TIOParams dst;
    // Fields set before decoding, a GPS one included, must be cleared: decoding replaces the
    // record instead of merging into it.
    dst.SetEXIF_Model("Old");
    dst.SetEXIF_GPSVersionID("2.2.0.0");
    ASSERT_TRUE(DecodeEXIFBlock(dst, block.data(), block.size()));
    EXPECT_EQ(dst.EXIF_Make(), "New");
    EXPECT_EQ(dst.EXIF_Model(), "");
    EXPECT_EQ(dst.EXIF_GPSVersionID(), "");  // no GPS IFD in the block
    EXPECT_FALSE(Parse(dst).hasGps);
    // Model (272) is not listed either; the tag list is rebuilt from the block.
    EXPECT_FALSE(dst.EXIFTagListed(272));
}

// exiftool reads a raw EXIF block (TIFF header first) as a file of its own.
TEST(ExifRoundTrip, ExiftoolReadsBackTheValues) {
    // Skips instead of failing where exiftool can't be run.
    if (!test::HaveTool("exiftool")) GTEST_SKIP() << test::ToolUnavailable("exiftool");
    TIOParams p;
    WithExif(p).SetEXIF_Make("Kalvisto");
    p.SetEXIF_Orientation(6);
    p.SetDpi(72);
    p.SetEXIF_ExposureTime(0.008);
    p.SetEXIF_ExposureBiasValue(-0.5);
    p.SetEXIF_ISOSpeedRatings(0, 200);
    p.SetEXIF_SubjectArea(0, 10);
    p.SetEXIF_SubjectArea(1, 20);
    p.SetEXIF_SubjectArea(2, 30);
    p.SetEXIF_UserComment(u"hello");
    p.SetEXIF_XPTitle(u"title");
    p.SetEXIF_ExifVersion("0230");
    p.SetEXIF_GPSVersionID("2.2.0.0");
    p.SetEXIF_GPSLatitudeRef("N");
    p.SetEXIF_GPSLatitudeDegrees(48);
    p.SetEXIF_GPSLatitudeMinutes(8);
    p.SetEXIF_GPSLatitudeSeconds(30.5);
    p.SetEXIF_InteropIndex("R98");

    const test::TTempDir dir;
    const std::string path = dir.File("kv_exif_test.exif");
    const Bytes block = EncodeEXIFBlock(p, false);
    test::WriteFile(path, block);
    // -s3 prints only values, one per line; -n gives raw numbers; -f prints a placeholder for a
    // missing tag. The output therefore keeps one line per requested tag, in the order asked.
    const std::string cmd =
        "exiftool -s3 -n -f -Make -Orientation -XResolution -ExposureTime "
        "-ExposureCompensation -ISO -SubjectArea -UserComment -XPTitle "
        "-ExifVersion -GPSLatitude -InteropIndex " +
        path;
    std::string out;
    ASSERT_NE(test::RunCommandStdout(cmd, &out), -1);
    // GPSLatitude comes back in decimal degrees: 48 + 8/60 + 30.5/3600 = 48.1418055….
    EXPECT_EQ(out,
              "Kalvisto\n6\n72\n0.008\n-0.5\n200\n10 20 30\nhello\ntitle\n0230\n"
              "48.1418055555556\nR98\n");
}

// --- Decoder on foreign and hostile input ---------------------------------------------------

TEST(ExifDecode, BigEndianBlock) {
    // In an "MM" block every number is high byte first, and the UserComment text after "UNICODE\0"
    // is UTF-16BE. Offsets count from the byte-order mark: 62 is just after IFD0's next pointer,
    // and 70 = 62 + 8.
    const Bytes block = {
        'E',  'x',  'i', 'f', 0,   0,   'M', 'M', 0,   42,  0,   0,   0, 8, 0, 4,  // 4 entries
        0x01, 0x0F, 0,   2,   0,   0,   0,   4,   'C', 'a', 'm', 0,                // Make "Cam"
        0x01, 0x12, 0,   3,   0,   0,   0,   1,   0,   6,   0,   0,                // Orientation 6
        0x82, 0x9A, 0,   5,   0,   0,   0,   1,   0,   0,   0,   62,         // ExposureTime at 62
        0x92, 0x86, 0,   7,   0,   0,   0,   14,  0,   0,   0,   70,         // UserComment at 70
        0,    0,    0,   0,                                                  // no next IFD
        0,    0,    0,   1,   0,   0,   0,   125,                            // 62: 1/125
        'U',  'N',  'I', 'C', 'O', 'D', 'E', 0,   0,   'h', 0,   'i', 0, 0,  // 70: UTF-16BE
    };
    TIOParams p;
    ASSERT_TRUE(DecodeEXIFBlock(p, block.data(), block.size()));
    EXPECT_EQ(p.EXIF_Make(), "Cam");
    EXPECT_EQ(p.EXIF_Orientation(), 6);
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.008);
    EXPECT_EQ(p.EXIF_UserComment(), u"hi");
    // ExposureTime (33434) is listed because it was found in the block.
    EXPECT_TRUE(p.EXIFTagListed(33434));
}

// A little-endian block: header, IFD0 at 8 with the given entries and next-IFD offset.
Bytes HandBlock(const std::vector<std::array<std::uint32_t, 4>>& entries, std::uint32_t next,
                const Bytes& tail = {}) {
    // A hand-made little-endian payload: header, IFD0 at 8 with each array taken as tag, type,
    // count and the raw 4-byte field, then the next offset and the tail. The tail starts at TIFF
    // offset 8 + 2 + 12*n + 4, which is 26 for one entry and 38 for two.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        put(e[3], 4);
    }
    put(next, 4);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(ExifDecode, HostileBlocksStopCleanlyAndKeepWhatWasRead) {
    const std::uint32_t make = 0x6D6143;  // "Cam" in the entry
    struct Case {
        const char* what;
        Bytes block;
        bool decodes;
        const char* makeAfter;
    };
    // The first six inputs fail before IFD0 is read, leaving the old Make and HasEXIFData false.
    // The rest decode Make while skipping the damaged entry, pointer or directory.
    const Case cases[] = {
        {"not Exif", {'E', 'x', 'i', 'g', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, false, "Old"},
        {"too short", {'E', 'x', 'i'}, false, "Old"},
        {"header only", {'E', 'x', 'i', 'f', 0, 0}, false, "Old"},
        {"bad byte order",
         {'E', 'x', 'i', 'f', 0, 0, 'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0},
         false,
         "Old"},
        {"not 42", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, false, "Old"},
        {"IFD0 outside", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0, 0, 0}, false, "Old"},
        {"IFD0 chain loops", HandBlock({{271, 2, 3, make}}, 8), true, "Cam"},
        {"EXIF IFD is IFD0", HandBlock({{271, 2, 3, make}, {34665, 4, 1, 8}}, 0), true, "Cam"},
        {"sub-IFD outside", HandBlock({{271, 2, 3, make}, {34853, 4, 1, 0xFFFFFF00}}, 0), true,
         "Cam"},
        {"absurd count", HandBlock({{282, 5, 0xFFFFFFFF, 8}, {271, 2, 3, make}}, 0), true, "Cam"},
        {"count overflows 32 bits", HandBlock({{282, 5, 0x20000001, 8}, {271, 2, 3, make}}, 0),
         true, "Cam"},
        {"value outside", HandBlock({{270, 2, 40, 0xFFFFFFF0}, {271, 2, 3, make}}, 0), true, "Cam"},
        {"unknown type and tag",
         HandBlock({{271, 2, 3, make}, {999, 99, 1, 0}, {65000, 3, 1, 1}}, 0), true, "Cam"},
        {"zero denominator",
         HandBlock({{271, 2, 3, make}, {33434, 5, 1, 38}}, 0, Bytes{1, 0, 0, 0, 0, 0, 0, 0}), true,
         "Cam"},
        {"entry count past the end",
         [&] {
             Bytes b = HandBlock({{271, 2, 3, make}}, 0);
             // Bytes 14 and 15 (the 6-byte prefix plus the 8-byte TIFF header) are IFD0's entry
             // count. 0xFFFF claims far more entries than the block holds.
             b[14] = 0xFF;
             b[15] = 0xFF;
             return b;
         }(),
         true, "Cam"},
        {"IFD1 thumbnail outside",
         HandBlock({{271, 2, 3, make}}, 26,
                   Bytes{2,    0, 0x01, 0x02, 4, 0, 1, 0,    0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0x02,
                         0x02, 4, 0,    1,    0, 0, 0, 0x10, 0, 0, 0,    0,    0,    0,    0}),
         true, "Cam"},
    };
    for (const Case& c : cases) {
        TIOParams p;
        p.SetEXIF_Make("Old");
        EXPECT_EQ(DecodeEXIFBlock(p, c.block.data(), c.block.size()), c.decodes) << c.what;
        EXPECT_EQ(p.EXIF_Make(), c.makeAfter) << c.what;
        EXPECT_EQ(p.EXIF_HasEXIFData, c.decodes) << c.what;
        // After every input the fields the bad entries aimed at keep their absent values:
        // XResolution 0, ExposureTime -1 and no thumbnail.
        EXPECT_EQ(p.EXIF_XResolution(), 0.0) << c.what;
        EXPECT_EQ(p.EXIF_ExposureTime(), -1.0) << c.what;
        EXPECT_FALSE(p.EXIF_Bitmap) << c.what;
    }
}

TEST(ExifDecode, EveryTruncationOfARealBlock) {
    TIOParams src;
    PopulateEveryField(src);
    const Bytes block = EncodeEXIFBlock(src, true);
    for (std::size_t n = 0; n < block.size(); ++n) {
        const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        TIOParams p;
        const bool ok = DecodeEXIFBlock(p, cut.data(), cut.size());
        // Decoding succeeds exactly when the 6-byte prefix, the 8-byte TIFF header and IFD0's
        // 2-byte count are all there. A cut past that point keeps whatever can be read.
        EXPECT_EQ(ok, n >= 6 + 8 + 2) << n;
        EXPECT_EQ(p.EXIF_HasEXIFData, ok);
    }
}

// Each input once made the decoder misbehave (under the sanitizers of the fuzz build); the
// file name says how.
TEST(ExifDecode, FuzzRegressions) {
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(KV_FUZZ_REGRESSIONS_DIR)) {
        // Only names starting with "exif-" are EXIF inputs; rfind at position 0 works as a prefix
        // test.
        if (f.path().filename().string().rfind("exif-", 0) != 0) continue;
        const Bytes data = test::ReadFile(f.path());
        TIOParams p;
        const bool ok = DecodeEXIFBlock(p, data.data(), data.size());
        EXPECT_EQ(p.EXIF_HasEXIFData, ok) << f.path();
        // Whatever was decoded, even after a failed decode, must encode to a block that decodes
        // again.
        const Bytes again = EncodeEXIFBlock(p, true);
        TIOParams back;
        EXPECT_TRUE(DecodeEXIFBlock(back, again.data(), again.size())) << f.path();
        ++files;
    }
    // Fails if the directory holds no matching file, so the loop can't pass without checking
    // anything.
    EXPECT_GT(files, 0);
}

// A field the writer stores as SHORT takes from a wider entry (LONG, SLONG) only a value that
// SHORT can hold: 0x1B000000 would be saved as 0 (for YCbCrPositioning: "not written"), 70000
// as 4464, -5 as 65531.
TEST(ExifDecode, ShortFieldsTakeOnlyValuesTheWriterCanStore) {
    struct Case {
        std::uint32_t type, value;
        int expected;  // -1: not taken
    };
    // Type 4 is LONG, 9 SLONG and 3 SHORT. 0xFFFFFFFB read as SLONG is -5, outside SHORT, so it is
    // refused just as 70000 is, while 65535 is the SHORT limit and is taken.
    for (const Case& c : {Case{4, 0x1B000000u, -1}, Case{4, 70000, -1}, Case{9, 0xFFFFFFFBu, -1},
                          Case{4, 65535, 65535}, Case{4, 2, 2}, Case{3, 2, 2}}) {
        SCOPED_TRACE(c.value);
        // Both tags follow the same rule; the count of 1 keeps each value in the entry's own
        // field, whose low bytes a SHORT reads.
        const Bytes block = HandBlock({{531, c.type, 1, c.value}, {18246, c.type, 1, c.value}}, 0);
        TIOParams p;
        ASSERT_TRUE(DecodeEXIFBlock(p, block.data(), block.size()));
        EXPECT_EQ(p.EXIF_YCbCrPositioning(), c.expected);
        EXPECT_EQ(p.EXIF_XPRating(), c.expected);
        // What was taken survives a save and a load unchanged.
        const Bytes again = EncodeEXIFBlock(p, true);
        TIOParams back;
        ASSERT_TRUE(DecodeEXIFBlock(back, again.data(), again.size()));
        EXPECT_EQ(back.EXIF_YCbCrPositioning(), c.expected);
        EXPECT_EQ(back.EXIF_XPRating(), c.expected);
    }
}

// Values a field cannot hold in the type it is written with (SubjectLocation as two SHORTs, the
// altitude reference and each part of the GPS version as one BYTE) are taken as absent when
// read, so that a load, a save and another load give the same record.
TEST(ExifDecode, ValuesBeyondTheWrittenTypeAreAbsent) {
    using test::TiffBytes, test::TiffLongs, test::TiffShorts;
    struct Case {
        const char* what;
        std::vector<test::TTiffEntry> exif, gps;
        int subjectX, subjectY;
        std::string altitudeRef, version;
    };
    // This second GPS value keeps the directory non-empty after a refused value, so the record
    // still gets the standard version 2.2.0.0. In "bad version, nothing else" nothing is left and
    // the version stays empty.
    const test::TTiffEntry altitude = test::TiffRationals(6, {{12, 1}});
    const Case cases[] = {
        {"location beyond SHORT", {TiffLongs(41492, {70000, 5})}, {}, -1, -1, "", ""},
        {"negative location", {TiffShorts(41492, {-1, 5}, 8)}, {}, -1, -1, "", ""},
        {"location at the SHORT limits", {TiffShorts(41492, {0, 65535})}, {}, 0, 65535, "", ""},
        {"location as LONG within SHORT", {TiffLongs(41492, {70, 80})}, {}, 70, 80, "", ""},
        {"altitude reference 300", {}, {TiffShorts(5, {300}), altitude}, -1, -1, "", "2.2.0.0"},
        {"altitude reference -5", {}, {TiffShorts(5, {-5}, 8), altitude}, -1, -1, "", "2.2.0.0"},
        {"altitude reference 1", {}, {TiffBytes(5, {1}), altitude}, -1, -1, "1", "2.2.0.0"},
        {"altitude reference 255", {}, {TiffShorts(5, {255})}, -1, -1, "255", "2.2.0.0"},
        {"version part 300", {}, {TiffShorts(0, {2, 300, 0, 0}), altitude}, -1, -1, "", "2.2.0.0"},
        {"version part -5", {}, {TiffShorts(0, {2, -5, 0, 0}, 8), altitude}, -1, -1, "", "2.2.0.0"},
        {"bad version, nothing else", {}, {TiffShorts(0, {256, 0, 0, 0})}, -1, -1, "", ""},
        {"version as SHORT", {}, {TiffShorts(0, {2, 3, 0, 0})}, -1, -1, "", "2.3.0.0"},
        {"version of two parts", {}, {TiffBytes(0, {2, 3})}, -1, -1, "", "2.3.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // IFD0 carries Orientation 1 and ResolutionUnit 2, which the encoder writes anyway, so the
        // second decode can match the first.
        const Bytes block = test::HandExifPayload(
            {test::TiffAscii(271, "Cam"), test::TiffShorts(274, {1}), test::TiffShorts(296, {2})},
            c.exif, c.gps);
        TIOParams first;
        ASSERT_TRUE(DecodeEXIFBlock(first, block.data(), block.size()));
        EXPECT_EQ(first.EXIF_SubjectLocationX(), c.subjectX);
        EXPECT_EQ(first.EXIF_SubjectLocationY(), c.subjectY);
        EXPECT_EQ(first.EXIF_GPSAltitudeRef(), c.altitudeRef);
        EXPECT_EQ(first.EXIF_GPSVersionID(), c.version);
        const Bytes again = EncodeEXIFBlock(first, true);
        TIOParams second;
        ASSERT_TRUE(DecodeEXIFBlock(second, again.data(), again.size()));
        ExpectSameRecord(first, second);
    }
}

// Many phones write a GPS IFD without GPSVersionID. It is read with the version that the EXIF
// standard prescribes for that case and written back with all its fields.
TEST(ExifGps, DirectoryWithoutVersionIsKeptWhole) {
    const Bytes block = test::PhoneExifPayload();
    TIOParams first;
    ASSERT_TRUE(DecodeEXIFBlock(first, block.data(), block.size()));
    EXPECT_EQ(first.EXIF_GPSVersionID(), "2.2.0.0");
    EXPECT_EQ(first.EXIF_GPSLatitudeRef(), "N");
    EXPECT_DOUBLE_EQ(first.EXIF_GPSLatitudeSeconds(), 44.88);
    EXPECT_EQ(first.EXIF_GPSAltitudeRef(), "0");
    EXPECT_DOUBLE_EQ(first.EXIF_GPSAltitude(), 123.5);
    EXPECT_DOUBLE_EQ(first.EXIF_GPSTimeStampSecond(), 9);

    const Block k = Parse(first);
    ASSERT_TRUE(k.hasGps);
    EXPECT_EQ(k.gps.Find(0)->value, (Bytes{2, 2, 0, 0}));
    // Every tag read from the phone's directory must be written back.
    for (std::uint16_t tag : {1, 2, 3, 4, 5, 6, 7, 29}) EXPECT_TRUE(k.gps.Find(tag)) << tag;
    const Bytes again = EncodeEXIFBlock(first, true);
    TIOParams second;
    ASSERT_TRUE(DecodeEXIFBlock(second, again.data(), again.size()));
    EXPECT_EQ(second.EXIF_Orientation(), 1);  // the block had none
    // Set back to the 0 the first decode gave, because the encoder wrote 1.
    second.SetEXIF_Orientation(0);
    ExpectSameRecord(first, second);
}

// A record given GPS values without a version (or without the reference of a value) still gets
// them all written; the version is the standard's.
TEST(ExifGps, ValuesAreWrittenWithoutVersionOrReference) {
    struct Case {
        const char* what;
        // A plain function pointer works because none of the lambdas below captures anything.
        void (*set)(TIOParams&);
    };
    const Case cases[] = {
        {"latitude",
         [](TIOParams& p) {
             p.SetEXIF_GPSLatitudeRef("S");
             p.SetEXIF_GPSLatitudeDegrees(33);
         }},
        {"longitude without its reference", [](TIOParams& p) { p.SetEXIF_GPSLongitudeMinutes(7); }},
        {"altitude without its reference", [](TIOParams& p) { p.SetEXIF_GPSAltitude(8.5); }},
        {"speed without its reference", [](TIOParams& p) { p.SetEXIF_GPSSpeed(30); }},
        {"time stamp", [](TIOParams& p) { p.SetEXIF_GPSTimeStampHour(23); }},
        {"map datum", [](TIOParams& p) { p.SetEXIF_GPSMapDatum("WGS-84"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIOParams p;
        WithExif(p).SetEXIF_Orientation(1);
        c.set(p);
        const Block k = Parse(p);
        ASSERT_TRUE(k.hasGps);
        EXPECT_EQ(k.gps.Find(0)->value, (Bytes{2, 2, 0, 0}));
        const Bytes block = EncodeEXIFBlock(p, true);
        TIOParams back;
        ASSERT_TRUE(DecodeEXIFBlock(back, block.data(), block.size()));
        EXPECT_EQ(back.EXIF_GPSVersionID(), "2.2.0.0");
        // The version the encoder adds is cleared on the copy read back, so the rest compares
        // equal to the original record.
        back.SetEXIF_GPSVersionID("");
        back.SetEXIF_ResolutionUnit(0);  // always written as inches
        ExpectSameRecord(p, back);
    }
}

// A GPS value goes with its reference: a reference alone brings its value along, as 0.
TEST(ExifGps, AReferenceAloneBringsItsValue) {
    struct Case {
        // Pointer to a setter member that takes the reference text by value.
        void (TIOParams::*setReference)(std::string);
        std::uint16_t valueTag;
        std::uint32_t count;
    };
    // valueTag is the tag after each reference tag; coordinates have three rationals, the other
    // values one.
    const Case cases[] = {
        {&TIOParams::SetEXIF_GPSLatitudeRef, 2, 3},
        {&TIOParams::SetEXIF_GPSLongitudeRef, 4, 3},
        {&TIOParams::SetEXIF_GPSAltitudeRef, 6, 1},
        {&TIOParams::SetEXIF_GPSSpeedRef, 13, 1},
        {&TIOParams::SetEXIF_GPSTrackRef, 15, 1},
        {&TIOParams::SetEXIF_GPSImgDirectionRef, 17, 1},
        {&TIOParams::SetEXIF_GPSDestLatitudeRef, 20, 3},
        {&TIOParams::SetEXIF_GPSDestLongitudeRef, 22, 3},
        {&TIOParams::SetEXIF_GPSDestBearingRef, 24, 1},
        {&TIOParams::SetEXIF_GPSDestDistanceRef, 26, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueTag);
        TIOParams p;
        WithExif(p).SetEXIF_GPSVersionID("2.2.0.0");
        // Before the reference is set the value tag is absent, so it is the reference that brings
        // it in.
        EXPECT_FALSE(Parse(p).gps.Find(c.valueTag));
        (p.*c.setReference)("1");
        const Block k = Parse(p);
        const Entry* value = k.gps.Find(c.valueTag);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, 5);
        EXPECT_EQ(value->count, c.count);
        // Each rational of the value brought in is 0/1.
        for (std::uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(Bytes(value->value.begin() + 8 * i, value->value.begin() + 8 * i + 8),
                      Rational(0, 1));
    }
}

TEST(ExifDecode, PointerOfAnotherTypeIsNotFollowed) {
    // A GPS pointer of type SLONG with a negative value, and one of type SHORT.
    for (std::uint32_t type : {9u, 3u}) {
        // 0x8E8E8E8E read as SLONG is negative. The SHORT 26 does point at the tail, which starts
        // at 26, yet neither pointer is followed; only a LONG is.
        const Bytes block = HandBlock({{34853, type, 1, type == 9 ? 0x8E8E8E8Eu : 26u}}, 0,
                                      Bytes{1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0});
        TIOParams p;
        ASSERT_TRUE(DecodeEXIFBlock(p, block.data(), block.size()));
        EXPECT_EQ(p.EXIF_GPSVersionID(), "") << type;
    }
    // The same block with a LONG pointer is read.
    const Bytes good = HandBlock({{34853, 4, 1, 26}}, 0,
                                 Bytes{1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0});
    TIOParams p;
    ASSERT_TRUE(DecodeEXIFBlock(p, good.data(), good.size()));
    EXPECT_EQ(p.EXIF_GPSVersionID(), "2.2.0.0");
}

// --- The tag table -------------------------------------------------------------------------

template <class... F>
struct TOverloaded : F... {
    using F::operator()...;
};
// Deduction guide that lets TOverloaded{…} be built from lambdas without naming their types.
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// The directory of a row in a parsed block; nullptr when the block has none.
const Ifd* DirectoryOf(const Block& k, TExifDirectory d) {
    switch (d) {
        case TExifDirectory::IFD0:
            return &k.ifd0;
        case TExifDirectory::Exif:
            return &k.exif;
        case TExifDirectory::GPS:
            return k.hasGps ? &k.gps : nullptr;
        case TExifDirectory::Interop:
            return k.hasInterop ? &k.interop : nullptr;
    }
    // Reached only for a value outside the four enum cases.
    return nullptr;
}

// Sets the field of a row to a value of its own that its entry can carry.
void SetSample(const TExifTag& row, TIOParams& p) {
    // A text with a fixed Count gets that many characters of "0231" (Count 4 gives "0231", Count 2
    // "02"); other texts get free text. Arrays get 1, 2, … up to Count.
    std::visit(TOverloaded{[&](const TExifTextField& f) {
                               (p.*f.Set)(row.Count > 0 ? std::string("0231", row.Count)
                                                        : std::string("Sample text"));
                           },
                           [&](const TExifWideField& f) { (p.*f.Set)(u"W\u00e4\u20ac"); },
                           [&](const TExifIntField& f) { (p.*f.Set)(7); },
                           [&](const TExifRealField& f) { (p.*f.Set)(2.5); },
                           [&]<class T>(const TExifArrayField<T>& f) {
                               for (int i = 0; i < static_cast<int>(row.Count); ++i)
                                   (p.*f.Set)(i, static_cast<T>(i + 1));
                           }},
               row.Field);
}

// Every field the table carries, on its own: absent, it is not written unless its rule says
// always; with a value, it is listed (IFD0 and EXIF IFD fields only), written in its directory
// under its tag and type, and read back as it was set. An integer field takes from a wider entry
// the largest value its type holds, and nothing beyond.
TEST(ExifTagTable, EveryFieldTravelsThroughItsOwnEntry) {
    int rows = 0;
    for (const TExifTag& row : ExifTagTable()) {
        // Rows written as Composite are left out of this per-field check.
        if (row.Write == TExifWrite::Composite) continue;
        SCOPED_TRACE(row.Name);
        ++rows;
        TIOParams p;
        WithExif(p).SetEXIF_Orientation(1);
        p.SetEXIF_ResolutionUnit(2);  // always written as inches
        // The directories that are written only when something is in them.
        if (row.Directory == TExifDirectory::GPS) p.SetEXIF_GPSVersionID("2.2.0.0");
        if (row.Directory == TExifDirectory::Interop && row.Tag != exif_tag::EXIF_InteropIndex)
            p.SetEXIF_InteropIndex("R98");
        const Block absent = Parse(p);
        const Ifd* dir = DirectoryOf(absent, row.Directory);
        // In the record without the field, only rows whose rule is Always show up in their
        // directory.
        EXPECT_EQ(dir && dir->Find(row.Tag), row.Write == TExifWrite::Always);

        SetSample(row, p);
        // Only IFD0 and EXIF IFD tags enter the tag list.
        EXPECT_EQ(p.EXIFTagListed(row.Tag),
                  row.Directory == TExifDirectory::IFD0 || row.Directory == TExifDirectory::Exif);
        const Block set = Parse(p);
        dir = DirectoryOf(set, row.Directory);
        ASSERT_TRUE(dir && dir->Find(row.Tag));
        EXPECT_EQ(dir->Find(row.Tag)->type, row.Type);
        const Bytes block = EncodeEXIFBlock(p, true);
        TIOParams back;
        ASSERT_TRUE(DecodeEXIFBlock(back, block.data(), block.size()));
        ExpectSameRecord(p, back);

        if (const auto* f = std::get_if<TExifIntField>(&row.Field)) {
            // A hand-built LONG entry holding the type's maximum (65535 for SHORT, 255 otherwise)
            // must be taken. One more than that must leave the field at its Absent value.
            const int max = row.Type == kTiffSHORT ? 65535 : 255;
            for (const int v : {max, max + 1}) {
                std::vector<test::TTiffEntry> ifd0 = {test::TiffAscii(271, "Cam")}, exif;
                (row.Directory == TExifDirectory::IFD0 ? ifd0 : exif)
                    .push_back(test::TiffLongs(row.Tag, {v}));
                const Bytes hand = test::HandExifPayload(ifd0, exif);
                TIOParams q;
                ASSERT_TRUE(DecodeEXIFBlock(q, hand.data(), hand.size()));
                EXPECT_EQ((q.*f->Get)(), v == max ? max : f->Absent) << v;
            }
        }
    }
    // Fails if the table shrinks or the loop skips almost every row.
    EXPECT_GT(rows, 80);
}

// exiftool finds every field of a fully populated record in the directory and under the tag the
// table gives it, each text there as it was set, and no entry in a directory or of a type that
// the EXIF standard does not give it, but for the forms this writer has always used.
TEST(ExifTagTable, ExiftoolFindsEveryFieldWhereTheStandardPutsIt) {
    if (!test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    TIOParams p;
    PopulateEveryField(p);
    const test::TTempDir dir;
    const std::string path = dir.File("kv_exif_table_test.exif");
    const Bytes block = EncodeEXIFBlock(p, false);
    test::WriteFile(path, block);
    // Lines as "[GPS]   1 GPSLatitudeRef   : S" (group, tag, name, value), and the warnings.
    std::map<std::string, std::string> found;  // "GPS:1" -> "S"
    std::set<std::string> nonStandard;
    std::string output;
    // -D adds tag IDs, -G1 the specific group, -a keeps duplicates, and -validate adds warnings
    // for non-standard entries.
    ASSERT_NE(test::RunCommandStdout("exiftool -e -D -G1 -s -n -a -all -validate " + path, &output),
              -1);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const char* buf = line.c_str();
        char group[32], name[64];
        unsigned tag = 0;
        int valueAt = 0;
        std::string value;
        // %31[^]] reads the group up to the bracket, %u the tag ID and %n where the value starts.
        // valueAt stays 0 if " : " isn't matched.
        if (std::sscanf(buf, "[%31[^]]] %u %63s : %n", group, &tag, name, &valueAt) == 3 &&
            valueAt > 0) {
            value = buf + valueAt;
            while (!value.empty() && value.back() == '\n') value.pop_back();
            found[std::string(group) + ":" + std::to_string(tag)] = value;
        } else if (std::sscanf(buf, "[ExifTool] - Warning : %n", &valueAt) == 0 && valueAt > 0) {
            value = buf + valueAt;
            while (!value.empty() && value.back() == '\n') value.pop_back();
            if (value.starts_with("[minor] ")) value.erase(0, 8);
            // Texts of the test's own length are beside the point.
            if ((value.starts_with("Non-standard") && !value.starts_with("Non-standard count")) ||
                value.starts_with("Wrong IFD"))
                nonStandard.insert(value);
        }
    }

    // Maps each table directory to exiftool's group name, so each row can be looked up as
    // "group:tag".
    const std::map<TExifDirectory, std::string> groups = {{TExifDirectory::IFD0, "IFD0"},
                                                          {TExifDirectory::Exif, "ExifIFD"},
                                                          {TExifDirectory::GPS, "GPS"},
                                                          {TExifDirectory::Interop, "InteropIFD"}};
    for (const TExifTag& row : ExifTagTable()) {
        SCOPED_TRACE(row.Name);
        const auto it = found.find(groups.at(row.Directory) + ":" + std::to_string(row.Tag));
        ASSERT_NE(it, found.end());
        const auto* text = std::get_if<TExifTextField>(&row.Field);
        if (text && row.Write != TExifWrite::Composite) {
            EXPECT_EQ(it->second, (p.*text->Get)());
        }
    }
    // The exact set of deviations allowed: a new warning of these kinds, or a missing one, fails
    // the test.
    EXPECT_EQ(nonStandard,
              (std::set<std::string>{
                  "Non-standard IFD0 tag 0x4746 Rating",
                  "Non-standard format (string) for ExifIFD 0x9000 ExifVersion",
                  "Non-standard format (string) for ExifIFD 0xa000 FlashpixVersion",
                  // The signed APEX values go as RATIONAL with a two's-complement numerator.
                  "Non-standard format (rational64u) for ExifIFD 0x9201 ShutterSpeedValue",
                  "Non-standard format (rational64u) for ExifIFD 0x9203 BrightnessValue",
                  "Non-standard format (rational64u) for ExifIFD 0x9204 ExposureCompensation",
              }));
}

// --- Thumbnail seam ---------------------------------------------------------------------------

class ExifThumbnail : public ::testing::Test {
  protected:
    // The JPEG layer installs its own codec at start-up; these tests begin without one.
    void SetUp() override { SetExifThumbnailCodec({}); }
    void TearDown() override { SetExifThumbnailCodec({}); }

    // A stand-in JPEG codec: width, height, then the blue byte of each pixel.
    static void InstallCodec(std::size_t padTo = 0) {
        // Encode writes width, height and the first byte of each 24-bit pixel, padded with zeros
        // up to padTo. Decode rebuilds pixels from those bytes.
        TExifThumbnailCodec codec;
        codec.Encode = [padTo](const TImgBitmap& b) {
            Bytes d = {static_cast<std::uint8_t>(b.Width()), static_cast<std::uint8_t>(b.Height())};
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x) d.push_back(b.ScanLine(y)[3 * x]);
            if (d.size() < padTo) d.resize(padTo, 0);
            return d;
        };
        codec.Decode = [](const std::uint8_t* d, std::size_t n) -> std::unique_ptr<TImgBitmap> {
            // Rejects data too short for the two size bytes plus width*height pixel bytes; a 3x2
            // image needs 8.
            if (n < 2 || n < 2u + d[0] * d[1]) return nullptr;
            auto b = std::make_unique<TImgBitmap>(d[0], d[1], TPixelFormat::pf24RGB);
            for (int y = 0; y < d[1]; ++y)
                for (int x = 0; x < d[0]; ++x)
                    b->Pixels_ie24RGB(x, y) = TRGB{d[2 + y * d[0] + x], 0, 0};
            return b;
        };
        SetExifThumbnailCodec(codec);
    }

    static TIOParams& WithThumbnail(TIOParams& p) {
        WithExif(p).SetEXIF_Orientation(6);
        // A 3x2 thumbnail whose pixel (x, y) holds 10*y + x, so (2, 1) is 12.
        p.EXIF_Bitmap = std::make_unique<TImgBitmap>(3, 2, TPixelFormat::pf24RGB);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                p.EXIF_Bitmap->Pixels_ie24RGB(x, y) =
                    TRGB{static_cast<std::uint8_t>(10 * y + x), 0, 0};
        return p;
    }
};

TEST_F(ExifThumbnail, WithoutCodecNoIfd1IsWrittenOrRead) {
    TIOParams p;
    const Block k = Parse(WithThumbnail(p));
    EXPECT_FALSE(k.hasIfd1);

    InstallCodec();
    const Bytes block = EncodeEXIFBlock(p, true);
    // The codec is removed after encoding, so the decoder must skip the IFD1 that was written.
    SetExifThumbnailCodec({});
    TIOParams back;
    ASSERT_TRUE(DecodeEXIFBlock(back, block.data(), block.size()));
    EXPECT_FALSE(back.EXIF_Bitmap);
}

// The orientation tag speaks of the stored thumbnail as it does of the stored image: decoding
// keeps the thumbnail as stored, so that writing it back under the same tag shows it as before,
// however many round trips it makes.
TEST_F(ExifThumbnail, Ifd1CarriesTheThumbnailAsStoredUnderTheOrientationTag) {
    InstallCodec();
    TIOParams p;
    const Block k = Parse(WithThumbnail(p));
    ASSERT_TRUE(k.hasIfd1);
    // IFD1's Compression (259) is 6, the TIFF code for JPEG.
    EXPECT_EQ(LE(k.ifd1.Find(259)->value, 0, 2), 6u);
    // 513 and 514 are the thumbnail's offset and length. 2 + 6 is the codec's two size bytes plus
    // 3*2 pixel bytes.
    const std::uint32_t at = k.ifd1.Find(513)->field, len = k.ifd1.Find(514)->field;
    EXPECT_EQ(at % 2, 0u);
    EXPECT_EQ(len, 2u + 6);
    EXPECT_EQ(Bytes(k.tiff.begin() + at, k.tiff.begin() + at + 2), (Bytes{3, 2}));
    EXPECT_EQ(k.ifd1.next, 0u);

    const Bytes block = EncodeEXIFBlock(p, true);
    TIOParams back;
    ASSERT_TRUE(DecodeEXIFBlock(back, block.data(), block.size()));
    ASSERT_TRUE(back.EXIF_Bitmap);
    EXPECT_EQ(back.EXIF_Bitmap->Width(), 3);
    EXPECT_EQ(back.EXIF_Bitmap->Height(), 2);
    EXPECT_EQ(back.EXIF_Bitmap->Pixels_ie24RGB(2, 1).b, 12);
    EXPECT_EQ(back.EXIF_Orientation(), 6);
    // Re-encoding the decoded record gives the same bytes, thumbnail included.
    EXPECT_EQ(EncodeEXIFBlock(back, true), block);
}

TEST_F(ExifThumbnail, TooLargeForOneSegmentIsLeftOut) {
    // Pads the encoded thumbnail to 70000 bytes, more than one marker segment holds, so IFD1 is
    // dropped while the block stays within the limit.
    InstallCodec(70000);
    TIOParams p;
    const Bytes block = EncodeEXIFBlock(WithThumbnail(p), true);
    EXPECT_LE(block.size(), static_cast<std::size_t>(kMaxMarkerLength));
    EXPECT_FALSE(Parse(p).hasIfd1);
}

}  // namespace
}  // namespace kv

// The shared vocabulary of the image layers: pixel formats and records, filters, the JPEG and
// PNG enumerations, the metadata item set and the event types.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace kv {

/// Pixel formats, in the order of their ordinal values.
enum class TPixelFormat : std::uint8_t {
    pfnull = 0,    ///< no image
    pf1g = 1,      ///< 1 bit, leftmost pixel in the most significant bit; 1 = white
    pf8p = 2,      ///< 8-bit index into the palette
    pf8g = 3,      ///< 8-bit gray
    pf16g = 4,     ///< 16-bit gray, little-endian word
    pf24RGB = 5,   ///< TRGB: blue, green, red
    pf32f = 6,     ///< 32-bit float gray
    pfCMYK = 7,    ///< TCMYK: c, m, y, k
    pf48RGB = 8,   ///< TRGB48: 16-bit words red, green, blue
    pfCIELab = 9,  ///< TCIELab: unsigned l, signed a, signed b
    pf32RGB = 10,  ///< TRGBA: blue, green, red, a
};

/// Bits per pixel and channel count of a pixel format.
int BitCountOf(TPixelFormat format);
int ChannelCountOf(TPixelFormat format);

#pragma pack(push, 1)
struct TRGB {
    std::uint8_t b, g, r;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGB48 {
    std::uint16_t r, g, b;
};
struct TCMYK {
    std::uint8_t c, m, y, k;
};
struct TRGBA {
    std::uint8_t b, g, r, a;
};
struct TCIELab {
    std::uint8_t l;
    std::int8_t a, b;
};
#pragma pack(pop)

static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TRGBA) == 4 && sizeof(TCIELab) == 3);

constexpr TRGB CreateRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGB{b, g, r}; }

/// Resampling filters, in the order of their ordinal values.
enum class TResampleFilter : std::uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
    rfWICNearestNeighbor = 14,
    rfWICLinear = 15,
    rfWICCubic = 16,
    rfWICFant = 17,
};

enum class TIOJPEGColorspace : std::uint8_t {
    ioJPEG_RGB = 0,
    ioJPEG_GRAYLEV = 1,
    ioJPEG_YCbCr = 2,
    ioJPEG_CMYK = 3,
    ioJPEG_YCbCrK = 4,
};

enum class TIOJPEGDctMethod : std::uint8_t {
    ioJPEG_ISLOW = 0,
    ioJPEG_IFAST = 1,
    ioJPEG_FLOAT = 2,
};

enum class TIOJPEGCromaSubsampling : std::uint8_t {
    ioJPEG_MEDIUM = 0,  ///< 4:2:2
    ioJPEG_HIGH = 1,    ///< 4:2:0
    ioJPEG_NONE = 2,    ///< 4:4:4
};

/// The quality-50 quantisation tables that JPEG_Quality scales.
enum class TIOJPEGQuantTables : std::uint8_t {
    ioJPEG_STANDARD_TABLES = 0,  ///< the example tables of the JPEG standard
    ioJPEG_TUNED_TABLES = 1,     ///< flatter tables tuned for structural similarity
};

enum class TIOJPEGScale : std::uint8_t {
    ioJPEG_AUTOCALC = 0,
    ioJPEG_FULLSIZE = 1,
    ioJPEG_HALF = 2,
    ioJPEG_QUARTER = 3,
    ioJPEG_EIGHTH = 4,
};

enum class TIOPNGFilter : std::uint8_t {
    ioPNG_FILTER_NONE = 0,
    ioPNG_FILTER_SUB = 1,
    ioPNG_FILTER_PAETH = 2,
    ioPNG_FILTER_UP = 3,
    ioPNG_FILTER_AVG = 4,
    ioPNG_FILTER_ALL = 5,
};

/// How the EXIF interoperability index "R03" is used when a JPEG is loaded.
enum class TInteroperabilityIndexUsage : std::uint8_t { iiNone, iiApplyOnly, iiApplyAndReset };

/// One item of metadata; its value is its bit in a TMetaInfoItems byte.
enum class TMetaInfoItem : std::uint8_t {
    miAnnotations = 1,
    miDicomTags = 2,
    miEXIF = 4,
    miICC = 8,
    miIPTC = 16,
    miJPEGMarkers = 32,
    miXMP = 64,
    miOtherTextMeta = 128,
};

/// A set of TMetaInfoItem, one bit each.
class TMetaInfoItems {
  public:
    constexpr TMetaInfoItems() = default;
    constexpr TMetaInfoItems(std::initializer_list<TMetaInfoItem> items) {
        for (TMetaInfoItem item : items) fBits |= static_cast<std::uint8_t>(item);
    }
    static constexpr TMetaInfoItems FromByte(std::uint8_t bits) {
        TMetaInfoItems s;
        s.fBits = bits;
        return s;
    }
    static constexpr TMetaInfoItems All() { return FromByte(0xFF); }

    constexpr std::uint8_t Byte() const { return fBits; }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr bool Contains(TMetaInfoItem item) const {
        return (fBits & static_cast<std::uint8_t>(item)) != 0;
    }
    constexpr void Include(TMetaInfoItem item) { fBits |= static_cast<std::uint8_t>(item); }
    constexpr void Exclude(TMetaInfoItem item) { fBits &= ~static_cast<std::uint8_t>(item); }
    friend constexpr bool operator==(TMetaInfoItems, TMetaInfoItems) = default;

  private:
    std::uint8_t fBits = 0;
};

/// Progress of long work: (sender, percent 0..100). Called on the thread that does the work.
using TProgressEvent = std::function<void(const void* Sender, int Percent)>;
/// A plain notification: (sender).
using TNotifyEvent = std::function<void(const void* Sender)>;

}  // namespace kv

#include "exif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "imageio/byte_reader.h"
#include "imaging/marker_list.h"

namespace kv {

namespace {

// TIFF field types.
constexpr std::uint16_t kBYTE = 1;
constexpr std::uint16_t kASCII = 2;
constexpr std::uint16_t kSHORT = 3;
constexpr std::uint16_t kLONG = 4;
constexpr std::uint16_t kRATIONAL = 5;
constexpr std::uint16_t kSBYTE = 6;
constexpr std::uint16_t kUNDEFINED = 7;
constexpr std::uint16_t kSSHORT = 8;
constexpr std::uint16_t kSLONG = 9;
constexpr std::uint16_t kSRATIONAL = 10;
constexpr std::uint16_t kFLOAT = 11;
constexpr std::uint16_t kDOUBLE = 12;
constexpr std::uint16_t kIFD = 13;

constexpr std::uint16_t kTagExifIFD = 34665;
constexpr std::uint16_t kTagGPSIFD = 34853;
constexpr std::uint16_t kTagInteropIFD = 40965;

constexpr char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};

std::size_t TypeSize(std::uint16_t type) {
    switch (type) {
        case kBYTE:
        case kASCII:
        case kSBYTE:
        case kUNDEFINED:
            return 1;
        case kSHORT:
        case kSSHORT:
            return 2;
        case kLONG:
        case kSLONG:
        case kFLOAT:
        case kIFD:
            return 4;
        case kRATIONAL:
        case kSRATIONAL:
        case kDOUBLE:
            return 8;
        default:
            return 0;
    }
}

std::mutex& CodecMutex() {
    static std::mutex m;
    return m;
}

TExifThumbnailCodec& CodecSlot() {
    static TExifThumbnailCodec codec;
    return codec;
}

// ---------------------------------------------------------------------------------------------
// Encoder

void PutLE16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLE32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void StoreLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t Even(std::size_t n) { return n + (n & 1); }

// One IFD being built: entries with their value bytes; values of more than 4 bytes are placed
// after the IFD, each at an even offset.
class TIfdBuilder {
  public:
    void Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
             std::vector<std::uint8_t> data) {
        fEntries.push_back(TEntry{tag, type, count, std::move(data)});
    }

    void AddShort(std::uint16_t tag, int value) {
        std::vector<std::uint8_t> d;
        PutLE16(d, static_cast<std::uint16_t>(value));
        Add(tag, kSHORT, 1, std::move(d));
    }
    void AddShorts(std::uint16_t tag, std::initializer_list<int> values) {
        std::vector<std::uint8_t> d;
        for (int v : values) PutLE16(d, static_cast<std::uint16_t>(v));
        Add(tag, kSHORT, static_cast<std::uint32_t>(values.size()), std::move(d));
    }
    void AddLong(std::uint16_t tag, std::uint32_t value) {
        std::vector<std::uint8_t> d;
        PutLE32(d, value);
        Add(tag, kLONG, 1, std::move(d));
    }
    void AddRationals(std::uint16_t tag, std::initializer_list<double> values) {
        std::vector<std::uint8_t> d;
        for (double v : values) {
            const TExifRational r = DoubleToRational(v);
            PutLE32(d, r.Numerator);
            PutLE32(d, r.Denominator);
        }
        Add(tag, kRATIONAL, static_cast<std::uint32_t>(values.size()), std::move(d));
    }
    template <std::size_t N>
    void AddRationalArray(std::uint16_t tag, const std::array<double, N>& values) {
        std::vector<std::uint8_t> d;
        for (double v : values) {
            const TExifRational r = DoubleToRational(v);
            PutLE32(d, r.Numerator);
            PutLE32(d, r.Denominator);
        }
        Add(tag, kRATIONAL, static_cast<std::uint32_t>(N), std::move(d));
    }
    // Text: more than 4 characters with a terminating zero outside the entry, 1..4 inside the
    // entry without one; an empty text is not written.
    void AddText(std::uint16_t tag, const std::string& text) {
        if (text.empty()) return;
        if (text.size() <= 4) {
            AddEntryText(tag, text);
            return;
        }
        std::vector<std::uint8_t> d(text.begin(), text.end());
        d.push_back(0);
        const auto count = static_cast<std::uint32_t>(d.size());  // before d is moved
        Add(tag, kASCII, count, std::move(d));
    }
    // Text that always goes into the entry, count = length (also 0); longer texts are cut to the
    // 4 bytes an entry holds.
    void AddEntryText(std::uint16_t tag, const std::string& text) {
        std::vector<std::uint8_t> d(text.begin(),
                                    text.begin() + std::min<std::size_t>(4, text.size()));
        const auto count = static_cast<std::uint32_t>(d.size());
        Add(tag, kASCII, count, std::move(d));
    }
    // A one-letter code of the GPS IFD: in the entry; a longer text outside, zero-terminated.
    void AddCodeText(std::uint16_t tag, const std::string& text) {
        if (text.size() <= 4)
            AddEntryText(tag, text);
        else
            AddText(tag, text);
    }
    // Wide text as BYTE: UTF-16LE code units and a zero unit.
    void AddWideText(std::uint16_t tag, const std::u16string& text) {
        if (text.empty()) return;
        std::vector<std::uint8_t> d;
        for (char16_t c : text) PutLE16(d, static_cast<std::uint16_t>(c));
        PutLE16(d, 0);
        const auto count = static_cast<std::uint32_t>(d.size());
        Add(tag, kBYTE, count, std::move(d));
    }
    void AddUndefined(std::uint16_t tag, std::vector<std::uint8_t> data) {
        const auto count = static_cast<std::uint32_t>(data.size());
        Add(tag, kUNDEFINED, count, std::move(data));
    }

    bool Empty() const { return fEntries.empty(); }

    // Bytes taken by the IFD and its outside values.
    std::size_t Size() const {
        std::size_t n = 2 + 12 * fEntries.size() + 4;
        for (const TEntry& e : fEntries)
            if (e.data.size() > 4) n += Even(e.data.size());
        return n;
    }

    // Sets the value of a LONG entry (an IFD pointer or a thumbnail offset).
    void SetLong(std::uint16_t tag, std::uint32_t value) {
        for (TEntry& e : fEntries)
            if (e.tag == tag) {
                e.data.clear();
                PutLE32(e.data, value);
            }
    }

    // Writes the IFD at Offset (even) into Out, which must be large enough.
    void Write(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t nextIfd) {
        std::stable_sort(fEntries.begin(), fEntries.end(),
                         [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
        std::uint8_t* p = out.data() + offset;
        StoreLE16(p, static_cast<std::uint16_t>(fEntries.size()));
        p += 2;
        std::size_t dataPos = offset + 2 + 12 * fEntries.size() + 4;
        for (const TEntry& e : fEntries) {
            StoreLE16(p, e.tag);
            StoreLE16(p + 2, e.type);
            StoreLE32(p + 4, e.count);
            if (e.data.size() <= 4) {
                std::memset(p + 8, 0, 4);
                if (!e.data.empty()) std::memcpy(p + 8, e.data.data(), e.data.size());
            } else {
                StoreLE32(p + 8, static_cast<std::uint32_t>(dataPos));
                std::memcpy(out.data() + dataPos, e.data.data(), e.data.size());
                dataPos += Even(e.data.size());
            }
            p += 12;
        }
        StoreLE32(p, nextIfd);
    }

  private:
    struct TEntry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> data;
    };
    std::vector<TEntry> fEntries;
};

// StrToIntDef: the whole text as a decimal integer, else Default.
int TextToInt(const std::string& text, int def) {
    if (text.empty()) return def;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return def;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return def;
        v = v * 10 + (text[i] - '0');
        if (v > std::numeric_limits<int>::max()) return def;
    }
    return static_cast<int>(negative ? -v : v);
}

// The version a GPS IFD has when it names none, as the EXIF standard prescribes.
constexpr char kDefaultGPSVersion[] = "2.2.0.0";

// Whether the record holds a GPS value other than the version: any GPS field, found by its
// name, that differs from its absent value.
bool HasGPSValue(const TIOParams& p) {
    bool any = false;
#define KV_GPS_TEXT(Name, Tag)                                               \
    if (std::string_view(#Name).starts_with("EXIF_GPS") &&                   \
        #Name != std::string_view("EXIF_GPSVersionID") && !p.Name().empty()) \
        any = true;
#define KV_GPS_NUMBER(Name, Tag, Absent) \
    if (std::string_view(#Name).starts_with("EXIF_GPS") && p.Name() != Absent) any = true;
    KV_EXIF_STRING_FIELDS(KV_GPS_TEXT)
    KV_EXIF_DOUBLE_FIELDS(KV_GPS_NUMBER)
#undef KV_GPS_TEXT
#undef KV_GPS_NUMBER
    return any;
}

// A GPS IFD is written when the record names a version or holds any GPS value.
bool WritesGPS(const TIOParams& p) { return !p.EXIF_GPSVersionID().empty() || HasGPSValue(p); }

std::vector<std::uint8_t> UserCommentBytes(const TIOParams& p) {
    std::string code = p.EXIF_UserCommentCode();
    if (code.empty()) code.assign(kUnicodeCode, 8);
    if (p.EXIF_UserComment().empty() || code.size() != 8) return {};
    std::vector<std::uint8_t> d(code.begin(), code.end());
    if (std::memcmp(code.data(), kUnicodeCode, 8) == 0) {
        for (char16_t c : p.EXIF_UserComment()) PutLE16(d, static_cast<std::uint16_t>(c));
        PutLE16(d, 0);
    } else {
        // 8-bit text in Latin-1, the ANSI code page of this build.
        for (char16_t c : p.EXIF_UserComment())
            d.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
        d.push_back(0);
    }
    return d;
}

bool AnyNot(const TIOParams& p, double (TIOParams::*get)(int) const, int n, double absent) {
    for (int i = 0; i < n; ++i)
        if ((p.*get)(i) != absent) return true;
    return false;
}

void BuildIFD0(const TIOParams& p, TIfdBuilder& ifd) {
    ifd.AddText(270, p.EXIF_ImageDescription());
    ifd.AddText(271, p.EXIF_Make());
    ifd.AddText(272, p.EXIF_Model());
    // A record without an orientation (0) means the stored image is upright: 1, the EXIF
    // default, not the invalid 0.
    ifd.AddShort(274, p.TIFF_Orientation() == 0 ? 1 : p.TIFF_Orientation());
    if (p.EXIF_XResolution() != 0) ifd.AddRationals(282, {p.EXIF_XResolution()});
    if (p.EXIF_YResolution() != 0) ifd.AddRationals(283, {p.EXIF_YResolution()});
    ifd.AddShort(296, 2);
    ifd.AddText(305, p.EXIF_Software());
    ifd.AddText(306, p.EXIF_DateTime());
    ifd.AddText(315, p.EXIF_Artist());
    if (AnyNot(p, &TIOParams::EXIF_WhitePoint, 2, -1.0))
        ifd.AddRationals(318, {p.EXIF_WhitePoint(0), p.EXIF_WhitePoint(1)});
    if (AnyNot(p, &TIOParams::EXIF_PrimaryChromaticities, 6, -1.0))
        ifd.AddRationals(319, {p.EXIF_PrimaryChromaticities(0), p.EXIF_PrimaryChromaticities(1),
                               p.EXIF_PrimaryChromaticities(2), p.EXIF_PrimaryChromaticities(3),
                               p.EXIF_PrimaryChromaticities(4), p.EXIF_PrimaryChromaticities(5)});
    if (AnyNot(p, &TIOParams::EXIF_YCbCrCoefficients, 3, -1.0))
        ifd.AddRationals(529, {p.EXIF_YCbCrCoefficients(0), p.EXIF_YCbCrCoefficients(1),
                               p.EXIF_YCbCrCoefficients(2)});
    if (p.EXIF_YCbCrPositioning() != 0 && p.EXIF_YCbCrPositioning() != -1)
        ifd.AddShort(531, p.EXIF_YCbCrPositioning());
    if (AnyNot(p, &TIOParams::EXIF_ReferenceBlackWhite, 6, -1.0))
        ifd.AddRationals(532, {p.EXIF_ReferenceBlackWhite(0), p.EXIF_ReferenceBlackWhite(1),
                               p.EXIF_ReferenceBlackWhite(2), p.EXIF_ReferenceBlackWhite(3),
                               p.EXIF_ReferenceBlackWhite(4), p.EXIF_ReferenceBlackWhite(5)});
    if (p.EXIF_XPRating() >= 0) ifd.AddShort(18246, p.EXIF_XPRating());
    ifd.AddText(33432, p.EXIF_Copyright());
    ifd.AddLong(kTagExifIFD, 0);
    if (WritesGPS(p)) ifd.AddLong(kTagGPSIFD, 0);
    ifd.AddWideText(40091, p.EXIF_XPTitle());
    ifd.AddWideText(40092, p.EXIF_XPComment());
    ifd.AddWideText(40093, p.EXIF_XPAuthor());
    ifd.AddWideText(40094, p.EXIF_XPKeywords());
    ifd.AddWideText(40095, p.EXIF_XPSubject());
}

void BuildExifIFD(const TIOParams& p, TIfdBuilder& ifd) {
    auto rational = [&](std::uint16_t tag, double v) {
        if (p.EXIFTagListed(tag)) ifd.AddRationals(tag, {v});
    };
    auto shortListed = [&](std::uint16_t tag, int v) {
        if (p.EXIFTagListed(tag)) ifd.AddShort(tag, v);
    };
    auto shortNotAbsent = [&](std::uint16_t tag, int v) {
        if (v != -1) ifd.AddShort(tag, v);
    };

    rational(33434, p.EXIF_ExposureTime());
    rational(33437, p.EXIF_FNumber());
    shortListed(34850, p.EXIF_ExposureProgram());
    const int iso0 = p.EXIF_ISOSpeedRatings(0), iso1 = p.EXIF_ISOSpeedRatings(1);
    if (iso1 != 0)
        ifd.AddShorts(34855, {iso0, iso1});
    else if (iso0 != 0)
        ifd.AddShort(34855, iso0);
    ifd.AddEntryText(36864, p.EXIF_ExifVersion());
    ifd.AddText(36867, p.EXIF_DateTimeOriginal());
    ifd.AddText(36868, p.EXIF_DateTimeDigitized());
    rational(37122, p.EXIF_CompressedBitsPerPixel());
    rational(37377, p.EXIF_ShutterSpeedValue());
    rational(37378, p.EXIF_ApertureValue());
    rational(37379, p.EXIF_BrightnessValue());
    rational(37380, p.EXIF_ExposureBiasValue());
    rational(37381, p.EXIF_MaxApertureValue());
    rational(37382, p.EXIF_SubjectDistance());
    shortListed(37383, p.EXIF_MeteringMode());
    shortListed(37384, p.EXIF_LightSource());
    shortListed(37385, p.EXIF_Flash());
    rational(37386, p.EXIF_FocalLength());
    {
        // The last entry that is not -1 decides the count; the first entry alone is not written.
        int n = 0;
        if (p.EXIF_SubjectArea(3) != -1)
            n = 4;
        else if (p.EXIF_SubjectArea(2) != -1)
            n = 3;
        else if (p.EXIF_SubjectArea(1) != -1)
            n = 2;
        if (n > 0) {
            std::vector<std::uint8_t> d;
            for (int i = 0; i < n; ++i)
                PutLE16(d, static_cast<std::uint16_t>(p.EXIF_SubjectArea(i)));
            ifd.Add(37396, kSHORT, static_cast<std::uint32_t>(n), std::move(d));
        }
    }
    if (!p.EXIF_MakerNote.empty()) ifd.AddUndefined(37500, p.EXIF_MakerNote);
    if (std::vector<std::uint8_t> uc = UserCommentBytes(p); !uc.empty())
        ifd.AddUndefined(37510, std::move(uc));
    ifd.AddText(37520, p.EXIF_SubsecTime());
    ifd.AddText(37521, p.EXIF_SubsecTimeOriginal());
    ifd.AddText(37522, p.EXIF_SubsecTimeDigitized());
    if (!p.EXIF_FlashPixVersion().empty()) ifd.AddEntryText(40960, p.EXIF_FlashPixVersion());
    shortListed(40961, p.EXIF_ColorSpace());
    shortListed(40962, p.EXIF_ExifImageWidth());
    shortListed(40963, p.EXIF_ExifImageHeight());
    ifd.AddText(40964, p.EXIF_RelatedSoundFile());
    if (!p.EXIF_InteropIndex().empty()) ifd.AddLong(kTagInteropIFD, 0);
    rational(41486, p.EXIF_FocalPlaneXResolution());
    rational(41487, p.EXIF_FocalPlaneYResolution());
    shortListed(41488, p.EXIF_FocalPlaneResolutionUnit());
    if (p.EXIF_SubjectLocationX() != -1 && p.EXIF_SubjectLocationY() != -1)
        ifd.AddShorts(41492, {p.EXIF_SubjectLocationX(), p.EXIF_SubjectLocationY()});
    rational(41493, p.EXIF_ExposureIndex());
    shortListed(41495, p.EXIF_SensingMethod());
    if (p.EXIFTagListed(41728))
        ifd.AddUndefined(41728, {static_cast<std::uint8_t>(p.EXIF_FileSource())});
    if (p.EXIFTagListed(41729))
        ifd.AddUndefined(41729, {static_cast<std::uint8_t>(p.EXIF_SceneType())});
    shortNotAbsent(41986, p.EXIF_ExposureMode());
    shortNotAbsent(41987, p.EXIF_WhiteBalance());
    if (p.EXIF_DigitalZoomRatio() != -1.0) ifd.AddRationals(41988, {p.EXIF_DigitalZoomRatio()});
    shortNotAbsent(41989, p.EXIF_FocalLengthIn35mmFilm());
    shortNotAbsent(41990, p.EXIF_SceneCaptureType());
    shortNotAbsent(41991, p.EXIF_GainControl());
    shortNotAbsent(41992, p.EXIF_Contrast());
    shortNotAbsent(41993, p.EXIF_Saturation());
    shortNotAbsent(41994, p.EXIF_Sharpness());
    shortNotAbsent(41996, p.EXIF_SubjectDistanceRange());
    ifd.AddText(42016, p.EXIF_ImageUniqueID());
    ifd.AddText(42032, p.EXIF_CameraOwnerName());
    ifd.AddText(42033, p.EXIF_BodySerialNumber());
    ifd.AddText(42035, p.EXIF_LensMake());
    ifd.AddText(42036, p.EXIF_LensModel());
    ifd.AddText(42037, p.EXIF_LensSerialNumber());
    if (p.EXIF_Gamma() != -1.0) ifd.AddRationals(42240, {p.EXIF_Gamma()});
}

// A value is written when its reference is set or it holds a value: a source may give one
// without the other, and neither may be lost on the way through.
void BuildGPSIFD(const TIOParams& p, TIfdBuilder& ifd) {
    {
        // "2.2.0.0": each part as one byte, padded with zero bytes and cut to 4.
        std::vector<std::uint8_t> version;
        const std::string v =
            p.EXIF_GPSVersionID().empty() ? kDefaultGPSVersion : p.EXIF_GPSVersionID();
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = v.find('.', start);
            const std::string part =
                v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            version.push_back(static_cast<std::uint8_t>(TextToInt(part, 0)));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        version.resize(4, 0);
        ifd.Add(0, kBYTE, 4, std::move(version));
    }
    auto coordinate = [&](std::uint16_t tag, const std::string& ref, double degrees, double minutes,
                          double seconds) {
        if (!ref.empty()) ifd.AddCodeText(tag, ref);
        if (!ref.empty() || degrees != 0 || minutes != 0 || seconds != 0)
            ifd.AddRationals(static_cast<std::uint16_t>(tag + 1), {degrees, minutes, seconds});
    };
    auto refAndValue = [&](std::uint16_t tag, const std::string& ref, double value) {
        if (!ref.empty()) ifd.AddCodeText(tag, ref);
        if (!ref.empty() || value != 0)
            ifd.AddRationals(static_cast<std::uint16_t>(tag + 1), {value});
    };
    coordinate(1, p.EXIF_GPSLatitudeRef(), p.EXIF_GPSLatitudeDegrees(), p.EXIF_GPSLatitudeMinutes(),
               p.EXIF_GPSLatitudeSeconds());
    coordinate(3, p.EXIF_GPSLongitudeRef(), p.EXIF_GPSLongitudeDegrees(),
               p.EXIF_GPSLongitudeMinutes(), p.EXIF_GPSLongitudeSeconds());
    if (!p.EXIF_GPSAltitudeRef().empty())
        ifd.Add(5, kBYTE, 1, {static_cast<std::uint8_t>(TextToInt(p.EXIF_GPSAltitudeRef(), 0))});
    if (!p.EXIF_GPSAltitudeRef().empty() || p.EXIF_GPSAltitude() != 0)
        ifd.AddRationals(6, {p.EXIF_GPSAltitude()});
    ifd.AddRationals(
        7, {p.EXIF_GPSTimeStampHour(), p.EXIF_GPSTimeStampMinute(), p.EXIF_GPSTimeStampSecond()});
    ifd.AddText(8, p.EXIF_GPSSatellites());
    ifd.AddCodeText(9, p.EXIF_GPSStatus());
    ifd.AddCodeText(10, p.EXIF_GPSMeasureMode());
    ifd.AddRationals(11, {p.EXIF_GPSDOP()});
    refAndValue(12, p.EXIF_GPSSpeedRef(), p.EXIF_GPSSpeed());
    refAndValue(14, p.EXIF_GPSTrackRef(), p.EXIF_GPSTrack());
    refAndValue(16, p.EXIF_GPSImgDirectionRef(), p.EXIF_GPSImgDirection());
    ifd.AddText(18, p.EXIF_GPSMapDatum());
    coordinate(19, p.EXIF_GPSDestLatitudeRef(), p.EXIF_GPSDestLatitudeDegrees(),
               p.EXIF_GPSDestLatitudeMinutes(), p.EXIF_GPSDestLatitudeSeconds());
    coordinate(21, p.EXIF_GPSDestLongitudeRef(), p.EXIF_GPSDestLongitudeDegrees(),
               p.EXIF_GPSDestLongitudeMinutes(), p.EXIF_GPSDestLongitudeSeconds());
    refAndValue(23, p.EXIF_GPSDestBearingRef(), p.EXIF_GPSDestBearing());
    refAndValue(25, p.EXIF_GPSDestDistanceRef(), p.EXIF_GPSDestDistance());
    ifd.AddText(29, p.EXIF_GPSDateStamp());
}

void BuildInteropIFD(const TIOParams& p, TIfdBuilder& ifd) {
    ifd.AddText(1, p.EXIF_InteropIndex());
    const std::string& v = p.EXIF_InteropVersion();
    if (!v.empty()) ifd.AddUndefined(2, std::vector<std::uint8_t>(v.begin(), v.end()));
}

// Lays the IFDs out one after the other and writes them; Thumbnail may be empty (no IFD1).
std::vector<std::uint8_t> Layout(TIfdBuilder ifd0, TIfdBuilder exif, TIfdBuilder* gps,
                                 TIfdBuilder* interop, const TIOParams& p,
                                 const std::vector<std::uint8_t>& thumbnail) {
    TIfdBuilder ifd1;
    if (!thumbnail.empty()) {
        const TImgBitmap& bmp = *p.EXIF_Bitmap;
        ifd1.AddLong(256, static_cast<std::uint32_t>(bmp.Width()));
        ifd1.AddLong(257, static_cast<std::uint32_t>(bmp.Height()));
        ifd1.AddShort(259, 6);  // old-style JPEG compression
        ifd1.AddRationals(282, {72.0});
        ifd1.AddRationals(283, {72.0});
        ifd1.AddShort(296, 2);
        ifd1.AddLong(513, 0);
        ifd1.AddLong(514, static_cast<std::uint32_t>(thumbnail.size()));
    }

    std::size_t pos = 8;
    const std::size_t off0 = pos;
    pos += ifd0.Size();
    const std::size_t offExif = pos;
    pos += exif.Size();
    std::size_t offInterop = 0, offGps = 0, offIfd1 = 0, offThumb = 0;
    if (interop) {
        offInterop = pos;
        pos += interop->Size();
    }
    if (gps) {
        offGps = pos;
        pos += gps->Size();
    }
    if (!thumbnail.empty()) {
        offIfd1 = pos;
        pos += ifd1.Size();
        offThumb = pos;
        pos += Even(thumbnail.size());
    }

    ifd0.SetLong(kTagExifIFD, static_cast<std::uint32_t>(offExif));
    if (gps) ifd0.SetLong(kTagGPSIFD, static_cast<std::uint32_t>(offGps));
    if (interop) exif.SetLong(kTagInteropIFD, static_cast<std::uint32_t>(offInterop));
    if (!thumbnail.empty()) ifd1.SetLong(513, static_cast<std::uint32_t>(offThumb));

    std::vector<std::uint8_t> out(pos, 0);
    out[0] = 'I';
    out[1] = 'I';
    StoreLE16(out.data() + 2, 42);
    StoreLE32(out.data() + 4, static_cast<std::uint32_t>(off0));
    ifd0.Write(out, off0, static_cast<std::uint32_t>(offIfd1));
    exif.Write(out, offExif, 0);
    if (interop) interop->Write(out, offInterop, 0);
    if (gps) gps->Write(out, offGps, 0);
    if (!thumbnail.empty()) {
        ifd1.Write(out, offIfd1, 0);
        std::memcpy(out.data() + offThumb, thumbnail.data(), thumbnail.size());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Decoder

// One IFD entry whose value lies wholly inside the block.
struct TDirEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t valueOffset = 0;  // where the value bytes start
    std::size_t typeSize = 0;
};

class TExifDecoder {
  public:
    TExifDecoder(const TByteReader& r, TIOParams& p) : fR(r), fP(p) {}

    // Reads the IFD at Offset; Handler(entry) is called for each valid entry. Returns the offset
    // of the next IFD (0 for none). An IFD seen before is not read again.
    template <class Handler>
    std::uint32_t ReadIFD(std::uint32_t offset, Handler&& handler) {
        if (offset == 0 || !fVisited.insert(offset).second || fVisited.size() > kMaxIFDs) return 0;
        const auto count = fR.U16(offset);
        if (!count) return 0;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint64_t at = std::uint64_t{offset} + 2 + 12ull * i;
            if (!fR.Has(at, 12)) return 0;  // the rest of the IFD is cut off
            TDirEntry e;
            e.tag = *fR.U16(at);
            e.type = *fR.U16(at + 2);
            e.count = *fR.U32(at + 4);
            e.typeSize = TypeSize(e.type);
            if (e.typeSize == 0 || e.count == 0) continue;
            const std::uint64_t bytes = std::uint64_t{e.count} * e.typeSize;  // < 2^36
            e.valueOffset = bytes <= 4 ? at + 8 : *fR.U32(at + 8);
            if (!fR.Has(e.valueOffset, bytes)) continue;
            handler(e);
        }
        const auto next = fR.U32(std::uint64_t{offset} + 2 + 12ull * *count);
        return next ? *next : 0;
    }

    // Value I of a numeric entry as a double; nullopt for a zero denominator.
    std::optional<double> Number(const TDirEntry& e, std::uint32_t i) const {
        if (i >= e.count) return std::nullopt;
        const std::uint64_t at = e.valueOffset + std::uint64_t{i} * e.typeSize;
        switch (e.type) {
            case kBYTE:
            case kUNDEFINED:
            case kASCII:
                return *fR.Bytes(at, 1);
            case kSBYTE:
                return static_cast<std::int8_t>(*fR.Bytes(at, 1));
            case kSHORT:
                return *fR.U16(at);
            case kSSHORT:
                return static_cast<std::int16_t>(*fR.U16(at));
            case kLONG:
            case kIFD:
                return *fR.U32(at);
            case kSLONG:
                return static_cast<std::int32_t>(*fR.U32(at));
            case kRATIONAL:
            case kSRATIONAL: {
                const std::uint32_t n = *fR.U32(at), d = *fR.U32(at + 4);
                if (d == 0) return std::nullopt;
                // The numerator is taken as signed for RATIONAL too: this block's writer stores
                // every negative value (-1 stands for an absent entry) as a RATIONAL with a
                // two's-complement numerator.
                const double num = static_cast<std::int32_t>(n);
                return e.type == kSRATIONAL ? num / static_cast<std::int32_t>(d)
                                            : num / static_cast<double>(d);
            }
            case kFLOAT: {
                const std::uint32_t bits = *fR.U32(at);
                float f;
                std::memcpy(&f, &bits, 4);
                return f;
            }
            case kDOUBLE: {
                const std::uint64_t bits = *fR.U64(at);
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
            default:
                return std::nullopt;
        }
    }

    // An IFD pointer: the raw 32 bits of a LONG, SLONG or IFD entry, else 0 (none).
    std::uint32_t Pointer(const TDirEntry& e) const {
        if (e.type != kLONG && e.type != kSLONG && e.type != kIFD) return 0;
        return *fR.U32(e.valueOffset);
    }

    std::optional<int> Int(const TDirEntry& e, std::uint32_t i = 0) const {
        const auto v = Number(e, i);
        if (!v || !std::isfinite(*v) || *v < std::numeric_limits<int>::min() ||
            *v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(*v);
    }

    // The raw value bytes of an entry.
    std::vector<std::uint8_t> Raw(const TDirEntry& e) const {
        const std::size_t n = static_cast<std::size_t>(e.count) * e.typeSize;
        const std::uint8_t* p = fR.Bytes(e.valueOffset, n);
        return std::vector<std::uint8_t>(p, p + n);
    }

    // A text of one-byte units, up to the first zero byte.
    std::string Text(const TDirEntry& e) const {
        if (e.typeSize != 1) return {};
        const std::vector<std::uint8_t> raw = Raw(e);
        const auto end = std::find(raw.begin(), raw.end(), std::uint8_t{0});
        return std::string(raw.begin(), end);
    }

    // UTF-16 code units from bytes, up to the first zero unit.
    static std::u16string Utf16(const std::uint8_t* p, std::size_t n, bool bigEndian) {
        std::u16string s;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const auto c =
                static_cast<char16_t>(bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]));
            if (c == 0) break;
            s.push_back(c);
        }
        return s;
    }

    void Main(const TDirEntry& e);
    void Gps(const TDirEntry& e);
    void Interop(const TDirEntry& e);

    std::uint32_t fExifIFD = 0, fGpsIFD = 0, fInteropIFD = 0;
    std::uint32_t fThumbOffset = 0, fThumbLength = 0;
    bool fThumbOffsetSeen = false;

  private:
    static constexpr std::size_t kMaxIFDs = 16;

    const TByteReader& fR;
    TIOParams& fP;
    std::set<std::uint32_t> fVisited;
};

void TExifDecoder::Main(const TDirEntry& e) {
    TIOParams& p = fP;
    auto text = [&](void (TIOParams::*set)(std::string)) { (p.*set)(Text(e)); };
    // The writer stores these fields as SHORT (FileSource and SceneType as one byte): a value
    // beyond that range, read through an entry of a wider type, would be saved as a different
    // number, so it is not taken.
    auto integer = [&](void (TIOParams::*set)(int), int max = 65535) {
        if (const auto v = Int(e); v && *v >= 0 && *v <= max) (p.*set)(*v);
    };
    auto real = [&](void (TIOParams::*set)(double)) {
        if (const auto v = Number(e, 0)) (p.*set)(*v);
    };
    auto realArray = [&](void (TIOParams::*set)(int, double), std::uint32_t n) {
        for (std::uint32_t i = 0; i < std::min(n, e.count); ++i)
            if (const auto v = Number(e, i)) (p.*set)(static_cast<int>(i), *v);
    };
    auto intArray = [&](void (TIOParams::*set)(int, int), std::uint32_t n) {
        for (std::uint32_t i = 0; i < std::min(n, e.count); ++i)
            if (const auto v = Int(e, i); v && *v >= 0 && *v <= 65535)
                (p.*set)(static_cast<int>(i), *v);
    };
    auto wide = [&](void (TIOParams::*set)(std::u16string)) {
        // Windows writes these as UTF-16 little-endian whatever the byte order of the file.
        if (e.typeSize != 1) return;
        const std::vector<std::uint8_t> raw = Raw(e);
        (p.*set)(Utf16(raw.data(), raw.size(), false));
    };

    switch (e.tag) {
        case 270:
            text(&TIOParams::SetEXIF_ImageDescription);
            break;
        case 271:
            text(&TIOParams::SetEXIF_Make);
            break;
        case 272:
            text(&TIOParams::SetEXIF_Model);
            break;
        case 274:
            integer(&TIOParams::SetEXIF_Orientation);
            break;
        case 282:
            real(&TIOParams::SetEXIF_XResolution);
            break;
        case 283:
            real(&TIOParams::SetEXIF_YResolution);
            break;
        case 296:
            integer(&TIOParams::SetEXIF_ResolutionUnit);
            break;
        case 305:
            text(&TIOParams::SetEXIF_Software);
            break;
        case 306:
            text(&TIOParams::SetEXIF_DateTime);
            break;
        case 315:
            text(&TIOParams::SetEXIF_Artist);
            break;
        case 318:
            realArray(&TIOParams::SetEXIF_WhitePoint, 2);
            break;
        case 319:
            realArray(&TIOParams::SetEXIF_PrimaryChromaticities, 6);
            break;
        case 529:
            realArray(&TIOParams::SetEXIF_YCbCrCoefficients, 3);
            break;
        case 531:
            integer(&TIOParams::SetEXIF_YCbCrPositioning);
            break;
        case 532:
            realArray(&TIOParams::SetEXIF_ReferenceBlackWhite, 6);
            break;
        case 18246:
            integer(&TIOParams::SetEXIF_XPRating);
            break;
        case 33432:
            text(&TIOParams::SetEXIF_Copyright);
            break;
        case 33434:
            real(&TIOParams::SetEXIF_ExposureTime);
            break;
        case 33437:
            real(&TIOParams::SetEXIF_FNumber);
            break;
        case kTagExifIFD:
            fExifIFD = Pointer(e);
            break;
        case kTagGPSIFD:
            fGpsIFD = Pointer(e);
            break;
        case kTagInteropIFD:
            fInteropIFD = Pointer(e);
            break;
        case 34850:
            integer(&TIOParams::SetEXIF_ExposureProgram);
            break;
        case 34855:
            intArray(&TIOParams::SetEXIF_ISOSpeedRatings, 2);
            break;
        case 36864:
            text(&TIOParams::SetEXIF_ExifVersion);
            break;
        case 36867:
            text(&TIOParams::SetEXIF_DateTimeOriginal);
            break;
        case 36868:
            text(&TIOParams::SetEXIF_DateTimeDigitized);
            break;
        case 37122:
            real(&TIOParams::SetEXIF_CompressedBitsPerPixel);
            break;
        case 37377:
            real(&TIOParams::SetEXIF_ShutterSpeedValue);
            break;
        case 37378:
            real(&TIOParams::SetEXIF_ApertureValue);
            break;
        case 37379:
            real(&TIOParams::SetEXIF_BrightnessValue);
            break;
        case 37380:
            real(&TIOParams::SetEXIF_ExposureBiasValue);
            break;
        case 37381:
            real(&TIOParams::SetEXIF_MaxApertureValue);
            break;
        case 37382:
            real(&TIOParams::SetEXIF_SubjectDistance);
            break;
        case 37383:
            integer(&TIOParams::SetEXIF_MeteringMode);
            break;
        case 37384:
            integer(&TIOParams::SetEXIF_LightSource);
            break;
        case 37385:
            integer(&TIOParams::SetEXIF_Flash);
            break;
        case 37386:
            real(&TIOParams::SetEXIF_FocalLength);
            break;
        case 37396:
            // Written as 2 to 4 SHORTs, up to the last entry present: a single entry, or one
            // beyond a SHORT amid the others, would come back changed, so the area is taken
            // whole or not at all.
            if (e.count >= 2) {
                const std::uint32_t n = std::min<std::uint32_t>(e.count, 4);
                std::array<int, 4> area{};
                bool valid = true;
                for (std::uint32_t i = 0; i < n && valid; ++i) {
                    const auto v = Int(e, i);
                    valid = v && *v >= 0 && *v <= 65535;
                    if (valid) area[i] = *v;
                }
                for (std::uint32_t i = 0; i < n && valid; ++i)
                    p.SetEXIF_SubjectArea(static_cast<int>(i), area[i]);
            }
            break;
        case 37500:
            if (e.typeSize == 1) p.EXIF_MakerNote = Raw(e);
            break;
        case 37510:
            if (e.typeSize == 1 && e.count >= 8) {
                const std::vector<std::uint8_t> raw = Raw(e);
                p.SetEXIF_UserCommentCode(std::string(raw.begin(), raw.begin() + 8));
                if (std::memcmp(raw.data(), kUnicodeCode, 8) == 0) {
                    p.SetEXIF_UserComment(Utf16(raw.data() + 8, raw.size() - 8, fR.BigEndian()));
                } else {
                    std::u16string s;
                    for (std::size_t i = 8; i < raw.size() && raw[i] != 0; ++i) s.push_back(raw[i]);
                    p.SetEXIF_UserComment(std::move(s));
                }
            }
            break;
        case 37520:
            text(&TIOParams::SetEXIF_SubsecTime);
            break;
        case 37521:
            text(&TIOParams::SetEXIF_SubsecTimeOriginal);
            break;
        case 37522:
            text(&TIOParams::SetEXIF_SubsecTimeDigitized);
            break;
        case 40091:
            wide(&TIOParams::SetEXIF_XPTitle);
            break;
        case 40092:
            wide(&TIOParams::SetEXIF_XPComment);
            break;
        case 40093:
            wide(&TIOParams::SetEXIF_XPAuthor);
            break;
        case 40094:
            wide(&TIOParams::SetEXIF_XPKeywords);
            break;
        case 40095:
            wide(&TIOParams::SetEXIF_XPSubject);
            break;
        case 40960:
            text(&TIOParams::SetEXIF_FlashPixVersion);
            break;
        case 40961:
            integer(&TIOParams::SetEXIF_ColorSpace);
            break;
        case 40962:
            integer(&TIOParams::SetEXIF_ExifImageWidth);
            break;
        case 40963:
            integer(&TIOParams::SetEXIF_ExifImageHeight);
            break;
        case 40964:
            text(&TIOParams::SetEXIF_RelatedSoundFile);
            break;
        case 41486:
            real(&TIOParams::SetEXIF_FocalPlaneXResolution);
            break;
        case 41487:
            real(&TIOParams::SetEXIF_FocalPlaneYResolution);
            break;
        case 41488:
            integer(&TIOParams::SetEXIF_FocalPlaneResolutionUnit);
            break;
        case 41492:
            if (e.count >= 2) {
                // Written as two SHORTs: a point beyond them is not taken (half of one would
                // not be written at all).
                const auto x = Int(e, 0), y = Int(e, 1);
                if (x && y && *x >= 0 && *x <= 65535 && *y >= 0 && *y <= 65535) {
                    p.SetEXIF_SubjectLocationX(*x);
                    p.SetEXIF_SubjectLocationY(*y);
                }
            }
            break;
        case 41493:
            real(&TIOParams::SetEXIF_ExposureIndex);
            break;
        case 41495:
            integer(&TIOParams::SetEXIF_SensingMethod);
            break;
        case 41728:
            integer(&TIOParams::SetEXIF_FileSource, 255);
            break;
        case 41729:
            integer(&TIOParams::SetEXIF_SceneType, 255);
            break;
        case 41986:
            integer(&TIOParams::SetEXIF_ExposureMode);
            break;
        case 41987:
            integer(&TIOParams::SetEXIF_WhiteBalance);
            break;
        case 41988:
            real(&TIOParams::SetEXIF_DigitalZoomRatio);
            break;
        case 41989:
            integer(&TIOParams::SetEXIF_FocalLengthIn35mmFilm);
            break;
        case 41990:
            integer(&TIOParams::SetEXIF_SceneCaptureType);
            break;
        case 41991:
            integer(&TIOParams::SetEXIF_GainControl);
            break;
        case 41992:
            integer(&TIOParams::SetEXIF_Contrast);
            break;
        case 41993:
            integer(&TIOParams::SetEXIF_Saturation);
            break;
        case 41994:
            integer(&TIOParams::SetEXIF_Sharpness);
            break;
        case 41996:
            integer(&TIOParams::SetEXIF_SubjectDistanceRange);
            break;
        case 42016:
            text(&TIOParams::SetEXIF_ImageUniqueID);
            break;
        case 42032:
            text(&TIOParams::SetEXIF_CameraOwnerName);
            break;
        case 42033:
            text(&TIOParams::SetEXIF_BodySerialNumber);
            break;
        case 42035:
            text(&TIOParams::SetEXIF_LensMake);
            break;
        case 42036:
            text(&TIOParams::SetEXIF_LensModel);
            break;
        case 42037:
            text(&TIOParams::SetEXIF_LensSerialNumber);
            break;
        case 42240:
            real(&TIOParams::SetEXIF_Gamma);
            break;
        default:
            break;
    }
}

void TExifDecoder::Gps(const TDirEntry& e) {
    TIOParams& p = fP;
    auto text = [&](void (TIOParams::*set)(std::string)) { (p.*set)(Text(e)); };
    auto real = [&](void (TIOParams::*set)(double)) {
        if (const auto v = Number(e, 0)) (p.*set)(*v);
    };
    auto triple = [&](void (TIOParams::*a)(double), void (TIOParams::*b)(double),
                      void (TIOParams::*c)(double)) {
        if (const auto v = Number(e, 0)) (p.*a)(*v);
        if (const auto v = Number(e, 1)) (p.*b)(*v);
        if (const auto v = Number(e, 2)) (p.*c)(*v);
    };
    switch (e.tag) {
        case 0: {
            // Written as four BYTEs, missing ones as 0: a part beyond a byte makes the version
            // absent (DecodeEXIFBlock then puts the standard one when there are GPS values).
            std::array<int, 4> parts{};
            bool valid = true;
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(e.count, 4) && valid; ++i) {
                const auto b = Int(e, i);
                valid = b && *b >= 0 && *b <= 255;
                if (valid) parts[i] = *b;
            }
            std::string v;
            for (std::size_t i = 0; valid && i < parts.size(); ++i)
                v += (i > 0 ? "." : "") + std::to_string(parts[i]);
            p.SetEXIF_GPSVersionID(v);
            break;
        }
        case 1:
            text(&TIOParams::SetEXIF_GPSLatitudeRef);
            break;
        case 2:
            triple(&TIOParams::SetEXIF_GPSLatitudeDegrees, &TIOParams::SetEXIF_GPSLatitudeMinutes,
                   &TIOParams::SetEXIF_GPSLatitudeSeconds);
            break;
        case 3:
            text(&TIOParams::SetEXIF_GPSLongitudeRef);
            break;
        case 4:
            triple(&TIOParams::SetEXIF_GPSLongitudeDegrees, &TIOParams::SetEXIF_GPSLongitudeMinutes,
                   &TIOParams::SetEXIF_GPSLongitudeSeconds);
            break;
        case 5:
            // Written as one BYTE.
            if (const auto v = Int(e); v && *v >= 0 && *v <= 255)
                p.SetEXIF_GPSAltitudeRef(std::to_string(*v));
            break;
        case 6:
            real(&TIOParams::SetEXIF_GPSAltitude);
            break;
        case 7:
            triple(&TIOParams::SetEXIF_GPSTimeStampHour, &TIOParams::SetEXIF_GPSTimeStampMinute,
                   &TIOParams::SetEXIF_GPSTimeStampSecond);
            break;
        case 8:
            text(&TIOParams::SetEXIF_GPSSatellites);
            break;
        case 9:
            text(&TIOParams::SetEXIF_GPSStatus);
            break;
        case 10:
            text(&TIOParams::SetEXIF_GPSMeasureMode);
            break;
        case 11:
            real(&TIOParams::SetEXIF_GPSDOP);
            break;
        case 12:
            text(&TIOParams::SetEXIF_GPSSpeedRef);
            break;
        case 13:
            real(&TIOParams::SetEXIF_GPSSpeed);
            break;
        case 14:
            text(&TIOParams::SetEXIF_GPSTrackRef);
            break;
        case 15:
            real(&TIOParams::SetEXIF_GPSTrack);
            break;
        case 16:
            text(&TIOParams::SetEXIF_GPSImgDirectionRef);
            break;
        case 17:
            real(&TIOParams::SetEXIF_GPSImgDirection);
            break;
        case 18:
            text(&TIOParams::SetEXIF_GPSMapDatum);
            break;
        case 19:
            text(&TIOParams::SetEXIF_GPSDestLatitudeRef);
            break;
        case 20:
            triple(&TIOParams::SetEXIF_GPSDestLatitudeDegrees,
                   &TIOParams::SetEXIF_GPSDestLatitudeMinutes,
                   &TIOParams::SetEXIF_GPSDestLatitudeSeconds);
            break;
        case 21:
            text(&TIOParams::SetEXIF_GPSDestLongitudeRef);
            break;
        case 22:
            triple(&TIOParams::SetEXIF_GPSDestLongitudeDegrees,
                   &TIOParams::SetEXIF_GPSDestLongitudeMinutes,
                   &TIOParams::SetEXIF_GPSDestLongitudeSeconds);
            break;
        case 23:
            text(&TIOParams::SetEXIF_GPSDestBearingRef);
            break;
        case 24:
            real(&TIOParams::SetEXIF_GPSDestBearing);
            break;
        case 25:
            text(&TIOParams::SetEXIF_GPSDestDistanceRef);
            break;
        case 26:
            real(&TIOParams::SetEXIF_GPSDestDistance);
            break;
        case 29:
            text(&TIOParams::SetEXIF_GPSDateStamp);
            break;
        default:
            break;
    }
}

void TExifDecoder::Interop(const TDirEntry& e) {
    if (e.tag == 1) fP.SetEXIF_InteropIndex(Text(e));
    if (e.tag == 2) fP.SetEXIF_InteropVersion(Text(e));
}

}  // namespace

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

void SetExifThumbnailCodec(TExifThumbnailCodec Codec) {
    std::lock_guard<std::mutex> lock(CodecMutex());
    CodecSlot() = std::move(Codec);
}

TExifThumbnailCodec ExifThumbnailCodec() {
    std::lock_guard<std::mutex> lock(CodecMutex());
    return CodecSlot();
}

std::vector<std::uint8_t> EncodeEXIFBlock(const TIOParams& Params, bool WithHeader) {
    TIfdBuilder ifd0, exif, gps, interop;
    BuildIFD0(Params, ifd0);
    BuildExifIFD(Params, exif);
    const bool hasGps = WritesGPS(Params);
    const bool hasInterop = !Params.EXIF_InteropIndex().empty();
    if (hasGps) BuildGPSIFD(Params, gps);
    if (hasInterop) BuildInteropIFD(Params, interop);

    std::vector<std::uint8_t> thumbnail;
    if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) {
        const TExifThumbnailCodec codec = ExifThumbnailCodec();
        if (codec.Encode) thumbnail = codec.Encode(*Params.EXIF_Bitmap);
    }

    std::vector<std::uint8_t> block = Layout(ifd0, exif, hasGps ? &gps : nullptr,
                                             hasInterop ? &interop : nullptr, Params, thumbnail);
    if (!thumbnail.empty() && block.size() + kEXIFHeaderSize > kMaxMarkerLength)
        block = Layout(ifd0, exif, hasGps ? &gps : nullptr, hasInterop ? &interop : nullptr, Params,
                       {});

    if (WithHeader) {
        static constexpr std::uint8_t kHeader[kEXIFHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.begin(), kHeader, kHeader + kEXIFHeaderSize);
    }
    return block;
}

bool DecodeEXIFBlock(TIOParams& Params, const std::uint8_t* Data, std::size_t Size) {
    if (Data == nullptr || Size < kEXIFHeaderSize || std::memcmp(Data, "Exif", 4) != 0 ||
        Data[4] != 0)
        return false;

    TByteReader r(Data + kEXIFHeaderSize, Size - kEXIFHeaderSize);
    const std::uint8_t* order = r.Bytes(0, 2);
    if (!order || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return false;
    r.SetBigEndian(order[0] == 'M');
    const auto magic = r.U16(2);
    const auto ifd0 = r.U32(4);
    if (!magic || *magic != 42 || !ifd0 || !r.Has(*ifd0, 2)) return false;

    TIOParams fresh;
    TExifDecoder d(r, fresh);
    const std::uint32_t ifd1 = d.ReadIFD(*ifd0, [&](const TDirEntry& e) { d.Main(e); });
    if (d.fExifIFD) d.ReadIFD(d.fExifIFD, [&](const TDirEntry& e) { d.Main(e); });
    if (d.fGpsIFD) d.ReadIFD(d.fGpsIFD, [&](const TDirEntry& e) { d.Gps(e); });
    if (d.fInteropIFD) d.ReadIFD(d.fInteropIFD, [&](const TDirEntry& e) { d.Interop(e); });
    // Many phones write GPS values without GPSVersionID.
    if (fresh.EXIF_GPSVersionID().empty() && HasGPSValue(fresh))
        fresh.SetEXIF_GPSVersionID(kDefaultGPSVersion);
    fresh.EXIF_HasEXIFData = true;

    if (ifd1) {
        d.ReadIFD(ifd1, [&](const TDirEntry& e) {
            if (e.tag == 513) {
                if (const auto v = d.Int(e); v && *v >= 0) {
                    d.fThumbOffset = static_cast<std::uint32_t>(*v);
                    d.fThumbOffsetSeen = true;
                }
            } else if (e.tag == 514) {
                if (const auto v = d.Int(e); v && *v > 0)
                    d.fThumbLength = static_cast<std::uint32_t>(*v);
            }
        });
        const std::uint8_t* thumb = d.fThumbOffsetSeen && d.fThumbLength > 0
                                        ? r.Bytes(d.fThumbOffset, d.fThumbLength)
                                        : nullptr;
        const TExifThumbnailCodec codec = thumb ? ExifThumbnailCodec() : TExifThumbnailCodec{};
        if (thumb && codec.Decode) {
            // Kept as stored: the orientation tag applies to it as to the image, and the writer
            // stores it back under the tag it writes.
            std::unique_ptr<TImgBitmap> bmp = codec.Decode(thumb, d.fThumbLength);
            if (bmp && !bmp->IsEmpty()) fresh.EXIF_Bitmap = std::move(bmp);
        }
    }

    Params.AssignEXIF(fresh);
    return true;
}

}  // namespace kv

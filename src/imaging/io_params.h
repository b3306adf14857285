// TIOParams: the per-image parameter block that every reader fills and every writer reads:
// facts about the image last loaded, the JPEG and PNG encoder settings, and the metadata
// holders (segment list, EXIF record, IPTC, XMP, ICC profile, comments).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "global_settings.h"
#include "icc_profile.h"
#include "image_types.h"
#include "iptc.h"
#include "marker_list.h"

namespace kv {

/// A heap object owned by the parameter block, or none. Behaves like std::unique_ptr, but a copy
/// of the block copies the object too (TImgBitmap through Assign, other types by value).
template <class T>
class TOwnedPtr {
  public:
    TOwnedPtr() = default;
    TOwnedPtr(std::unique_ptr<T> p) : fPtr(std::move(p)) {}
    TOwnedPtr(const TOwnedPtr& Other) : fPtr(Clone(Other.fPtr.get())) {}
    TOwnedPtr(TOwnedPtr&&) noexcept = default;
    TOwnedPtr& operator=(const TOwnedPtr& Other) {
        if (this != &Other) fPtr = Clone(Other.fPtr.get());
        return *this;
    }
    TOwnedPtr& operator=(TOwnedPtr&&) noexcept = default;
    TOwnedPtr& operator=(std::unique_ptr<T> p) {
        fPtr = std::move(p);
        return *this;
    }

    T* get() const { return fPtr.get(); }
    T* operator->() const { return fPtr.get(); }
    T& operator*() const { return *fPtr; }
    explicit operator bool() const { return fPtr != nullptr; }
    void reset(T* p = nullptr) { fPtr.reset(p); }
    std::unique_ptr<T> release() { return std::move(fPtr); }

  private:
    static std::unique_ptr<T> Clone(const T* p) {
        if (!p) return nullptr;
        if constexpr (std::is_copy_constructible_v<T>) {
            return std::make_unique<T>(*p);
        } else {
            auto copy = std::make_unique<T>();
            copy->Assign(*p);
            return copy;
        }
    }
    std::unique_ptr<T> fPtr;
};

/// Vector annotations carried in an APP1 segment of their own. Opaque bytes: the JPEG layer
/// carries them from the source to the output unchanged.
struct TEmbeddedAnnot {
    std::vector<std::uint8_t> Data;
    /// The segment used the older signature "VECTORANNOT0" rather than "VECTORANNOT1".
    bool OldKind = false;
    bool IsEmpty() const { return Data.empty(); }
    void Clear() {
        Data.clear();
        OldKind = false;
    }
};

/// TIFF imaging annotations (opaque; this program only clears them).
struct TImagingAnnot {
    std::vector<std::uint8_t> Data;
};

/// One DICOM data element (opaque; this program only clears them).
struct TDicomTag {
    std::uint16_t Group = 0;
    std::uint16_t Element = 0;
    std::vector<std::uint8_t> Data;
};

/// An array with every entry Value.
template <class T, std::size_t N>
constexpr std::array<T, N> FilledArray(T Value) {
    std::array<T, N> a{};
    a.fill(Value);
    return a;
}

/// What owns a parameter block; SetDefaultParams takes the size and the resolution policy
/// from it.
enum class TIOParamsOwner : std::uint8_t { None, ImageIO, Bitmap };

/// The directory of a TIFF structure that holds an EXIF field: IFD0 (the image), the EXIF IFD,
/// the GPS IFD or the interoperability IFD.
enum class TExifDirectory : std::uint8_t { IFD0, Exif, GPS, Interop };

// The EXIF record, one row per field. Each field has a getter Name(), a setter SetName(Value) that
// keeps EXIF_Tags up to date, and its absent value (the empty text for texts). The columns say
// where and how the EXIF block stores it:
//   Directory  IFD0, Exif, GPS or Interop. Only IFD0 and EXIF IFD fields are listed in EXIF_Tags:
//              GPS and interoperability tags belong to IFDs of their own and would clash with
//              each other and with the EXIF IFD.
//   Tag        the tag number; fields that share one are the parts of one entry, in row order.
//   Type       the TIFF type written: ASCII, SHORT, RATIONAL, BYTE or UNDEFINED. When read, an
//              integer field takes a value only within the range of that type (SHORT 0..65535,
//              BYTE and UNDEFINED 0..255), so that it is written back as it was read; any
//              numeric type is read.
//   Count      values of the field: 1 for a number, the entry count for an array; for a text 0
//              (any length) or the most bytes it has in the entry.
//   Write      when the entry is written: Always; NotAbsent (some part differs from its absent
//              value); Listed (its tag is listed in EXIF_Tags); NotNegative; NotZero (neither
//              absent nor 0); WithReference (a GPS value: when it is not absent or its reference,
//              the text field of the tag before it, is set); Composite (written and read by code
//              of its own, for values that span several fields or take a form of their own).
// clang-format off
//  X(Name,                          Directory, Tag,   Type,      Count, Write)
#define KV_EXIF_STRING_FIELDS(X)                                                          \
    X(EXIF_ImageDescription,          IFD0,      270,   ASCII,     0,     NotAbsent)      \
    X(EXIF_Make,                      IFD0,      271,   ASCII,     0,     NotAbsent)      \
    X(EXIF_Model,                     IFD0,      272,   ASCII,     0,     NotAbsent)      \
    X(EXIF_Software,                  IFD0,      305,   ASCII,     0,     NotAbsent)      \
    X(EXIF_Artist,                    IFD0,      315,   ASCII,     0,     NotAbsent)      \
    X(EXIF_DateTime,                  IFD0,      306,   ASCII,     0,     NotAbsent)      \
    X(EXIF_Copyright,                 IFD0,      33432, ASCII,     0,     NotAbsent)      \
    X(EXIF_ExifVersion,               Exif,      36864, ASCII,     4,     Always)         \
    X(EXIF_DateTimeOriginal,          Exif,      36867, ASCII,     0,     NotAbsent)      \
    X(EXIF_DateTimeDigitized,         Exif,      36868, ASCII,     0,     NotAbsent)      \
    X(EXIF_SubsecTime,                Exif,      37520, ASCII,     0,     NotAbsent)      \
    X(EXIF_SubsecTimeOriginal,        Exif,      37521, ASCII,     0,     NotAbsent)      \
    X(EXIF_SubsecTimeDigitized,       Exif,      37522, ASCII,     0,     NotAbsent)      \
    X(EXIF_FlashPixVersion,           Exif,      40960, ASCII,     4,     NotAbsent)      \
    X(EXIF_RelatedSoundFile,          Exif,      40964, ASCII,     0,     NotAbsent)      \
    X(EXIF_UserCommentCode,           Exif,      37510, UNDEFINED, 8,     Composite)      \
    X(EXIF_ImageUniqueID,             Exif,      42016, ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSVersionID,              GPS,       0,     BYTE,      4,     Composite)      \
    X(EXIF_GPSLatitudeRef,            GPS,       1,     ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSLongitudeRef,           GPS,       3,     ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSAltitudeRef,            GPS,       5,     BYTE,      1,     Composite)      \
    X(EXIF_GPSSatellites,             GPS,       8,     ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSStatus,                 GPS,       9,     ASCII,     0,     Always)         \
    X(EXIF_GPSMeasureMode,            GPS,       10,    ASCII,     0,     Always)         \
    X(EXIF_GPSSpeedRef,               GPS,       12,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSTrackRef,               GPS,       14,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSImgDirectionRef,        GPS,       16,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSMapDatum,               GPS,       18,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSDestLatitudeRef,        GPS,       19,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSDestLongitudeRef,       GPS,       21,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSDestBearingRef,         GPS,       23,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSDestDistanceRef,        GPS,       25,    ASCII,     0,     NotAbsent)      \
    X(EXIF_GPSDateStamp,              GPS,       29,    ASCII,     0,     NotAbsent)      \
    X(EXIF_InteropIndex,              Interop,   1,     ASCII,     0,     NotAbsent)      \
    X(EXIF_InteropVersion,            Interop,   2,     UNDEFINED, 0,     NotAbsent)      \
    X(EXIF_CameraOwnerName,           Exif,      42032, ASCII,     0,     NotAbsent)      \
    X(EXIF_BodySerialNumber,          Exif,      42033, ASCII,     0,     NotAbsent)      \
    X(EXIF_LensMake,                  Exif,      42035, ASCII,     0,     NotAbsent)      \
    X(EXIF_LensModel,                 Exif,      42036, ASCII,     0,     NotAbsent)      \
    X(EXIF_LensSerialNumber,          Exif,      42037, ASCII,     0,     NotAbsent)

// Texts of UTF-16 code units: the Windows fields as BYTEs holding UTF-16LE and a zero unit.
//  X(Name,                          Directory, Tag,   Type,      Count, Write)
#define KV_EXIF_WIDE_FIELDS(X)                                                            \
    X(EXIF_UserComment,               Exif,      37510, UNDEFINED, 0,     Composite)      \
    X(EXIF_XPTitle,                   IFD0,      40091, BYTE,      0,     NotAbsent)      \
    X(EXIF_XPComment,                 IFD0,      40092, BYTE,      0,     NotAbsent)      \
    X(EXIF_XPAuthor,                  IFD0,      40093, BYTE,      0,     NotAbsent)      \
    X(EXIF_XPKeywords,                IFD0,      40094, BYTE,      0,     NotAbsent)      \
    X(EXIF_XPSubject,                 IFD0,      40095, BYTE,      0,     NotAbsent)

//  X(Name,                          Directory, Tag,   Type,      Count, Write,        Absent)
#define KV_EXIF_INT_FIELDS(X)                                                             \
    X(EXIF_YCbCrPositioning,          IFD0,      531,   SHORT,     1,     NotZero,      -1) \
    X(EXIF_ExposureProgram,           Exif,      34850, SHORT,     1,     Listed,       -1) \
    X(EXIF_MeteringMode,              Exif,      37383, SHORT,     1,     Listed,       -1) \
    X(EXIF_LightSource,               Exif,      37384, SHORT,     1,     Listed,       -1) \
    X(EXIF_Flash,                     Exif,      37385, SHORT,     1,     Listed,       -1) \
    X(EXIF_ColorSpace,                Exif,      40961, SHORT,     1,     Listed,       -1) \
    X(EXIF_FocalPlaneResolutionUnit,  Exif,      41488, SHORT,     1,     Listed,       -1) \
    X(EXIF_SensingMethod,             Exif,      41495, SHORT,     1,     Listed,       -1) \
    X(EXIF_FileSource,                Exif,      41728, UNDEFINED, 1,     Listed,       -1) \
    X(EXIF_SceneType,                 Exif,      41729, UNDEFINED, 1,     Listed,       -1) \
    X(EXIF_XPRating,                  IFD0,      18246, SHORT,     1,     NotNegative,  -1) \
    X(EXIF_ExposureMode,              Exif,      41986, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_WhiteBalance,              Exif,      41987, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_FocalLengthIn35mmFilm,     Exif,      41989, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_SceneCaptureType,          Exif,      41990, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_GainControl,               Exif,      41991, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_Contrast,                  Exif,      41992, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_Saturation,                Exif,      41993, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_Sharpness,                 Exif,      41994, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_SubjectDistanceRange,      Exif,      41996, SHORT,     1,     NotAbsent,    -1) \
    X(EXIF_SubjectLocationX,          Exif,      41492, SHORT,     1,     Composite,    -1) \
    X(EXIF_SubjectLocationY,          Exif,      41492, SHORT,     1,     Composite,    -1) \
    X(EXIF_ResolutionUnit,            IFD0,      296,   SHORT,     1,     Composite,    0)  \
    X(EXIF_ExifImageWidth,            Exif,      40962, SHORT,     1,     Listed,       0)  \
    X(EXIF_ExifImageHeight,           Exif,      40963, SHORT,     1,     Listed,       0)

//  X(Name,                          Directory, Tag,   Type,      Count, Write,        Absent)
#define KV_EXIF_DOUBLE_FIELDS(X)                                                              \
    X(EXIF_ExposureTime,              Exif,      33434, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_FNumber,                   Exif,      33437, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_ShutterSpeedValue,         Exif,      37377, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_ApertureValue,             Exif,      37378, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_SubjectDistance,           Exif,      37382, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_FocalLength,               Exif,      37386, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_FocalPlaneXResolution,     Exif,      41486, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_FocalPlaneYResolution,     Exif,      41487, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_ExposureIndex,             Exif,      41493, RATIONAL,  1,     Listed,       -1.0)    \
    X(EXIF_DigitalZoomRatio,          Exif,      41988, RATIONAL,  1,     NotAbsent,    -1.0)    \
    X(EXIF_Gamma,                     Exif,      42240, RATIONAL,  1,     NotAbsent,    -1.0)    \
    X(EXIF_BrightnessValue,           Exif,      37379, RATIONAL,  1,     Listed,       -1000.0) \
    X(EXIF_ExposureBiasValue,         Exif,      37380, RATIONAL,  1,     Listed,       -1000.0) \
    X(EXIF_MaxApertureValue,          Exif,      37381, RATIONAL,  1,     Listed,       -1000.0) \
    X(EXIF_XResolution,               IFD0,      282,   RATIONAL,  1,     NotAbsent,    0.0)     \
    X(EXIF_YResolution,               IFD0,      283,   RATIONAL,  1,     NotAbsent,    0.0)     \
    X(EXIF_CompressedBitsPerPixel,    Exif,      37122, RATIONAL,  1,     Listed,       0.0)     \
    X(EXIF_GPSAltitude,               GPS,       6,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDOP,                    GPS,       11,    RATIONAL,  1,     Always,       0.0)     \
    X(EXIF_GPSSpeed,                  GPS,       13,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSTrack,                  GPS,       15,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSImgDirection,           GPS,       17,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestBearing,            GPS,       24,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestDistance,           GPS,       26,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLatitudeDegrees,        GPS,       2,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLatitudeMinutes,        GPS,       2,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLatitudeSeconds,        GPS,       2,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLongitudeDegrees,       GPS,       4,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLongitudeMinutes,       GPS,       4,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSLongitudeSeconds,       GPS,       4,     RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSTimeStampHour,          GPS,       7,     RATIONAL,  1,     Always,       0.0)     \
    X(EXIF_GPSTimeStampMinute,        GPS,       7,     RATIONAL,  1,     Always,       0.0)     \
    X(EXIF_GPSTimeStampSecond,        GPS,       7,     RATIONAL,  1,     Always,       0.0)     \
    X(EXIF_GPSDestLatitudeDegrees,    GPS,       20,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestLatitudeMinutes,    GPS,       20,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestLatitudeSeconds,    GPS,       20,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestLongitudeDegrees,   GPS,       22,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestLongitudeMinutes,   GPS,       22,    RATIONAL,  1,     WithReference, 0.0)    \
    X(EXIF_GPSDestLongitudeSeconds,   GPS,       22,    RATIONAL,  1,     WithReference, 0.0)

// Fields with several entries, read and set by index; Count is the number of entries. The tag is
// listed while any entry differs from the absent value.
//  X(Element, Name,                       Count, Directory, Tag,   Type,     Write,     Absent)
#define KV_EXIF_ARRAY_FIELDS(X)                                                                 \
    X(double,  EXIF_WhitePoint,             2,     IFD0,      318,   RATIONAL, NotAbsent, -1.0)   \
    X(double,  EXIF_PrimaryChromaticities,  6,     IFD0,      319,   RATIONAL, NotAbsent, -1.0)   \
    X(double,  EXIF_YCbCrCoefficients,      3,     IFD0,      529,   RATIONAL, NotAbsent, -1.0)   \
    X(double,  EXIF_ReferenceBlackWhite,    6,     IFD0,      532,   RATIONAL, NotAbsent, -1.0)   \
    X(int,     EXIF_SubjectArea,            4,     Exif,      37396, SHORT,    Composite, -1)     \
    X(int,     EXIF_ISOSpeedRatings,        2,     Exif,      34855, SHORT,    Composite, 0)
// clang-format on

/// The parameter block of one image: created with its owner (a TImageIO or a TImgBitmap),
/// used for loading and saving alike, and keeping its state from one image to the next.
/// It owns every holder object and frees them with itself.
///
/// Plain fields are public members; fields whose change has side effects (resolution,
/// orientation, the EXIF record) have a getter Name() and a setter SetName(Value).
/// Not thread-safe: one block is used by one thread at a time.
class TIOParams {
  public:
    /// A block with every field at its default: the member initializers below, the global
    /// settings they name, and the size (and, unless the owner is a bitmap, the resolution) from
    /// the owner. OwnerBitmap is the owner's bitmap (the TImageIO's current bitmap, or the owning
    /// TImgBitmap itself) // unowned, may be nullptr.
    explicit TIOParams(TIOParamsOwner Owner = TIOParamsOwner::None,
                       const TImgBitmap* OwnerBitmap = nullptr);
    TIOParams(const TIOParams&) = delete;
    ~TIOParams();

    /// Makes this block a deep copy of Source: every field and every holder. The owner of this
    /// block stays what it was.
    void Assign(const TIOParams& Source);

    /// The bitmap SetDefaultParams takes Width and Height from. // unowned
    void SetOwnerBitmap(const TImgBitmap* Value) { fOwnerBitmap = Value; }
    TIOParamsOwner Owner() const { return fOwner; }

    /// Puts every field back to its default, as a new block with the same owner has it; the JPEG
    /// warning counters stay, and so does the resolution of a block owned by a bitmap. Loading
    /// and saving never call it: they keep the block's state.
    void SetDefaultParams();
    /// Removes the metadata named by ResetItems; the empty set means all eight items. Touches
    /// nothing else (resolution, size and encoder settings stay).
    void ResetInfo(TMetaInfoItems ResetItems = {});
    /// Clears the EXIF record, the thumbnail and the maker note, and deletes every EXIF segment
    /// of JPEG_MarkerList.
    void ResetEXIF();
    /// The metadata items that hold data.
    TMetaInfoItems ContainsInfo() const;

    // --- General ---------------------------------------------------------------------------
    std::u16string FileName;  ///< file last loaded or saved through the owner
    int FileType = 0;         ///< format code of that file: 3 JPEG, 8 PNG
    int Width = 0;            ///< size of the image last loaded (after any scaling at load);
    int Height = 0;           ///<   for a scaling reader, the requested size before the load
    int OriginalWidth = 0;    ///< size stored in the file
    int OriginalHeight = 0;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int ImageCount = 0;              ///< number of pages (JPEG: 1)
    bool GetMetaData = true;         ///< readers read metadata only when true
    bool NativePixelFormat = false;  ///< readers keep the file's pixel format (else 24-bit)
    /// Empty, or why the image last loaded is incomplete or wrong in places: the reader met
    /// missing or corrupt data and kept what it could decode. A short German text for the user
    /// ("Datei endet vorzeitig"); the frame clears it before every load.
    std::string DamageReason;
    /// The palette of the image last loaded (blue, green, red; PNG: the PLTE entries in file
    /// order); empty for an image without one.
    std::vector<TRGB> ColorMap;
    int ColorMapCount() const { return static_cast<int>(ColorMap.size()); }

    /// Resolution in dots per inch; 0 means not set. Setting it also sets EXIF_XResolution
    /// (EXIF_YResolution) to the same value.
    int DpiX() const { return fDpiX; }
    int DpiY() const { return fDpiY; }
    void SetDpiX(int Value);
    void SetDpiY(int Value);
    /// DpiX; setting it sets both axes.
    int Dpi() const { return fDpiX; }
    void SetDpi(int Value);

    /// Master switch; setting it sets JPEG_EnableAdjustOrientation and
    /// TIFF_EnableAdjustOrientation to the same value.
    bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
    void SetEnableAdjustOrientation(bool Value);

    // --- JPEG ------------------------------------------------------------------------------
    TIOJPEGColorspace JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
    /// 1..100 in practice; the library clamps other values
    int JPEG_Quality = ImageGlobalSettings().DefaultJPEGQuality;
    TIOJPEGDctMethod JPEG_DCTMethod = ImageGlobalSettings().DefaultJPEGDCTMethod;
    TIOJPEGCromaSubsampling JPEG_CromaSubsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
    bool JPEG_OptimalHuffman = false;
    int JPEG_Smooth = 0;  ///< 0..100, 0 = none
    bool JPEG_Progressive = false;
    /// Rate-distortion optimised quantisation on the writer's own DCT, with optimised Huffman
    /// tables (greyscale and YCbCr output; the other colour spaces ignore it).
    bool JPEG_Trellis = false;
    TIOJPEGQuantTables JPEG_QuantTables = TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
    TIOJPEGScale JPEG_Scale = ImageGlobalSettings().DefaultJPEGScale;
    int JPEG_Scale_Used = 1;  ///< 1, 2, 4 or 8
    TMarkerList JPEG_MarkerList;
    int JPEG_WarningTot = 0;
    int JPEG_WarningCode = 0;
    bool JPEG_EnableAdjustOrientation = ImageGlobalSettings().EnableAdjustOrientation;
    bool JPEG_GetExifThumbnail = false;

    // --- PNG -------------------------------------------------------------------------------
    bool PNG_Interlaced = false;
    TRGB PNG_Background = CreateRGB(0, 0, 0);
    TIOPNGFilter PNG_Filter = TIOPNGFilter::ioPNG_FILTER_NONE;
    int PNG_Compression = 5;
    /// The image data deflated by libdeflate at its strongest level instead of zlib at
    /// PNG_Compression: smaller files, other bytes.
    bool PNG_MaxCompression = false;
    /// The smallest lossless file: every pixel and alpha value kept, in the layout with the
    /// fewest bits that holds them, the row filters that deflate best and libdeflate at its
    /// strongest level; not interlaced. BitsPerSample, SamplesPerPixel, PNG_Filter,
    /// PNG_Compression, PNG_MaxCompression and PNG_Interlaced are then not used.
    bool PNG_Optimize = false;
    /// "Farben reduzieren": 2..256 writes a palette file of at most this many colour+alpha
    /// pairs (exact when the image has no more; otherwise quantized), as PNG_Optimize would write
    /// it; 0 keeps every colour.
    int PNG_Colors = 0;
    /// With PNG_Colors: Floyd-Steinberg error diffusion of the colour.
    bool PNG_Dither = false;
    /// The colour chunks of a PNG source as stored, kept by PNG outputs and read by "in sRGB
    /// umwandeln"; removed with the profile (miICC). gAMA: gamma times 100000, 0 for none.
    std::uint32_t PNG_Gamma = 0;
    /// cHRM: white x, y, red x, y, green x, y, blue x, y, each times 100000; all 0 for none.
    std::array<std::uint32_t, 8> PNG_Chromaticities{};
    /// sRGB: the rendering intent 0..3, or -1 for none.
    int PNG_SRGBIntent = -1;
    std::vector<std::u16string> PNG_TextKeys;  ///< parallel to PNG_TextValues
    std::vector<std::u16string> PNG_TextValues;

    // --- WebP ------------------------------------------------------------------------------
    /// 0..100. Lossy: the image quality (cwebp's -q, whose default of 75 is ours). Lossless:
    /// the effort spent on a smaller file.
    int WEBP_Quality = 75;
    /// Lossless coding: the colours are kept exactly, except under fully transparent pixels. The
    /// alpha channel is kept exactly in both modes.
    bool WEBP_Lossless = false;
    /// 0..6: the encoder's speed against the size of the file (0 fastest); cwebp's -m.
    int WEBP_Method = 4;
    // --- AVIF ------------------------------------------------------------------------------
    int AVIF_Quality = 60;  ///< 0..100 (100 lossless colour); the writer clamps it
    int AVIF_Speed = 6;     ///< libaom's encoder speed, 0 (slowest) .. 10; the writer clamps it

    // --- TIFF, TGA, GIF, PBM/PGM/PPM, DICOM (only reset on this program's road) -----------
    bool TIFF_EnableAdjustOrientation = ImageGlobalSettings().EnableAdjustOrientation;
    /// Shares its value with EXIF_Orientation: setting either sets both.
    int TIFF_Orientation() const { return fTIFF_Orientation; }
    void SetTIFF_Orientation(int Value);
    std::string TIFF_DocumentName;  // 8-bit
    std::string TIFF_ImageDescription;
    std::string TIFF_PageName;
    std::string TGA_Descriptor;
    std::string TGA_Author;
    std::string TGA_ImageName;
    std::vector<std::u16string> GIF_Comments;
    std::vector<std::u16string> PXM_Comments;
    std::vector<TDicomTag> DICOM_Tags;
    double DICOM_RescaleIntercept = 0;
    double DICOM_RescaleSlope = 1;
    double DICOM_WindowCenter = 0;
    double DICOM_WindowWidth = 0;

    // --- Metadata holders ------------------------------------------------------------------
    TIPTCInfoList IPTC_Info;
    std::string XMP_Info;  ///< the XMP packet, 8-bit, without its JPEG signature
    TEmbeddedAnnot EmbeddedAnnot;
    TOwnedPtr<TImagingAnnot> ImagingAnnot;

    /// The embedded profile of the source, created empty on first use. An image has no profile
    /// when the object does not exist or is not valid.
    TICCProfile& InputICCProfile();
    /// The input profile object or nullptr, never creating one. // unowned
    TICCProfile* InputICCProfileOpt() const { return fInputICCProfile.get(); }
    void FreeInputICCProfile() { fInputICCProfile.reset(); }

    // --- EXIF record -----------------------------------------------------------------------
    /// Whether the image carries EXIF data; the JPEG writer writes an EXIF segment only then.
    bool EXIF_HasEXIFData = false;
    /// The EXIF thumbnail, or none. It is held as the image is stored, not turned upright: the
    /// orientation tag applies to it as to the image.
    TOwnedPtr<TImgBitmap> EXIF_Bitmap;
    /// The maker note as the bytes of its UNDEFINED value; empty when there is none.
    std::vector<std::uint8_t> EXIF_MakerNote;
    /// The source's EXIF block as it was read: its TIFF structure from the byte-order mark on,
    /// without the "Exif" header; empty when the image came without one.
    std::vector<std::uint8_t> EXIF_SourceBlock;
    /// Writers store EXIF_SourceBlock, patched for what changed since (orientation, size,
    /// thumbnail), instead of building the block from the fields of the EXIF record.
    bool EXIF_KeepSourceBlock = false;
    /// Tag numbers of the EXIF fields that hold a value other than their absent value, in the
    /// order in which they got one.
    const std::vector<std::uint16_t>& EXIF_Tags() const { return fEXIF_Tags; }
    bool EXIFTagListed(std::uint16_t Tag) const;

    /// 1..8 as in the EXIF standard, 0 when absent. Setting it sets TIFF_Orientation too.
    int EXIF_Orientation() const { return fEXIF_Orientation; }
    void SetEXIF_Orientation(int Value);

#define KV_EXIF_DECLARE_STRING(Name, Dir, Tag, ...)     \
    const std::string& Name() const { return f##Name; } \
    void Set##Name(std::string Value) {                 \
        f##Name = std::move(Value);                     \
        UpdateEXIFTag(TExifDirectory::Dir, Tag);        \
    }
#define KV_EXIF_DECLARE_WIDE(Name, Dir, Tag, ...)          \
    const std::u16string& Name() const { return f##Name; } \
    void Set##Name(std::u16string Value) {                 \
        f##Name = std::move(Value);                        \
        UpdateEXIFTag(TExifDirectory::Dir, Tag);           \
    }
#define KV_EXIF_DECLARE_INT(Name, Dir, Tag, ...) \
    int Name() const { return f##Name; }         \
    void Set##Name(int Value) {                  \
        f##Name = Value;                         \
        UpdateEXIFTag(TExifDirectory::Dir, Tag); \
    }
#define KV_EXIF_DECLARE_DOUBLE(Name, Dir, Tag, ...) \
    double Name() const { return f##Name; }         \
    void Set##Name(double Value) {                  \
        f##Name = Value;                            \
        UpdateEXIFTag(TExifDirectory::Dir, Tag);    \
    }
#define KV_EXIF_DECLARE_ARRAY(Type, Name, N, Dir, Tag, ...) \
    Type Name(int Index) const {                            \
        assert(Index >= 0 && Index < N);                    \
        return f##Name[static_cast<std::size_t>(Index)];    \
    }                                                       \
    void Set##Name(int Index, Type Value) {                 \
        assert(Index >= 0 && Index < N);                    \
        f##Name[static_cast<std::size_t>(Index)] = Value;   \
        UpdateEXIFTag(TExifDirectory::Dir, Tag);            \
    }

    KV_EXIF_STRING_FIELDS(KV_EXIF_DECLARE_STRING)
    KV_EXIF_WIDE_FIELDS(KV_EXIF_DECLARE_WIDE)
    KV_EXIF_INT_FIELDS(KV_EXIF_DECLARE_INT)
    KV_EXIF_DOUBLE_FIELDS(KV_EXIF_DECLARE_DOUBLE)
    KV_EXIF_ARRAY_FIELDS(KV_EXIF_DECLARE_ARRAY)

#undef KV_EXIF_DECLARE_STRING
#undef KV_EXIF_DECLARE_WIDE
#undef KV_EXIF_DECLARE_INT
#undef KV_EXIF_DECLARE_DOUBLE
#undef KV_EXIF_DECLARE_ARRAY

    /// Copies the EXIF record of Source (fields, EXIF_Tags, EXIF_HasEXIFData, orientation,
    /// thumbnail and maker note) into this block; nothing else.
    void AssignEXIF(const TIOParams& Source);

  private:
    // Lists or unlists the tag of an IFD0 or EXIF IFD field after its value changed.
    void UpdateEXIFTag(TExifDirectory Directory, int Tag);
    bool EXIFTagHasValue(int Tag) const;
    // The member-wise deep copy behind Assign (every holder copies itself).
    TIOParams& operator=(const TIOParams&) = default;
    TIOParams& operator=(TIOParams&&) = default;

    TIOParamsOwner fOwner;
    const TImgBitmap* fOwnerBitmap;  // unowned

    int fDpiX = 0;
    int fDpiY = 0;
    bool fEnableAdjustOrientation = ImageGlobalSettings().EnableAdjustOrientation;
    int fTIFF_Orientation = 1;
    int fEXIF_Orientation = 0;
    std::vector<std::uint16_t> fEXIF_Tags;
    TOwnedPtr<TICCProfile> fInputICCProfile;

#define KV_EXIF_MEMBER_STRING(Name, ...) std::string f##Name;
#define KV_EXIF_MEMBER_WIDE(Name, ...) std::u16string f##Name;
#define KV_EXIF_MEMBER_INT(Name, Dir, Tag, Type, Count, Write, Absent) int f##Name = Absent;
#define KV_EXIF_MEMBER_DOUBLE(Name, Dir, Tag, Type, Count, Write, Absent) double f##Name = Absent;
#define KV_EXIF_MEMBER_ARRAY(Type, Name, N, Dir, Tag, TagType, Write, Absent) \
    std::array<Type, N> f##Name = FilledArray<Type, N>(Absent);
    KV_EXIF_STRING_FIELDS(KV_EXIF_MEMBER_STRING)
    KV_EXIF_WIDE_FIELDS(KV_EXIF_MEMBER_WIDE)
    KV_EXIF_INT_FIELDS(KV_EXIF_MEMBER_INT)
    KV_EXIF_DOUBLE_FIELDS(KV_EXIF_MEMBER_DOUBLE)
    KV_EXIF_ARRAY_FIELDS(KV_EXIF_MEMBER_ARRAY)
#undef KV_EXIF_MEMBER_STRING
#undef KV_EXIF_MEMBER_WIDE
#undef KV_EXIF_MEMBER_INT
#undef KV_EXIF_MEMBER_DOUBLE
#undef KV_EXIF_MEMBER_ARRAY
};

}  // namespace kv

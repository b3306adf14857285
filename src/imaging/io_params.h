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

/// What owns a parameter block; SetDefaultParams takes the size and the resolution policy
/// from it.
enum class TIOParamsOwner : std::uint8_t { None, ImageIO, Bitmap };

// The EXIF record. Each field has a getter Name(), a setter SetName(Value) that keeps EXIF_Tags
// up to date, its tag number (-1: not listed in EXIF_Tags) and its absent value.
// GPS and interoperability fields are not listed: their numbers belong to IFDs of their own and
// would clash with each other and with the EXIF IFD.
// clang-format off
#define KV_EXIF_STRING_FIELDS(X)                                                                   \
    X(EXIF_ImageDescription, 270) X(EXIF_Make, 271) X(EXIF_Model, 272) X(EXIF_Software, 305)      \
    X(EXIF_Artist, 315) X(EXIF_DateTime, 306) X(EXIF_Copyright, 33432) X(EXIF_ExifVersion, 36864) \
    X(EXIF_DateTimeOriginal, 36867) X(EXIF_DateTimeDigitized, 36868) X(EXIF_SubsecTime, 37520)    \
    X(EXIF_SubsecTimeOriginal, 37521) X(EXIF_SubsecTimeDigitized, 37522)                          \
    X(EXIF_FlashPixVersion, 40960) X(EXIF_RelatedSoundFile, 40964)                                \
    X(EXIF_UserCommentCode, 37510) X(EXIF_ImageUniqueID, 42016)                                   \
    X(EXIF_GPSVersionID, -1) X(EXIF_GPSLatitudeRef, -1) X(EXIF_GPSLongitudeRef, -1)               \
    X(EXIF_GPSAltitudeRef, -1) X(EXIF_GPSSatellites, -1) X(EXIF_GPSStatus, -1)                    \
    X(EXIF_GPSMeasureMode, -1) X(EXIF_GPSSpeedRef, -1) X(EXIF_GPSTrackRef, -1)                    \
    X(EXIF_GPSImgDirectionRef, -1) X(EXIF_GPSMapDatum, -1) X(EXIF_GPSDestLatitudeRef, -1)         \
    X(EXIF_GPSDestLongitudeRef, -1) X(EXIF_GPSDestBearingRef, -1)                                 \
    X(EXIF_GPSDestDistanceRef, -1) X(EXIF_GPSDateStamp, -1) X(EXIF_InteropIndex, -1)              \
    X(EXIF_InteropVersion, -1) X(EXIF_CameraOwnerName, 42032) X(EXIF_BodySerialNumber, 42033)     \
    X(EXIF_LensMake, 42035) X(EXIF_LensModel, 42036) X(EXIF_LensSerialNumber, 42037)

#define KV_EXIF_WIDE_FIELDS(X)                                                                     \
    X(EXIF_UserComment, 37510) X(EXIF_XPTitle, 40091) X(EXIF_XPComment, 40092)                    \
    X(EXIF_XPAuthor, 40093) X(EXIF_XPKeywords, 40094) X(EXIF_XPSubject, 40095)

#define KV_EXIF_INT_FIELDS(X)                                                                      \
    X(EXIF_YCbCrPositioning, 531, -1) X(EXIF_ExposureProgram, 34850, -1)                          \
    X(EXIF_MeteringMode, 37383, -1) X(EXIF_LightSource, 37384, -1) X(EXIF_Flash, 37385, -1)       \
    X(EXIF_ColorSpace, 40961, -1) X(EXIF_FocalPlaneResolutionUnit, 41488, -1)                     \
    X(EXIF_SensingMethod, 41495, -1) X(EXIF_FileSource, 41728, -1) X(EXIF_SceneType, 41729, -1)   \
    X(EXIF_XPRating, 18246, -1) X(EXIF_ExposureMode, 41986, -1) X(EXIF_WhiteBalance, 41987, -1)   \
    X(EXIF_FocalLengthIn35mmFilm, 41989, -1) X(EXIF_SceneCaptureType, 41990, -1)                  \
    X(EXIF_GainControl, 41991, -1) X(EXIF_Contrast, 41992, -1) X(EXIF_Saturation, 41993, -1)      \
    X(EXIF_Sharpness, 41994, -1) X(EXIF_SubjectDistanceRange, 41996, -1)                          \
    X(EXIF_SubjectLocationX, 41492, -1) X(EXIF_SubjectLocationY, 41492, -1)                       \
    X(EXIF_ResolutionUnit, 296, 0) X(EXIF_ExifImageWidth, 40962, 0)                               \
    X(EXIF_ExifImageHeight, 40963, 0)

#define KV_EXIF_DOUBLE_FIELDS(X)                                                                   \
    X(EXIF_ExposureTime, 33434, -1.0) X(EXIF_FNumber, 33437, -1.0)                                \
    X(EXIF_ShutterSpeedValue, 37377, -1.0) X(EXIF_ApertureValue, 37378, -1.0)                     \
    X(EXIF_SubjectDistance, 37382, -1.0) X(EXIF_FocalLength, 37386, -1.0)                         \
    X(EXIF_FocalPlaneXResolution, 41486, -1.0) X(EXIF_FocalPlaneYResolution, 41487, -1.0)         \
    X(EXIF_ExposureIndex, 41493, -1.0) X(EXIF_DigitalZoomRatio, 41988, -1.0)                      \
    X(EXIF_Gamma, 42240, -1.0)                                                                    \
    X(EXIF_BrightnessValue, 37379, -1000.0) X(EXIF_ExposureBiasValue, 37380, -1000.0)             \
    X(EXIF_MaxApertureValue, 37381, -1000.0)                                                      \
    X(EXIF_XResolution, 282, 0.0) X(EXIF_YResolution, 283, 0.0)                                   \
    X(EXIF_CompressedBitsPerPixel, 37122, 0.0)                                                    \
    X(EXIF_GPSAltitude, -1, 0.0) X(EXIF_GPSDOP, -1, 0.0) X(EXIF_GPSSpeed, -1, 0.0)                \
    X(EXIF_GPSTrack, -1, 0.0) X(EXIF_GPSImgDirection, -1, 0.0) X(EXIF_GPSDestBearing, -1, 0.0)    \
    X(EXIF_GPSDestDistance, -1, 0.0)                                                              \
    X(EXIF_GPSLatitudeDegrees, -1, 0.0) X(EXIF_GPSLatitudeMinutes, -1, 0.0)                       \
    X(EXIF_GPSLatitudeSeconds, -1, 0.0) X(EXIF_GPSLongitudeDegrees, -1, 0.0)                      \
    X(EXIF_GPSLongitudeMinutes, -1, 0.0) X(EXIF_GPSLongitudeSeconds, -1, 0.0)                     \
    X(EXIF_GPSTimeStampHour, -1, 0.0) X(EXIF_GPSTimeStampMinute, -1, 0.0)                         \
    X(EXIF_GPSTimeStampSecond, -1, 0.0)                                                           \
    X(EXIF_GPSDestLatitudeDegrees, -1, 0.0) X(EXIF_GPSDestLatitudeMinutes, -1, 0.0)               \
    X(EXIF_GPSDestLatitudeSeconds, -1, 0.0) X(EXIF_GPSDestLongitudeDegrees, -1, 0.0)              \
    X(EXIF_GPSDestLongitudeMinutes, -1, 0.0) X(EXIF_GPSDestLongitudeSeconds, -1, 0.0)

// Fields with several entries: (element type, name, entry count, tag, absent value of an entry).
// The tag is listed while any entry differs from the absent value.
#define KV_EXIF_ARRAY_FIELDS(X)                                                                    \
    X(double, EXIF_WhitePoint, 2, 318, -1.0)                                                      \
    X(double, EXIF_PrimaryChromaticities, 6, 319, -1.0)                                           \
    X(double, EXIF_YCbCrCoefficients, 3, 529, -1.0)                                               \
    X(double, EXIF_ReferenceBlackWhite, 6, 532, -1.0)                                             \
    X(int, EXIF_SubjectArea, 4, 37396, -1)                                                        \
    X(int, EXIF_ISOSpeedRatings, 2, 34855, 0)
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
    /// Makes every holder and applies SetDefaultParams. OwnerBitmap is the owner's bitmap (the
    /// TImageIO's current bitmap, or the owning TImgBitmap itself) // unowned, may be nullptr.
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

    /// Puts every field back to its default. Called at creation only: loading and saving keep
    /// the block's state.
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
    int ImageIndex = 0;              ///< page to load
    int ImageCount = 0;              ///< number of pages (JPEG: 1)
    bool GetMetaData = true;         ///< readers read metadata only when true
    bool NativePixelFormat = false;  ///< readers keep the file's pixel format (else 24-bit)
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
    int JPEG_Quality = 80;  ///< 1..100 in practice; the library clamps other values
    TIOJPEGDctMethod JPEG_DCTMethod = TIOJPEGDctMethod::ioJPEG_ISLOW;
    TIOJPEGCromaSubsampling JPEG_CromaSubsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
    bool JPEG_OptimalHuffman = false;
    int JPEG_Smooth = 0;  ///< 0..100, 0 = none
    bool JPEG_Progressive = false;
    TIOJPEGScale JPEG_Scale = TIOJPEGScale::ioJPEG_FULLSIZE;
    int JPEG_Scale_Used = 1;  ///< 1, 2, 4 or 8
    TMarkerList JPEG_MarkerList;
    int JPEG_WarningTot = 0;
    int JPEG_WarningCode = 0;
    bool JPEG_EnableAdjustOrientation = false;
    bool JPEG_GetExifThumbnail = false;

    // --- PNG -------------------------------------------------------------------------------
    bool PNG_Interlaced = false;
    TRGB PNG_Background = CreateRGB(0, 0, 0);
    TIOPNGFilter PNG_Filter = TIOPNGFilter::ioPNG_FILTER_NONE;
    int PNG_Compression = 5;
    std::vector<std::u16string> PNG_TextKeys;  ///< parallel to PNG_TextValues
    std::vector<std::u16string> PNG_TextValues;

    // --- AVIF ------------------------------------------------------------------------------
    int AVIF_Quality = 60;  ///< 0..100 (100 lossless colour); the writer clamps it
    int AVIF_Speed = 6;     ///< libaom's encoder speed, 0 (slowest) .. 10; the writer clamps it

    // --- TIFF, TGA, GIF, PBM/PGM/PPM, DICOM (only reset on this program's road) -----------
    bool TIFF_EnableAdjustOrientation = false;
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
    /// The profile of the output device, created empty on first use.
    TICCProfile& OutputICCProfile();
    TICCProfile* OutputICCProfileOpt() const { return fOutputICCProfile.get(); }

    // --- EXIF record -----------------------------------------------------------------------
    /// Whether the image carries EXIF data; the JPEG writer writes an EXIF segment only then.
    bool EXIF_HasEXIFData = false;
    /// The EXIF thumbnail, or none. It is held as the image is stored, not turned upright: the
    /// orientation tag applies to it as to the image.
    TOwnedPtr<TImgBitmap> EXIF_Bitmap;
    /// The maker note as the bytes of its UNDEFINED value; empty when there is none.
    std::vector<std::uint8_t> EXIF_MakerNote;
    /// Tag numbers of the EXIF fields that hold a value other than their absent value, in the
    /// order in which they got one.
    const std::vector<std::uint16_t>& EXIF_Tags() const { return fEXIF_Tags; }
    bool EXIFTagListed(std::uint16_t Tag) const;

    /// 1..8 as in the EXIF standard, 0 when absent. Setting it sets TIFF_Orientation too.
    int EXIF_Orientation() const { return fEXIF_Orientation; }
    void SetEXIF_Orientation(int Value);

#define KV_EXIF_DECLARE_STRING(Name, Tag)               \
    const std::string& Name() const { return f##Name; } \
    void Set##Name(std::string Value) {                 \
        f##Name = std::move(Value);                     \
        UpdateEXIFTag(Tag);                             \
    }
#define KV_EXIF_DECLARE_WIDE(Name, Tag)                    \
    const std::u16string& Name() const { return f##Name; } \
    void Set##Name(std::u16string Value) {                 \
        f##Name = std::move(Value);                        \
        UpdateEXIFTag(Tag);                                \
    }
#define KV_EXIF_DECLARE_INT(Name, Tag, Absent) \
    int Name() const { return f##Name; }       \
    void Set##Name(int Value) {                \
        f##Name = Value;                       \
        UpdateEXIFTag(Tag);                    \
    }
#define KV_EXIF_DECLARE_DOUBLE(Name, Tag, Absent) \
    double Name() const { return f##Name; }       \
    void Set##Name(double Value) {                \
        f##Name = Value;                          \
        UpdateEXIFTag(Tag);                       \
    }
#define KV_EXIF_DECLARE_ARRAY(Type, Name, N, Tag, Absent) \
    Type Name(int Index) const {                          \
        assert(Index >= 0 && Index < N);                  \
        return f##Name[static_cast<std::size_t>(Index)];  \
    }                                                     \
    void Set##Name(int Index, Type Value) {               \
        assert(Index >= 0 && Index < N);                  \
        f##Name[static_cast<std::size_t>(Index)] = Value; \
        UpdateEXIFTag(Tag);                               \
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
    void UpdateEXIFTag(int Tag);
    bool EXIFTagHasValue(int Tag) const;
    // The member-wise deep copy behind Assign (every holder copies itself).
    TIOParams& operator=(const TIOParams&) = default;

    TIOParamsOwner fOwner;
    const TImgBitmap* fOwnerBitmap;  // unowned

    int fDpiX = 0;
    int fDpiY = 0;
    bool fEnableAdjustOrientation = false;
    int fTIFF_Orientation = 0;
    int fEXIF_Orientation = 0;
    std::vector<std::uint16_t> fEXIF_Tags;
    TOwnedPtr<TICCProfile> fInputICCProfile;
    TOwnedPtr<TICCProfile> fOutputICCProfile;

#define KV_EXIF_MEMBER_STRING(Name, Tag) std::string f##Name;
#define KV_EXIF_MEMBER_WIDE(Name, Tag) std::u16string f##Name;
#define KV_EXIF_MEMBER_INT(Name, Tag, Absent) int f##Name = Absent;
#define KV_EXIF_MEMBER_DOUBLE(Name, Tag, Absent) double f##Name = Absent;
#define KV_EXIF_MEMBER_ARRAY(Type, Name, N, Tag, Absent) std::array<Type, N> f##Name{};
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

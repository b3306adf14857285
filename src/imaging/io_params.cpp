/*
 * Builds, copies, resets and inspects the TIOParams block. The EXIF record is driven by the
 * KV_EXIF_*_FIELDS tables: one expansion per table resets, copies or tests every row, so a new row
 * needs no edit here. Every EXIF setter ends in UpdateEXIFTag, which asks EXIFTagHasValue whether
 * the tag now differs from its absent value and adds it to or drops it from fEXIF_Tags. The
 * resolution and orientation setters also write their EXIF counterparts, so both views stay equal.
 */
#include "io_params.h"

#include <algorithm>

#include "global_settings.h"

namespace kv {

TIOParams::TIOParams(TIOParamsOwner Owner, const TImgBitmap* OwnerBitmap)
    : fOwner(Owner), fOwnerBitmap(OwnerBitmap) {
    // Width and Height come from the owner's bitmap only when there is both an owner and a bitmap;
    // otherwise they stay 0.
    if (fOwner != TIOParamsOwner::None && fOwnerBitmap != nullptr) {
        Width = fOwnerBitmap->Width();
        Height = fOwnerBitmap->Height();
    }
    // The resolution of the global settings, except for a block that belongs to a bitmap (0 until
    // set). Not through SetDpiX: a new block's EXIF record is empty.
    if (fOwner != TIOParamsOwner::Bitmap) {
        fDpiX = ImageGlobalSettings().DefaultDPIX;
        fDpiY = ImageGlobalSettings().DefaultDPIY;
    }
    // A new block's IPTC list counts as emptied by the caller (UserChanged), like every cleared
    // list: the JPEG writer then writes the APP13 segment from the list, not the source's.
    IPTC_Info.Clear();
}

TIOParams::~TIOParams() = default;

void TIOParams::Assign(const TIOParams& Source) {
    if (this == &Source) return;
    // The owner and its bitmap are saved and restored around the member-wise copy, because Source
    // may belong to another owner and the copy would otherwise retarget this block.
    const TIOParamsOwner owner = fOwner;
    const TImgBitmap* ownerBitmap = fOwnerBitmap;
    *this = Source;
    fOwner = owner;
    fOwnerBitmap = ownerBitmap;
}

void TIOParams::SetDefaultParams() {
    // A fresh block with the same owner gets the constructor's defaults. The warning counters, and
    // the resolution of a bitmap-owned block, are copied into it before it is moved in.
    TIOParams defaults(fOwner, fOwnerBitmap);
    defaults.JPEG_WarningTot = JPEG_WarningTot;
    defaults.JPEG_WarningCode = JPEG_WarningCode;
    if (fOwner == TIOParamsOwner::Bitmap) {
        defaults.fDpiX = fDpiX;
        defaults.fDpiY = fDpiY;
    }
    *this = std::move(defaults);
}

void TIOParams::ResetInfo(TMetaInfoItems ResetItems) {
    const TMetaInfoItems items = ResetItems.Empty() ? TMetaInfoItems::All() : ResetItems;
    using enum TMetaInfoItem;

    if (items.Contains(miIPTC)) IPTC_Info.Clear();
    if (items.Contains(miAnnotations)) {
        ImagingAnnot.reset();
        EmbeddedAnnot.Clear();
    }
    if (items.Contains(miJPEGMarkers)) {
        // Without miICC the profile's APP2 chunks must survive.
        if (items.Contains(miICC))
            JPEG_MarkerList.Clear();
        else
            JPEG_MarkerList.ClearExcept({kMarkerAPP2});
    }
    // ResetEXIF also deletes EXIF APP1 segments from JPEG_MarkerList, so miEXIF changes the marker
    // list even when miJPEGMarkers is not in the set.
    if (items.Contains(miEXIF)) ResetEXIF();
    if (items.Contains(miDicomTags)) {
        DICOM_Tags.clear();
        DICOM_RescaleIntercept = 0;
        DICOM_RescaleSlope = 1;
        DICOM_WindowCenter = 0;
        DICOM_WindowWidth = 0;
    }
    if (items.Contains(miOtherTextMeta)) {
        GIF_Comments.clear();
        PNG_TextKeys.clear();
        PNG_TextValues.clear();
        PXM_Comments.clear();
        TIFF_DocumentName.clear();
        TIFF_ImageDescription.clear();
        TIFF_PageName.clear();
        TGA_Descriptor.clear();
        TGA_Author.clear();
        TGA_ImageName.clear();
    }
    if (items.Contains(miXMP)) XMP_Info.clear();
    if (items.Contains(miICC)) {
        fInputICCProfile.reset();
        PNG_Gamma = 0;
        PNG_Chromaticities = {};
        PNG_SRGBIntent = -1;
    }
}

void TIOParams::ResetEXIF() {
    fEXIF_Tags.clear();
    EXIF_HasEXIFData = false;
    EXIF_Bitmap.reset();
    fEXIF_Orientation = 0;
    EXIF_MakerNote.clear();
    EXIF_SourceBlock.clear();
    EXIF_KeepSourceBlock = false;

// Each table row expands to one statement that restores the row's absent value: strings are
// cleared and arrays are filled.
#define KV_RESET_STRING(Name, ...) f##Name.clear();
#define KV_RESET_VALUE(Name, Dir, Tag, Type, Count, Write, Absent) f##Name = Absent;
#define KV_RESET_ARRAY(Type, Name, N, Dir, Tag, TiffType, Write, Absent) f##Name.fill(Absent);
    KV_EXIF_STRING_FIELDS(KV_RESET_STRING)
    KV_EXIF_WIDE_FIELDS(KV_RESET_STRING)
    KV_EXIF_INT_FIELDS(KV_RESET_VALUE)
    KV_EXIF_DOUBLE_FIELDS(KV_RESET_VALUE)
    KV_EXIF_ARRAY_FIELDS(KV_RESET_ARRAY)
#undef KV_RESET_STRING
#undef KV_RESET_VALUE
#undef KV_RESET_ARRAY

    // Editors and some cameras leave a second EXIF segment behind the first: it goes too, or it
    // would carry the EXIF data into the next output.
    for (int i = JPEG_MarkerList.Count() - 1; i >= 0; --i) {
        // Walking backwards keeps the indices of markers not yet visited valid after DeleteMarker.
        // Only APP1 segments whose payload IsEXIFPayload accepts are removed; other segments stay.
        if (JPEG_MarkerList.MarkerType(i) == kMarkerAPP1 &&
            IsEXIFPayload(JPEG_MarkerList.MarkerData(i),
                          static_cast<std::size_t>(JPEG_MarkerList.MarkerLength(i))))
            JPEG_MarkerList.DeleteMarker(i);
    }
}

TMetaInfoItems TIOParams::ContainsInfo() const {
    using enum TMetaInfoItem;
    TMetaInfoItems r;
    if (ImagingAnnot || !EmbeddedAnnot.IsEmpty()) r.Include(miAnnotations);
    if (!DICOM_Tags.empty()) r.Include(miDicomTags);
    if (EXIF_HasEXIFData) r.Include(miEXIF);
    // Any one of these counts as ICC information: the profile object, gAMA, an sRGB intent, or a
    // non-zero cHRM entry.
    if (fInputICCProfile || PNG_Gamma != 0 || PNG_SRGBIntent >= 0 ||
        PNG_Chromaticities != std::array<std::uint32_t, 8>{})
        r.Include(miICC);
    if (IPTC_Info.Count() > 0) r.Include(miIPTC);
    if (JPEG_MarkerList.Count() > 0) r.Include(miJPEGMarkers);
    if (!XMP_Info.empty()) r.Include(miXMP);
    if (!GIF_Comments.empty() || !PNG_TextKeys.empty() || !PNG_TextValues.empty() ||
        !PXM_Comments.empty() || !TIFF_DocumentName.empty() || !TIFF_ImageDescription.empty() ||
        !TIFF_PageName.empty() || !TGA_Descriptor.empty() || !TGA_Author.empty() ||
        !TGA_ImageName.empty())
        r.Include(miOtherTextMeta);
    return r;
}

// Both stores are written: fDpiX for the Dpi getters, and the EXIF field, whose setter lists or
// unlists tag 282. For example, 0 unlists it because 0.0 is its absent value.
void TIOParams::SetDpiX(int Value) {
    fDpiX = Value;
    SetEXIF_XResolution(Value);
}

void TIOParams::SetDpiY(int Value) {
    fDpiY = Value;
    SetEXIF_YResolution(Value);
}

void TIOParams::SetDpi(int Value) {
    SetDpiX(Value);
    SetDpiY(Value);
}

void TIOParams::SetEnableAdjustOrientation(bool Value) {
    fEnableAdjustOrientation = Value;
    JPEG_EnableAdjustOrientation = Value;
    TIFF_EnableAdjustOrientation = Value;
}

// Tag 274 has no table row and is handled here by hand. UpdateEXIFTag lists it while
// fEXIF_Orientation is non-zero: 6 lists it, and 0 removes it.
void TIOParams::SetTIFF_Orientation(int Value) {
    fTIFF_Orientation = Value;
    fEXIF_Orientation = Value;
    UpdateEXIFTag(TExifDirectory::IFD0, 274);
}

void TIOParams::SetEXIF_Orientation(int Value) { SetTIFF_Orientation(Value); }

TICCProfile& TIOParams::InputICCProfile() {
    // Calling this creates the object. After that, ContainsInfo reports miICC even while the
    // profile is still empty.
    if (!fInputICCProfile) fInputICCProfile = std::make_unique<TICCProfile>();
    return *fInputICCProfile;
}

bool TIOParams::EXIFTagListed(std::uint16_t Tag) const {
    return std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), Tag) != fEXIF_Tags.end();
}

namespace {

// Only IFD0 and EXIF IFD fields are listed: their tags are unique among them.
constexpr bool Listable(TExifDirectory Directory) {
    return Directory == TExifDirectory::IFD0 || Directory == TExifDirectory::Exif;
}

}  // namespace

bool TIOParams::EXIFTagHasValue(int Tag) const {
    if (Tag == 274) return fEXIF_Orientation != 0;
    // Orientation has no row, so it is tested first. Rows that share a tag are all tested, so a
    // multi-part entry counts as set when any part differs from its absent value. GPS and Interop
    // rows are skipped because their tag numbers would collide.
    bool has = false;
#define KV_HAS_STRING(Name, Dir, Tag_, ...) \
    if (Listable(TExifDirectory::Dir) && Tag_ == Tag && !f##Name.empty()) has = true;
#define KV_HAS_VALUE(Name, Dir, Tag_, Type, Count, Write, Absent) \
    if (Listable(TExifDirectory::Dir) && Tag_ == Tag && f##Name != Absent) has = true;
#define KV_HAS_ARRAY(Type, Name, N, Dir, Tag_, TiffType, Write, Absent) \
    if (Listable(TExifDirectory::Dir) && Tag_ == Tag)                   \
        for (Type v : f##Name)                                          \
            if (v != Absent) has = true;
    KV_EXIF_STRING_FIELDS(KV_HAS_STRING)
    KV_EXIF_WIDE_FIELDS(KV_HAS_STRING)
    KV_EXIF_INT_FIELDS(KV_HAS_VALUE)
    KV_EXIF_DOUBLE_FIELDS(KV_HAS_VALUE)
    KV_EXIF_ARRAY_FIELDS(KV_HAS_ARRAY)
#undef KV_HAS_STRING
#undef KV_HAS_VALUE
#undef KV_HAS_ARRAY
    return has;
}

void TIOParams::UpdateEXIFTag(TExifDirectory Directory, int Tag) {
    if (!Listable(Directory)) return;
    const auto tag = static_cast<std::uint16_t>(Tag);
    const auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), tag);
    const bool has = EXIFTagHasValue(Tag);
    // New tags are appended, which gives EXIF_Tags its first-set order; setting a tag that is
    // already listed changes nothing.
    if (has && it == fEXIF_Tags.end()) fEXIF_Tags.push_back(tag);
    if (!has && it != fEXIF_Tags.end()) fEXIF_Tags.erase(it);
}

void TIOParams::AssignEXIF(const TIOParams& Source) {
    if (this == &Source) return;
    fEXIF_Tags = Source.fEXIF_Tags;
    EXIF_HasEXIFData = Source.EXIF_HasEXIFData;
    EXIF_Bitmap = Source.EXIF_Bitmap;
    EXIF_MakerNote = Source.EXIF_MakerNote;
    EXIF_SourceBlock = Source.EXIF_SourceBlock;
    EXIF_KeepSourceBlock = Source.EXIF_KeepSourceBlock;
    fEXIF_Orientation = Source.fEXIF_Orientation;
    // The TIFF orientation takes the EXIF value, which keeps the two orientation fields equal, as
    // SetTIFF_Orientation does.
    fTIFF_Orientation = Source.fEXIF_Orientation;
#define KV_COPY(Name, ...) f##Name = Source.f##Name;
#define KV_COPY_ARRAY(Type, Name, ...) f##Name = Source.f##Name;
    KV_EXIF_STRING_FIELDS(KV_COPY)
    KV_EXIF_WIDE_FIELDS(KV_COPY)
    KV_EXIF_INT_FIELDS(KV_COPY)
    KV_EXIF_DOUBLE_FIELDS(KV_COPY)
    KV_EXIF_ARRAY_FIELDS(KV_COPY_ARRAY)
#undef KV_COPY
#undef KV_COPY_ARRAY
}

}  // namespace kv

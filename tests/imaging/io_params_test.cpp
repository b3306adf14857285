/*
 * Checks the metadata and settings block TIOParams. The constructor and SetDefaultParams take
 * their defaults from the owner and from the shared ImageGlobalSettings. The resolution,
 * orientation and EXIF setters change linked fields and the EXIF tag list, and ResetInfo,
 * ResetEXIF, ContainsInfo, Assign and AssignEXIF act on the metadata groups. FillAll puts data
 * into every group, including six JPEG markers in a fixed order, so later tests can check exactly
 * which payloads survive a reset by comparing the list that Payloads builds. One test changes the
 * global settings and writes its saved copy back before it ends, since default-constructed blocks
 * read those settings.
 */
#include "imaging/io_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/global_settings.h"

namespace kv {
namespace {

using enum TMetaInfoItem;

// Callers pass a std::string built with an explicit length, so the embedded NUL bytes of the EXIF
// and ICC headers stay in the vector.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A block holding every kind of metadata, its marker list:
// APP1 EXIF "first", APP2 ICC, APP1 EXIF "second", COM, APP13, APP2 ICC.
void FillAll(TIOParams& p) {
    // Each EXIF payload is "Exif" plus two NULs, a 6-byte header, then a word: 11 bytes for
    // "first". Each ICC payload is "ICC_PROFILE" plus a NUL, a 12-byte header, then three more
    // bytes: 15 in all.
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0first", 11)));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP2, Bytes(std::string("ICC_PROFILE\0\1\2a", 15)));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0second", 12)));
    p.JPEG_MarkerList.AddMarker(kMarkerCOM, Bytes("note"));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP13, Bytes("Photoshop 3.0"));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP2, Bytes(std::string("ICC_PROFILE\0\2\2b", 15)));
    p.IPTC_Info.AddStringItem(2, 120, "caption");
    // Marked unchanged so that the true readings in later tests come from the reset itself, since
    // a new block already reads true.
    p.IPTC_Info.SetUserChanged(false);
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Cam");
    // Orientation 6 is mirrored to the TIFF side, which AssignEXIF later shows.
    p.SetEXIF_Orientation(6);
    p.EXIF_Bitmap = std::make_unique<TImgBitmap>(2, 2, TPixelFormat::pf24RGB);
    p.EXIF_MakerNote = {1, 2};
    p.XMP_Info = "<x:xmpmeta/>";
    p.InputICCProfile().Assign_sRGBProfile();
    p.EmbeddedAnnot.Data = {9};
    p.ImagingAnnot = std::make_unique<TImagingAnnot>();
    p.DICOM_Tags.push_back(TDicomTag{0x28, 0x1050, {1}});
    p.DICOM_RescaleSlope = 2;
    p.DICOM_WindowWidth = 400;
    p.PNG_TextKeys = {u"Title"};
    p.PNG_TextValues = {u"x"};
    p.GIF_Comments = {u"gif"};
    p.TGA_Author = "me";
}

// Collects each marker's payload as a string in list order, so one equality checks both which
// markers survive a reset and their order.
std::vector<std::string> Payloads(const TMarkerList& list) {
    std::vector<std::string> r;
    for (int i = 0; i < list.Count(); ++i)
        r.emplace_back(list.MarkerBytes(i).begin(), list.MarkerBytes(i).end());
    return r;
}

TEST(IOParamsDefaults, FollowTheOwnerAndTheGlobalSettings) {
    TImgBitmap bmp(7, 5, TPixelFormat::pf24RGB);
    // An ImageIO-owned block takes Width and Height from the bitmap, 7 by 5, and every other value
    // from the defaults checked below.
    TIOParams io(TIOParamsOwner::ImageIO, &bmp);
    EXPECT_EQ(io.Width, 7);
    EXPECT_EQ(io.Height, 5);
    EXPECT_EQ(io.DpiX(), 300);
    EXPECT_EQ(io.DpiY(), 300);
    EXPECT_EQ(io.JPEG_Quality, 80);
    EXPECT_EQ(io.JPEG_ColorSpace, TIOJPEGColorspace::ioJPEG_YCbCr);
    EXPECT_EQ(io.JPEG_CromaSubsampling, TIOJPEGCromaSubsampling::ioJPEG_HIGH);
    EXPECT_EQ(io.JPEG_Scale, TIOJPEGScale::ioJPEG_FULLSIZE);
    EXPECT_EQ(io.JPEG_Scale_Used, 1);
    EXPECT_EQ(io.PNG_Compression, 5);
    EXPECT_EQ(io.PNG_Filter, TIOPNGFilter::ioPNG_FILTER_NONE);
    EXPECT_EQ(io.WEBP_Quality, 75);  // cwebp's default
    EXPECT_FALSE(io.WEBP_Lossless);
    EXPECT_EQ(io.WEBP_Method, 4);
    EXPECT_TRUE(io.GetMetaData);
    EXPECT_FALSE(io.EnableAdjustOrientation());
    EXPECT_TRUE(io.IPTC_Info.UserChanged());  // cleared at creation
    EXPECT_EQ(io.EXIF_XResolution(), 0.0);    // ResetEXIF runs after the resolution is set
    EXPECT_TRUE(io.EXIF_Tags().empty());
    EXPECT_EQ(io.ContainsInfo(), TMetaInfoItems{});

    // With no owner or bitmap the size stays 0, while the resolution still gets the default.
    TIOParams none;
    EXPECT_EQ(none.Width, 0);
    EXPECT_EQ(none.DpiX(), 300);

    // A block owned by a bitmap keeps its resolution.
    TIOParams owned(TIOParamsOwner::Bitmap, &bmp);
    EXPECT_EQ(owned.Width, 7);
    // On a Bitmap-owned block, SetDefaultParams resets the format options but leaves the 96 dpi
    // set here.
    owned.SetDpi(96);
    owned.JPEG_Quality = 10;
    owned.WEBP_Lossless = true;
    owned.SetDefaultParams();
    EXPECT_EQ(owned.DpiX(), 96);
    EXPECT_EQ(owned.JPEG_Quality, 80);
    EXPECT_FALSE(owned.WEBP_Lossless);

    TImageGlobalSettings& g = ImageGlobalSettings();
    // The settings are process-wide, so a copy is saved and written back at the end. A failing
    // EXPECT does not leave the test early, so the restore still runs.
    const TImageGlobalSettings saved = g;
    g.DefaultDPIX = 72;
    g.DefaultJPEGQuality = 55;
    g.EnableAdjustOrientation = true;
    // A block made after the change reads 72 dpi, quality 55 and the orientation flag from the
    // settings.
    TIOParams custom;
    EXPECT_EQ(custom.DpiX(), 72);
    EXPECT_EQ(custom.JPEG_Quality, 55);
    EXPECT_TRUE(custom.JPEG_EnableAdjustOrientation);
    g = saved;
}

TEST(IOParamsDefaults, SetDefaultParamsGivesANewBlockButKeepsTheWarnings) {
    TIOParams p;
    FillAll(p);
    p.SetDpi(72);
    p.JPEG_Quality = 10;
    p.JPEG_WarningTot = 3;
    p.JPEG_WarningCode = 125;
    p.SetEXIF_WhitePoint(0, 0.3);
    p.SetEnableAdjustOrientation(true);
    // Undoes everything set above: metadata, resolution, quality and both orientation flags.
    p.SetDefaultParams();

    const TIOParams fresh;
    EXPECT_EQ(p.ContainsInfo(), TMetaInfoItems{});
    EXPECT_EQ(p.DpiX(), fresh.DpiX());
    EXPECT_EQ(p.JPEG_Quality, fresh.JPEG_Quality);
    EXPECT_EQ(p.EnableAdjustOrientation(), fresh.EnableAdjustOrientation());
    EXPECT_EQ(p.JPEG_EnableAdjustOrientation, fresh.JPEG_EnableAdjustOrientation);
    EXPECT_EQ(p.JPEG_WarningTot, 3);  // they describe the last load
    EXPECT_EQ(p.JPEG_WarningCode, 125);
    // Both the reset block and a new one are checked, so the absent values are pinned on both
    // paths: -1.0 for white point, -1 for subject area, 0 for ISO, and TIFF orientation 1 while
    // the EXIF side reads 0.
    const TIOParams* blocks[] = {&p, &fresh};
    for (const TIOParams* b : blocks) {
        // The EXIF record is empty: the resolution is not in it, the orientation only on the
        // TIFF side, every entry of a multi-entry field absent.
        EXPECT_TRUE(b->EXIF_Tags().empty());
        EXPECT_EQ(b->EXIF_XResolution(), 0.0);
        EXPECT_EQ(b->EXIF_Orientation(), 0);
        EXPECT_EQ(b->TIFF_Orientation(), 1);
        EXPECT_EQ(b->EXIF_WhitePoint(0), -1.0);
        EXPECT_EQ(b->EXIF_SubjectArea(0), -1);
        EXPECT_EQ(b->EXIF_ISOSpeedRatings(0), 0);
        EXPECT_TRUE(b->IPTC_Info.UserChanged());
    }
}

TEST(IOParamsSetters, ResolutionAndOrientationSideEffects) {
    TIOParams p;
    // Setting only X copies it into EXIF_XResolution and leaves the Y side at 0; SetDpi below sets
    // both.
    p.SetDpiX(72);
    EXPECT_EQ(p.EXIF_XResolution(), 72.0);
    EXPECT_EQ(p.EXIF_YResolution(), 0.0);
    p.SetDpi(150);
    EXPECT_EQ(p.DpiY(), 150);
    EXPECT_EQ(p.EXIF_YResolution(), 150.0);
    p.SetDpiX(0);  // allowed: "not set"
    EXPECT_EQ(p.DpiX(), 0);

    p.SetEnableAdjustOrientation(true);
    EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
    EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);

    // The EXIF and TIFF orientations mirror each other when either one is set.
    p.SetEXIF_Orientation(6);
    EXPECT_EQ(p.TIFF_Orientation(), 6);
    p.SetTIFF_Orientation(3);
    EXPECT_EQ(p.EXIF_Orientation(), 3);
    p.ResetEXIF();
    EXPECT_EQ(p.EXIF_Orientation(), 0);
    EXPECT_EQ(p.TIFF_Orientation(), 3);  // ResetEXIF clears only the EXIF side
}

TEST(IOParamsSetters, ExifTagsFollowTheAbsentValues) {
    TIOParams p;
    // The list holds each tag once, in the order it first got a value: 0x829A from the first call,
    // not again from the second, then 0x8822.
    p.SetEXIF_ExposureTime(0.01);
    p.SetEXIF_ExposureTime(0.02);
    p.SetEXIF_ExposureProgram(2);
    EXPECT_EQ(p.EXIF_Tags(), (std::vector<std::uint16_t>{0x829A, 0x8822}));
    // Setting a field back to its absent value drops its tag from the list.
    p.SetEXIF_ExposureTime(-1.0);
    EXPECT_EQ(p.EXIF_Tags(), (std::vector<std::uint16_t>{0x8822}));

    p.SetEXIF_BrightnessValue(-1.0);  // absent is -1000 for this one
    EXPECT_TRUE(p.EXIFTagListed(37379));
    // Width 0 is the absent value, so 40962 stays out of the list.
    p.SetEXIF_ExifImageWidth(0);
    EXPECT_FALSE(p.EXIFTagListed(40962));

    // Several entries, one tag: listed while any entry has a value.
    p.SetEXIF_ISOSpeedRatings(1, 400);
    p.SetEXIF_ISOSpeedRatings(0, 200);
    // Entry 0 still holds 200, so the tag stays listed until that entry is cleared too.
    p.SetEXIF_ISOSpeedRatings(1, 0);
    EXPECT_TRUE(p.EXIFTagListed(34855));
    p.SetEXIF_ISOSpeedRatings(0, 0);
    EXPECT_FALSE(p.EXIFTagListed(34855));

    // GPS fields are not listed: their numbers belong to the GPS IFD.
    const std::size_t before = p.EXIF_Tags().size();
    p.SetEXIF_GPSLatitudeRef("N");
    p.SetEXIF_GPSAltitude(12);
    EXPECT_EQ(p.EXIF_Tags().size(), before);

    // ResetEXIF empties the list and puts each field back to its own absent value: -1, -1000.0 or
    // an empty string.
    p.ResetEXIF();
    EXPECT_TRUE(p.EXIF_Tags().empty());
    EXPECT_EQ(p.EXIF_ExposureProgram(), -1);
    EXPECT_EQ(p.EXIF_BrightnessValue(), -1000.0);
    EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "");
    EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0);
    EXPECT_EQ(p.EXIF_SubjectArea(3), -1);
}

TEST(IOParamsResetInfo, EmptySetEqualsTheFullSet) {
    TIOParams a, b;
    FillAll(a);
    FillAll(b);
    // Both clear the markers, the profile, IPTC, the DICOM values (slope back to 1, width to 0),
    // the EXIF fields and the EXIF bitmap.
    a.ResetInfo({});
    b.ResetInfo(TMetaInfoItems::All());
    for (TIOParams* p : {&a, &b}) {
        EXPECT_EQ(p->ContainsInfo(), TMetaInfoItems{});
        EXPECT_EQ(p->JPEG_MarkerList.Count(), 0);
        EXPECT_EQ(p->InputICCProfileOpt(), nullptr);
        EXPECT_TRUE(p->IPTC_Info.UserChanged());
        EXPECT_EQ(p->DICOM_RescaleSlope, 1);
        EXPECT_EQ(p->DICOM_WindowWidth, 0);
        EXPECT_EQ(p->EXIF_Make(), "");
        EXPECT_FALSE(p->EXIF_Bitmap);
    }
}

TEST(IOParamsResetInfo, ThisProgramsMetadataSetKeepsProfileAndOtherSegments) {
    TIOParams p;
    FillAll(p);
    p.SetDpi(72);
    p.JPEG_Quality = 33;
    // Six groups are cleared while ICC and JPEG markers are kept; the resolution and quality set
    // above must also stay.
    const TMetaInfoItems set = {miAnnotations, miDicomTags, miEXIF, miIPTC, miXMP, miOtherTextMeta};
    // Pins the byte form of this six-item set to 215.
    ASSERT_EQ(set.Byte(), 215);
    p.ResetInfo(set);

    EXPECT_EQ(p.ContainsInfo(), (TMetaInfoItems{miICC, miJPEGMarkers}));
    EXPECT_TRUE(p.InputICCProfileOpt() && p.InputICCProfile().IsValid());
    // Both EXIF segments go: a second one would still carry the EXIF data into the output.
    const std::vector<std::string> expected = {std::string("ICC_PROFILE\0\1\2a", 15), "note",
                                               "Photoshop 3.0",
                                               std::string("ICC_PROFILE\0\2\2b", 15)};
    // The COM and APP13 markers stay even though IPTC is in the set, and both ICC segments keep
    // their places.
    EXPECT_EQ(Payloads(p.JPEG_MarkerList), expected);
    EXPECT_EQ(p.DpiX(), 72);
    EXPECT_EQ(p.JPEG_Quality, 33);
    EXPECT_FALSE(p.EXIF_HasEXIFData);
    EXPECT_TRUE(p.EXIF_MakerNote.empty());
    EXPECT_TRUE(p.IPTC_Info.UserChanged());
}

TEST(IOParamsResetInfo, MarkersWithoutIccKeepTheApp2EntriesInOrder) {
    TIOParams p;
    FillAll(p);
    // Clearing only the markers removes every marker except the ICC ones, because ICC is not in
    // the set, and keeps their order.
    p.ResetInfo({miJPEGMarkers});
    EXPECT_EQ(Payloads(p.JPEG_MarkerList),
              (std::vector<std::string>{std::string("ICC_PROFILE\0\1\2a", 15),
                                        std::string("ICC_PROFILE\0\2\2b", 15)}));
    EXPECT_TRUE(p.EXIF_HasEXIFData);  // nothing else touched
    EXPECT_EQ(p.IPTC_Info.Count(), 1);
    // With ICC in the set as well, the ICC segments and the profile object go too.
    p.ResetInfo({miJPEGMarkers, miICC});
    EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
    EXPECT_EQ(p.InputICCProfileOpt(), nullptr);
}

TEST(IOParamsResetEXIF, DeletesEveryExifSegment) {
    TIOParams p;
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0one", 9)));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes("Exi"));  // 3 bytes: never EXIF
    p.JPEG_MarkerList.AddMarker(kMarkerAPP2, Bytes(std::string("Exif\0\0", 6)));  // not APP1
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0two", 9)));
    p.JPEG_MarkerList.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0three", 11)));
    // Only APP1 markers whose payload starts with the 6-byte EXIF header go. "Exi" is too short to
    // match, the APP2 copy has the wrong marker, and the two kept markers stay in order.
    p.ResetEXIF();
    EXPECT_EQ(Payloads(p.JPEG_MarkerList),
              (std::vector<std::string>{"Exi", std::string("Exif\0\0", 6)}));
}

TEST(IOParamsContainsInfo, EachItemOnItsOwn) {
    struct Case {
        void (*fill)(TIOParams&);
        TMetaInfoItem item;
    };
    // Each fill sets exactly one group, so ContainsInfo must report that item alone, and resetting
    // that item alone must clear it.
    const Case cases[] = {
        {[](TIOParams& p) { p.EmbeddedAnnot.Data = {1}; }, miAnnotations},
        {[](TIOParams& p) { p.ImagingAnnot = std::make_unique<TImagingAnnot>(); }, miAnnotations},
        {[](TIOParams& p) { p.DICOM_Tags.emplace_back(); }, miDicomTags},
        {[](TIOParams& p) { p.EXIF_HasEXIFData = true; }, miEXIF},
        {[](TIOParams& p) { p.InputICCProfile(); }, miICC},  // an empty profile object counts
        {[](TIOParams& p) { p.IPTC_Info.AddStringItem(2, 5, "t"); }, miIPTC},
        {[](TIOParams& p) { p.JPEG_MarkerList.AddMarker(kMarkerCOM, nullptr, 0); }, miJPEGMarkers},
        {[](TIOParams& p) { p.XMP_Info = "x"; }, miXMP},
        {[](TIOParams& p) { p.PXM_Comments = {u"c"}; }, miOtherTextMeta},
        {[](TIOParams& p) { p.TIFF_PageName = "p"; }, miOtherTextMeta},
    };
    for (const Case& c : cases) {
        TIOParams p;
        c.fill(p);
        // The item number is printed on failure because several cases share an item.
        EXPECT_EQ(p.ContainsInfo(), TMetaInfoItems{c.item}) << int(c.item);
        p.ResetInfo({c.item});
        EXPECT_EQ(p.ContainsInfo(), TMetaInfoItems{}) << int(c.item);
    }
}

TEST(IOParamsAssign, IsADeepCopyThatKeepsTheOwner) {
    TImgBitmap ownerBmp(3, 3, TPixelFormat::pf24RGB);
    TIOParams src;
    FillAll(src);
    src.EXIF_Bitmap->Pixels_ie24RGB(1, 1) = CreateRGB(10, 20, 30);
    src.SetEXIF_ExposureTime(0.5);
    src.JPEG_Quality = 12;
    src.SetDpi(99);

    // The destination is Bitmap-owned; Assign copies every value but keeps that owner.
    TIOParams dst(TIOParamsOwner::Bitmap, &ownerBmp);
    dst.Assign(src);
    EXPECT_EQ(dst.Owner(), TIOParamsOwner::Bitmap);
    EXPECT_EQ(dst.JPEG_Quality, 12);
    EXPECT_EQ(dst.DpiX(), 99);
    EXPECT_EQ(dst.EXIF_Make(), "Cam");
    EXPECT_EQ(dst.EXIF_Tags(), src.EXIF_Tags());
    EXPECT_EQ(dst.ContainsInfo(), src.ContainsInfo());
    ASSERT_TRUE(dst.EXIF_Bitmap);
    // The EXIF bitmap and the ICC profile come out as new objects with the same contents, not
    // shared pointers.
    EXPECT_NE(dst.EXIF_Bitmap.get(), src.EXIF_Bitmap.get());
    EXPECT_EQ(dst.EXIF_Bitmap->Pixels_ie24RGB(1, 1), CreateRGB(10, 20, 30));
    EXPECT_NE(dst.InputICCProfileOpt(), src.InputICCProfileOpt());
    EXPECT_EQ(dst.InputICCProfile().Raw(), src.InputICCProfile().Raw());

    // Clearing the source afterwards leaves the copy's six FillAll markers and its bitmap in
    // place.
    src.JPEG_MarkerList.Clear();
    src.EXIF_Bitmap.reset();
    EXPECT_EQ(dst.JPEG_MarkerList.Count(), 6);
    EXPECT_TRUE(dst.EXIF_Bitmap);

    // AssignEXIF copies the EXIF record alone.
    TIOParams exifOnly;
    // AssignEXIF brings over Make, the exposure time and the mirrored TIFF orientation, but not
    // the markers or the resolution, which stays at the default 300.
    exifOnly.AssignEXIF(dst);
    EXPECT_EQ(exifOnly.EXIF_Make(), "Cam");
    EXPECT_EQ(exifOnly.EXIF_ExposureTime(), 0.5);
    EXPECT_EQ(exifOnly.TIFF_Orientation(), 6);
    EXPECT_EQ(exifOnly.JPEG_MarkerList.Count(), 0);
    EXPECT_EQ(exifOnly.DpiX(), 300);
}

}  // namespace
}  // namespace kv

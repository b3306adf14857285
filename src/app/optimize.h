// The window-free recipe: the settings of one output format, the steps that prepare a loaded
// image for writing, the output file name, file sizes and the texts that show them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_types.h"

namespace kv {

class TImageIO;

enum class TOutputFormat : std::uint8_t { ofJpeg, ofPng };

/// The settings of one output format, as read from one tab of the settings page.
struct TOptimizeSettings {
    bool StripMetadata = true;
    int Quality = 70;      ///< JPEG, 0..100
    int Smoothing = 30;    ///< JPEG, 0..100
    int Compression = 9;   ///< PNG, 0..9
    int MaxWidth = 1024;   ///< pixels
    int MaxHeight = 1024;  ///< pixels
    int FilterIndex = 0;   ///< 0..5, an index into FilterList()
};

/// One entry of the resize filter list.
struct TFilterChoice {
    const char* Caption;                    ///< UTF-8, as the lists show it
    std::optional<TResampleFilter> Filter;  ///< none: the image is never resized
};

/// The resize filter list shared by both tabs, in FilterIndex order.
const std::array<TFilterChoice, 6>& FilterList();

/// What "EXIF Daten entfernen" removes: every metadata item except the ICC profile and the
/// stored list of further JPEG markers (byte value 215).
inline constexpr TMetaInfoItems kMetadataResetSet = {
    TMetaInfoItem::miAnnotations, TMetaInfoItem::miDicomTags, TMetaInfoItem::miEXIF,
    TMetaInfoItem::miIPTC,        TMetaInfoItem::miXMP,       TMetaInfoItem::miOtherTextMeta};

/// The recipe, on an image that has just been loaded: resize into MaxWidth x MaxHeight when it
/// is larger and a filter is chosen, strip the metadata when asked, set the encoder fields.
/// BatchRun also turns PNG interlacing off. Resampling progress goes to Image.OnProgress.
void ApplyOptimization(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                       bool BatchRun);

/// OutputFolder, the path separator, and the source's file name with its extension replaced by
/// ".jpg" or ".png" (appended when the name has no ".").
std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format);

/// The file name part of a path (after the last separator).
std::string ExtractFileName(const std::string& Path);

/// The scratch folder below the user's local application-data folder.
std::string ScratchFolderIn(const std::string& LocalAppDataFolder);
/// The preview's scratch file of a format: "test.jpg" or "test.png" in ScratchFolder.
std::string ScratchFileName(const std::string& ScratchFolder, TOutputFormat Format);

/// A file's size in bytes, from the file system without opening the file. A failure raises
/// EOSError with the system's error code and text.
std::int64_t FileSizeOf(const std::string& FileName);

/// The separators of the user's number format (UTF-8).
struct TNumberFormat {
    std::string DecimalSeparator = ",";
    std::string ThousandSeparator = ".";
};

/// The separators of the C library's current LC_NUMERIC locale (the environment's, once
/// setlocale(LC_ALL, "") ran); the "C" locale gives "." and no thousands separator.
TNumberFormat NumberFormatFromLocale();

/// Value with Decimals digits after the separator, rounded half away from zero at 15
/// significant digits; with thousands separators when Grouped. ("%.2f" / "%.2n")
std::string FormatFloat(double Value, int Decimals, bool Grouped, const TNumberFormat& Format);

/// "%.2n KB" of Bytes / 1024, e.g. 1234567 -> "1.205,63 KB" in German.
std::string FormatKB(std::int64_t Bytes, const TNumberFormat& Format);

/// The nearest whole number, a half going to the even neighbour (42.5 -> 42, 43.5 -> 44).
std::int64_t RoundHalfEven(double Value);

/// A whole number from text; raises EConvertError "'<text>' ist kein gültiger Integerwert".
int StrToInt(const std::string& Text);

}  // namespace kv

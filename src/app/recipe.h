// The recipe: the settings of one output format, the filter list, and the steps that prepare a
// loaded image for writing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_types.h"

namespace kv {

class TImageIO;

enum class TOutputFormat : std::uint8_t { ofJpeg, ofPng, ofWebP, ofAvif };

/// How the encoder quality of a lossy output is chosen.
enum class TQualityMode : std::uint8_t {
    Fixed,        ///< the quality set
    TargetScore,  ///< the lowest quality whose result scores at least TargetScore
    TargetSize,   ///< the highest quality whose file has at most TargetBytes
};

/// What becomes of the source's metadata, in the order of the list the window shows.
enum class TMetadataPolicy : std::uint8_t {
    mpStripAll,    ///< "alle entfernen": the ICC profile too
    mpKeepICC,     ///< "nur Farbprofil behalten"
    mpNoLocation,  ///< "alles außer Standort und Seriennummern"
    mpKeepAll,     ///< "alles behalten"
};

/// One entry of the metadata policy list.
struct TMetadataPolicyChoice {
    const char* Caption;          ///< UTF-8, as the list shows it
    const char* CommandLineName;  ///< the command line's name for it
    TMetadataPolicy Policy;
};

/// The metadata policies in TMetadataPolicy order.
const std::array<TMetadataPolicyChoice, 4>& MetadataPolicyList();

/// The policy of a command-line name (strip, icc, no-location, keep); none when unknown.
std::optional<TMetadataPolicy> MetadataPolicyOfName(const char* CommandLineName);

/// Whether "in sRGB umwandeln" is on when Policy is chosen: only for "alle entfernen", where the
/// profile that tells the colours goes.
constexpr bool DefaultConvertToSRGB(TMetadataPolicy Policy) {
    return Policy == TMetadataPolicy::mpStripAll;
}

/// The settings of one output format, as read from one tab of the settings page.
/// TOptimizeSettings::Colors: the fewest colours that reach the target score.
inline constexpr int kColorsAuto = -1;

struct TOptimizeSettings {
    TMetadataPolicy Metadata = TMetadataPolicy::mpKeepICC;
    /// Pixels in another RGB profile are converted to sRGB, and the profile kept (if the policy
    /// keeps one) is a compact sRGB profile.
    bool ConvertToSRGB = false;
    int Quality = 70;             ///< JPEG, 0..100
    int Smoothing = 30;           ///< JPEG, 0..100
    int Compression = 9;          ///< PNG, 0..9
    bool MaxCompression = false;  ///< PNG: the strongest compression (libdeflate), not zlib
    int WebPQuality = 75;         ///< WebP, 0..100; lossless: the effort spent on a smaller file
    bool WebPLossless = false;    ///< WebP: every colour kept exactly
    int AvifQuality = 60;         ///< AVIF, 0..100 (100: lossless colour)
    int AvifSpeed = 6;            ///< AVIF, the encoder's speed 0 (smallest file) .. 10 (fastest)
    int MaxWidth = 1024;          ///< pixels
    int MaxHeight = 1024;         ///< pixels
    int FilterIndex = 0;          ///< 0..5, an index into FilterList()
    TQualityMode QualityMode = TQualityMode::Fixed;  ///< formats with a quality field
    double TargetScore = 0.98;                       ///< TQualityMode::TargetScore, SSIM
    std::int64_t TargetBytes = 100 * 1024;           ///< TQualityMode::TargetSize
    /// JPEG: progressive coding. Off, a JPEG source keeps its own coding.
    bool Progressive = false;
    bool OptimizeHuffman = false;  ///< JPEG: Huffman tables made for the image
    /// JPEG: chroma subsampling; ioJPEG_HIGH is 4:2:0, ioJPEG_MEDIUM 4:2:2, ioJPEG_NONE 4:4:4.
    TIOJPEGCromaSubsampling Subsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
    /// PNG: "optimal verlustfrei", the smallest lossless file the writer finds (exact layout,
    /// row filters, libdeflate at its strongest level); Compression and MaxCompression unused.
    bool PngOptimize = false;
    bool Trellis = false;  ///< JPEG: rate-distortion optimised quantisation (smaller, slower)
    /// JPEG: the quantisation tables that Quality scales.
    TIOJPEGQuantTables QuantTables = TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
    /// A source whose reader met missing or corrupt data (TIOParams::DamageReason) is written as
    /// far as it could be read; off, it is skipped.
    bool AllowDamaged = false;
    /// PNG: "Farben reduzieren", a palette file of at most this many colours (2..256); 0 off.
    /// kColorsAuto with the target quality mode: the fewest colours that reach TargetScore.
    int Colors = 0;
    /// PNG, with Colors: "Dithering", error diffusion of the colour.
    bool Dither = false;
};

/// The text that names a damaged source: "Quelle beschädigt: " and the reader's reason.
std::string DamagedSourceText(const std::string& Reason);

/// One entry of the resize filter list.
struct TFilterChoice {
    const char* Caption;                    ///< UTF-8, as the lists show it
    const char* CommandLineName;            ///< the command line's name for it
    std::optional<TResampleFilter> Filter;  ///< none: the image is never resized
};

/// The resize filter list shared by both tabs and the command line, in FilterIndex order.
const std::array<TFilterChoice, 6>& FilterList();

/// The FilterIndex of a command-line filter name; -1 when there is none.
int FilterIndexOfName(const char* CommandLineName);

/// What "nur Farbprofil behalten" (and the check box "EXIF Daten entfernen") removes: every
/// metadata item except the ICC profile and the stored list of further JPEG markers (byte value
/// 215).
inline constexpr TMetaInfoItems kMetadataResetSet = {
    TMetaInfoItem::miAnnotations, TMetaInfoItem::miDicomTags, TMetaInfoItem::miEXIF,
    TMetaInfoItem::miIPTC,        TMetaInfoItem::miXMP,       TMetaInfoItem::miOtherTextMeta};

/// The recipe, on an image that has just been loaded: resize into MaxWidth x MaxHeight when it
/// is larger and a filter is chosen, convert to sRGB when asked, apply the metadata policy, set
/// the encoder fields.
/// BatchRun also turns PNG interlacing off. Resampling progress goes to Image.OnProgress. When
/// Cancel (may be null) becomes true, the resampler stops at its next row and leaves an
/// incomplete image: its caller is to drop the result.
void ApplyOptimization(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                       bool BatchRun, const std::atomic<bool>* Cancel = nullptr);

}  // namespace kv

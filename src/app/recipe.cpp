/*
 * Holds the lookup tables that map captions and command-line names to resize filters and metadata
 * policies, and the step a loaded image goes through before it is written. ApplyOptimization runs
 * its steps in a fixed order on the image's bitmap and parameter block: resize, sRGB conversion,
 * metadata policy, then the encoder fields of the one output format. The tables are function-local
 * statics, built once on first use and returned by reference, so an entry's position is the index
 * that FilterIndex and the policy enum stand for.
 */
#include "recipe.h"

#include <cstring>

#include "imageio/image_io.h"
#include "imaging/image_proc.h"
#include "metadata_policy.h"

namespace kv {

const std::array<TFilterChoice, 6>& FilterList() {
    // Entry 0 has no filter; every later entry has one, which ApplyOptimization relies on when it
    // dereferences Filter.
    static const std::array<TFilterChoice, 6> list = {{
        {"keine Änderung", "none", std::nullopt},
        {"Hermite", "hermite", TResampleFilter::rfHermite},
        {"Lanczos 3", "lanczos3", TResampleFilter::rfLanczos3},
        {"Mitchell", "mitchell", TResampleFilter::rfMitchell},
        {"Bikubisch", "bicubic", TResampleFilter::rfBicubic},
        {"Schnell linear", "fastlinear", TResampleFilter::rfFastLinear},
    }};
    return list;
}

// Linear scan with an exact, case-sensitive strcmp on a NUL-terminated name: "lanczos3" gives 2,
// "Lanczos3" gives -1.
int FilterIndexOfName(const char* CommandLineName) {
    const auto& list = FilterList();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (std::strcmp(list[i].CommandLineName, CommandLineName) == 0) return static_cast<int>(i);
    return -1;
}

const std::array<TMetadataPolicyChoice, 4>& MetadataPolicyList() {
    static const std::array<TMetadataPolicyChoice, 4> list = {{
        {"alle entfernen", "strip", TMetadataPolicy::mpStripAll},
        {"nur Farbprofil behalten", "icc", TMetadataPolicy::mpKeepICC},
        {"alles außer Standort und Seriennummern", "no-location", TMetadataPolicy::mpNoLocation},
        {"alles behalten", "keep", TMetadataPolicy::mpKeepAll},
    }};
    return list;
}

// The same exact match over the policy names: "icc" gives mpKeepICC, and an unknown name gives
// nullopt rather than a default policy.
std::optional<TMetadataPolicy> MetadataPolicyOfName(const char* CommandLineName) {
    for (const TMetadataPolicyChoice& choice : MetadataPolicyList())
        if (std::strcmp(choice.CommandLineName, CommandLineName) == 0) return choice.Policy;
    return std::nullopt;
}

void ApplyOptimization(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                       bool BatchRun, const std::atomic<bool>* Cancel) {
    TImgBitmap* bitmap = Image.Bitmap();
    TIOParams& params = Image.Params();

    // The width is tested first; the height only when the width is within its limit.
    const bool oversize = bitmap != nullptr && (bitmap->Width() > Settings.MaxWidth ||
                                                bitmap->Height() > Settings.MaxHeight);
    // Resizing needs both an oversize bitmap and an index from 1 to 5; index 0 (no change) and any
    // out-of-range index leave the size alone. An image of 800 x 1500 with limits 1024 x 1024 is
    // oversize through its height.
    if (oversize && Settings.FilterIndex >= 1 &&
        Settings.FilterIndex < static_cast<int>(FilterList().size())) {
        TImageProc proc(bitmap);
        proc.Cancel = Cancel;
        // Forwards the resampler's percentages to the image's own progress callback with the image
        // as sender; the lambda holds Image by reference and lives only as long as proc, within
        // this block.
        proc.OnProgress = [&Image](const void*, int percent) {
            if (Image.OnProgress) Image.OnProgress(&Image, percent);
        };
        proc.Resample(Settings.MaxWidth, Settings.MaxHeight,
                      *FilterList()[static_cast<std::size_t>(Settings.FilterIndex)].Filter, true);
    }

    // Runs before the metadata step, which under mpStripAll clears the bitmap's colour profile.
    if (Settings.ConvertToSRGB && bitmap != nullptr) ConvertImageToSRGB(*bitmap, params);
    switch (Settings.Metadata) {
        case TMetadataPolicy::mpStripAll:
            // ResetInfo drops items of the parameter block; the colour profile sits on the bitmap
            // and is cleared there separately.
            params.ResetInfo(TMetaInfoItems::All());
            if (bitmap != nullptr) bitmap->SetColorProfile({});
            break;
        case TMetadataPolicy::mpKeepICC:
            params.ResetInfo(kMetadataResetSet);
            break;
        case TMetadataPolicy::mpNoLocation:
            RemoveLocationAndSerials(params);
            params.EXIF_KeepSourceBlock = true;
            break;
        case TMetadataPolicy::mpKeepAll:
            // The source's EXIF block as the camera wrote it, not one rebuilt from the fields.
            params.EXIF_KeepSourceBlock = true;
            break;
    }

    // Each case sets only its own format's fields; the fields of the other formats keep whatever
    // loading left in them.
    switch (Format) {
        case TOutputFormat::ofJpeg:
            params.JPEG_Quality = Settings.Quality;
            params.JPEG_Smooth = Settings.Smoothing;
            // Only ever switched on: with the setting off, the value read from a JPEG source
            // stays.
            if (Settings.Progressive) params.JPEG_Progressive = true;
            params.JPEG_OptimalHuffman = Settings.OptimizeHuffman;
            params.JPEG_CromaSubsampling = Settings.Subsampling;
            params.JPEG_Trellis = Settings.Trellis;
            params.JPEG_QuantTables = Settings.QuantTables;
            break;
        case TOutputFormat::ofPng:
            params.PNG_Filter = TIOPNGFilter::ioPNG_FILTER_PAETH;
            params.PNG_Compression = Settings.Compression;
            params.PNG_MaxCompression = Settings.MaxCompression;
            params.PNG_Optimize = Settings.PngOptimize;
            params.PNG_Colors = Settings.Colors;
            params.PNG_Dither = Settings.Dither;
            // Outside a batch run the interlacing read from the source is left as it is.
            if (BatchRun) params.PNG_Interlaced = false;
            break;
        case TOutputFormat::ofWebP:
            params.WEBP_Quality = Settings.WebPQuality;
            params.WEBP_Lossless = Settings.WebPLossless;
            break;
        case TOutputFormat::ofAvif:
            params.AVIF_Quality = Settings.AvifQuality;
            params.AVIF_Speed = Settings.AvifSpeed;
            break;
    }
}

std::string DamagedSourceText(const std::string& Reason) { return "Quelle beschädigt: " + Reason; }

}  // namespace kv

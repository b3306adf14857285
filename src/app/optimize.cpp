/*
 * Ties the output formats to the image library's writers, and runs the load and encode steps that
 * the batch and the preview share. Both loaders turn on orientation adjustment before reading.
 * OptimizeToStream applies the recipe to the loaded image and its parameter block, then encodes
 * with the writer that FileFormatOf picks.
 */
#include "optimize.h"

#include "imageio/format_registry.h"
#include "imageio/image_io.h"

namespace kv {

int FileFormatOf(TOutputFormat Format) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return ioJPEG;
        case TOutputFormat::ofPng:
            return ioPNG;
        case TOutputFormat::ofWebP:
            return ioWEBP;
        case TOutputFormat::ofAvif:
            return ioAVIF;
    }
    // Reached only for a value outside the enumerators.
    return ioUnknown;
}

bool CanWriteFormat(TOutputFormat Format) {
    const TFileFormatInfo* info = FormatInfoOf(FileFormatOf(Format));
    // A format missing from the registry gives a null info and counts as not writable.
    return info != nullptr && info->CanWrite;
}

bool LoadSource(TImageIO& Image, const std::string& FileName) {
    // Photos are turned upright at load, so outputs without the orientation tag show correctly.
    Image.Params().SetEnableAdjustOrientation(true);
    return Image.LoadFromFile(FileName, true);
}

bool LoadSourceFitted(TImageIO& Image, const std::string& FileName,
                      const TOptimizeSettings& Settings) {
    const auto& list = FilterList();
    // A FilterIndex below 1 or past the list's end means no fitting filter, so the whole image is
    // loaded.
    if (Settings.FilterIndex < 1 || Settings.FilterIndex >= static_cast<int>(list.size()))
        return LoadSource(Image, FileName);
    Image.Params().SetEnableAdjustOrientation(true);
    return Image.LoadFromFileFitted(FileName, Settings.MaxWidth, Settings.MaxHeight,
                                    *list[static_cast<std::size_t>(Settings.FilterIndex)].Filter);
}

void OptimizeToStream(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                      TStream& Output, const std::atomic<bool>* Cancel) {
    ApplyOptimization(Image, Settings, Format, true, Cancel);
    Image.SaveToStream(Output, FileFormatOf(Format));
}

}  // namespace kv

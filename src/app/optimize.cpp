#include "optimize.h"

#include "imageio/image_io.h"

namespace kv {

int FileFormatOf(TOutputFormat Format) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return ioJPEG;
        case TOutputFormat::ofPng:
            return ioPNG;
    }
    return ioUnknown;
}

bool LoadSource(TImageIO& Image, const std::string& FileName) {
    // Photos are turned upright at load, so outputs without the orientation tag show correctly.
    Image.Params().SetEnableAdjustOrientation(true);
    return Image.LoadFromFile(FileName, true);
}

void OptimizeToStream(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                      TStream& Output) {
    ApplyOptimization(Image, Settings, Format, true);
    Image.SaveToStream(Output, FileFormatOf(Format));
}

}  // namespace kv

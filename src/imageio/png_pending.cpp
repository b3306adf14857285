// Stand-in for the PNG codec's TImageIO members until the PNG reader and writer land (this file
// is only compiled while src/imageio/png/ does not exist). Loads fail and saves write nothing,
// both ending with Aborting set, as for a format without a reader or writer.
#include "image_io.h"

namespace kv {

bool TImageIO::LoadFromFilePNG(const std::string& /*FileName*/) {
    fAborting = true;
    SignalEndOfWork();
    return false;
}

bool TImageIO::LoadFromStreamPNG(TStream& /*Stream*/) {
    fAborting = true;
    SignalEndOfWork();
    return false;
}

void TImageIO::SaveToFilePNG(const std::string& /*FileName*/) { fAborting = true; }

void TImageIO::SaveToStreamPNG(TStream& /*Stream*/) { fAborting = true; }

}  // namespace kv

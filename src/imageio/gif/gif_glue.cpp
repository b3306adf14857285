#include "gif_glue.h"

#include "imaging/stream.h"

namespace kv::gif_glue {

namespace {

int ReadData(GifFileType* gif, GifByteType* data, int length) {
    auto* state = static_cast<TGifReadState*>(gif->UserData);
    if (length <= 0) return 0;
    try {
        return static_cast<int>(state->Stream->Read(data, length));
    } catch (...) {
        // A stream failure is a short read; the exception must not cross giflib's C frames.
        return 0;
    }
}

}  // namespace

TGifDecoder::~TGifDecoder() {
    if (fGif != nullptr) {
        int error = 0;
        DGifCloseFile(fGif, &error);
    }
}

bool TGifDecoder::Open(TGifReadState& State) {
    fGif = DGifOpen(&State, ReadData, &fOpenError);
    return fGif != nullptr;
}

int TGifDecoder::Error() const { return fGif != nullptr ? fGif->Error : fOpenError; }

}  // namespace kv::gif_glue

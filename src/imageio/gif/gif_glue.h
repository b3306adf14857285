// Private glue between the GIF reader and giflib: the stream adapter and the owner of the
// decoder.
//
// giflib reports every error by its return value (GIF_ERROR and the Error field), never by a
// jump, so the reader calls it directly. The read function it calls back must not let an
// exception cross its C frames: a failing stream is reported to giflib as a short read.
#pragma once

#include <gif_lib.h>

#include <cstdint>

namespace kv {

class TStream;

namespace gif_glue {

/// What the read function shares with the reader; plain data in the reader's frame.
struct TGifReadState {
    TStream* Stream = nullptr;  // unowned
};

/// Owns a decoder; closes it (freeing everything giflib allocated) when it goes out of scope.
class TGifDecoder {
  public:
    TGifDecoder() = default;
    TGifDecoder(const TGifDecoder&) = delete;
    TGifDecoder& operator=(const TGifDecoder&) = delete;
    ~TGifDecoder();

    /// Reads the header, the logical screen and the global colour table from State's stream.
    /// False (Error() saying why) when that fails.
    bool Open(TGifReadState& State);
    GifFileType* Gif() const { return fGif; }  // unowned
    /// giflib's last error code (D_GIF_ERR_...), 0 when none.
    int Error() const;

  private:
    GifFileType* fGif = nullptr;
    int fOpenError = 0;
};

}  // namespace gif_glue
}  // namespace kv

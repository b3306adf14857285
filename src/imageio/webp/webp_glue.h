// Private glue between the WebP reader and writer and libwebp (decoder, demuxer, encoder, muxer).
//
// libwebp reports every failure through its return values; nothing here jumps. What the glue
// adds: owners that free each library object once, the two callbacks the encoder calls (the
// output writer and the progress hook), which catch every C++ exception themselves and keep it
// for the caller to raise after the library call has returned, and the texts of the encoder's
// error codes. So no exception ever crosses a libwebp frame.
#pragma once

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace kv {
struct TProgressRec;
}

namespace kv::webp {

struct TDemuxDeleter {
    void operator()(WebPDemuxer* Demux) const { WebPDemuxDelete(Demux); }
};
struct TIDecoderDeleter {
    void operator()(WebPIDecoder* Decoder) const { WebPIDelete(Decoder); }
};
struct TMuxDeleter {
    void operator()(WebPMux* Mux) const { WebPMuxDelete(Mux); }
};
using TDemuxPtr = std::unique_ptr<WebPDemuxer, TDemuxDeleter>;
using TIDecoderPtr = std::unique_ptr<WebPIDecoder, TIDecoderDeleter>;
using TMuxPtr = std::unique_ptr<WebPMux, TMuxDeleter>;

/// The demuxer over Size bytes at Data (unowned; they must outlive it), which may end early:
/// a truncated file still gives its header and the complete chunks before the cut. nullptr when
/// the bytes are not a WebP file, are damaged, or end before the header is complete.
TDemuxPtr OpenDemuxer(const std::uint8_t* Data, std::size_t Size);

/// A frame of a demuxer, released with the owner (which must not outlive the demuxer).
struct TFrame {
    WebPIterator Iter{};
    bool Valid = false;
    TFrame() = default;
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;
    ~TFrame() {
        if (Valid) WebPDemuxReleaseIterator(&Iter);
    }
};

/// Frame Number (1 = the first) of Demux into Frame; false when there is none.
bool GetFrame(const WebPDemuxer* Demux, int Number, TFrame& Frame);

/// The payload of the first chunk named FourCC (e.g. "ICCP", "EXIF", "XMP "), or an empty
/// WebPData; the bytes belong to the demuxer's data.
WebPData FirstChunk(const WebPDemuxer* Demux, const char FourCC[4]);

/// An encoder picture, freed with the owner.
struct TPicture {
    WebPPicture Pic{};
    TPicture() { WebPPictureInit(&Pic); }
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
    ~TPicture() { WebPPictureFree(&Pic); }
};

/// Bytes the muxer allocated, freed with the owner.
struct TMuxOutput {
    WebPData Data{};
    TMuxOutput() { WebPDataInit(&Data); }
    TMuxOutput(const TMuxOutput&) = delete;
    TMuxOutput& operator=(const TMuxOutput&) = delete;
    ~TMuxOutput() { WebPDataClear(&Data); }
};

/// What the encoder's callbacks share with the writer; plain data in the writer's frame.
struct TEncodeState {
    std::vector<std::uint8_t>* Output = nullptr;  // unowned: the encoded bytes go here
    const TProgressRec* Progress = nullptr;       // unowned
    /// The first exception of the progress handler or of growing Output; the encoding was
    /// stopped for it and the writer raises it once the library objects are gone.
    std::exception_ptr Error;
    int LastPercent = -1;
};

/// Connects Picture's output writer and progress hook to State (which must outlive the
/// encoding). The writer appends to State.Output; the hook forwards each new percentage to
/// State.Progress and stops the encoding (VP8_ENC_ERROR_USER_ABORT) when the progress record is
/// aborted or its handler raised.
void AttachEncodeState(WebPPicture& Picture, TEncodeState& State);

/// The text of an encoder error code, e.g. "image larger than 16383 x 16383 pixels".
std::string EncodingErrorText(WebPEncodingError Code);

}  // namespace kv::webp

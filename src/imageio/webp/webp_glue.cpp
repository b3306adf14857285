/*
 * Wraps libwebp for the WebP reader and writer. The demuxer helpers open a file that may be
 * truncated, fetch frames and fetch the first chunk of a kind. The encoder callbacks installed by
 * AttachEncodeState share one TEncodeState: they append output and forward progress, and they
 * store any exception in State.Error while returning 0 so the encoder stops.
 */
#include "webp_glue.h"

#include <iterator>

#include "imageio/codec.h"

namespace kv::webp {

namespace {

// The texts of WebPEncodingError, in the order of the enumeration.
constexpr const char* kEncodingErrors[] = {
    "no error",
    "out of memory",
    "out of memory while writing the bitstream",
    "missing parameter",
    "invalid encoder settings",
    "image larger than 16383 x 16383 pixels, or empty",
    "first partition larger than 512 KiB",
    "partition larger than 16 MiB",
    "output could not be written",
    "file larger than 4 GiB",
    "stopped",
};
// Ties the table's length to the library's count of codes, so EncodingErrorText can index it by
// code.
static_assert(std::size(kEncodingErrors) == VP8_ENC_ERROR_LAST,
              "error texts out of step with webp/encode.h");

// The output writer reads the state from custom_ptr and the progress hook from user_data;
// AttachEncodeState points both at the same object.
TEncodeState& StateOf(const WebPPicture* Picture, bool Writer) {
    return *static_cast<TEncodeState*>(Writer ? Picture->custom_ptr : Picture->user_data);
}

int AppendOutput(const std::uint8_t* Data, std::size_t Size, const WebPPicture* Picture) {
    TEncodeState& state = StateOf(Picture, true);
    // Once an error is stored, every later write fails too, so the encoder stops.
    if (state.Error) return 0;
    try {
        state.Output->insert(state.Output->end(), Data, Data + Size);
        return 1;
    } catch (...) {
        state.Error = std::current_exception();
        return 0;
    }
}

int ReportProgress(int Percent, const WebPPicture* Picture) {
    TEncodeState& state = StateOf(Picture, false);
    if (state.Error || state.Progress->Aborted()) return 0;
    if (Percent == state.LastPercent) return 1;
    state.LastPercent = Percent;
    try {
        state.Progress->Report(Percent);
    } catch (...) {
        state.Error = std::current_exception();
        return 0;
    }
    // The handler may have aborted the record itself during Report.
    return state.Progress->Aborted() ? 0 : 1;
}

}  // namespace

TDemuxPtr OpenDemuxer(const std::uint8_t* Data, std::size_t Size) {
    const WebPData data{Data, Size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    TDemuxPtr demux(WebPDemuxPartial(&data, &state));
    // A parse error, or data that ends before the header is complete, yields nullptr rather than a
    // partial demuxer.
    if (state < WEBP_DEMUX_PARSED_HEADER) demux.reset();
    return demux;
}

bool GetFrame(const WebPDemuxer* Demux, int Number, TFrame& Frame) {
    Frame.Valid = WebPDemuxGetFrame(Demux, Number, &Frame.Iter) != 0;
    return Frame.Valid;
}

WebPData FirstChunk(const WebPDemuxer* Demux, const char FourCC[4]) {
    WebPChunkIterator iter{};
    WebPData data{nullptr, 0};
    // Chunk number 1 is the first of that name. The payload points into the demuxer's data, so it
    // stays valid after the iterator is released.
    if (WebPDemuxGetChunk(Demux, FourCC, 1, &iter)) {
        data = iter.chunk;
        WebPDemuxReleaseChunkIterator(&iter);
    }
    return data;
}

void AttachEncodeState(WebPPicture& Picture, TEncodeState& State) {
    Picture.writer = AppendOutput;
    Picture.custom_ptr = &State;
    Picture.progress_hook = ReportProgress;
    Picture.user_data = &State;
}

std::string EncodingErrorText(WebPEncodingError Code) {
    const auto index = static_cast<std::size_t>(Code);
    return index < std::size(kEncodingErrors) ? kEncodingErrors[index] : "unknown error";
}

}  // namespace kv::webp

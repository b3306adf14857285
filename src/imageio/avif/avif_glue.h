// Private glue between the AVIF reader and writer and libavif: owners for the library's
// objects, and the stream the decoder reads through.
//
// libavif reports every failure through the avifResult it returns; no call needs a guard. The
// stream callback below catches everything, so no exception of ours crosses libavif's frames.
#pragma once

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class TStream;

namespace avif_glue {

struct TDecoderDestroy {
    void operator()(avifDecoder* p) const { avifDecoderDestroy(p); }
};
struct TEncoderDestroy {
    void operator()(avifEncoder* p) const { avifEncoderDestroy(p); }
};
struct TImageDestroy {
    void operator()(avifImage* p) const { avifImageDestroy(p); }
};
using TDecoderPtr = std::unique_ptr<avifDecoder, TDecoderDestroy>;
using TEncoderPtr = std::unique_ptr<avifEncoder, TEncoderDestroy>;
using TImagePtr = std::unique_ptr<avifImage, TImageDestroy>;

/// Encoder output, freed with the object.
struct TOutput {
    avifRWData Data = AVIF_DATA_EMPTY;
    TOutput() = default;
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;
    ~TOutput() { avifRWDataFree(&Data); }
};

/// RGB pixels libavif converts to or from, freed with the object when libavif allocated them.
struct TRgbPixels {
    avifRGBImage Rgb{};
    TRgbPixels() = default;
    TRgbPixels(const TRgbPixels&) = delete;
    TRgbPixels& operator=(const TRgbPixels&) = delete;
    ~TRgbPixels() { avifRGBImageFreePixels(&Rgb); }
};

/// The stream the decoder reads, seen from the position the read started at (libavif's offset 0
/// is Start in the stream). Each read copies the bytes asked for into a buffer that lives until
/// the next read, as libavif's non-persistent sources do. The decoder does not own it: it must
/// outlive the decoder's use.
class TStreamIO {
  public:
    /// Size is the number of bytes from Start to the stream's end.
    TStreamIO(TStream& Stream, std::int64_t Start, std::int64_t Size);
    TStreamIO(const TStreamIO&) = delete;
    TStreamIO& operator=(const TStreamIO&) = delete;

    avifIO* IO() { return &fIO; }

  private:
    static avifResult ReadCallback(avifIO* io, std::uint32_t readFlags, std::uint64_t offset,
                                   std::size_t size, avifROData* out);

    avifIO fIO{};
    TStream* fStream;  // unowned
    std::int64_t fStart;
    std::int64_t fSize;
    std::vector<std::uint8_t> fBuffer;
};

/// The name libavif gives Result, for messages.
const char* ResultText(avifResult Result);

}  // namespace avif_glue
}  // namespace kv

// Private glue between the HEIF reader and libheif: owners for the library's objects, and the
// stream libheif reads through.
//
// libheif reports every failure through the heif_error it returns and catches its own C++
// exceptions, so no call needs a guard; what must not happen is an exception of ours crossing
// its frames, which is why the stream callbacks below catch everything.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class TStream;

namespace heif_glue {

/// Makes libheif ready for use (its decoders registered); the first call does the work, later
/// ones return at once. Thread-safe. The library stays initialised until the process ends.
void InitLibrary();

struct TContextFree {
    void operator()(heif_context* p) const { heif_context_free(p); }
};
struct THandleRelease {
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
};
struct TImageRelease {
    void operator()(heif_image* p) const { heif_image_release(p); }
};
struct TDecodingOptionsFree {
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
using TContextPtr = std::unique_ptr<heif_context, TContextFree>;
using THandlePtr = std::unique_ptr<heif_image_handle, THandleRelease>;
using TImagePtr = std::unique_ptr<heif_image, TImageRelease>;
using TDecodingOptionsPtr = std::unique_ptr<heif_decoding_options, TDecodingOptionsFree>;

/// The stream libheif reads, seen from the position the read started at: libheif's offset 0 is
/// Start in the stream. Plain data in the reader's frame.
struct TStreamSource {
    TStream* Stream = nullptr;  // unowned
    std::int64_t Start = 0;
    /// Bytes from Start to the stream's end.
    std::int64_t Size = 0;
};

/// Reads the file behind Source into Context (the boxes; image data is read when decoded, so
/// Source must outlive the context's use). A stream exception counts as a short read.
heif_error ReadFromStream(heif_context* Context, TStreamSource& Source);

/// The bytes of metadata block Id of Handle; empty when the block is longer than Limit bytes or
/// cannot be read.
std::vector<std::uint8_t> MetadataBlock(const heif_image_handle* Handle, heif_item_id Id,
                                        std::int64_t Limit);

/// The raw ICC profile of Handle ("prof" or "rICC"); empty when there is none, when it is longer
/// than Limit bytes, or when it cannot be read.
std::vector<std::uint8_t> IccProfile(const heif_image_handle* Handle, std::int64_t Limit);

}  // namespace heif_glue
}  // namespace kv

/*
 * Lets libavif's decoder read a TStream. The constructor fills the avifIO record with the read
 * callback and points its data at the object. Each callback call seeks to Start plus libavif's
 * offset and copies the bytes into the object's buffer, which stays valid until the next call.
 * ResultText gives libavif's name for a result.
 */
#include "avif_glue.h"

#include <algorithm>
#include <new>

#include "imaging/stream.h"

namespace kv::avif_glue {

TStreamIO::TStreamIO(TStream& Stream, std::int64_t Start, std::int64_t Size)
    : fStream(&Stream), fStart(Start), fSize(Size) {
    fIO.destroy = nullptr;  // the decoder does not own this source
    fIO.read = ReadCallback;
    fIO.write = nullptr;
    fIO.sizeHint = static_cast<std::uint64_t>(Size);
    fIO.persistent = AVIF_FALSE;
    fIO.data = this;
}

avifResult TStreamIO::ReadCallback(avifIO* io, std::uint32_t readFlags, std::uint64_t offset,
                                   std::size_t size, avifROData* out) {
    auto* self = static_cast<TStreamIO*>(io->data);
    if (readFlags != 0) return AVIF_RESULT_IO_ERROR;
    const auto total = static_cast<std::uint64_t>(self->fSize);
    if (offset > total) return AVIF_RESULT_IO_ERROR;
    // Ranges past the end are cut to the end, as libavif asks.
    const std::uint64_t count = std::min<std::uint64_t>(size, total - offset);
    try {
        self->fBuffer.resize(static_cast<std::size_t>(count));
        self->fStream->SetPosition(self->fStart + static_cast<std::int64_t>(offset));
        const auto want = static_cast<std::int64_t>(count);
        // Example: Size 100, offset 90, size 20 reads 10 bytes. Offset 100 gives count 0, which
        // returns OK with an empty range and reads nothing.
        if (count > 0 && self->fStream->Read(self->fBuffer.data(), want) != want)
            return AVIF_RESULT_IO_ERROR;
    } catch (const std::bad_alloc&) {
        // A failed buffer resize reports out of memory. Any other exception, such as from the
        // stream's seek or read, becomes an I/O error.
        return AVIF_RESULT_OUT_OF_MEMORY;
    } catch (...) {
        return AVIF_RESULT_IO_ERROR;
    }
    out->data = self->fBuffer.data();
    out->size = static_cast<std::size_t>(count);
    return AVIF_RESULT_OK;
}

const char* ResultText(avifResult Result) { return avifResultToString(Result); }

}  // namespace kv::avif_glue

/*
 * Connects libtiff to a TStream. The procedures turn libtiff's reads, seeks and size queries into
 * stream calls, with offsets counted from State.Start, and turn any exception into libtiff's
 * failure value. The per-handle handlers count errors and keep the first one's text in the shared
 * state. OpenForReading puts these handlers and an allocation cap on an options object, then opens
 * the file without mapping. The options object is freed when the function returns.
 */
#include "tiff_glue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>

#include "imaging/stream.h"

namespace kv::tiff_glue {

namespace {

TTiffReadState& StateOf(thandle_t Handle) { return *static_cast<TTiffReadState*>(Handle); }

// Returns the byte count the stream reports; -1 tells libtiff the read failed.
tmsize_t ReadProc(thandle_t Handle, void* Buffer, tmsize_t Size) {
    try {
        return static_cast<tmsize_t>(
            StateOf(Handle).Stream->Read(Buffer, static_cast<std::int64_t>(Size)));
    } catch (...) {
        return -1;
    }
}

// Every write reports zero bytes written; handles are opened only for reading.
tmsize_t WriteProc(thandle_t /*Handle*/, void* /*Buffer*/, tmsize_t /*Size*/) { return 0; }

toff_t SeekProc(thandle_t Handle, toff_t Offset, int Whence) {
    TTiffReadState& state = StateOf(Handle);
    constexpr auto kFailed = static_cast<toff_t>(-1);
    // Offsets beyond what the stream's positions can say cannot be reached.
    if (Offset > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max() / 2)) return kFailed;
    // After the check above, state.Start + offset stays within int64 as long as Start is at most
    // the same bound.
    const auto offset = static_cast<std::int64_t>(Offset);
    try {
        std::int64_t position = 0;
        switch (Whence) {
            case SEEK_SET:
                position = state.Stream->Seek(state.Start + offset, TSeekOrigin::soBeginning);
                break;
            case SEEK_CUR:
                position = state.Stream->Seek(offset, TSeekOrigin::soCurrent);
                break;
            case SEEK_END:
                position = state.Stream->Seek(offset, TSeekOrigin::soEnd);
                break;
            default:
                return kFailed;
        }
        // Positions are made relative to Start: with Start 100, a stream position of 350 is
        // libtiff's 250. A position before Start counts as a failed seek.
        return position < state.Start ? kFailed : static_cast<toff_t>(position - state.Start);
    } catch (...) {
        return kFailed;
    }
}

int CloseProc(thandle_t /*Handle*/) { return 0; }

toff_t SizeProc(thandle_t Handle) {
    TTiffReadState& state = StateOf(Handle);
    try {
        const std::int64_t size = state.Stream->Size() - state.Start;
        // A stream no longer than Start reports size 0, not a negative size.
        return size > 0 ? static_cast<toff_t>(size) : 0;
    } catch (...) {
        return 0;
    }
}

// Returning 0 makes libtiff read through ReadProc.
int MapProc(thandle_t /*Handle*/, void** /*Base*/, toff_t* /*Size*/) { return 0; }

void UnmapProc(thandle_t /*Handle*/, void* /*Base*/, toff_t /*Size*/) {}

// Returning 1 keeps libtiff from passing the message on to its process-wide handlers.
int ErrorHandler(TIFF* /*Tiff*/, void* UserData, const char* Module, const char* Format,
                 va_list Args) {
    TTiffReadState& state = *static_cast<TTiffReadState*>(UserData);
    // Only the first error's text is kept; later errors only raise the count. The message follows
    // the module prefix only when the prefix fit into the buffer.
    if (state.Errors++ == 0) {
        const int n = std::snprintf(state.FirstError, sizeof state.FirstError,
                                    "%s: ", Module != nullptr ? Module : "TIFF");
        if (n >= 0 && static_cast<std::size_t>(n) < sizeof state.FirstError)
            std::vsnprintf(state.FirstError + n,
                           sizeof state.FirstError - static_cast<std::size_t>(n), Format, Args);
    }
    return 1;
}

int WarningHandler(TIFF* /*Tiff*/, void* /*UserData*/, const char* /*Module*/,
                   const char* /*Format*/, va_list /*Args*/) {
    // Warnings are dropped.
    return 1;
}

struct TOptionsDeleter {
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

}  // namespace

TIFF* OpenForReading(TTiffReadState& State, std::int64_t MaxSingleAlloc) {
    std::unique_ptr<TIFFOpenOptions, TOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorHandler, &State);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningHandler, &State);
    // Clamped so that a large limit cannot wrap when cast to a 32-bit tmsize_t: 6 GiB becomes 2^31
    // - 1.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(std::min<std::int64_t>(
                                            MaxSingleAlloc, std::numeric_limits<tmsize_t>::max())));
    // "r": read; "m": no memory mapping (the procedures read through the stream).
    return TIFFClientOpenExt("TIFF", "rm", &State, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options.get());
}

}  // namespace kv::tiff_glue

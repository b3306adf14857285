// libFuzzer target: the JPEG reader's start search and ICC prescan (the marker walk before the
// frame header). The prescan must leave the stream at the start it was given, never load a
// profile larger than the bytes it walked, and end quietly when the stream fails part-way. A
// profile it does load goes to the colour-management check, as the reader's caller would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/errors.h"
#include "imaging/icc_profile.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"

namespace {

// A memory stream that hands out at most Budget bytes in all and then fails every read with
// EStreamError, as a file on a failing disk would.
class TFailingStream : public kv::TStream {
  public:
    TFailingStream(const std::uint8_t* Data, std::size_t Size, std::int64_t Budget)
        : fIn(Data, static_cast<std::int64_t>(Size)), fBudget(Budget) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        if (fBudget == 0) throw kv::EStreamError("Stream read error");
        const std::int64_t got = fIn.Read(Buffer, std::min(Count, fBudget));
        fBudget -= got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, kv::TSeekOrigin Origin) override {
        return fIn.Seek(Offset, Origin);
    }
    std::int64_t Size() override { return fIn.Size(); }

  private:
    kv::TReadOnlyMemoryStream fIn;
    std::int64_t fBudget;
};

void Prescan(kv::TStream& Stream, std::int64_t Start, std::size_t Size) {
    kv::TIOParams params;
    kv::jpeg::PrescanIcc(Stream, Start, params);
    if (Stream.Position() != Start) std::abort();
    if (const kv::TICCProfile* profile = params.InputICCProfileOpt()) {
        if (profile->RawLength() > Size) std::abort();
        (void)profile->IsValid();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    kv::TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    const std::int64_t start = kv::jpeg::FindJpegStart(in);
    if (start < 0) {
        if (in.Position() != 0) std::abort();
        return 0;
    }
    const auto at = static_cast<std::size_t>(start);
    if (start >= 150 || at + 2 >= Size || Data[at] != 0xFF || Data[at + 1] != 0xD8 ||
        Data[at + 2] != 0xFF || in.Position() != start)
        std::abort();

    Prescan(in, start, Size);
    // The same walk on a stream that fails after half the bytes: the reader's buffered reads
    // then throw from inside the walk.
    TFailingStream failing(Data, Size, static_cast<std::int64_t>(Size / 2));
    failing.SetPosition(start);
    Prescan(failing, start, Size);
    return 0;
}

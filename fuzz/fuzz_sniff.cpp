// libFuzzer target: SniffStreamFormat, the content probe behind format detection. The answer
// must depend only on the bytes from the stream's position on (the same bytes at offset 0 and at
// offset k give the same code), the position must come back to where it was, a JPEG or PNG answer
// must be backed by its marker bytes, a HEIF or AVIF answer by a file-type box and a WebP answer
// by its RIFF header, and a stream that fails to read gives 0 without throwing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/format_registry.h"
#include "imaging/errors.h"
#include "imaging/stream.h"

namespace {

class TUnreadableStream : public kv::TStream {
  public:
    explicit TUnreadableStream(std::int64_t Size) : fSize(Size) {}
    std::int64_t Read(void*, std::int64_t) override { throw kv::EStreamError("Stream read error"); }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, kv::TSeekOrigin Origin) override {
        if (Origin == kv::TSeekOrigin::soBeginning) fPosition = Offset;
        if (Origin == kv::TSeekOrigin::soCurrent) fPosition += Offset;
        if (Origin == kv::TSeekOrigin::soEnd) fPosition = fSize + Offset;
        return fPosition;
    }
    std::int64_t Size() override { return fSize; }

  private:
    std::int64_t fSize;
    std::int64_t fPosition = 0;
};

bool HasJpegStart(const std::uint8_t* Data, std::size_t Size) {
    for (std::size_t i = 0; i < 150 && i + 2 < Size; ++i)
        if (Data[i] == 0xFF && Data[i + 1] == 0xD8 && Data[i + 2] == 0xFF) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    kv::TReadOnlyMemoryStream whole(Data, static_cast<std::int64_t>(Size));
    const int code = kv::SniffStreamFormat(whole);
    if (whole.Position() != 0) std::abort();
    switch (code) {
        case kv::ioUnknown:
        case kv::ioTIFF:
        case kv::ioGIF:
        case kv::ioPCX:
        case kv::ioBMP:
            break;
        case kv::ioPNG:
            if (Size < 9 || std::memcmp(Data, "\x89PNG", 4) != 0) std::abort();
            break;
        case kv::ioJPEG:
            if (!(Size > 12 && std::memcmp(Data, "JFIF", 5) == 0) && !HasJpegStart(Data, Size))
                std::abort();
            break;
        case kv::ioHEIF:
        case kv::ioAVIF:
            if (Size < 17 || std::memcmp(Data + 4, "ftyp", 4) != 0) std::abort();
            break;
        case kv::ioWEBP:
            if (Size < 20 || std::memcmp(Data, "RIFF", 4) != 0 ||
                std::memcmp(Data + 8, "WEBP", 4) != 0)
                std::abort();
            break;
        default:
            std::abort();
    }

    // The same bytes behind a few bytes of something else, the stream positioned past them.
    const std::size_t skip = Size > 0 ? Data[0] % 7 + 1 : 1;
    std::vector<std::uint8_t> shifted(skip, 0x89);
    shifted.insert(shifted.end(), Data, Data + Size);
    kv::TReadOnlyMemoryStream later(shifted.data(), static_cast<std::int64_t>(shifted.size()));
    later.SetPosition(static_cast<std::int64_t>(skip));
    if (kv::SniffStreamFormat(later) != code) std::abort();
    if (later.Position() != static_cast<std::int64_t>(skip)) std::abort();

    TUnreadableStream unreadable(static_cast<std::int64_t>(Size));
    unreadable.SetPosition(3);
    if (kv::SniffStreamFormat(unreadable) != kv::ioUnknown) std::abort();
    if (unreadable.Position() != 3) std::abort();
    return 0;
}

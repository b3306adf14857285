// libFuzzer target: the PNG reader through TImageIO::LoadFromStreamPNG, once into 24-bit colour
// and once into the native pixel formats, and its row reader as a fitted load feeds it to the
// resampler (every row once, in order, and all of them when it succeeds). A load that completes
// must leave a bitmap of the size the parameters name; small images are then saved again, which
// must either write a PNG that loads or raise the writer's one exception.
//
// Nearly every mutation breaks a chunk's CRC, and libpng stops at a critical chunk with a bad CRC
// before looking at its contents. So the input is also tried with every CRC recomputed, which
// lets the mutations reach the header fields, the palette and the pixel data.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png/png_codec.h"
#include "imaging/errors.h"
#include "imaging/stream.h"

namespace {

void LoadAndSave(const std::uint8_t* data, std::size_t size, bool native) {
    kv::TImageIO io;
    io.Params().NativePixelFormat = native;
    kv::TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    if (!io.LoadFromStreamPNG(in)) return;
    const kv::TImgBitmap& bmp = *io.Bitmap();
    if (bmp.Width() != io.Params().Width || bmp.Height() != io.Params().Height) std::abort();
    if (bmp.HasAlphaChannel() && (bmp.AlphaChannelOpt()->Width() != bmp.Width() ||
                                  bmp.AlphaChannelOpt()->Height() != bmp.Height()))
        std::abort();
    if (static_cast<std::int64_t>(bmp.Width()) * bmp.Height() > 256 * 256) return;

    io.Params().PNG_Compression = 1;
    kv::TMemoryStream out;
    try {
        io.SaveToStreamPNG(out);
    } catch (const kv::EInvalidGraphic&) {
        return;
    }
    kv::TImageIO back;
    kv::TReadOnlyMemoryStream again(out.Data().data(), static_cast<std::int64_t>(out.Size()));
    if (!back.LoadFromStreamPNG(again)) std::abort();
    if (back.Bitmap()->Width() != bmp.Width() || back.Bitmap()->Height() != bmp.Height())
        std::abort();
}

// The rows as a row resampler takes them: one row's buffer, rows strictly in order.
class TRowsInOrder final : public kv::TRowTarget {
  public:
    bool Begin(int Width, int Height, kv::TPixelFormat Format, const kv::TIOParams&) override {
        if (fBegun || Width < 1 || Height < 1 || Format != kv::TPixelFormat::pf24RGB) std::abort();
        if (Width > (1 << 16)) return false;
        fBegun = true;
        fHeight = Height;
        fRow.assign(static_cast<std::size_t>(Width) * 3, 0);
        return true;
    }
    std::uint8_t* Row(int Y) override {
        if (!fBegun || Y != fNext) std::abort();
        return fRow.data();
    }
    void Commit(int Y) override {
        if (Y != fNext) std::abort();
        ++fNext;
    }
    bool Complete() const { return !fBegun || fNext == fHeight; }

  private:
    bool fBegun = false;
    int fHeight = 0, fNext = 0;
    std::vector<std::uint8_t> fRow;
};

void ReadRows(const std::uint8_t* data, std::size_t size) {
    kv::TReadOnlyMemoryStream in(data, static_cast<std::int64_t>(size));
    TRowsInOrder rows;
    kv::TIOParams params;
    // A read that succeeds delivers every row, unless it says the file is damaged (a file cut
    // short loads as far as it goes; the row target blackens the rest).
    if (kv::ReadPNGRows(in, rows, params, kv::TProgressRec{}) && !rows.Complete() &&
        params.DamageReason.empty())
        std::abort();
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The chunks after the 8-byte signature with their CRCs recomputed, as far as the lengths lead;
// empty when nothing changed.
std::vector<std::uint8_t> WithFixedCrcs(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> fixed(data, data + size);
    bool changed = false;
    std::size_t pos = 8;
    while (pos + 12 <= size) {
        const std::size_t length = (std::size_t{fixed[pos]} << 24) | (fixed[pos + 1] << 16) |
                                   (fixed[pos + 2] << 8) | fixed[pos + 3];
        if (length > size - pos - 12) break;
        const std::uint32_t crc = Crc32(&fixed[pos + 4], length + 4);
        std::uint8_t* at = &fixed[pos + 8 + length];
        const std::uint8_t want[4] = {
            static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        if (std::memcmp(at, want, 4) != 0) {
            std::memcpy(at, want, 4);
            changed = true;
        }
        pos += length + 12;
    }
    if (!changed) fixed.clear();
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    LoadAndSave(Data, Size, false);
    LoadAndSave(Data, Size, true);
    ReadRows(Data, Size);
    const std::vector<std::uint8_t> fixed = WithFixedCrcs(Data, Size);
    if (!fixed.empty()) {
        LoadAndSave(fixed.data(), fixed.size(), false);
        LoadAndSave(fixed.data(), fixed.size(), true);
        ReadRows(fixed.data(), fixed.size());
    }
    return 0;
}

// A writer of small BMP files for the tests, the bad-input sweep and the fuzz seeds, byte by byte:
// every header variant, any stored pixel data. Independent of GoogleTest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv::fixture {

using Bytes = std::vector<std::uint8_t>;

inline void PutLE16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutLE32(Bytes& b, std::uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}

// BMP compression values.
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitfields = 3;
inline constexpr std::uint32_t kBiAlphaBitfields = 6;

/// Everything a BMP file says. The masks go where the header variant keeps them: inside a header
/// of 52 bytes or more, after a 40-byte one (BI_BITFIELDS: 12 bytes, BI_ALPHABITFIELDS: 16).
struct BmpSpec {
    std::uint32_t HeaderSize = 40;  ///< 12, 40, 52, 56, 64, 108, 124
    std::int32_t Width = 1;
    std::int32_t Height = 1;  ///< negative: top-down
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = kBiRgb;
    std::vector<std::uint32_t> Palette;    ///< 0xRRGGBB
    std::array<std::uint32_t, 4> Masks{};  ///< red, green, blue, alpha
    std::int32_t PpmX = 0;
    std::int32_t PpmY = 0;
    std::uint32_t ColorsUsed = 0;
    Bytes Pixels;   ///< as stored: padded rows in file order, or RLE data
    Bytes Profile;  ///< V5 only: embedded after the pixels
};

inline Bytes MakeBmp(const BmpSpec& s) {
    Bytes info;
    if (s.HeaderSize == 12) {
        PutLE32(info, 12);
        PutLE16(info, static_cast<std::uint32_t>(s.Width));
        PutLE16(info, static_cast<std::uint32_t>(s.Height));
        PutLE16(info, 1);
        PutLE16(info, s.BitCount);
    } else {
        PutLE32(info, s.HeaderSize);
        PutLE32(info, static_cast<std::uint32_t>(s.Width));
        PutLE32(info, static_cast<std::uint32_t>(s.Height));
        PutLE16(info, 1);
        PutLE16(info, s.BitCount);
        PutLE32(info, s.Compression);
        PutLE32(info, static_cast<std::uint32_t>(s.Pixels.size()));
        PutLE32(info, static_cast<std::uint32_t>(s.PpmX));
        PutLE32(info, static_cast<std::uint32_t>(s.PpmY));
        PutLE32(info, s.ColorsUsed);
        PutLE32(info, 0);  // colours important
        if (s.HeaderSize == 64) {
            info.resize(64, 0);
        } else if (s.HeaderSize > 40) {
            for (int i = 0; i < 3; ++i) PutLE32(info, s.Masks[i]);
            if (s.HeaderSize >= 56) PutLE32(info, s.Masks[3]);
            if (s.HeaderSize >= 108) {
                PutLE32(info, s.Profile.empty() ? 0x73524742 : 0x4D424544);  // 'sRGB' / 'MBED'
                info.resize(108, 0);                                         // end points and gamma
            }
            if (s.HeaderSize >= 124) {
                PutLE32(info, 4);  // intent
                PutLE32(info, 0);  // profile offset, filled in below
                PutLE32(info, static_cast<std::uint32_t>(s.Profile.size()));
                PutLE32(info, 0);
            }
        }
    }
    if (s.HeaderSize == 40 &&
        (s.Compression == kBiBitfields || s.Compression == kBiAlphaBitfields)) {
        for (int i = 0; i < 3; ++i) PutLE32(info, s.Masks[i]);
        if (s.Compression == kBiAlphaBitfields) PutLE32(info, s.Masks[3]);
    }
    for (std::uint32_t c : s.Palette) {
        info.push_back(static_cast<std::uint8_t>(c));
        info.push_back(static_cast<std::uint8_t>(c >> 8));
        info.push_back(static_cast<std::uint8_t>(c >> 16));
        if (s.HeaderSize != 12) info.push_back(0);
    }
    const std::uint32_t offBits = static_cast<std::uint32_t>(14 + info.size());
    const std::uint32_t size =
        offBits + static_cast<std::uint32_t>(s.Pixels.size() + s.Profile.size());
    if (s.HeaderSize >= 124) {
        const std::uint32_t at = offBits - 14 + static_cast<std::uint32_t>(s.Pixels.size());
        for (int i = 0; i < 4; ++i) info[112 + i] = static_cast<std::uint8_t>(at >> (8 * i));
    }
    Bytes file{'B', 'M'};
    PutLE32(file, size);
    PutLE32(file, 0);
    PutLE32(file, offBits);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.Pixels.begin(), s.Pixels.end());
    file.insert(file.end(), s.Profile.begin(), s.Profile.end());
    return file;
}

/// Stored rows of a plain bitmap: Value(x, y) is the stored value of the pixel at (x, y), y
/// counted from the top (an index, a 16- or 32-bit word, or 0xRRGGBB for 24 bits). Rows go
/// bottom-up unless TopDown, each padded to 4 bytes.
inline Bytes StoreRows(int Width, int Height, int BitCount, bool TopDown,
                       const std::function<std::uint32_t(int, int)>& Value) {
    const std::size_t stride = (static_cast<std::size_t>(Width) * BitCount + 31) / 32 * 4;
    Bytes out;
    for (int i = 0; i < Height; ++i) {
        const int y = TopDown ? i : Height - 1 - i;
        Bytes row(stride, 0);
        for (int x = 0; x < Width; ++x) {
            const std::uint32_t v = Value(x, y);
            if (BitCount < 8) {
                const int perByte = 8 / BitCount;
                const int shift = 8 - BitCount * (x % perByte + 1);
                row[static_cast<std::size_t>(x / perByte)] |= static_cast<std::uint8_t>(v << shift);
            } else {
                const int bytes = BitCount / 8;
                for (int k = 0; k < bytes; ++k)
                    row[static_cast<std::size_t>(x) * bytes + k] =
                        static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace kv::fixture

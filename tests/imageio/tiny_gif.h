// A 1 x 1 GIF written byte by byte, without giflib: its encoder masks indices to the colour
// table's size, and the bad-input sweep builds without it. Independent of GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::fixture {

/// A GIF89a of one pixel with the given index and, unless Table is false, a global colour table
/// of Entries (a power of two) colours, each 0x4080C0.
inline std::vector<std::uint8_t> TinyGif(int Entries, int Index, bool Table = true) {
    std::vector<std::uint8_t> g{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    if (Table) {
        int bits = 0;
        while ((2 << bits) < Entries) ++bits;
        g[10] = static_cast<std::uint8_t>(0x80 | bits);
        for (int i = 0; i < (2 << bits); ++i) g.insert(g.end(), {0x40, 0x80, 0xC0});
    }
    g.insert(g.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0});
    // Code size 2 (3-bit codes): clear (4), the index, end (5), least significant bit first.
    const int codes = 4 | Index << 3 | 5 << 6;
    g.insert(g.end(), {2, 2, static_cast<std::uint8_t>(codes),
                       static_cast<std::uint8_t>(codes >> 8), 0, ';'});
    return g;
}

}  // namespace kv::fixture

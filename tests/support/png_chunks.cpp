/*
 * Builds PNG files chunk by chunk for tests and splits them back into chunks. A chunk is a
 * big-endian payload length, a four-character type, the payload and a zlib CRC-32 over type and
 * payload; ChunkBytes and ParseChunks compute it over that same span. PngBuilder appends chunks
 * after the signature in call order, returning itself for chaining; ParseChunks records a CRC
 * mismatch in CrcOk rather than failing.
 */
#include "png_chunks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace kv::test {

void PutU32(Bytes& B, std::uint32_t V) {
    B.push_back(static_cast<std::uint8_t>(V >> 24));
    B.push_back(static_cast<std::uint8_t>(V >> 16));
    B.push_back(static_cast<std::uint8_t>(V >> 8));
    B.push_back(static_cast<std::uint8_t>(V));
}

std::uint32_t GetU32(const std::uint8_t* P) {
    return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) |
           P[3];
}

Bytes ChunkBytes(const std::string& Type, const Bytes& Payload, bool BadCrc) {
    Bytes out;
    PutU32(out, static_cast<std::uint32_t>(Payload.size()));
    out.insert(out.end(), Type.begin(), Type.end());
    out.insert(out.end(), Payload.begin(), Payload.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4)));
    // Flipping the lowest bit makes a CRC that cannot match, for corrupt-chunk tests.
    PutU32(out, BadCrc ? crc ^ 1u : crc);
    return out;
}

PngBuilder& PngBuilder::Chunk(const char* type, const Bytes& payload, bool badCrc) {
    // Only the first four characters of type are taken.
    const Bytes chunk = ChunkBytes(std::string(type, 4), payload, badCrc);
    Data.insert(Data.end(), chunk.begin(), chunk.end());
    return *this;
}

PngBuilder& PngBuilder::Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType,
                             int interlace) {
    Bytes p;
    PutU32(p, w);
    PutU32(p, h);
    p.push_back(static_cast<std::uint8_t>(depth));
    p.push_back(static_cast<std::uint8_t>(colorType));
    // Compression and filter method, both 0.
    p.push_back(0);
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(interlace));
    return Chunk("IHDR", p);
}

PngBuilder& PngBuilder::Text(const std::string& key, const std::string& value) {
    Bytes p(key.begin(), key.end());
    p.push_back(0);
    p.insert(p.end(), value.begin(), value.end());
    return Chunk("tEXt", p);
}

std::vector<Chunk> ParseChunks(const Bytes& png) {
    std::vector<Chunk> chunks;
    static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t p = 8;
    // Twelve bytes are length, type and CRC, all that an empty chunk such as IEND has.
    while (p + 12 <= png.size()) {
        const std::uint32_t len = GetU32(&png[p]);
        // Example: len 13 at p = 8 needs 33 bytes; a shorter file fails the test and keeps the
        // chunks so far.
        if (p + 12 + len > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            break;
        }
        Chunk c;
        c.Type.assign(reinterpret_cast<const char*>(&png[p + 4]), 4);
        c.Data.assign(png.begin() + static_cast<std::ptrdiff_t>(p + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(p + 8 + len));
        const auto crc = static_cast<std::uint32_t>(crc32(0, &png[p + 4], len + 4));
        c.CrcOk = crc == GetU32(&png[p + 8 + len]);
        chunks.push_back(std::move(c));
        p += 12 + len;
    }
    return chunks;
}

std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.Type);
    return types;
}

// The pointer is into chunks and valid only while that vector lives unchanged.
const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

}  // namespace kv::test

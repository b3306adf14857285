// Building PNG fixtures chunk by chunk and taking PNG files apart into their chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

/// Appends V big-endian.
void PutU32(Bytes& B, std::uint32_t V);
/// The big-endian number at P.
std::uint32_t GetU32(const std::uint8_t* P);

/// Length, type, payload and CRC of one chunk (the CRC off by one bit where BadCrc).
Bytes ChunkBytes(const std::string& Type, const Bytes& Payload, bool BadCrc = false);

/// Builds a PNG file chunk by chunk, starting with the signature.
struct PngBuilder {
    Bytes Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    PngBuilder& Chunk(const char* type, const Bytes& payload, bool badCrc = false);
    PngBuilder& Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0);
    /// A tEXt chunk.
    PngBuilder& Text(const std::string& key, const std::string& value);
    PngBuilder& Idat(const Bytes& zlibData) { return Chunk("IDAT", zlibData); }
    PngBuilder& Iend() { return Chunk("IEND", {}); }
};

/// One chunk of a PNG file as it stands in the file.
struct Chunk {
    std::string Type;
    Bytes Data;
    bool CrcOk = false;
};

/// The chunks of a PNG file; fails the test on a broken structure.
std::vector<Chunk> ParseChunks(const Bytes& png);
/// The types of the chunks, in file order.
std::vector<std::string> ChunkTypes(const std::vector<Chunk>& chunks);
/// The first chunk of the type, or nullptr.
const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& type);

}  // namespace kv::test

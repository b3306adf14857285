/*
 * Splits a finished PNG held in memory into its chunks, swaps in new image data and writes the
 * file back out. The new data is either the IDAT data inflated and re-deflated by libdeflate, or a
 * zlib stream the caller supplies. Both writers depend on ListChunks succeeding first, and both
 * hand its chunk list to WriteChunksWithIdat. That function puts the new data, in IDAT chunks of
 * at most 8192 bytes, where the first IDAT stood, and stops writing after the first short write.
 */
#include "png_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/stream.h"

namespace kv {

namespace {

constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kIdatChunkData = 8192;  // libpng's own IDAT size
// libdeflate's highest compression level.
constexpr int kStrongestLevel = 12;

std::uint32_t ReadBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

struct TChunk {
    std::size_t Start;   // offset of the length field
    std::size_t Length;  // data bytes
    bool Idat;
};

// The chunks after the signature; false when they do not fill the file exactly.
bool ListChunks(const std::vector<std::uint8_t>& png, std::vector<TChunk>& chunks) {
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12
    // bytes plus its length.
    if (png.size() < kSignatureBytes) return false;
    std::size_t at = kSignatureBytes;
    while (at < png.size()) {
        // Fewer than 12 bytes left cannot hold a chunk header and CRC; this check also keeps the
        // subtraction below from wrapping.
        if (png.size() - at < 12) return false;
        const std::size_t length = ReadBE32(&png[at]);
        // For example, in a 100-byte file a chunk at offset 8 may have a length of at most 80,
        // which ends it exactly at 100 and stops the loop.
        if (length > png.size() - at - 12) return false;
        chunks.push_back({at, length, std::memcmp(&png[at + 4], "IDAT", 4) == 0});
        at += 12 + length;
    }
    return true;
}

// The IDAT data inflated: the filtered rows.
bool InflateIdat(const std::vector<std::uint8_t>& png, const std::vector<TChunk>& chunks,
                 std::vector<std::uint8_t>& rows) {
    // The IDAT data are joined in file order; each chunk's data start 8 bytes past its length
    // field.
    std::vector<std::uint8_t> stream;
    for (const TChunk& c : chunks)
        if (c.Idat)
            stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(c.Start + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(c.Start + 8 + c.Length));
    if (stream.empty()) return false;
    // Zero-initialised, so zlib uses its default allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    // Stored data inflate to about their own size; more room is made as needed.
    rows.resize(stream.size() + stream.size() / 16 + 64);
    int result = Z_OK;
    std::size_t produced = 0;
    while (result == Z_OK) {
        // The output buffer doubles whenever inflate has filled it.
        if (produced == rows.size()) rows.resize(rows.size() * 2);
        z.next_out = rows.data() + produced;
        z.avail_out = static_cast<uInt>(rows.size() - produced);
        result = inflate(&z, Z_NO_FLUSH);
        produced = rows.size() - z.avail_out;
        // When there is no input left and no progress, the stream was cut off before its end;
        // without this break the loop would repeat forever.
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated
    }
    inflateEnd(&z);
    rows.resize(produced);
    // Only a stream that reached its end counts, though rows keeps what was inflated.
    return result == Z_STREAM_END;
}

struct TCompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// Png with packed as its image data, in place of the IDAT chunks of chunks.
void WriteChunksWithIdat(const std::vector<std::uint8_t>& Png, const std::vector<TChunk>& chunks,
                         const std::vector<std::uint8_t>& packed, TStream& Out, bool& ShortWrite) {
    // Once one write comes up short, every later piece is skipped.
    auto put = [&](const void* data, std::size_t count) {
        if (!ShortWrite &&
            Out.Write(data, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count))
            ShortWrite = true;
    };
    put(Png.data(), kSignatureBytes);
    bool idatWritten = false;
    for (const TChunk& c : chunks) {
        if (!c.Idat) {
            // A chunk other than IDAT is copied whole, CRC included.
            put(&Png[c.Start], c.Length + 12);
            continue;
        }
        // Later IDAT chunks are dropped, since their data are already in packed.
        if (idatWritten) continue;
        idatWritten = true;
        // The new image data in chunks of libpng's size, where the first IDAT stood.
        for (std::size_t from = 0; from < packed.size(); from += kIdatChunkData) {
            // For example, 20000 bytes of packed data give chunks of 8192, 8192 and 3616 bytes.
            const std::size_t length = std::min(kIdatChunkData, packed.size() - from);
            std::uint8_t head[8];
            PutBE32(head, static_cast<std::uint32_t>(length));
            std::memcpy(head + 4, "IDAT", 4);
            // The CRC covers the type and the data but not the length.
            uLong crc = crc32(0, head + 4, 4);
            crc = crc32(crc, packed.data() + from, static_cast<uInt>(length));
            std::uint8_t tail[4];
            PutBE32(tail, static_cast<std::uint32_t>(crc));
            put(head, 8);
            put(packed.data() + from, length);
            put(tail, 4);
        }
    }
}

}  // namespace

bool WriteWithStrongestIdat(const std::vector<std::uint8_t>& Png, TStream& Out, bool& ShortWrite) {
    std::vector<TChunk> chunks;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> packed;
    // Only the preparation runs inside the try, so nothing has been written when false is
    // returned; exceptions from writing propagate.
    try {
        if (!ListChunks(Png, chunks) || !InflateIdat(Png, chunks, rows)) return false;
        std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(
            libdeflate_alloc_compressor(kStrongestLevel));
        if (!compressor) return false;
        // The buffer is sized to the compressor's bound; a result of 0 means the data did not fit.
        packed.resize(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
        const std::size_t size = libdeflate_zlib_compress(
            compressor.get(), rows.data(), rows.size(), packed.data(), packed.size());
        if (size == 0) return false;
        packed.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    WriteChunksWithIdat(Png, chunks, packed, Out, ShortWrite);
    return true;
}

bool WriteWithIdat(const std::vector<std::uint8_t>& Png, const std::vector<std::uint8_t>& Zlib,
                   TStream& Out, bool& ShortWrite) {
    std::vector<TChunk> chunks;
    try {
        // Zlib is not checked beyond being non-empty.
        if (!ListChunks(Png, chunks) || Zlib.empty()) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    WriteChunksWithIdat(Png, chunks, Zlib, Out, ShortWrite);
    return true;
}

}  // namespace kv

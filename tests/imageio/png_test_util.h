// Helpers of the PNG tests: taking written files apart (the chunk builder and parser are in
// tests/support), and running pngcheck on them and decoding them with libpng's simplified API as
// a reference.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "png_chunks.h"
#include "scratch.h"
#include "test_platform.h"

namespace kv::pngtest {

using kv::test::HaveTool;
using kv::test::HaveToolOrSay;
using kv::test::RunCommand;

using kv::test::Chunk;
using kv::test::ChunkBytes;
using kv::test::ChunkTypes;
using kv::test::FindChunk;
using kv::test::GetU32;
using kv::test::ParseChunks;
using kv::test::PngBuilder;
using kv::test::PutU32;

using Bytes = std::vector<std::uint8_t>;

inline std::string SuiteDir() { return KV_PNGSUITE_DIR; }

inline Bytes ReadFileBytes(const std::string& path) { return kv::test::ReadFile(path); }

inline void WriteFileBytes(const std::string& path, const Bytes& data) {
    kv::test::WriteFile(path, data);
}

/// A file name in the temporary folder that no other test process uses.
inline std::string TempPath(const std::string& name) {
    static const kv::test::TTempDir dir;
    return dir.File(name);
}

/// A zlib stream of the given bytes.
inline Bytes Deflate(const Bytes& raw, int level = 6) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(len);
    EXPECT_EQ(compress2(out.data(), &len, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(len);
    return out;
}

inline Bytes Inflate(const Bytes& data) {
    Bytes out;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    std::uint8_t buf[65536];
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        ret = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    EXPECT_EQ(ret, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

struct Ihdr {
    std::uint32_t Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0, Interlace = 0;
};

inline Ihdr ParseIhdr(const std::vector<Chunk>& chunks) {
    Ihdr h;
    const Chunk* c = FindChunk(chunks, "IHDR");
    if (c == nullptr || c->Data.size() != 13) {
        ADD_FAILURE() << "no IHDR";
        return h;
    }
    h.Width = GetU32(&c->Data[0]);
    h.Height = GetU32(&c->Data[4]);
    h.BitDepth = c->Data[8];
    h.ColorType = c->Data[9];
    h.Interlace = c->Data[12];
    return h;
}

/// The concatenated, inflated IDAT data.
inline Bytes ImageData(const std::vector<Chunk>& chunks) {
    Bytes z;
    for (const Chunk& c : chunks)
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    return Inflate(z);
}

/// The filter type byte of every row of every pass, in file order.
inline std::vector<int> FilterBytes(const std::vector<Chunk>& chunks) {
    const Ihdr h = ParseIhdr(chunks);
    const Bytes data = ImageData(chunks);
    const int channels = h.ColorType == 2 ? 3 : h.ColorType == 4 ? 2 : h.ColorType == 6 ? 4 : 1;
    const std::uint64_t bpp = static_cast<std::uint64_t>(channels) * h.BitDepth;
    struct Pass {
        int x0, y0, dx, dy;
    };
    static const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const Pass kWhole[1] = {{0, 0, 1, 1}};
    const Pass* passes = h.Interlace ? kAdam7 : kWhole;
    const int count = h.Interlace ? 7 : 1;
    std::vector<int> filters;
    std::size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        const Pass& p = passes[i];
        const std::uint64_t pw =
            h.Width > static_cast<std::uint32_t>(p.x0) ? (h.Width - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint64_t ph =
            h.Height > static_cast<std::uint32_t>(p.y0) ? (h.Height - p.y0 + p.dy - 1) / p.dy : 0;
        if (pw == 0 || ph == 0) continue;
        const std::uint64_t rowBytes = (pw * bpp + 7) / 8;
        for (std::uint64_t y = 0; y < ph; ++y) {
            if (pos >= data.size()) {
                ADD_FAILURE() << "image data too short";
                return filters;
            }
            filters.push_back(data[pos]);
            pos += 1 + rowBytes;
        }
    }
    EXPECT_EQ(pos, data.size()) << "image data length";
    return filters;
}

/// pngcheck's verdict on a PNG file's bytes; empty when it passes.
inline std::string PngcheckProblems(const Bytes& png, const std::string& name) {
    const std::string path = TempPath(name);
    WriteFileBytes(path, png);
    std::string out;
    const int status = RunCommand("pngcheck -v '" + path + "'", &out);
    std::filesystem::remove(path);
    return status == 0 ? std::string() : out;
}

/// An image decoded by a decoder that is not ours, as 8-bit red, green, blue, alpha.
struct RefImage {
    int Width = 0, Height = 0;
    bool Sixteen = false;            ///< the file has 16-bit samples
    std::vector<std::uint8_t> Rgba;  ///< Width * Height * 4
    /// False where the colour is not known exactly (16-bit pixels that are not opaque).
    std::vector<bool> ColourKnown;
    /// 16-bit files: the red (or gray) sample in full.
    std::vector<std::uint16_t> Raw16;
};

/// Decodes a PNG with libpng's simplified png_image API. The chunks that would make it convert
/// colours (gAMA, cHRM, sRGB, iCCP) are dropped first: our reader ignores them too. 8-bit and
/// smaller samples are read as 8-bit RGBA. 16-bit files are read as 16-bit linear RGBA, which
/// keeps the samples as stored but multiplies the colour by alpha: the colour is then only known
/// where the pixel is opaque, and is reduced to 8 bits by its high byte.
inline bool DecodeReference(const Bytes& png, RefImage& ref, std::string& error) {
    Bytes stripped(png.begin(), png.begin() + 8);
    for (const Chunk& c : ParseChunks(png)) {
        if (c.Type == "gAMA" || c.Type == "cHRM" || c.Type == "sRGB" || c.Type == "iCCP") continue;
        const Bytes chunk = ChunkBytes(c.Type, c.Data, !c.CrcOk);
        stripped.insert(stripped.end(), chunk.begin(), chunk.end());
    }
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, stripped.data(), stripped.size())) {
        error = im.message;
        return false;
    }
    ref.Sixteen = (im.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    ref.Width = static_cast<int>(im.width);
    ref.Height = static_cast<int>(im.height);
    const std::size_t n = static_cast<std::size_t>(ref.Width) * ref.Height;
    ref.Rgba.assign(n * 4, 0);
    ref.ColourKnown.assign(n, true);
    if (ref.Sixteen) {
        im.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        std::vector<std::uint16_t> buf(n * 4);
        if (!png_image_finish_read(&im, nullptr, buf.data(), 0, nullptr)) {
            error = im.message;
            return false;
        }
        ref.Raw16.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 4; ++k)
                ref.Rgba[i * 4 + k] = static_cast<std::uint8_t>(buf[i * 4 + k] >> 8);
            ref.ColourKnown[i] = buf[i * 4 + 3] == 65535;
            ref.Raw16[i] = buf[i * 4];
        }
    } else {
        im.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&im, nullptr, ref.Rgba.data(), 0, nullptr)) {
            error = im.message;
            return false;
        }
    }
    return true;
}

}  // namespace kv::pngtest

// Encodes a PPM as WebP through TImageIO and decodes the result again, timing each step alone,
// for comparing with cwebp and dwebp on the same pixels (bench/compare_webp.sh).
//
//   kv_webp_tool IN.ppm OUT.webp [RUNS] [QUALITY] [METHOD] [lossless]
//
// QUALITY (default 75) and METHOD (default 4) are cwebp's -q and -m. Encoding is
// TImageIO::SaveToStream into memory, decoding TImageIO::LoadFromStream from memory: the file is
// written once, after the timed runs. Prints the fastest of RUNS runs (default 5) of each as
// "encode_ms <ms>" and "decode_ms <ms>", then "bytes <size>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_image.h"
#include "imageio/image_io.h"
#include "imaging/stream.h"

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kv;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN.ppm OUT.webp [RUNS] [QUALITY] [METHOD] [lossless]\n",
                     argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    TImageIO io;
    if (!bench::ReadPpm(argv[1], *io.Bitmap())) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    io.Params().WEBP_Quality = argc > 4 ? std::atoi(argv[4]) : 75;
    io.Params().WEBP_Method = argc > 5 ? std::atoi(argv[5]) : 4;
    io.Params().WEBP_Lossless = argc > 6 && std::string(argv[6]) == "lossless";

    double encodeMs = 1e300;
    std::vector<std::uint8_t> file;
    for (int i = 0; i < runs; ++i) {
        TMemoryStream out;
        const auto start = std::chrono::steady_clock::now();
        io.SaveToStream(out, ioWEBP);
        encodeMs = std::min(encodeMs, MillisecondsSince(start));
        if (io.Aborting()) {
            std::fprintf(stderr, "encoding failed\n");
            return 1;
        }
        file = std::move(out.Data());
    }
    double decodeMs = 1e300;
    TImageIO back;
    for (int i = 0; i < runs; ++i) {
        TReadOnlyMemoryStream in(file.data(), static_cast<std::int64_t>(file.size()));
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = back.LoadFromStream(in, ioWEBP);
        decodeMs = std::min(decodeMs, MillisecondsSince(start));
        if (!loaded) {
            std::fprintf(stderr, "decoding failed\n");
            return 1;
        }
    }
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::printf("encode_ms %.1f\ndecode_ms %.1f\nbytes %zu\n", encodeMs, decodeMs, file.size());
    return 0;
}

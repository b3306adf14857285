// kv_quantize_ppm: quantizes a binary PPM (P6, maxval 255) to 256 colours the way the PNG
// writer does, with the automatic sampling factor, writes the image mapped to the palette as PPM
// and prints the time taken and the mean squared error against the source.
//
//   kv_quantize_ppm IN.ppm OUT.ppm
//   kv_quantize_ppm --mse A.ppm B.ppm     mean squared error of two PPMs of the same size
//
// The error is the mean over all pixels and the three channels of the squared difference.
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/neuquant.h"

namespace {

using kv::TImgBitmap;
using kv::TRGB;

struct Ppm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // red, green, blue per pixel, rows from the top
};

// Reads one header number, skipping white space and comments.
int ReadHeaderNumber(const std::vector<std::uint8_t>& data, std::size_t& pos) {
    for (;;) {
        while (pos < data.size() && std::isspace(data[pos])) ++pos;
        if (pos < data.size() && data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    std::int64_t value = 0;
    const std::size_t start = pos;
    while (pos < data.size() && std::isdigit(data[pos]) && value <= 1000000) {
        value = value * 10 + (data[pos] - '0');
        ++pos;
    }
    if (pos == start || value > 1000000) throw std::runtime_error("bad PPM header");
    return static_cast<int>(value);
}

Ppm ReadPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6')
        throw std::runtime_error(path + ": not a binary PPM (P6)");
    std::size_t pos = 2;
    Ppm ppm;
    ppm.width = ReadHeaderNumber(data, pos);
    ppm.height = ReadHeaderNumber(data, pos);
    if (ReadHeaderNumber(data, pos) != 255) throw std::runtime_error(path + ": maxval is not 255");
    ++pos;  // the single white-space byte before the samples
    const std::size_t bytes = std::size_t{3} * ppm.width * ppm.height;
    if (ppm.width == 0 || ppm.height == 0 || pos > data.size() || data.size() - pos < bytes)
        throw std::runtime_error(path + ": truncated or empty PPM");
    ppm.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
    return ppm;
}

void WritePpm(const std::string& path, const Ppm& ppm) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << ppm.width << ' ' << ppm.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(ppm.rgb.data()),
              static_cast<std::streamsize>(ppm.rgb.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

double MeanSquaredError(const Ppm& a, const Ppm& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::runtime_error("the two images differ in size");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const int d = a.rgb[i] - b.rgb[i];
        sum += static_cast<std::uint64_t>(d * d);
    }
    return static_cast<double>(sum) / static_cast<double>(a.rgb.size());
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int Quantize(const std::string& inPath, const std::string& outPath) {
    const Ppm src = ReadPpm(inPath);
    TImgBitmap bmp(src.width, src.height, kv::TPixelFormat::pf24RGB);
    if (bmp.IsEmpty()) throw std::runtime_error("image too large");
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            const std::uint8_t* p = &src.rgb[3 * (std::size_t(y) * src.width + x)];
            bmp.Pixels_ie24RGB(x, y) = kv::CreateRGB(p[0], p[1], p[2]);
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::array<TRGB, 256> map{};
    const kv::TQuantizer q(bmp, map, 256);
    const double quantizeMs = MillisecondsSince(start);

    const auto mapStart = std::chrono::steady_clock::now();
    Ppm out{src.width, src.height, std::vector<std::uint8_t>(src.rgb.size())};
    for (int y = 0; y < src.height; ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(bmp.ScanLine(y));
        for (int x = 0; x < src.width; ++x) {
            // Gray images map to the level itself, exact palettes and NeuQuant to an entry.
            const int index = q.GetRGBIndex(row[x]);
            const TRGB c = q.GrayScale() ? TRGB{static_cast<std::uint8_t>(index),
                                                static_cast<std::uint8_t>(index),
                                                static_cast<std::uint8_t>(index)}
                                         : map[static_cast<std::size_t>(index)];
            std::uint8_t* o = &out.rgb[3 * (std::size_t(y) * src.width + x)];
            o[0] = c.r;
            o[1] = c.g;
            o[2] = c.b;
        }
    }
    const double mapMs = MillisecondsSince(mapStart);
    WritePpm(outPath, out);

    const std::int64_t pixels = std::int64_t{src.width} * src.height;
    std::printf(
        "pixels=%lld sampling_factor=%d gray=%d found_colours=%d quantize_ms=%.1f map_ms=%.1f "
        "total_ms=%.1f mse=%.3f\n",
        static_cast<long long>(pixels),
        kv::NeuQuantSamplingFactor(pixels, kv::ImageGlobalSettings().ColorReductionQuality),
        q.GrayScale() ? 1 : 0, q.FoundColors(), quantizeMs, mapMs, quantizeMs + mapMs,
        MeanSquaredError(src, out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--mse") {
            std::printf("mse=%.3f\n", MeanSquaredError(ReadPpm(argv[2]), ReadPpm(argv[3])));
            return 0;
        }
        if (argc == 3) return Quantize(argv[1], argv[2]);
        std::fprintf(stderr, "usage: %s IN.ppm OUT.ppm | --mse A.ppm B.ppm\n", argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

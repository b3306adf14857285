// Resamples a PPM with TImageProc.Resample and writes the result as PPM; times the resample alone.
//
//   kv_resize_tool IN.ppm OUT.ppm FILTER WIDTH HEIGHT [THREADS] [RUNS]
//
// FILTER is lanczos3, hermite, mitchell, bicubic or fastlinear; the aspect ratio is kept.
// THREADS sets ImageProcMaxThreads (default: the program default). Prints the fastest of RUNS
// runs (default 5) as "resample_ms <ms>" and the output size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_image.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"

int main(int argc, char** argv) {
    using namespace kv;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s IN.ppm OUT.ppm FILTER WIDTH HEIGHT [THREADS] [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const std::map<std::string, TResampleFilter> filters = {
        {"lanczos3", TResampleFilter::rfLanczos3},     {"hermite", TResampleFilter::rfHermite},
        {"mitchell", TResampleFilter::rfMitchell},     {"bicubic", TResampleFilter::rfBicubic},
        {"fastlinear", TResampleFilter::rfFastLinear},
    };
    const auto filter = filters.find(argv[3]);
    if (filter == filters.end()) {
        std::fprintf(stderr, "unknown filter %s\n", argv[3]);
        return 2;
    }
    const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    if (argc > 6) ImageGlobalSettings().ImageProcMaxThreads = std::max(1, std::atoi(argv[6]));
    const int runs = argc > 7 ? std::max(1, std::atoi(argv[7])) : 5;

    TImgBitmap source;
    if (!bench::ReadPpm(argv[1], source)) {
        std::fprintf(stderr, "cannot read %s (binary PPM, maxval 255)\n", argv[1]);
        return 1;
    }
    TImgBitmap work;
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        work.Assign(source);
        TImageProc proc(&work);
        const auto start = std::chrono::steady_clock::now();
        proc.Resample(width, height, filter->second, true);
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, ms.count());
    }
    if (!bench::WritePpm(argv[2], work)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("resample_ms %.3f\nsize %dx%d\n", best, work.Width(), work.Height());
    return 0;
}

// Helpers of the HEIF and AVIF tests: a test picture whose orientation shows, decoding a file
// with the libraries' own command-line tools to PNG, and comparing our bitmap with that.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "png_test_util.h"

namespace kv::bmfftest {

using Bytes = std::vector<std::uint8_t>;
using pngtest::RefImage;

/// A test picture as 8-bit red, green, blue, alpha: four quadrants of different colours with
/// gradients in them and a small white mark near the top-left corner, so that a turned or
/// mirrored image never matches; alpha runs from 0 at the left edge to 255 (all 255 without
/// Alpha).
inline Bytes Picture(int w, int h, bool alpha) {
    Bytes p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            const int quadrant = (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
            static const int kBase[4][3] = {
                {200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {210, 190, 40}};
            const int shade = (x * 40) / std::max(1, w - 1) + (y * 30) / std::max(1, h - 1);
            for (int c = 0; c < 3; ++c)
                q[c] =
                    static_cast<std::uint8_t>(std::clamp(kBase[quadrant][c] - 20 + shade, 0, 255));
            if (x < std::max(2, w / 8) && y < std::max(2, h / 8)) q[0] = q[1] = q[2] = 255;
            q[3] = alpha ? static_cast<std::uint8_t>((x * 255) / std::max(1, w - 1)) : 255;
        }
    }
    return p;
}

/// A file name in the temporary folder that no other test process uses.
inline std::string TempPath(const std::string& name) { return pngtest::TempPath(name); }

inline bool HaveTool(const std::string& name) { return pngtest::HaveTool(name); }

/// Writes Data to a temporary file, runs Command with {in} and {out} replaced by the input and a
/// PNG output file, and decodes that PNG. False (with a test failure) when the tool or the PNG
/// fails.
inline bool DecodeWithTool(const Bytes& Data, const std::string& Ext, std::string Command,
                           RefImage& Ref) {
    static int counter = 0;
    const std::string in = TempPath("tool_in_" + std::to_string(++counter) + Ext);
    const std::string out = TempPath("tool_out_" + std::to_string(counter) + ".png");
    pngtest::WriteFileBytes(in, Data);
    for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, {"{out}", out}})
        Command.replace(Command.find(key), key.size(), "'" + value + "'");
    std::string output;
    const int status = pngtest::RunCommand(Command + " 2>&1", &output);
    std::filesystem::remove(in);
    if (status != 0) {
        ADD_FAILURE() << Command << " failed: " << output;
        return false;
    }
    const Bytes png = pngtest::ReadFileBytes(out);
    std::filesystem::remove(out);
    std::string error;
    if (!pngtest::DecodeReference(png, Ref, error)) {
        ADD_FAILURE() << "the tool's PNG: " << error;
        return false;
    }
    return true;
}

/// The largest difference of a colour or alpha sample between Bitmap (pf24RGB, alpha 255 where
/// it has no alpha channel) and Ref; -1 when the sizes differ.
inline int MaxDifference(const TImgBitmap& Bitmap, const RefImage& Ref) {
    if (Bitmap.Width() != Ref.Width || Bitmap.Height() != Ref.Height) return -1;
    const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    int worst = 0;
    for (int y = 0; y < Ref.Height; ++y) {
        const std::uint8_t* row = Bitmap.ScanLine(y);
        for (int x = 0; x < Ref.Width; ++x) {
            const std::uint8_t* r = &Ref.Rgba[(static_cast<std::size_t>(y) * Ref.Width + x) * 4];
            const int ours[4] = {row[3 * x + 2], row[3 * x + 1], row[3 * x],
                                 alpha != nullptr ? alpha->ScanLine(y)[x] : 255};
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(ours[c] - r[c]));
        }
    }
    return worst;
}

/// File with every "ispe" box (the declared image size) set to Width x Height.
inline Bytes WithIspe(Bytes File, std::uint32_t Width, std::uint32_t Height) {
    const Bytes ispe = {'i', 's', 'p', 'e'};
    int found = 0;
    for (auto at = File.begin();
         (at = std::search(at, File.end(), ispe.begin(), ispe.end())) != File.end(); ++at) {
        // The box's version and flags (4 bytes), then the width and the height.
        const std::size_t p = static_cast<std::size_t>(at - File.begin()) + 8;
        if (p + 8 > File.size()) break;
        for (int i = 0; i < 4; ++i) {
            File[p + i] = static_cast<std::uint8_t>(Width >> (24 - 8 * i));
            File[p + 4 + i] = static_cast<std::uint8_t>(Height >> (24 - 8 * i));
        }
        ++found;
    }
    EXPECT_GT(found, 0) << "no ispe box";
    return File;
}

}  // namespace kv::bmfftest

// The smallest lossless PNG the writer can find in bounded time: the exact layout with the fewest
// bits per pixel, the row filters that deflate best, and libdeflate at its strongest level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::png_optimize {

/// The pixels to be written, row by row without padding. 8-bit sources: Rgba holds red, green,
/// blue and alpha per pixel. 16-bit gray sources (Gray16): Gray holds the samples and Alpha one
/// 8-bit alpha value per pixel.
struct TPixels {
    int Width = 0;
    int Height = 0;
    bool Gray16 = false;
    std::vector<std::uint8_t> Rgba;
    std::vector<std::uint16_t> Gray;
    std::vector<std::uint8_t> Alpha;
};

/// One exact way to store the pixels.
struct TLayout {
    int ColorType = 2;                                 ///< PNG colour type 0, 2, 3, 4 or 6
    int BitDepth = 8;                                  ///< 1, 2, 4, 8 or 16
    std::vector<std::array<std::uint8_t, 4>> Palette;  ///< red, green, blue, alpha (type 3)
    /// Types 0 and 2: the one colour that is fully transparent (tRNS), in samples of BitDepth.
    bool HasTransColor = false;
    std::array<std::uint16_t, 3> TransColor{};  ///< red, green, blue; gray in all three
    std::size_t RowBytes = 0;                   ///< bytes of one unfiltered row
    int FilterBpp = 1;  ///< bytes per complete pixel, at least 1 (the filters' distance)
    std::vector<std::uint8_t> Rows;  ///< the unfiltered rows, packed, samples high byte first
};

/// The exact layouts worth trying for Pixels: a palette where at most 256 pairs of colour and
/// alpha occur (bit depth 1, 2, 4 or 8 by their number; translucent entries first), gray where
/// red, green and blue are equal everywhere (at the smallest depth that holds every level, 16
/// bits only where 8 would lose a sample), and truecolour unless the palette is small. Alpha
/// goes where it is needed: none when every pixel is opaque, a tRNS colour when one colour alone
/// is fully transparent and never opaque, else an alpha sample. Never empty.
std::vector<TLayout> CandidateLayouts(const TPixels& Pixels);

/// The filtered rows (each with its filter type byte first) of Layout by one strategy:
/// 0..4 every row with that filter, 5 the filter with the smallest sum of the filtered bytes
/// read as signed values, chosen row by row.
std::vector<std::uint8_t> FilterRows(const TLayout& Layout, int Strategy);
inline constexpr int kStrategies = 6;

/// The zlib stream of Data by libdeflate at Level (1..12); empty when memory runs out.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& Data, int Level);

/// What the search found: the layout and the zlib stream of its filtered rows.
struct TResult {
    std::size_t Layout = 0;  ///< index into the candidates
    int Strategy = 0;
    std::vector<std::uint8_t> Zlib;
};

/// Tries every strategy on every candidate with a fast deflate, and deflates the filtered rows
/// that came out smallest at libdeflate's strongest level. The same result on every run and
/// every machine. Zlib is empty when memory runs out.
TResult FindSmallest(const std::vector<TLayout>& Candidates);

}  // namespace kv::png_optimize

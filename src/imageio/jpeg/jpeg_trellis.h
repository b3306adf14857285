// The coefficient encoder behind "Trellis-Quantisierung": our own colour conversion, forward DCT
// and rate-distortion optimised quantisation, which hands finished coefficient blocks to the
// library. Free of jpeglib.h; integer arithmetic only, so that every build writes the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv {
class TImgBitmap;
}

namespace kv::jpeg {

/// A quantisation or coefficient block in natural (row-major) order.
using TQuantTable = std::array<std::uint16_t, 64>;

/// Natural index of each zigzag position.
extern const std::array<std::uint8_t, 64> kZigzagToNatural;

/// The example tables of the JPEG standard (luminance, chrominance) at quality 50.
extern const TQuantTable kStandardLumaTable;
extern const TQuantTable kStandardChromaTable;
/// Flatter tables tuned for structural similarity (published research tables for luminance;
/// chrominance keeps the standard table's coarse high frequencies), at quality 50.
extern const TQuantTable kTunedLumaTable;
extern const TQuantTable kTunedChromaTable;

/// The percentage by which a quality 1..100 scales the quality-50 tables (values outside are
/// clamped): 5000 / Quality below 50, 200 - 2 * Quality above.
int QualityScaling(int Quality);
/// Base scaled by QualityScaling(Quality), each entry rounded and held in 1..255 (baseline).
TQuantTable ScaleQuantTable(const TQuantTable& Base, int Quality);

/// Forward 8x8 DCT of level-shifted samples (-128..127, rows of Stride elements) with the JPEG
/// scaling (the DC term is 8 times the mean). Out is in natural order, in units of 1/8.
void ForwardDct(const std::int16_t* Samples, std::ptrdiff_t Stride, std::int32_t* Out);

/// Symbol code lengths in bits (0: the symbol has no code) of an optimal code for Counts, no
/// longer than 16 bits.
std::array<std::uint8_t, 256> HuffmanCodeLengths(const std::array<std::uint32_t, 256>& Counts);

/// Rate-distortion optimised quantisation of the AC terms of one block: the coefficients are
/// chosen from round(|c| / q) and one step less (or zero) so that the weighted squared error
/// plus Lambda times the bits of the run/size symbols (AcLengths, 0 = no code) and the
/// end-of-block is least. Dct: ForwardDct's output; Quant: the table (natural order); Out gets
/// the quantised block, its DC term rounded.
void TrellisQuantizeBlock(const std::int32_t* Dct, const TQuantTable& Quant,
                          const std::array<std::uint8_t, 256>& AcLengths, std::int64_t Lambda,
                          std::int16_t* Out);

/// Trellis quantisation of the DC terms of Count blocks coded one after the other, each as the
/// difference to the one before (Previous before the first): every term is the rounded value
/// or one step to either side, chosen for the least weighted squared error plus Lambda times
/// the bits of the differences (DcLengths: code lengths of the size categories, 0 = no code).
/// Dc: ForwardDct's DC terms (1/8 units); Quant: the DC step; Out gets Count values in
/// -1023..1023.
void TrellisQuantizeDcRow(const std::int32_t* Dc, int Count, int Quant,
                          const std::array<std::uint8_t, 256>& DcLengths, std::int64_t Lambda,
                          int Previous, std::int16_t* Out);

/// Adds the AC symbols (run/size, ZRL, EOB) that sequential coding would use for Block.
void CountAcSymbols(const std::int16_t* Block, std::array<std::uint32_t, 256>& Counts);

/// One component's quantised coefficients, 64 per block in natural order, block rows from the
/// top. The block grid covers whole MCUs.
struct TCoefPlane {
    int WidthInBlocks = 0;
    int HeightInBlocks = 0;
    int H = 1;  ///< sampling factors
    int V = 1;
    int QuantIndex = 0;  ///< 0 luminance, 1 chrominance
    std::vector<std::int16_t> Coef;
    const std::int16_t* Block(int X, int Y) const {
        return Coef.data() + (static_cast<std::size_t>(Y) * WidthInBlocks + X) * 64;
    }
    std::int16_t* Block(int X, int Y) {
        return Coef.data() + (static_cast<std::size_t>(Y) * WidthInBlocks + X) * 64;
    }
};

struct TTrellisSettings {
    bool Gray = false;  ///< one luminance component, else Y, Cb, Cr
    int LumaH = 2;      ///< 1 or 2
    int LumaV = 2;
    int Smoothing = 0;  ///< 0..100, a 3x3 smoothing of every plane before downsampling
    TQuantTable Quant[2];
};

/// Quantised coefficients of a blue, green, red bitmap (pf24RGB). Progress(percent) is called
/// on the calling thread and answers false to stop; the result is then empty, as it is when
/// memory runs out.
std::vector<TCoefPlane> TrellisCoefficients(const TImgBitmap& Bitmap,
                                            const TTrellisSettings& Settings,
                                            const std::function<bool(int)>& Progress);

}  // namespace kv::jpeg

// The palette quantizer: TQuantizer reduces a bitmap to a palette of at most N colours (gray
// ramp, exact palette of a few-colour image, or the NeuQuant neural-network quantizer) and maps
// colours to palette indices. The PNG writer uses it for palette and gray output.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bitmap.h"
#include "image_types.h"

namespace kv {

/// True when Bitmap holds only gray: pf24RGB with red = green = blue in every pixel, pf8p whose
/// every palette entry has red = green = blue, and always for pf1g, pf8g and pf16g. False for
/// every other format. Scans the whole image; an empty pf24RGB image counts as gray.
bool IsGrayScale(const TImgBitmap& Bitmap);

/// NeuQuant's sampling factor, 1..30: one pixel in this many is learned from.
/// Quality -1 (automatic) derives it from Pixels: 1 below 2000 pixels, otherwise
/// 13 * (Pixels - 2000) / 148000 + 2 rounded half to even and clamped to 1..30.
/// Quality 0..100 gives Trunc((100 - Quality) / 100 * 29) + 1 (100 -> 1, 0 -> 30).
int NeuQuantSamplingFactor(std::int64_t Pixels, int Quality);

class TNeuQuant;

/// Reduces Rgba (red, green, blue, alpha per pixel, Width * Height pixels) in place to at most
/// NCol (2..256) pairs of colour and alpha. An image with at most NCol pairs stays exactly as it
/// is. Otherwise NeuQuant learns NCol colour+alpha entries (one entry is kept fully transparent
/// when some pixel is), two passes of averaging move each entry to the mean of its pixels, and
/// every pixel takes its nearest entry by the sum of absolute differences of the four channels;
/// with Dither, colour errors are spread to the neighbours by Floyd-Steinberg (alpha is not
/// dithered, fully transparent pixels neither take nor give error). Integer arithmetic only:
/// the same bytes on every machine. Returns the number of distinct pairs afterwards.
int QuantizeRgba(std::vector<std::uint8_t>& Rgba, int Width, int Height, int NCol, bool Dither);

/// Builds a palette of at most NCol colours for one bitmap and maps colours to its indices.
///
/// The quantizer reads the source during construction and, for pf8p sources, again in every
/// lookup; the source must outlive it and stay unchanged. Construction reads the global settings
/// ColorReductionAlgorithm and ColorReductionQuality. After construction the object is read-only:
/// GetRGBIndex may be called from several threads at once.
class TQuantizer {
  public:
    /// Create: fills ColorMap with the palette and prepares the lookup. SrcBitmap is not owned.
    /// NCol is 1..256. Which ColorMap entries are written depends on the source:
    /// - gray source: a ramp in entries 0..NCol-1 (pf8p gray: the bitmap's palette instead);
    /// - pf8p: the bitmap's palette entries 0..NCol-1;
    /// - pf24RGB with at most NCol distinct colours: those colours in order of first appearance
    ///   in entries 0..FoundColors()-1;
    /// - other pf24RGB: NeuQuant's NCol colours;
    /// - any other format: nothing.
    /// Entries not listed are left as they were.
    TQuantizer(const TImgBitmap& SrcBitmap, std::span<TRGB, 256> ColorMap, int NCol);
    /// Destroy: frees the exact table and the network.
    ~TQuantizer();
    TQuantizer(const TQuantizer&) = delete;
    TQuantizer& operator=(const TQuantizer&) = delete;

    /// True when the source counted as gray at construction (see IsGrayScale); the PNG writer
    /// then writes gray samples, and GetRGBIndex gives the gray level on the ramp.
    bool GrayScale() const { return fGrayScale; }
    /// The number of colours of the exact palette; NCol when there is none.
    int FoundColors() const { return fFoundColors; }

    /// The palette index for cl:
    /// - exact palette: the colour's position in it, -1 when the colour is not in it;
    /// - gray source: Trunc(red * NCol / 256);
    /// - NeuQuant: the entry nearest to cl by the sum of absolute channel differences (ties go to
    ///   the first one met in the green-ordered search);
    /// - otherwise (pf8p and other formats): the first entry of the source's palette equal to
    ///   cl, or the palette's length when none is.
    int GetRGBIndex(TRGB cl) const;
    /// The indexed property RGBIndex: the same as GetRGBIndex.
    int RGBIndex(TRGB cl) const { return GetRGBIndex(cl); }

  private:
    bool TryExactPalette(std::span<TRGB, 256> ColorMap);

    /// 0 = NeuQuant. The histogram method (1) is not built: requests for it run NeuQuant.
    int fMethod = 0;
    std::unique_ptr<TNeuQuant> fQT;  // the network when NeuQuant ran; null otherwise
    bool fGrayScale = false;
    std::unique_ptr<std::vector<TRGB>> fSQ;  // the exact palette; null when there is none
    int fNCol = 0;
    int fFoundColors = 0;
    const TImgBitmap* fSrcBmp = nullptr;  // unowned
};

}  // namespace kv

#include "neuquant.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "global_settings.h"

namespace kv {

namespace {

// NeuQuant's fixed-point constants, as in Anthony Dekker's published algorithm (1994).
constexpr int kNetBiasShift = 4;  // colour values are learned with 4 fractional bits
constexpr int kNCycles = 100;

constexpr int kIntBiasShift = 16;  // frequencies and biases are fractions of 2^16
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

constexpr int kRadiusBiasShift = 6;  // the radius has 6 fractional bits
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;  // the radius shrinks by 1/30 per cycle

constexpr int kAlphaBiasShift = 10;  // the learning rate 1.0 is 1024
constexpr int kInitAlpha = 1 << kAlphaBiasShift;

constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBShift;  // neighbour updates are scaled by 2^18

constexpr int kPrime1 = 499;
constexpr int kPrime2 = 491;
constexpr int kPrime3 = 487;
constexpr int kPrime4 = 503;

constexpr int kAutoMinPixels = 2000;
constexpr std::int64_t kAutoDivisor = 148000;
constexpr int kMaxSamplingFactor = 30;

constexpr std::uint32_t PackRGB(TRGB c) {
    return std::uint32_t{c.b} | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.r} << 16);
}

bool IsGray(TRGB c) { return c.r == c.g && c.g == c.b; }

}  // namespace

/// The NeuQuant network of one quantization: learning, the colour map and the green-ordered
/// lookup. All arithmetic is 32-bit integer; no value the algorithm produces for 8-bit input
/// comes near overflow.
class TNeuQuant {
  public:
    TNeuQuant(int NetSize, int SampleFac)
        : fNetSize(NetSize),
          fSampleFac(SampleFac),
          fNetwork(static_cast<std::size_t>(NetSize)),
          fBias(static_cast<std::size_t>(NetSize), 0),
          fFreq(static_cast<std::size_t>(NetSize), kIntBias / NetSize),
          fRadPower(static_cast<std::size_t>(NetSize >> 3), 0) {
        for (int i = 0; i < fNetSize; ++i) {
            const int v = (i << (kNetBiasShift + 8)) / fNetSize;
            fNetwork[i] = {v, v, v, 0};
        }
    }

    void Learn(const TImgBitmap& Bmp);
    /// Rounds the learned values back to 8 bits and numbers the neurons.
    void Unbias();
    /// Writes the neurons, in network order, as blue, green, red into ColorMap[0..NetSize-1].
    void WriteColourMap(std::span<TRGB, 256> ColorMap) const;
    /// Sorts the neurons by green and builds the green index table.
    void BuildIndex();
    /// The colour map index of the nearest neuron.
    int Search(int b, int g, int r) const;

  private:
    int Contest(int b, int g, int r);
    void AlterSingle(int alpha, int i, int b, int g, int r);
    void AlterNeigh(int rad, int i, int b, int g, int r);
    void ComputeRadPower(int rad, int alpha);

    // Blue, green, red (biased by kNetBiasShift while learning) and, after Unbias, the
    // neuron's position in the colour map.
    using TNeuron = std::array<int, 4>;

    int fNetSize;
    int fSampleFac;
    std::vector<TNeuron> fNetwork;
    std::vector<int> fBias;
    std::vector<int> fFreq;
    std::vector<int> fRadPower;
    std::array<int, 256> fNetIndex{};
};

void TNeuQuant::ComputeRadPower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i)
        fRadPower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
}

// Finds the neuron nearest to the colour, and the best one once frequently chosen neurons are
// penalised by their bias; moves every neuron's frequency and bias a step towards fairness.
int TNeuQuant::Contest(int b, int g, int r) {
    int bestd = INT_MAX;
    int bestbiasd = INT_MAX;
    int bestpos = -1;
    int bestbiaspos = -1;
    for (int i = 0; i < fNetSize; ++i) {
        const TNeuron& n = fNetwork[i];
        int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        // An arithmetic shift: negative biases must stay negative.
        const int biasdist = dist - (fBias[i] >> (kIntBiasShift - kNetBiasShift));
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        const int betafreq = fFreq[i] >> kBetaShift;
        fFreq[i] -= betafreq;
        fBias[i] += betafreq << kGammaShift;
    }
    fFreq[bestpos] += kBeta;
    fBias[bestpos] -= kBetaGamma;
    return bestbiaspos;
}

void TNeuQuant::AlterSingle(int alpha, int i, int b, int g, int r) {
    TNeuron& n = fNetwork[i];
    // Integer division truncates towards zero, as the learning rule requires.
    n[0] -= (alpha * (n[0] - b)) / kInitAlpha;
    n[1] -= (alpha * (n[1] - g)) / kInitAlpha;
    n[2] -= (alpha * (n[2] - r)) / kInitAlpha;
}

void TNeuQuant::AlterNeigh(int rad, int i, int b, int g, int r) {
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, fNetSize);
    int j = i + 1;
    int k = i - 1;
    int q = 0;
    while (j < hi || k > lo) {
        const int a = fRadPower[++q];
        if (j < hi) {
            TNeuron& p = fNetwork[j];
            p[0] -= (a * (p[0] - b)) / kAlphaRadBias;
            p[1] -= (a * (p[1] - g)) / kAlphaRadBias;
            p[2] -= (a * (p[2] - r)) / kAlphaRadBias;
            ++j;
        }
        if (k > lo) {
            TNeuron& p = fNetwork[k];
            p[0] -= (a * (p[0] - b)) / kAlphaRadBias;
            p[1] -= (a * (p[1] - g)) / kAlphaRadBias;
            p[2] -= (a * (p[2] - r)) / kAlphaRadBias;
            --k;
        }
    }
}

void TNeuQuant::Learn(const TImgBitmap& Bmp) {
    const int width = Bmp.Width();
    const std::int64_t pixels = std::int64_t{width} * Bmp.Height();
    const int alphadec = 30 + (fSampleFac - 1) / 3;
    const std::int64_t samplepixels = pixels / fSampleFac;
    // Small images would give a zero interval; they then shrink after every sample.
    const std::int64_t delta = std::max<std::int64_t>(samplepixels / kNCycles, 1);
    int alpha = kInitAlpha;
    int radius = (fNetSize >> 3) * kRadiusBias;

    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    ComputeRadPower(rad, alpha);

    // A step that is prime to the pixel count visits the image evenly and, with one sample per
    // pixel, every pixel once.
    const std::int64_t length = 3 * pixels;
    std::int64_t step;
    if (length % kPrime1 != 0)
        step = kPrime1;
    else if (length % kPrime2 != 0)
        step = kPrime2;
    else if (length % kPrime3 != 0)
        step = kPrime3;
    else
        step = kPrime4;
    // Images with fewer pixels than the step would otherwise leave the image.
    step %= pixels;

    std::int64_t p = 0;
    for (std::int64_t i = 0; i < samplepixels;) {
        const TRGB& px =
            reinterpret_cast<const TRGB*>(Bmp.ScanLine(static_cast<int>(p / width)))[p % width];
        const int b = px.b << kNetBiasShift;
        const int g = px.g << kNetBiasShift;
        const int r = px.r << kNetBiasShift;
        const int j = Contest(b, g, r);
        AlterSingle(alpha, j, b, g, r);
        if (rad != 0) AlterNeigh(rad, j, b, g, r);

        p += step;
        if (p >= pixels) p -= pixels;

        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            ComputeRadPower(rad, alpha);
        }
    }
}

void TNeuQuant::Unbias() {
    for (int i = 0; i < fNetSize; ++i) {
        for (int c = 0; c < 3; ++c)
            fNetwork[i][c] =
                std::min((fNetwork[i][c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 255);
        fNetwork[i][3] = i;
    }
}

void TNeuQuant::WriteColourMap(std::span<TRGB, 256> ColorMap) const {
    for (int i = 0; i < fNetSize; ++i) {
        ColorMap[i] = TRGB{static_cast<std::uint8_t>(fNetwork[i][0]),
                           static_cast<std::uint8_t>(fNetwork[i][1]),
                           static_cast<std::uint8_t>(fNetwork[i][2])};
    }
}

void TNeuQuant::BuildIndex() {
    const int maxnetpos = fNetSize - 1;
    int previouscol = 0;
    int startpos = 0;
    for (int i = 0; i < fNetSize; ++i) {
        // A selection sort: which of two neurons with equal green comes first decides ties in
        // Search, so the order must be exactly this one.
        int smallpos = i;
        int smallval = fNetwork[i][1];
        for (int j = i + 1; j < fNetSize; ++j) {
            if (fNetwork[j][1] < smallval) {
                smallpos = j;
                smallval = fNetwork[j][1];
            }
        }
        if (i != smallpos) std::swap(fNetwork[i], fNetwork[smallpos]);
        if (smallval != previouscol) {
            fNetIndex[previouscol] = (startpos + i) >> 1;
            for (int j = previouscol + 1; j < smallval; ++j) fNetIndex[j] = i;
            previouscol = smallval;
            startpos = i;
        }
    }
    fNetIndex[previouscol] = (startpos + maxnetpos) >> 1;
    for (int j = previouscol + 1; j < 256; ++j) fNetIndex[j] = maxnetpos;
}

int TNeuQuant::Search(int b, int g, int r) const {
    // Start at the neurons of about the same green and walk outwards in both directions; a
    // neuron whose green alone is as far as the best distance ends that direction.
    int bestd = 1000;  // above the largest possible distance, 3 * 255
    int best = -1;
    int i = fNetIndex[g];
    int j = i - 1;
    while (i < fNetSize || j >= 0) {
        if (i < fNetSize) {
            const TNeuron& p = fNetwork[i];
            int dist = p[1] - g;
            if (dist >= bestd) {
                i = fNetSize;
            } else {
                ++i;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) {
                        bestd = dist;
                        best = p[3];
                    }
                }
            }
        }
        if (j >= 0) {
            const TNeuron& p = fNetwork[j];
            int dist = g - p[1];
            if (dist >= bestd) {
                j = -1;
            } else {
                --j;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) {
                        bestd = dist;
                        best = p[3];
                    }
                }
            }
        }
    }
    return best;
}

bool IsGrayScale(const TImgBitmap& Bitmap) {
    switch (Bitmap.PixelFormat()) {
        case TPixelFormat::pf1g:
        case TPixelFormat::pf8g:
        case TPixelFormat::pf16g:
            return true;
        case TPixelFormat::pf8p:
            return std::all_of(Bitmap.Palette().begin(), Bitmap.Palette().end(), IsGray);
        case TPixelFormat::pf24RGB:
            for (int y = 0; y < Bitmap.Height(); ++y) {
                const TRGB* row = reinterpret_cast<const TRGB*>(Bitmap.ScanLine(y));
                if (!std::all_of(row, row + Bitmap.Width(), IsGray)) return false;
            }
            return true;
        default:
            return false;
    }
}

int NeuQuantSamplingFactor(std::int64_t Pixels, int Quality) {
    if (Quality == -1) {
        if (Pixels < kAutoMinPixels) return 1;
        // 13 * (Pixels - 2000) / 148000 + 2 as one fraction, rounded half to even.
        const std::int64_t num = 13 * (Pixels - kAutoMinPixels) + 2 * kAutoDivisor;
        std::int64_t s = num / kAutoDivisor;
        const std::int64_t twiceRem = 2 * (num % kAutoDivisor);
        if (twiceRem > kAutoDivisor || (twiceRem == kAutoDivisor && s % 2 != 0)) ++s;
        return static_cast<int>(std::clamp<std::int64_t>(s, 1, kMaxSamplingFactor));
    }
    assert(Quality >= 0 && Quality <= 100);
    // (100 - Quality) * 29 / 100 is a whole number only for 0 and 100, so integer division
    // truncates exactly where the fraction does.
    return (100 - Quality) * (kMaxSamplingFactor - 1) / 100 + 1;
}

TQuantizer::TQuantizer(const TImgBitmap& SrcBitmap, std::span<TRGB, 256> ColorMap, int NCol)
    : fNCol(NCol), fFoundColors(NCol), fSrcBmp(&SrcBitmap) {
    assert(NCol >= 1 && NCol <= 256);
    fGrayScale = IsGrayScale(SrcBitmap);

    if (fGrayScale || SrcBitmap.PixelFormat() != TPixelFormat::pf24RGB) {
        if (SrcBitmap.PixelFormat() == TPixelFormat::pf8p) {
            const std::vector<TRGB>& palette = SrcBitmap.Palette();
            const int n = std::min(NCol, static_cast<int>(palette.size()));
            std::copy_n(palette.begin(), n, ColorMap.begin());
        } else if (fGrayScale) {
            for (int i = 0; i < NCol; ++i) {
                const auto level = static_cast<std::uint8_t>(256 * i / NCol);
                ColorMap[i] = TRGB{level, level, level};
            }
        }
        return;
    }

    if (TryExactPalette(ColorMap)) return;

    // ColorReductionAlgorithm 1, and automatic below 128 colours, would choose the histogram
    // method; it is not built, and NeuQuant serves those requests too.
    fMethod = 0;

    const std::int64_t pixels = std::int64_t{SrcBitmap.Width()} * SrcBitmap.Height();
    const int samplefac =
        NeuQuantSamplingFactor(pixels, ImageGlobalSettings().ColorReductionQuality);
    fQT = std::make_unique<TNeuQuant>(NCol, samplefac);
    fQT->Learn(SrcBitmap);
    fQT->Unbias();
    fQT->WriteColourMap(ColorMap);
    fQT->BuildIndex();
}

TQuantizer::~TQuantizer() = default;

bool TQuantizer::TryExactPalette(std::span<TRGB, 256> ColorMap) {
    // Packed colours make the linear search one compare per entry.
    std::vector<std::uint32_t> found;
    found.reserve(static_cast<std::size_t>(fNCol) + 1);
    for (int y = 0; y < fSrcBmp->Height(); ++y) {
        const TRGB* row = reinterpret_cast<const TRGB*>(fSrcBmp->ScanLine(y));
        for (int x = 0; x < fSrcBmp->Width(); ++x) {
            const std::uint32_t c = PackRGB(row[x]);
            if (std::find(found.begin(), found.end(), c) != found.end()) continue;
            if (static_cast<int>(found.size()) == fNCol) return false;
            found.push_back(c);
        }
    }
    fSQ = std::make_unique<std::vector<TRGB>>();
    fSQ->reserve(found.size());
    for (std::uint32_t c : found) {
        fSQ->push_back(TRGB{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c >> 16)});
    }
    std::copy(fSQ->begin(), fSQ->end(), ColorMap.begin());
    fFoundColors = static_cast<int>(fSQ->size());
    return true;
}

int TQuantizer::GetRGBIndex(TRGB cl) const {
    if (fSQ) {
        const auto it = std::find(fSQ->begin(), fSQ->end(), cl);
        return it == fSQ->end() ? -1 : static_cast<int>(it - fSQ->begin());
    }
    if (fGrayScale) return cl.r * fNCol / 256;
    if (fQT) return fQT->Search(cl.b, cl.g, cl.r);
    const std::vector<TRGB>& palette = fSrcBmp->Palette();
    const auto it = std::find(palette.begin(), palette.end(), cl);
    return static_cast<int>(it - palette.begin());
}

namespace {

/// NeuQuant over four components (red, green, blue, alpha): the same learning as TNeuQuant, with
/// alpha as a fourth channel that starts opaque.
class TNeuQuant4 {
  public:
    using TEntry = std::array<int, 4>;

    TNeuQuant4(int NetSize, int SampleFac)
        : fNetSize(NetSize),
          fSampleFac(SampleFac),
          fNetwork(static_cast<std::size_t>(NetSize)),
          fBias(static_cast<std::size_t>(NetSize), 0),
          fFreq(static_cast<std::size_t>(NetSize), kIntBias / NetSize),
          fRadPower(static_cast<std::size_t>(std::max(NetSize >> 3, 1)), 0) {
        for (int i = 0; i < fNetSize; ++i) {
            const int v = (i << (kNetBiasShift + 8)) / fNetSize;
            fNetwork[i] = {v, v, v, 255 << kNetBiasShift};
        }
    }

    /// Learns from the pixels whose alpha is not 0 (all of them when SkipClear is false).
    void Learn(const std::uint8_t* Rgba, std::int64_t Pixels, bool SkipClear);
    /// The learned entries rounded to 8 bits.
    std::vector<TEntry> Entries() const;

  private:
    int Contest(const TEntry& px);
    void Alter(int i, int factor, int divisor, const TEntry& px);
    void ComputeRadPower(int rad, int alpha);

    int fNetSize;
    int fSampleFac;
    std::vector<TEntry> fNetwork;
    std::vector<int> fBias;
    std::vector<int> fFreq;
    std::vector<int> fRadPower;
};

void TNeuQuant4::ComputeRadPower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i)
        fRadPower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
}

int TNeuQuant4::Contest(const TEntry& px) {
    int bestd = INT_MAX;
    int bestbiasd = INT_MAX;
    int bestpos = 0;
    int bestbiaspos = 0;
    for (int i = 0; i < fNetSize; ++i) {
        const TEntry& n = fNetwork[i];
        const int dist = std::abs(n[0] - px[0]) + std::abs(n[1] - px[1]) + std::abs(n[2] - px[2]) +
                         std::abs(n[3] - px[3]);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        const int biasdist = dist - (fBias[i] >> (kIntBiasShift - kNetBiasShift));
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        const int betafreq = fFreq[i] >> kBetaShift;
        fFreq[i] -= betafreq;
        fBias[i] += betafreq << kGammaShift;
    }
    fFreq[bestpos] += kBeta;
    fBias[bestpos] -= kBetaGamma;
    return bestbiaspos;
}

void TNeuQuant4::Alter(int i, int factor, int divisor, const TEntry& px) {
    TEntry& n = fNetwork[i];
    for (int c = 0; c < 4; ++c) n[c] -= (factor * (n[c] - px[c])) / divisor;
}

void TNeuQuant4::Learn(const std::uint8_t* Rgba, std::int64_t Pixels, bool SkipClear) {
    const int alphadec = 30 + (fSampleFac - 1) / 3;
    const std::int64_t samplepixels = std::max<std::int64_t>(Pixels / fSampleFac, 1);
    const std::int64_t delta = std::max<std::int64_t>(samplepixels / kNCycles, 1);
    int alpha = kInitAlpha;
    int radius = (fNetSize >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    ComputeRadPower(rad, alpha);

    std::int64_t step;
    if (Pixels % kPrime1 != 0)
        step = kPrime1;
    else if (Pixels % kPrime2 != 0)
        step = kPrime2;
    else if (Pixels % kPrime3 != 0)
        step = kPrime3;
    else
        step = kPrime4;
    step %= Pixels;

    std::int64_t p = 0;
    for (std::int64_t i = 0; i < samplepixels;) {
        const std::uint8_t* q = Rgba + p * 4;
        if (!SkipClear || q[3] != 0) {
            const TEntry px = {q[0] << kNetBiasShift, q[1] << kNetBiasShift, q[2] << kNetBiasShift,
                               q[3] << kNetBiasShift};
            const int j = Contest(px);
            Alter(j, alpha, kInitAlpha, px);
            if (rad != 0) {
                const int lo = std::max(j - rad, -1);
                const int hi = std::min(j + rad, fNetSize);
                int up = j + 1;
                int down = j - 1;
                int m = 0;
                while (up < hi || down > lo) {
                    const int a = fRadPower[++m];
                    if (up < hi) Alter(up++, a, kAlphaRadBias, px);
                    if (down > lo) Alter(down--, a, kAlphaRadBias, px);
                }
            }
        }
        p += step;
        if (p >= Pixels) p -= Pixels;
        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            ComputeRadPower(rad, alpha);
        }
    }
}

std::vector<TNeuQuant4::TEntry> TNeuQuant4::Entries() const {
    std::vector<TEntry> out(fNetwork.size());
    for (std::size_t i = 0; i < fNetwork.size(); ++i)
        for (int c = 0; c < 4; ++c)
            out[i][c] =
                std::clamp((fNetwork[i][c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
    return out;
}

/// The nearest palette entry by the sum of absolute differences: entries sorted by green, the
/// search walks outwards from the entries of about the pixel's green and stops in a direction
/// once green alone is as far as the best distance. Ties go to the entry met first.
class TPaletteSearch {
  public:
    explicit TPaletteSearch(const std::vector<TNeuQuant4::TEntry>& Palette) {
        fOrder.resize(Palette.size());
        for (std::size_t i = 0; i < Palette.size(); ++i)
            fOrder[i] = {Palette[i], static_cast<int>(i)};
        std::stable_sort(fOrder.begin(), fOrder.end(),
                         [](const TItem& a, const TItem& b) { return a.c[1] < b.c[1]; });
        std::size_t k = 0;
        for (int g = 0; g < 256; ++g) {
            while (k < fOrder.size() && fOrder[k].c[1] < g) ++k;
            fStart[g] = static_cast<int>(std::min(k, fOrder.size() - 1));
        }
    }

    int Nearest(int r, int g, int b, int a) const {
        const int n = static_cast<int>(fOrder.size());
        int bestd = INT_MAX;
        int best = 0;
        int i = fStart[std::clamp(g, 0, 255)];
        int j = i - 1;
        while (i < n || j >= 0) {
            if (i < n) {
                const TItem& e = fOrder[i];
                if (e.c[1] - g >= bestd) {
                    i = n;
                } else {
                    const int d = std::abs(e.c[0] - r) + std::abs(e.c[1] - g) +
                                  std::abs(e.c[2] - b) + std::abs(e.c[3] - a);
                    if (d < bestd) {
                        bestd = d;
                        best = e.index;
                    }
                    ++i;
                }
            }
            if (j >= 0) {
                const TItem& e = fOrder[j];
                if (g - e.c[1] >= bestd) {
                    j = -1;
                } else {
                    const int d = std::abs(e.c[0] - r) + std::abs(e.c[1] - g) +
                                  std::abs(e.c[2] - b) + std::abs(e.c[3] - a);
                    if (d < bestd) {
                        bestd = d;
                        best = e.index;
                    }
                    --j;
                }
            }
        }
        return best;
    }

  private:
    struct TItem {
        TNeuQuant4::TEntry c;
        int index;
    };
    std::vector<TItem> fOrder;
    std::array<int, 256> fStart{};
};

// Counts the distinct pairs up to Limit; Limit + 1 means more.
int CountPairs(const std::vector<std::uint8_t>& Rgba, std::size_t Pixels, int Limit) {
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < Pixels; ++i) {
        const std::uint8_t* q = &Rgba[i * 4];
        const std::uint32_t v =
            std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 | std::uint32_t{q[2]} << 8 | q[3];
        if (i > 0 && v == last) continue;
        last = v;
        if (!seen.insert(v).second) continue;
        if (static_cast<int>(seen.size()) > Limit) return Limit + 1;
    }
    return static_cast<int>(seen.size());
}

// Rounded quotient of a non-negative sum by a positive count.
int RoundedMean(std::int64_t Sum, std::int64_t Count) {
    return static_cast<int>((Sum + Count / 2) / Count);
}

// Rounded Error / 16, symmetric around zero.
int Sixteenth(int Error) { return Error >= 0 ? (Error + 8) / 16 : -((-Error + 8) / 16); }

}  // namespace

int QuantizeRgba(std::vector<std::uint8_t>& Rgba, int Width, int Height, int NCol, bool Dither) {
    assert(NCol >= 2 && NCol <= 256);
    const std::size_t pixels = static_cast<std::size_t>(std::max(Width, 0)) * std::max(Height, 0);
    assert(Rgba.size() >= pixels * 4);
    const int found = CountPairs(Rgba, pixels, NCol);
    if (found <= NCol) return found;

    const bool anyClear = [&] {
        for (std::size_t i = 0; i < pixels; ++i)
            if (Rgba[i * 4 + 3] == 0) return true;
        return false;
    }();
    const int learned = anyClear ? NCol - 1 : NCol;
    TNeuQuant4 net(learned, NeuQuantSamplingFactor(static_cast<std::int64_t>(pixels),
                                                   ImageGlobalSettings().ColorReductionQuality));
    net.Learn(Rgba.data(), static_cast<std::int64_t>(pixels), anyClear);
    std::vector<TNeuQuant4::TEntry> palette = net.Entries();

    // Averaging: each entry moves to the mean of the pixels nearest to it.
    for (int pass = 0; pass < 2; ++pass) {
        const TPaletteSearch search(palette);
        std::vector<std::array<std::int64_t, 5>> sums(palette.size(), {0, 0, 0, 0, 0});
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* q = &Rgba[i * 4];
            if (anyClear && q[3] == 0) continue;
            auto& s = sums[static_cast<std::size_t>(search.Nearest(q[0], q[1], q[2], q[3]))];
            for (int c = 0; c < 4; ++c) s[c] += q[c];
            ++s[4];
        }
        for (std::size_t k = 0; k < palette.size(); ++k)
            if (sums[k][4] > 0)
                for (int c = 0; c < 4; ++c) palette[k][c] = RoundedMean(sums[k][c], sums[k][4]);
    }
    if (anyClear) palette.push_back({0, 0, 0, 0});
    const int clearEntry = anyClear ? static_cast<int>(palette.size()) - 1 : -1;

    const TPaletteSearch search(palette);
    const std::size_t w = static_cast<std::size_t>(Width);
    // Errors in sixteenths for this row and the next, with a guard pixel at each end.
    std::vector<int> errThis(Dither ? (w + 2) * 3 : 0, 0);
    std::vector<int> errNext(errThis.size(), 0);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* q = &Rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            if (anyClear && q[3] == 0) {
                const auto& e = palette[static_cast<std::size_t>(clearEntry)];
                for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>(e[c]);
                continue;
            }
            std::array<int, 3> want = {q[0], q[1], q[2]};
            if (Dither)
                for (int c = 0; c < 3; ++c)
                    want[c] = std::clamp(want[c] + Sixteenth(errThis[(x + 1) * 3 + c]), 0, 255);
            const int k = search.Nearest(want[0], want[1], want[2], q[3]);
            const auto& e = palette[static_cast<std::size_t>(k)];
            if (Dither) {
                for (int c = 0; c < 3; ++c) {
                    const int err = want[c] - e[c];
                    errThis[(x + 2) * 3 + c] += err * 7;
                    errNext[x * 3 + c] += err * 3;
                    errNext[(x + 1) * 3 + c] += err * 5;
                    errNext[(x + 2) * 3 + c] += err;
                }
            }
            for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>(e[c]);
        }
        if (Dither) {
            errThis.swap(errNext);
            std::fill(errNext.begin(), errNext.end(), 0);
        }
    }
    return CountPairs(Rgba, pixels, 256);
}

}  // namespace kv

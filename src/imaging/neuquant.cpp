#include "neuquant.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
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

}  // namespace kv

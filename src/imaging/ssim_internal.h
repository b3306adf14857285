// Private to the similarity score: luma rows, sample planes and the row loops behind
// TSSIMReference and ComputeSSIM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "bitmap.h"
#include "pixel_memory.h"
#include "resample_internal.h"

namespace kv::ssim {

/// Samples, row after row without padding, in pixel memory (huge pages when large).
struct TPlane {
    int Width = 0;
    int Height = 0;
    TPixelBlock Block;

    /// Samples without defined values (every user writes each one before reading it). Throws
    /// std::bad_alloc when the size overflows or the memory cannot be had.
    void Allocate(int W, int H) {
        Block.reset();
        Width = W;
        Height = H;
        const std::uint64_t count = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
        if (count > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
        Block = AllocatePixelBlock(static_cast<std::size_t>(count) * sizeof(float));
        if (!Block) throw std::bad_alloc();
    }
    float* Row(int Y) {
        return reinterpret_cast<float*>(Block.get()) + static_cast<std::ptrdiff_t>(Y) * Width;
    }
    const float* Row(int Y) const {
        return reinterpret_cast<const float*>(Block.get()) + static_cast<std::ptrdiff_t>(Y) * Width;
    }
};

/// Luma is held as Y - kLumaOffset: centred on 0, the squares stay small and the differences
/// that give variances lose less to rounding in single precision.
constexpr float kLumaOffset = 128.0f;

/// The luma of one image at one scale: the rows of a plane, or rows computed from a pf24RGB
/// bitmap (blended over a background by an alpha channel) when they are asked for. A full-size
/// image so needs no plane of its own. The objects pointed to are unowned.
struct TLumaInput {
    int Width = 0;
    int Height = 0;
    const TPlane* Plane = nullptr;
    const TImgBitmap* Rgb = nullptr;  ///< pf24RGB, used when Plane is null
    /// Instead of Rgb: the pf24RGB pixels of row Y from a source that holds only a few rows.
    const std::uint8_t* (*RowSource)(const void* Context, int Y) = nullptr;
    const void* RowContext = nullptr;
    const TImgBitmap* Alpha = nullptr;  ///< pf8g of Rgb's size, or null
    float BackgroundLuma = 0;           ///< offset like the samples

    /// Luma of row Y of Rgb into Out (Width samples), the same bits at every level.
    void ComputeRow(int Y, float* Out, resample::TSimdLevel Level) const;
};

/// The luma of one pixel, offset like the samples: the same bits as a row of such pixels gives.
float PixelLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B);

/// Rows of Width floats for the last Capacity row numbers asked for: row Y takes slot Y mod
/// Capacity.
class TRowRing {
  public:
    void Reset(int Width, int Capacity) {
        fWidth = Width;
        fCapacity = Capacity;
        fRows.resize(static_cast<std::size_t>(Capacity) * static_cast<std::size_t>(Width));
        fHeld.assign(static_cast<std::size_t>(Capacity), -1);
    }
    /// The slot of row Y. Fresh tells whether it held another row, so that Y is still to be
    /// written into it.
    float* Slot(int Y, bool& Fresh) {
        const auto slot = static_cast<std::size_t>(Y % fCapacity);
        Fresh = fHeld[slot] != Y;
        fHeld[slot] = Y;
        return fRows.data() + slot * static_cast<std::size_t>(fWidth);
    }

  private:
    int fWidth = 0;
    int fCapacity = 0;
    std::vector<float> fRows;
    std::vector<int> fHeld;
};

/// Rows of a TLumaInput for a window that slides down the image: a plane's rows as they are,
/// computed rows kept in a ring of Capacity rows. One per thread.
class TRowWindow {
  public:
    TRowWindow(const TLumaInput& Input, int Capacity, resample::TSimdLevel Level);
    /// Row Y; valid until Capacity further rows have been asked for.
    const float* Row(int Y);

  private:
    const TLumaInput& fInput;
    resample::TSimdLevel fLevel;
    TRowRing fRing;
};

/// A Gaussian window of sigma 1.5 cut at Radius (0..5) and normalized to a sum of 1:
/// Weights[d] is the weight of the samples at distance d from the centre.
struct TWindow {
    int Radius = 5;
    float Weights[6] = {};
};

/// The window of the given radius, 0..5. The same bits on every platform.
TWindow GaussianWindow(int Radius);

/// The largest radius (at most 5) whose window fits a W x H image; both sides at least 1.
int FittingRadius(int W, int H);

constexpr float kC1 = static_cast<float>((0.01 * 255) * (0.01 * 255));
constexpr float kC2 = static_cast<float>((0.03 * 255) * (0.03 * 255));

/// One scale of a comparison of Y against X.
struct TScaleJob {
    TLumaInput X;
    TLumaInput Y;
    TWindow Window;
    /// The SSIM map; otherwise the contrast-structure map alone.
    bool Full = true;
};

/// What comparing the rows of one scale keeps from row to row: the sums and differences of the
/// luma rows in the window and the column sums. Job must outlive it.
struct TCompareState {
    TCompareState(const TScaleJob& Job, resample::TSimdLevel Level);
    const TScaleJob& Job;
    resample::TSimdLevel Level;
    TRowWindow XRows, YRows;
    /// Per row x + y, then x - y, in a ring as deep as the window.
    TRowRing SumsAndDifferences;
    std::vector<float> S0, S1, D0, D1, Map;
};

/// The sum of the map over valid row Y, as CompareRows forms it; rows in turn from the first.
double CompareRow(TCompareState& State, int Y);

/// For rows [Y0, Y1) of the valid area, the sum of the map over the row into RowSums[y]. Each
/// value, and each sum, is formed the same way whatever the level and whether the rows come from
/// planes or not.
void CompareRows(const TScaleJob& Job, int Y0, int Y1, double* RowSums, resample::TSimdLevel Level);

}  // namespace kv::ssim

// The structural similarity score (SSIM) of a result image against its reference, single-scale
// or multi-scale (MS-SSIM), on luma.
//
// Definition (Wang, Bovik, Sheikh, Simoncelli 2004): luma Y = 0.299 R + 0.587 G + 0.114 B from
// the 8-bit samples; local means, variances and the covariance weighted by a Gaussian window of
// sigma 1.5 cut at radius 5 (11 x 11 taps, population statistics); C1 = (0.01 * 255)^2,
// C2 = (0.03 * 255)^2. The score is the mean of the SSIM map over the pixels whose whole window
// lies inside the image, i.e. the image less 5 pixels on every side. That is the convention of
// scikit-image's structural_similarity(gaussian_weights=True, sigma=1.5,
// use_sample_covariance=False, data_range=255), which the tests check against. The maps are
// computed in single precision (twice the pixels per vector step) and summed in double; on
// photographs the score stays within about 1e-6 of a computation in double precision.
//
// An image narrower or lower than 11 pixels gets the largest window that fits: radius
// (min(width, height) - 1) / 2, the Gaussian's weights cut there and normalized again. A
// 1-pixel side so compares pixel by pixel with the luminance term alone.
//
// The multi-scale form (Wang, Simoncelli, Bovik 2003) takes the contrast-structure mean at
// scales 1..4 and the SSIM mean at scale 5, with the exponents 0.0448, 0.2856, 0.3001, 0.2363 and
// 0.1333; each scale halves the last by averaging 2 x 2 blocks (an odd last row or column is
// averaged with itself, so a side n becomes (n + 1) / 2). A scale is used only while both its
// sides are at least 11 pixels; with fewer than five scales the exponents of those in use are
// scaled to add up to 1. A negative mean at any scale counts as 0, so MS-SSIM lies in 0..1, while
// the single-scale score lies in -1..1. Identical images score exactly 1 in both forms.
//
// Transparency: pixels are blended over Background by their alpha channel before luma is taken
// (the fourth byte of pf32RGB is not alpha and is ignored). Any pixel format is converted to
// pf24RGB first.
//
// The result is the same to the last bit for every thread count and for the AVX2 and portable
// loops: every pixel is computed by the same sequence of operations and the sums are formed per
// row, then added in row order.
#pragma once

#include <memory>
#include <vector>

#include "bitmap.h"
#include "image_types.h"

namespace kv {

struct TSSIMOptions {
    /// MS-SSIM (five scales) instead of the single-scale mean SSIM.
    bool MultiScale = false;
    /// The colour transparent pixels are blended over.
    TRGB Background = CreateRGB(255, 255, 255);
    /// Worker threads; 0 takes the image layer's rule (ImageProcMaxThreads, the physical cores,
    /// one thread below ImageProcThreadsMinSize pixels).
    int Threads = 0;
};

/// The reference side of a comparison, prepared once: its luma at every scale. Scoring many
/// results against one reference (a search over encoder qualities) so converts and halves the
/// reference once; the windowed statistics are taken of the sums and differences of both images
/// and so are formed for each result. The score is the same to the last bit as ComputeSSIM's.
///
/// Memory: 4 bytes per reference pixel (a third more with MultiScale). Compare reads the result
/// row by row and keeps no full-size copy of it (with MultiScale, 4 bytes per pixel of each
/// smaller scale, about 1.3 bytes per full-size pixel in all). Read-only after construction:
/// Compare may run on several threads at once.
class TSSIMReference {
  public:
    /// Throws EImageException for an empty bitmap (or one that no conversion to pf24RGB can
    /// handle), std::bad_alloc when memory runs out.
    explicit TSSIMReference(const TImgBitmap& Reference, const TSSIMOptions& Options = {});
    ~TSSIMReference();
    TSSIMReference(TSSIMReference&&) noexcept;
    TSSIMReference& operator=(TSSIMReference&&) noexcept;

    int Width() const;
    int Height() const;
    const TSSIMOptions& Options() const;
    /// Scales the score uses: 1, or with MultiScale 1..5 depending on the size.
    int ScaleCount() const;

    /// The score of Result against the reference, with the reference's options. Throws
    /// EImageException when Result is empty or its size differs from the reference's.
    double Compare(const TImgBitmap& Result) const;

    struct TData;

  private:
    std::unique_ptr<TData> fData;
};

/// The single-scale score of a result that arrives row by row, top to bottom (a decoder's rows),
/// against Reference: the same value, to the last bit, as ComputeSSIM(Reference, result, Options)
/// without MultiScale, holding only the rows the window spans (on the calling thread). The
/// result is Reference's size, pf24RGB and without alpha. Reference must outlive it.
class TSSIMRowScore {
  public:
    /// Throws EImageException for an empty reference (or one no conversion to pf24RGB handles),
    /// std::bad_alloc when memory runs out.
    explicit TSSIMRowScore(const TImgBitmap& Reference, const TSSIMOptions& Options = {});
    ~TSSIMRowScore();
    TSSIMRowScore(const TSSIMRowScore&) = delete;
    TSSIMRowScore& operator=(const TSSIMRowScore&) = delete;

    /// Where row Y (0, 1, 2 ... in turn) of the result is to be written; valid until Commit(Y).
    std::uint8_t* Row(int Y);
    /// Row Y is written.
    void Commit(int Y);
    /// Every row has been committed.
    bool Complete() const;
    /// The score, once every row has been committed; throws EImageException before.
    double Score() const;

    struct TData;

  private:
    std::unique_ptr<TData> fData;
};

/// The score of Result against Reference: the same value as
/// TSSIMReference(Reference, Options).Compare(Result), without keeping the reference's luma
/// (both images are read row by row; with MultiScale the smaller scales take 4 bytes
/// per pixel of each image, about 1.3 bytes per full-size pixel of each in all). Throws as
/// TSSIMReference and Compare do.
double ComputeSSIM(const TImgBitmap& Reference, const TImgBitmap& Result,
                   const TSSIMOptions& Options = {});

}  // namespace kv

// Encoding a prepared image: at a fixed encoder quality, or at the quality a target asks for
// (the lowest one whose result still scores at least a similarity, or the highest one whose file
// still fits a size), found by bisection on the real encoded bytes. Also the similarity score
// of an output against the image it was encoded from.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "app/recipe.h"

namespace kv {

class TImageIO;
class TImgBitmap;
class TIOParams;
class TSSIMReference;
class TStream;

/// The encoder's quality field for Format in a parameter block; null when the format has none
/// (PNG). Every lossy output format adds its field here, and the target modes work for it.
int* EncoderQuality(TIOParams& Params, TOutputFormat Format);

/// The range of the encoder's quality field.
inline constexpr int kMinEncoderQuality = 0;
inline constexpr int kMaxEncoderQuality = 100;

/// The most encodes a target search makes for one image: a bisection over the 101 qualities
/// and the "not reachable" case.
inline constexpr int kMaxTargetEncodes = 7;

/// One image encoded for output.
struct TEncoded {
    std::vector<std::uint8_t> Bytes;
    /// The encoder quality of Bytes; -1 when the format has no quality field.
    int Quality = -1;
    /// The score of Bytes against the prepared image; NaN when not computed.
    double Score = std::numeric_limits<double>::quiet_NaN();
    /// A target mode could not reach its target: Bytes were encoded at the bound (quality 100
    /// for a score, 0 for a size).
    bool TargetMissed = false;
    /// Encodes made (1 in the fixed mode).
    int Encodes = 0;
};

/// The score (single-scale SSIM on luma) of an encoded output against Reference, the image it
/// was encoded from. Throws EImageException when the bytes do not decode to an image of the
/// reference's size.
double ScoreOfEncoded(const TSSIMReference& Reference, const std::uint8_t* Data, std::size_t Size,
                      TOutputFormat Format);
/// The same score against Source without a prepared reference (one comparison: the cheaper
/// way, as it keeps no full-size statistics).
double ScoreOfEncoded(const TImgBitmap& Source, const std::uint8_t* Data, std::size_t Size,
                      TOutputFormat Format);
/// The same, of an output read from Encoded's position, or nothing when it does not decode or its
/// reader finds it damaged (TIOParams::DamageReason): where the format's reader delivers rows in
/// turn, they are scored as they come and no decoded image is held. Throws as ComputeSSIM does (an
/// output of another size, say). Cancelled (may be empty) is asked at every row of the decode; a
/// cancelled decode gives nothing.
std::optional<double> ScoreOfStream(const TImgBitmap& Source, TStream& Encoded,
                                    TOutputFormat Format,
                                    const std::function<bool()>& Cancelled = {});

/// Encodes Image, on which ApplyOptimization has run, as Settings ask: at Settings' own quality,
/// or (a target mode on a format with a quality field) at the quality the bisection finds. With
/// WithScore the fixed mode also computes the score; a target search always has it. Image's
/// bitmap is not changed; its quality field is left at the quality of the result. Cancelled
/// (may be empty) is asked between encodes; a cancelled search returns what it has with
/// Encodes = 0. Writer errors raise.
TEncoded EncodePrepared(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                        bool WithScore, const std::function<bool()>& Cancelled = {});

/// The search alone, for any measure: the quality in [kMinEncoderQuality, kMaxEncoderQuality]
/// that a target asks for, given Fits(quality), which is true from some quality up (a score
/// target: the score is high enough) or from some quality down (a size target: the file is
/// small enough, LowerFits). Returns the quality found and whether it fits; when no quality
/// fits, the bound nearest to fitting (100 for a score, 0 for a size) with false. Fits is called
/// at most kMaxTargetEncodes times, never twice for one quality, and the last quality it was
/// called with that fitted (or the bound, when none did) is the one returned.
struct TSearchOutcome {
    int Quality = 0;
    bool Fits = false;
    int Calls = 0;
};
TSearchOutcome BisectQuality(bool LowerFits, const std::function<bool(int Quality)>& Fits);

}  // namespace kv

// The TIFF reader: libtiff decodes strips and tiles, this file turns their rows into bitmap pixels
// and fills the parameter block; the metadata comes from the file's first directory as stored.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "tiff_codec.h"
#include "tiff_directory.h"
#include "tiff_glue.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace tiff_glue;
using tiff_directory::TEntry;
using tiff_directory::TTiffStructure;

// Pages are counted up to this many.
constexpr int kMaxPages = 65535;

// The metadata blobs of the first directory are taken up to this size each.
constexpr std::uint64_t kMaxBlobBytes = 64 << 20;

constexpr std::uint16_t kTagXMP = 700;
constexpr std::uint16_t kTagIPTC = 33723;
constexpr std::uint16_t kTagPhotoshop = 34377;
constexpr std::uint16_t kTagICC = 34675;

// What a layout decodes through.
enum class TKind : std::uint8_t {
    Gray,     // 1 colour sample, either polarity
    Palette,  // indices into the colour map
    Rgb,
    Cmyk,
    Rgba  // anything else libtiff's RGBA interface can read
};

struct TLayout {
    TKind Kind = TKind::Rgba;
    int Bits = 8;             // per sample, as decoded
    int SamplesPerPixel = 3;  // in the decoded data
    bool Planar = false;      // one plane per sample
    int Alpha = -1;           // the sample that is alpha, -1 for none
    bool Associated = false;  // alpha is premultiplied into the colour samples
    bool MinIsWhite = false;
    TPixelFormat Format = pf24RGB;
    int ColourSamples() const { return Kind == TKind::Rgb ? 3 : Kind == TKind::Cmyk ? 4 : 1; }
};

// The facts of the first directory that decide the layout.
struct TFacts {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint16_t Bits = 1;
    std::uint16_t SamplesPerPixel = 1;
    std::uint16_t Photometric = 0;
    bool HasPhotometric = false;
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
    std::uint16_t Compression = COMPRESSION_NONE;
    std::uint16_t SampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t InkSet = INKSET_CMYK;
    std::uint16_t ExtraCount = 0;
    const std::uint16_t* Extra = nullptr;  // libtiff's, valid while the handle is open
    bool Tiled = false;
};

TFacts ReadFacts(TIFF* tif) {
    TFacts f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.Width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.Height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.Bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.SamplesPerPixel);
    f.HasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.Photometric) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.Planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.Compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.SampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &f.InkSet);
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &f.ExtraCount, &f.Extra) == 0) {
        f.ExtraCount = 0;
        f.Extra = nullptr;
    }
    f.Tiled = TIFFIsTiled(tif) != 0;
    return f;
}

bool IsAlphaKind(std::uint16_t Extra) {
    return Extra == EXTRASAMPLE_ASSOCALPHA || Extra == EXTRASAMPLE_UNASSALPHA;
}

// The first extra sample that is alpha, for a layout with Colour colour samples.
void FindAlpha(const TFacts& f, int Colour, TLayout& L) {
    for (int i = 0; i < f.ExtraCount; ++i) {
        const int sample = f.SamplesPerPixel - f.ExtraCount + i;
        if (IsAlphaKind(f.Extra[i]) && sample >= Colour) {
            L.Alpha = sample;
            L.Associated = f.Extra[i] == EXTRASAMPLE_ASSOCALPHA;
            return;
        }
    }
}

// Chooses how the image is decoded; false when libtiff cannot read it at all.
bool PlanLayout(TIFF* tif, const TFacts& f, TLayout& L) {
    const bool integers =
        f.SampleFormat == SAMPLEFORMAT_UINT || f.SampleFormat == SAMPLEFORMAT_VOID;
    const int bits = f.Bits;
    const int spp = f.SamplesPerPixel;
    L.Bits = bits;
    L.SamplesPerPixel = spp;
    L.Planar = f.Planar == PLANARCONFIG_SEPARATE && spp > 1;
    if (integers && f.HasPhotometric) {
        switch (f.Photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                if (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) {
                    L.Kind = TKind::Gray;
                    L.MinIsWhite = f.Photometric == PHOTOMETRIC_MINISWHITE;
                    FindAlpha(f, 1, L);
                    if (bits == 1 && spp == 1) L.Format = pf1g;
                    return true;
                }
                break;
            case PHOTOMETRIC_PALETTE:
                if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
                    L.Kind = TKind::Palette;
                    return true;
                }
                break;
            case PHOTOMETRIC_RGB:
                if ((bits == 8 || bits == 16) && spp >= 3) {
                    L.Kind = TKind::Rgb;
                    FindAlpha(f, 3, L);
                    // As libtiff's RGBA interface reads them: a fourth sample that is not
                    // declared, or declared unspecified, is premultiplied alpha.
                    if (L.Alpha < 0 && spp >= 4 &&
                        (f.ExtraCount == 0 || f.Extra[0] == EXTRASAMPLE_UNSPECIFIED)) {
                        L.Alpha = 3;
                        L.Associated = true;
                    }
                    return true;
                }
                break;
            case PHOTOMETRIC_SEPARATED:
                if ((bits == 8 || bits == 16) && spp >= 4 && f.InkSet == INKSET_CMYK) {
                    L.Kind = TKind::Cmyk;
                    FindAlpha(f, 4, L);
                    return true;
                }
                break;
            case PHOTOMETRIC_YCBCR:
                // libjpeg converts to RGB while it decodes.
                if (f.Compression == COMPRESSION_JPEG && bits == 8 && spp == 3 && !L.Planar &&
                    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 0) {
                    L.Kind = TKind::Rgb;
                    return true;
                }
                break;
            default:
                break;
        }
    }
    char message[1024];
    if (TIFFRGBAImageOK(tif, message) == 0) return false;
    L.Kind = TKind::Rgba;
    L.Bits = 8;
    return true;
}

// How much larger than the file the decoded data of a compression can plausibly be.
std::int64_t MaxExpansion(std::uint16_t Compression, std::int64_t RowBytes) {
    switch (Compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;  // two bytes repeat one up to 128 times
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
            return 1032;  // a 258-byte match in two bits
        case COMPRESSION_LZW:
            return 4096;  // one 12-bit code stands for at most 4096 bytes
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return 2048;  // a bit per 8 x 8 block, with chroma subsampled by 4 both ways
        default:
            // Fax codes and the rest: at least one bit per row.
            return std::max<std::int64_t>(1, RowBytes) * 8;
    }
}

// Sizes above every limit.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max() / 4;

// a * b <= Limit, without overflow; all non-negative.
bool ProductAtMost(std::int64_t a, std::int64_t b, std::int64_t Limit) {
    return a == 0 || b <= Limit / a;
}

// ---- sample access ----

// A sample of every pixel of a row: pixel x's sample is the (x * Stride + First)-th of Base.
struct TSampleRef {
    const std::uint8_t* Base = nullptr;
    std::size_t Stride = 1;
    std::size_t First = 0;
};

template <int Bits>
inline unsigned Fetch(const TSampleRef& s, std::size_t x) {
    const std::size_t i = x * s.Stride + s.First;
    if constexpr (Bits == 8) {
        return s.Base[i];
    } else if constexpr (Bits == 16) {
        std::uint16_t v;  // libtiff has put it into the machine's byte order
        std::memcpy(&v, s.Base + 2 * i, 2);
        return v;
    } else {
        const std::size_t bit = i * Bits;
        return (s.Base[bit >> 3] >> (8 - Bits - (bit & 7))) & ((1u << Bits) - 1);
    }
}

// Straight from premultiplied colour, at the samples' own precision.
inline unsigned Unpremultiply(unsigned c, unsigned a, unsigned max) {
    if (a == 0) return 0;
    return static_cast<unsigned>(
        std::min<std::uint64_t>(max, (std::uint64_t{c} * max + a / 2) / a));
}

// An 8-bit level from a sample: the high byte of 16 bits, sub-byte levels spread over 0..255.
template <int Bits>
inline std::uint8_t Level8(unsigned v) {
    if constexpr (Bits == 8) return static_cast<std::uint8_t>(v);
    if constexpr (Bits == 16) return static_cast<std::uint8_t>(v >> 8);
    return static_cast<std::uint8_t>(v * 255 / ((1u << Bits) - 1));
}

// What one row of the image converts into.
struct TRowOut {
    std::uint8_t* Bgr = nullptr;
    std::uint8_t* Alpha = nullptr;  // nullptr without alpha
    std::uint8_t* Cmyk = nullptr;   // scratch of 4 bytes per pixel for CMYK
    const cms::TProfileCmykConverter* CmykProfile = nullptr;  // the file's own, when usable
};

template <int Bits>
void ConvertRow(const TLayout& L, const TSampleRef* S, const std::vector<TRGB>& Map, int Width,
                const TRowOut& Out) {
    constexpr unsigned kMax = (1u << Bits) - 1;
    const auto w = static_cast<std::size_t>(Width);
    const bool alpha = L.Alpha >= 0;
    const TSampleRef& a = S[L.ColourSamples()];
    std::uint8_t* bgr = Out.Bgr;
    switch (L.Kind) {
        case TKind::Gray:
            for (std::size_t x = 0; x < w; ++x, bgr += 3) {
                unsigned g = Fetch<Bits>(S[0], x);
                if (L.MinIsWhite) g = kMax - g;
                if (alpha) {
                    const unsigned av = Fetch<Bits>(a, x);
                    if (L.Associated) g = Unpremultiply(g, av, kMax);
                    Out.Alpha[x] = Level8<Bits>(av);
                }
                bgr[0] = bgr[1] = bgr[2] = Level8<Bits>(g);
            }
            break;
        case TKind::Palette:
            for (std::size_t x = 0; x < w; ++x, bgr += 3) {
                const unsigned i = Fetch<Bits>(S[0], x);
                const TRGB c = i < Map.size() ? Map[i] : TRGB{0, 0, 0};
                bgr[0] = c.b;
                bgr[1] = c.g;
                bgr[2] = c.r;
            }
            break;
        case TKind::Rgb:
            for (std::size_t x = 0; x < w; ++x, bgr += 3) {
                unsigned r = Fetch<Bits>(S[0], x);
                unsigned g = Fetch<Bits>(S[1], x);
                unsigned b = Fetch<Bits>(S[2], x);
                if (alpha) {
                    const unsigned av = Fetch<Bits>(a, x);
                    if (L.Associated) {
                        r = Unpremultiply(r, av, kMax);
                        g = Unpremultiply(g, av, kMax);
                        b = Unpremultiply(b, av, kMax);
                    }
                    Out.Alpha[x] = Level8<Bits>(av);
                }
                bgr[0] = Level8<Bits>(b);
                bgr[1] = Level8<Bits>(g);
                bgr[2] = Level8<Bits>(r);
            }
            break;
        case TKind::Cmyk: {
            // The conversion takes ink as Adobe stores it in JPEG files: 255 is no ink.
            std::uint8_t* cmyk = Out.Cmyk;
            for (std::size_t x = 0; x < w; ++x, cmyk += 4) {
                for (int c = 0; c < 4; ++c)
                    cmyk[c] = static_cast<std::uint8_t>(255 - Level8<Bits>(Fetch<Bits>(S[c], x)));
                // Premultiplied ink has no straight form worth the name; alpha is kept as is.
                if (alpha) Out.Alpha[x] = Level8<Bits>(Fetch<Bits>(a, x));
            }
            if (Out.CmykProfile != nullptr)
                Out.CmykProfile->CmykToBgr(Out.Cmyk, Out.Bgr, Width);
            else
                cms::CmykToBgrRow(Out.Cmyk, Out.Bgr, Width);
            break;
        }
        case TKind::Rgba:
            break;
    }
}

// The most common layouts, 8-bit interleaved RGB and grey without alpha, in loops of their own.
bool ConvertCommonRow(const TLayout& L, const TSampleRef* S, int Width, const TRowOut& Out) {
    if (L.Bits != 8 || L.Alpha >= 0 || (L.Planar && L.Kind == TKind::Rgb)) return false;
    const std::size_t stride = S[0].Stride;
    const std::uint8_t* src = S[0].Base + S[0].First;
    std::uint8_t* bgr = Out.Bgr;
    if (L.Kind == TKind::Rgb) {
        for (int x = 0; x < Width; ++x, src += stride, bgr += 3) {
            bgr[0] = src[2];
            bgr[1] = src[1];
            bgr[2] = src[0];
        }
        return true;
    }
    if (L.Kind == TKind::Gray) {
        const std::uint8_t flip = L.MinIsWhite ? 0xFF : 0x00;
        for (int x = 0; x < Width; ++x, src += stride, bgr += 3)
            bgr[0] = bgr[1] = bgr[2] = *src ^ flip;
        return true;
    }
    return false;
}

void ConvertRow(const TLayout& L, const TSampleRef* S, const std::vector<TRGB>& Map, int Width,
                const TRowOut& Out) {
    if (ConvertCommonRow(L, S, Width, Out)) return;
    switch (L.Bits) {
        case 1:
            ConvertRow<1>(L, S, Map, Width, Out);
            break;
        case 2:
            ConvertRow<2>(L, S, Map, Width, Out);
            break;
        case 4:
            ConvertRow<4>(L, S, Map, Width, Out);
            break;
        case 8:
            ConvertRow<8>(L, S, Map, Width, Out);
            break;
        case 16:
            ConvertRow<16>(L, S, Map, Width, Out);
            break;
        default:
            break;
    }
}

// The colour map as 8-bit entries. Old writers stored 8-bit values in the 16-bit map: a map
// without any value above 255 is taken as such, as libtiff's RGBA interface does.
std::vector<TRGB> ColourMap(TIFF* tif, int Bits) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) == 0 || !r || !g || !b) return {};
    const std::size_t n = std::size_t{1} << Bits;
    bool eightBit = true;
    for (std::size_t i = 0; i < n && eightBit; ++i)
        eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    const int shift = eightBit ? 0 : 8;
    std::vector<TRGB> map(n);
    for (std::size_t i = 0; i < n; ++i)
        map[i] = CreateRGB(static_cast<std::uint8_t>(r[i] >> shift),
                           static_cast<std::uint8_t>(g[i] >> shift),
                           static_cast<std::uint8_t>(b[i] >> shift));
    return map;
}

// ---- strips and tiles ----

// Decodes the image band by band (a strip's rows, or a row of tiles) into one buffer per plane
// that the layout needs, each holding the band's rows at the full image width.
class TBandReader {
  public:
    TBandReader(TIFF* Tiff, const TFacts& Facts, const TLayout& Layout)
        : fTiff(Tiff),
          fLayout(Layout),
          fTiled(Facts.Tiled),
          fWidth(Facts.Width),
          fHeight(Facts.Height) {}

    /// Sizes the buffers; false for a structure that cannot be read. Allocates nothing.
    bool Plan() {
        fRowBytes = static_cast<std::int64_t>(TIFFScanlineSize64(fTiff));
        if (fRowBytes <= 0) return false;
        if (fTiled) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(fTiff, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(fTiff, TIFFTAG_TILELENGTH, &th);
            fTileWidth = tw;
            fBandRows = th;
            if (fTileWidth == 0 || fBandRows == 0) return false;
        } else {
            std::uint32_t rows = 0;
            TIFFGetFieldDefaulted(fTiff, TIFFTAG_ROWSPERSTRIP, &rows);
            fBandRows = rows;
        }
        fBandRows = std::clamp<std::int64_t>(fBandRows, 1, fHeight);
        // libtiff counts the bytes of one strip or tile in its signed size type (32 bits on
        // 32-bit systems).
        const std::int64_t maxCall = std::numeric_limits<tmsize_t>::max();
        // libtiff's RGBA interface reads the bands itself.
        if (fLayout.Kind == TKind::Rgba) return true;
        if (fTiled) {
            fTileRowBytes = static_cast<std::int64_t>(TIFFTileRowSize64(fTiff));
            fTileBytes = static_cast<std::int64_t>(TIFFTileSize64(fTiff));
            const std::int64_t pixelBits =
                std::int64_t{fLayout.Bits} * (fLayout.Planar ? 1 : fLayout.SamplesPerPixel);
            // Each tile must start on a byte of the band's rows.
            if (fTileRowBytes <= 0 || fTileBytes <= 0 || fTileBytes > maxCall ||
                (fTileWidth * pixelBits) % 8 != 0 ||
                fTileBytes / fTileRowBytes < std::min<std::int64_t>(fBandRows, fHeight))
                return false;
            fTileOffsetStep = fTileWidth * pixelBits / 8;
        } else if (!ProductAtMost(fRowBytes, fBandRows, maxCall)) {
            return false;
        }
        const int colour = fLayout.ColourSamples();
        if (fLayout.Planar) {
            for (int s = 0; s < colour; ++s) fPlanes.push_back(s);
            if (fLayout.Alpha >= 0) fPlanes.push_back(fLayout.Alpha);
        } else {
            fPlanes.push_back(0);
        }
        return true;
    }

    /// The bytes the buffers will take (saturated).
    std::int64_t Bytes() const {
        const auto planes = static_cast<std::int64_t>(fPlanes.size());
        if (!ProductAtMost(fRowBytes * planes, fBandRows, kHuge - fTileBytes)) return kHuge;
        return fRowBytes * planes * fBandRows + fTileBytes;
    }
    /// The decoded bytes of the whole image, for the plausibility check.
    std::int64_t DecodedBytes() const {
        const std::int64_t planes = fLayout.Planar ? fLayout.SamplesPerPixel : 1;
        if (!ProductAtMost(fRowBytes * planes, fHeight, kHuge)) return kHuge;
        return fRowBytes * planes * fHeight;
    }
    std::int64_t RowBytes() const { return fRowBytes; }
    std::int64_t BandRows() const { return fBandRows; }

    void Allocate() {
        fBand.assign(fPlanes.size(), {});
        for (auto& b : fBand) b.resize(static_cast<std::size_t>(fRowBytes * fBandRows));
        if (fTiled) fTile.resize(static_cast<std::size_t>(fTileBytes));
    }

    /// Decodes the band that starts at row Y0 (a multiple of BandRows()); false on any error.
    bool Read(std::uint32_t Y0) {
        const std::int64_t rows = std::min<std::int64_t>(fBandRows, fHeight - Y0);
        for (std::size_t p = 0; p < fPlanes.size(); ++p) {
            const auto plane = static_cast<std::uint16_t>(fPlanes[p]);
            std::uint8_t* band = fBand[p].data();
            if (!fTiled) {
                const std::uint32_t strip = TIFFComputeStrip(fTiff, Y0, plane);
                const auto want = static_cast<tmsize_t>(rows * fRowBytes);
                if (TIFFReadEncodedStrip(fTiff, strip, band, want) < want) return false;
                continue;
            }
            for (std::int64_t x = 0, offset = 0; x < fWidth;
                 x += fTileWidth, offset += fTileOffsetStep) {
                const std::uint32_t tile =
                    TIFFComputeTile(fTiff, static_cast<std::uint32_t>(x), Y0, 0, plane);
                if (TIFFReadEncodedTile(fTiff, tile, fTile.data(),
                                        static_cast<tmsize_t>(fTileBytes)) <
                    static_cast<tmsize_t>(fTileRowBytes * rows))
                    return false;
                const std::int64_t n = std::min(fTileRowBytes, fRowBytes - offset);
                for (std::int64_t r = 0; r < rows; ++r)
                    std::memcpy(band + r * fRowBytes + offset, fTile.data() + r * fTileRowBytes,
                                static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    /// The samples of row R of the current band: one reference per colour sample, then alpha.
    void Row(std::int64_t R, TSampleRef* Refs) const {
        const int colour = fLayout.ColourSamples();
        const int count = colour + (fLayout.Alpha >= 0 ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            const int sample = i < colour ? i : fLayout.Alpha;
            if (fLayout.Planar) {
                Refs[i] = {fBand[static_cast<std::size_t>(i)].data() + R * fRowBytes, 1, 0};
            } else {
                Refs[i] = {fBand[0].data() + R * fRowBytes,
                           static_cast<std::size_t>(fLayout.SamplesPerPixel),
                           static_cast<std::size_t>(sample)};
            }
        }
    }
    const std::uint8_t* RawRow(std::int64_t R) const { return fBand[0].data() + R * fRowBytes; }

  private:
    TIFF* fTiff;  // unowned
    const TLayout& fLayout;
    bool fTiled;
    std::int64_t fWidth;
    std::int64_t fHeight;
    std::int64_t fRowBytes = 0;
    std::int64_t fBandRows = 1;
    std::int64_t fTileWidth = 0;
    std::int64_t fTileRowBytes = 0;
    std::int64_t fTileBytes = 0;
    std::int64_t fTileOffsetStep = 0;
    std::vector<int> fPlanes;  // the samples whose planes are read (contiguous data: plane 0)
    std::vector<std::vector<std::uint8_t>> fBand;
    std::vector<std::uint8_t> fTile;
};

// Clears rows From..height-1 of the bitmap and its alpha channel: black and transparent.
void ClearRows(TImgBitmap& Bitmap, int From) {
    TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    for (int y = std::max(From, 0); y < Bitmap.Height(); ++y) {
        std::memset(Bitmap.ScanLine(y), 0, static_cast<std::size_t>(Bitmap.Rowlen()));
        if (alpha != nullptr)
            std::memset(alpha->ScanLine(y), 0, static_cast<std::size_t>(alpha->Rowlen()));
    }
}

// Reports the percentage of rows done, once per change.
class TRowProgress {
  public:
    TRowProgress(const TProgressRec& Progress, int Height) : fProgress(Progress), fHeight(Height) {}
    void RowDone(int Y) {
        const int percent = static_cast<int>(std::int64_t{Y + 1} * 100 / fHeight);
        if (percent != fLast) {
            fLast = percent;
            fProgress.Report(percent);
        }
    }

  private:
    const TProgressRec& fProgress;
    int fHeight;
    int fLast = -1;
};

// Decodes through the band reader; returns the number of rows completed. A band that cannot be
// read ends the image: Cut is set when rows before it were read, else the load fails.
int DecodeBands(TBandReader& Bands, const TLayout& L, const std::vector<TRGB>& Map,
                const cms::TProfileCmykConverter* CmykProfile, TImgBitmap& Bitmap,
                const TProgressRec& Progress, bool& Aborting, bool& Cut) {
    const int w = Bitmap.Width();
    const int h = Bitmap.Height();
    TImgBitmap* alpha = L.Alpha >= 0 ? &Bitmap.AlphaChannel() : nullptr;
    std::vector<std::uint8_t> cmyk(L.Kind == TKind::Cmyk ? 4 * static_cast<std::size_t>(w) : 0);
    const std::size_t oneBitBytes = (static_cast<std::size_t>(w) + 7) / 8;
    TRowProgress rowProgress(Progress, h);
    TSampleRef refs[5];
    int y = 0;
    while (y < h && !Aborting) {
        if (!Bands.Read(static_cast<std::uint32_t>(y))) {
            (y > 0 ? Cut : Aborting) = true;
            break;
        }
        const std::int64_t rows = std::min<std::int64_t>(Bands.BandRows(), h - y);
        for (std::int64_t r = 0; r < rows && !Aborting; ++r, ++y) {
            if (L.Format == pf1g) {
                // Set bits are white in the bitmap, as in MinIsBlack data.
                const std::uint8_t* src = Bands.RawRow(r);
                std::uint8_t* dst = Bitmap.ScanLine(y);
                const std::uint8_t flip = L.MinIsWhite ? 0xFF : 0x00;
                for (std::size_t i = 0; i < oneBitBytes; ++i) dst[i] = src[i] ^ flip;
            } else {
                Bands.Row(r, refs);
                const TRowOut out{Bitmap.ScanLine(y), alpha ? alpha->ScanLine(y) : nullptr,
                                  cmyk.data(), CmykProfile};
                ConvertRow(L, refs, Map, w, out);
            }
            rowProgress.RowDone(y);
        }
    }
    return y;
}

// libtiff's RGBA interface for one image, ended when it goes out of scope.
class TRgbaImage {
  public:
    TRgbaImage() = default;
    TRgbaImage(const TRgbaImage&) = delete;
    TRgbaImage& operator=(const TRgbaImage&) = delete;
    ~TRgbaImage() {
        if (fBegun) TIFFRGBAImageEnd(&fImage);
    }
    /// Starts it for rows as stored, top row first (the caller's frame applies the
    /// orientation); false when libtiff cannot read the image this way.
    bool Begin(TIFF* tif) {
        char message[1024];
        fBegun = TIFFRGBAImageBegin(&fImage, tif, 1, message) != 0;
        fImage.req_orientation = ORIENTATION_TOPLEFT;
        fImage.orientation = ORIENTATION_TOPLEFT;
        return fBegun;
    }
    bool HasAlpha() const { return fBegun && fImage.alpha != 0; }
    TIFFRGBAImage& Image() { return fImage; }

  private:
    TIFFRGBAImage fImage{};
    bool fBegun = false;
};

// Decodes through libtiff's RGBA interface, band by band, into straight colour and alpha;
// returns the number of rows completed. A failed band ends the image as in DecodeBands.
int DecodeRgba(TRgbaImage& Rgba, std::int64_t BandRows, TImgBitmap& Bitmap,
               const TProgressRec& Progress, bool& Aborting, bool& Cut) {
    TIFFRGBAImage& img = Rgba.Image();
    const int w = Bitmap.Width();
    const int h = Bitmap.Height();
    TImgBitmap* alpha = Rgba.HasAlpha() ? &Bitmap.AlphaChannel() : nullptr;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(BandRows) *
                                      static_cast<std::size_t>(w));
    TRowProgress rowProgress(Progress, h);
    int y = 0;
    while (y < h && !Aborting) {
        const auto rows = static_cast<int>(std::min<std::int64_t>(BandRows, h - y));
        img.row_offset = y;
        img.col_offset = 0;
        if (TIFFRGBAImageGet(&img, raster.data(), static_cast<std::uint32_t>(w),
                             static_cast<std::uint32_t>(rows)) == 0) {
            (y > 0 ? Cut : Aborting) = true;
            break;
        }
        for (int r = 0; r < rows && !Aborting; ++r, ++y) {
            const std::uint32_t* src = raster.data() + static_cast<std::size_t>(r) * w;
            std::uint8_t* bgr = Bitmap.ScanLine(y);
            std::uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x, bgr += 3) {
                unsigned red = TIFFGetR(src[x]), green = TIFFGetG(src[x]), blue = TIFFGetB(src[x]);
                if (a != nullptr) {
                    // The interface premultiplies every kind of alpha.
                    const unsigned av = TIFFGetA(src[x]);
                    red = Unpremultiply(red, av, 255);
                    green = Unpremultiply(green, av, 255);
                    blue = Unpremultiply(blue, av, 255);
                    a[x] = static_cast<std::uint8_t>(av);
                }
                bgr[0] = static_cast<std::uint8_t>(blue);
                bgr[1] = static_cast<std::uint8_t>(green);
                bgr[2] = static_cast<std::uint8_t>(red);
            }
            rowProgress.RowDone(y);
        }
    }
    return y;
}

bool FindEntry(const std::vector<TEntry>& Entries, std::uint16_t Tag, TEntry& Found) {
    for (const TEntry& e : Entries) {
        if (e.Tag == Tag) {
            Found = e;
            return true;
        }
    }
    return false;
}

// The metadata of the first directory, from its entries as stored.
void ReadMetadata(TTiffStructure& File, const std::vector<TEntry>& First, TIOParams& Params) {
    std::vector<std::uint8_t> blob;
    TEntry e;
    if (FindEntry(First, kTagICC, e) && File.ValueBytes(e, kMaxBlobBytes, blob) && !blob.empty())
        Params.InputICCProfile().LoadFromBuffer(blob.data(), blob.size());
    if (!Params.GetMetaData) return;

    if (FindEntry(First, kTagXMP, e) && File.ValueBytes(e, kMaxBlobBytes, blob))
        Params.XMP_Info.assign(blob.begin(), blob.end());
    // The IPTC datasets as stored (writers that declare them LONG values still store the bytes
    // in order); else the IPTC resource among Photoshop's image resources.
    if (FindEntry(First, kTagIPTC, e) && File.ValueBytes(e, kMaxBlobBytes, blob) && !blob.empty()) {
        Params.IPTC_Info.LoadFromStandardBuffer(blob.data(), blob.size());
    } else if (FindEntry(First, kTagPhotoshop, e) && File.ValueBytes(e, kMaxBlobBytes, blob) &&
               !blob.empty()) {
        static constexpr char kSignature[] = "Photoshop 3.0";
        blob.insert(blob.begin(), kSignature, kSignature + sizeof kSignature);
        TIPTCInfoList list;
        if (list.LoadFromStandardBuffer(blob.data(), blob.size())) Params.IPTC_Info = list;
    }
    const std::vector<std::uint8_t> exif = tiff_directory::ExifPayload(File, First);
    if (!exif.empty()) DecodeEXIFBlock(Params, exif.data(), exif.size());
}

// Resolution, orientation and text tags through libtiff.
void ReadTags(TIFF* tif, TIOParams& Params) {
    float xres = 0, yres = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    auto dpi = [factor](float v) {
        const double d = std::round(v * factor);
        return std::isfinite(d) && d >= 1 && d <= INT_MAX ? static_cast<int>(d) : 0;
    };
    if (factor > 0 && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 0) Params.SetDpiX(dpi(xres));
    if (factor > 0 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) != 0) Params.SetDpiY(dpi(yres));

    std::uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 0 && orientation >= 1 &&
        orientation <= 8)
        Params.SetTIFF_Orientation(orientation);

    if (!Params.GetMetaData) return;
    auto text = [tif](ttag_t tag, std::string& out) {
        const char* s = nullptr;
        if (TIFFGetField(tif, tag, &s) != 0 && s != nullptr) out = s;
    };
    text(TIFFTAG_DOCUMENTNAME, Params.TIFF_DocumentName);
    text(TIFFTAG_IMAGEDESCRIPTION, Params.TIFF_ImageDescription);
    text(TIFFTAG_PAGENAME, Params.TIFF_PageName);
}

void ReadImage(TStream& stream, TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress,
               bool& aborting) {
    const std::int64_t start = stream.Position();
    {
        TTiffStructure file(stream, start);
        if (!file.Valid()) {
            aborting = true;
            return;
        }
        params.ImageCount = file.CountDirectories(kMaxPages);
        std::vector<TEntry> first;
        std::uint64_t next = 0;
        if (file.ReadDirectory(file.FirstDirectory(), first, next))
            ReadMetadata(file, first, params);
    }
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    if (const TICCProfile* profile = params.InputICCProfileOpt();
        params.EXIF_InteropIndex() == "R03" && (profile == nullptr || profile->IsEmpty()) &&
        settings.EXIFInteroperabilityIndexUsage != TInteroperabilityIndexUsage::iiNone)
        params.InputICCProfile().Assign_AdobeRGB1998();

    // libtiff reads the header from where the stream stands.
    stream.SetPosition(start);
    TTiffReadState state;
    state.Stream = &stream;
    state.Start = start;
    TTiffHandle handle(OpenForReading(state, settings.MaxImageBytes));
    TIFF* tif = handle.Get();
    if (tif == nullptr) {
        aborting = true;
        return;
    }
    const TFacts facts = ReadFacts(tif);
    ReadTags(tif, params);

    TLayout layout;
    TRgbaImage rgba;
    const bool readable = facts.Width > 0 && facts.Height > 0 && facts.Width <= INT_MAX &&
                          facts.Height <= INT_MAX && TIFFIsCODECConfigured(facts.Compression) &&
                          PlanLayout(tif, facts, layout) &&
                          (layout.Kind != TKind::Rgba || rgba.Begin(tif));
    const int w = static_cast<int>(std::min<std::uint32_t>(facts.Width, INT_MAX));
    const int h = static_cast<int>(std::min<std::uint32_t>(facts.Height, INT_MAX));
    params.Width = params.OriginalWidth = w;
    params.Height = params.OriginalHeight = h;
    params.BitsPerSample = facts.Bits;
    params.SamplesPerPixel = facts.SamplesPerPixel;
    if (!readable) {
        aborting = true;
        return;
    }
    const bool hasAlpha = layout.Kind == TKind::Rgba ? rgba.HasAlpha() : layout.Alpha >= 0;
    switch (layout.Kind) {
        case TKind::Gray:
            params.SamplesPerPixel = hasAlpha ? 2 : 1;
            break;
        case TKind::Palette:
            params.SamplesPerPixel = 1;
            params.BitsPerSample = 8;
            params.ColorMap = ColourMap(tif, layout.Bits);
            if (params.ColorMap.empty()) {
                aborting = true;
                return;
            }
            break;
        case TKind::Rgb:
            params.SamplesPerPixel = hasAlpha ? 4 : 3;
            break;
        case TKind::Cmyk:
            params.SamplesPerPixel = 4;
            break;
        case TKind::Rgba:
            params.SamplesPerPixel = hasAlpha ? 4 : 3;
            params.BitsPerSample = 8;
            break;
    }

    // Refuse before allocating what the settings do not allow or the file cannot hold.
    TBandReader bands(tif, facts, layout);
    if (!bands.Plan()) {
        aborting = true;
        return;
    }
    const std::int64_t limit = settings.MaxImageBytes;
    const std::int64_t rowlen = TImgBitmap::ComputeRowlen(w, BitCountOf(layout.Format)) +
                                (hasAlpha ? TImgBitmap::ComputeRowlen(w, 8) : 0);
    const std::int64_t pixels = ProductAtMost(rowlen, h, kHuge) ? rowlen * h : kHuge;
    std::int64_t working = bands.Bytes();
    if (layout.Kind == TKind::Rgba)
        working = ProductAtMost(bands.BandRows(), std::int64_t{w} * 4, kHuge)
                      ? bands.BandRows() * w * 4
                      : kHuge;
    else if (layout.Kind == TKind::Cmyk)
        working += std::int64_t{w} * 4;
    std::int64_t available = 0;
    try {
        available = std::max<std::int64_t>(stream.Size() - start, 0);
    } catch (const Exception&) {
        available = 0;
    }
    const std::int64_t expansion = MaxExpansion(facts.Compression, bands.RowBytes());
    const std::int64_t plausible =
        ProductAtMost(available, expansion, kHuge) ? available * expansion : kHuge;
    if (pixels > limit || working > limit - pixels || bands.DecodedBytes() > plausible) {
        aborting = true;
        return;
    }

    if (!bitmap.Allocate(w, h, layout.Format)) {
        aborting = true;
        return;
    }
    if (hasAlpha) bitmap.AlphaChannel();
    int done = 0;
    bool cut = false;
    if (layout.Kind == TKind::Rgba) {
        done = DecodeRgba(rgba, bands.BandRows(), bitmap, progress, aborting, cut);
    } else {
        bands.Allocate();
        // CMYK goes through the file's own CMYK profile when it has one the engine can use;
        // the pixels are sRGB then, and so is the profile that goes with them.
        std::optional<cms::TProfileCmykConverter> own;
        const TICCProfile* profile = params.InputICCProfileOpt();
        if (layout.Kind == TKind::Cmyk && settings.UseCMYKProfile && profile != nullptr &&
            !profile->IsEmpty())
            own.emplace(profile->Raw().data(), profile->RawLength());
        const cms::TProfileCmykConverter* cmykProfile = own && own->Usable() ? &*own : nullptr;
        done = DecodeBands(bands, layout, params.ColorMap, cmykProfile, bitmap, progress, aborting,
                           cut);
        if (cmykProfile != nullptr) {
            const std::vector<std::uint8_t>& srgb = cms::CompactSRGBProfile();
            params.InputICCProfile().LoadFromBuffer(srgb.data(), srgb.size());
        }
    }
    ClearRows(bitmap, done);
    if (cut && !aborting) {
        // libtiff names a strip or tile beyond the file's end a read error.
        const bool ended = std::strstr(state.FirstError, "Read error") != nullptr ||
                           std::strstr(state.FirstError, "Seek error") != nullptr;
        params.DamageReason = ended ? "Datei endet vorzeitig" : "fehlerhafte Bilddaten";
    }
    if (TImgBitmap* alpha = bitmap.AlphaChannelOpt()) alpha->SyncFull();
}

}  // namespace

bool TryTIFF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    if (Size > 12 && Got >= 5 && std::memcmp(Head, "TIFF", 5) == 0) return true;
    if (Got < 8 || Size < 8) return false;
    return (Head[0] == 'I' && Head[1] == 'I' && (Head[2] == 42 || Head[2] == 43) && Head[3] == 0) ||
           (Head[0] == 'M' && Head[1] == 'M' && Head[2] == 0 && (Head[3] == 42 || Head[3] == 43));
}

bool ReadTIFF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
              const TProgressRec& Progress) {
    bool localAbort = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : localAbort;
    aborting = false;
    ReadImage(Stream, Bitmap, Params, Progress, aborting);
    if (const TICCProfile* profile = Params.InputICCProfileOpt())
        Bitmap.SetColorProfile(profile->Raw());
    return !aborting;
}

}  // namespace kv

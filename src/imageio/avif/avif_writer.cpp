// The AVIF writer: this file converts the bitmap to 8-bit YUV 4:2:0 and hands it with the
// metadata to libavif, which codes it with libaom and writes the container.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avif_codec.h"
#include "avif_glue.h"
#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/exif_carry.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"

namespace kv {

namespace {

using namespace avif_glue;

// BT.601 full range in 16-bit fixed point (the coefficients of JFIF): each row sums to 65536
// (luma) or 0 (chroma), so grey stays grey and chroma stays at 128.
constexpr std::int32_t kYR = 19595, kYG = 38470, kYB = 7471;
constexpr std::int32_t kUR = -11059, kUG = -21709, kUB = 32768;
constexpr std::int32_t kVR = 32768, kVG = -27439, kVB = -5329;

// One chroma sample from the sum of Count pixels' weighted sums: the mean, offset by 128,
// rounded half up (the value is never negative).
std::uint8_t ChromaOf(std::int32_t Sum, int Count) {
    const std::int32_t scaled = Sum + Count * ((128 << 16) + (1 << 15));
    return static_cast<std::uint8_t>(std::min(scaled / (Count << 16), 255));
}

// Blue-green-red rows to Y, and to U and V averaged over each 2 x 2 block (over the pixels that
// exist at an odd right or bottom edge). Integer arithmetic only, so every build gives the same
// planes.
void BgrToYuv420(const TImgBitmap& bitmap, avifImage& image) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    for (int y = 0; y < h; y += 2) {
        const int rows = std::min(2, h - y);
        std::uint8_t* u =
            image.yuvPlanes[AVIF_CHAN_U] +
            std::size_t{image.yuvRowBytes[AVIF_CHAN_U]} * static_cast<std::size_t>(y / 2);
        std::uint8_t* v =
            image.yuvPlanes[AVIF_CHAN_V] +
            std::size_t{image.yuvRowBytes[AVIF_CHAN_V]} * static_cast<std::size_t>(y / 2);
        for (int x = 0; x < w; x += 2) {
            const int cols = std::min(2, w - x);
            std::int32_t sumU = 0, sumV = 0;
            for (int dy = 0; dy < rows; ++dy) {
                const std::uint8_t* p =
                    bitmap.ScanLine(y + dy) + 3 * static_cast<std::ptrdiff_t>(x);
                std::uint8_t* luma =
                    image.yuvPlanes[AVIF_CHAN_Y] +
                    std::size_t{image.yuvRowBytes[AVIF_CHAN_Y]} * static_cast<std::size_t>(y + dy) +
                    static_cast<std::size_t>(x);
                for (int dx = 0; dx < cols; ++dx, p += 3) {
                    const std::int32_t b = p[0], g = p[1], r = p[2];
                    luma[dx] =
                        static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + (1 << 15)) >> 16);
                    sumU += kUR * r + kUG * g + kUB * b;
                    sumV += kVR * r + kVG * g + kVB * b;
                }
            }
            u[x / 2] = ChromaOf(sumU, rows * cols);
            v[x / 2] = ChromaOf(sumV, rows * cols);
        }
    }
}

void CopyAlpha(const TImgBitmap& alpha, avifImage& image) {
    for (int y = 0; y < alpha.Height(); ++y)
        std::memcpy(
            image.alphaPlane + std::size_t{image.alphaRowBytes} * static_cast<std::size_t>(y),
            alpha.ScanLine(y), static_cast<std::size_t>(alpha.Width()));
}

void AttachMetadata(TIOParams& params, const TImgBitmap& bitmap, avifImage& image) {
    const TICCProfile* profile = params.InputICCProfileOpt();
    if (profile != nullptr && profile->IsValid() && !profile->Applied())
        avifImageSetProfileICC(&image, profile->Raw().data(), profile->Raw().size());
    if (params.EXIF_HasEXIFData) {
        // libavif takes the TIFF structure and adds the item's offset field itself; it also
        // turns the orientation into "irot" and "imir", which viewers of AVIF follow.
        const std::vector<std::uint8_t> tiff =
            EXIFBlockToWrite(params, bitmap.Width(), bitmap.Height(), false);
        if (!tiff.empty()) avifImageSetMetadataExif(&image, tiff.data(), tiff.size());
    }
    const std::string& xmp = params.XMP_Info;
    if (!xmp.empty())
        avifImageSetMetadataXMP(&image, reinterpret_cast<const std::uint8_t*>(xmp.data()),
                                xmp.size());
}

// libaom's row-based multithreading, which libavif switches on from two threads up, codes the
// same bytes for every thread count from two on; one thread codes differently.
int EncoderThreads() { return std::max(2, ImageGlobalSettings().ImageProcMaxThreads); }

// Everything up to the coded file, with the library objects destroyed on the way out.
avifResult Encode(const TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress,
                  TOutput& output) {
    const bool alpha = bitmap.HasAlphaChannel() && !bitmap.AlphaChannelOpt()->Full();
    const TImagePtr image(avifImageCreate(static_cast<std::uint32_t>(bitmap.Width()),
                                          static_cast<std::uint32_t>(bitmap.Height()), 8,
                                          AVIF_PIXEL_FORMAT_YUV420));
    if (!image) return AVIF_RESULT_OUT_OF_MEMORY;
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    const avifResult planes =
        avifImageAllocatePlanes(image.get(), alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV);
    if (planes != AVIF_RESULT_OK) return planes;
    BgrToYuv420(bitmap, *image);
    if (alpha) CopyAlpha(*bitmap.AlphaChannelOpt(), *image);
    AttachMetadata(params, bitmap, *image);

    const TEncoderPtr encoder(avifEncoderCreate());
    if (!encoder) return AVIF_RESULT_OUT_OF_MEMORY;
    if (avifCodecName(AVIF_CODEC_CHOICE_AOM, AVIF_CODEC_FLAG_CAN_ENCODE) == nullptr)
        return AVIF_RESULT_NO_CODEC_AVAILABLE;
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = EncoderThreads();
    encoder->speed = params.AVIF_Speed;
    encoder->minQuantizer = encoder->maxQuantizer = AvifQuantizerOf(params.AVIF_Quality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    if (progress.Aborted()) return AVIF_RESULT_OK;
    return avifEncoderWrite(encoder.get(), image.get(), &output.Data);
}

}  // namespace

int AvifQuantizerOf(int Quality) {
    const int q = std::clamp(Quality, 0, 100);
    return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

void WriteAVIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
               const TProgressRec& Progress) {
    bool ownFlag = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &ownFlag;
    *progress.Aborting = false;
    progress.Report(0);
    if (Bitmap.IsEmpty() || Bitmap.Width() == 0 || Bitmap.Height() == 0) {
        progress.Abort();
        return;
    }
    if (Bitmap.PixelFormat() != TPixelFormat::pf24RGB) Bitmap.SetPixelFormat(TPixelFormat::pf24RGB);
    if (Bitmap.PixelFormat() != TPixelFormat::pf24RGB || Bitmap.IsEmpty()) {
        progress.Abort();  // no memory for the conversion
        return;
    }
    Params.AVIF_Quality = std::clamp(Params.AVIF_Quality, 0, 100);
    Params.AVIF_Speed = std::clamp(Params.AVIF_Speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);

    TOutput output;
    const avifResult result = Encode(Bitmap, Params, progress, output);
    if (result != AVIF_RESULT_OK)
        throw EInvalidGraphic(std::string("Error on creating AVIF (") + ResultText(result) + ")");
    if (progress.Aborted() || output.Data.size == 0) return;
    const auto size = static_cast<std::int64_t>(output.Data.size);
    if (Stream.Write(output.Data.data, size) != size) progress.Abort();
}

}  // namespace kv

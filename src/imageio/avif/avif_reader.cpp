// The AVIF reader: libavif parses the file, decodes the AV1 image and converts it to 8-bit RGB;
// this file checks the size, applies the container's transformations and fills the parameter
// block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "avif_codec.h"
#include "avif_glue.h"
#include "imageio/isobmff.h"
#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"

namespace kv {

namespace {

using namespace avif_glue;
using isobmff::FourCC;

void ReadMetadata(const avifImage& image, TIOParams& params) {
    if (image.icc.size > 0) params.InputICCProfile().LoadFromBuffer(image.icc.data, image.icc.size);
    // libavif hands over the EXIF item's TIFF structure without the item's offset field.
    if (image.exif.size > 0) {
        const std::vector<std::uint8_t> block =
            isobmff::ExifBlockFromTiff(image.exif.data, image.exif.size);
        if (!block.empty()) DecodeEXIFBlock(params, block.data(), block.size());
    }
    if (image.xmp.size > 0)
        params.XMP_Info.assign(reinterpret_cast<const char*>(image.xmp.data), image.xmp.size);
}

// The decoded image in 8-bit blue, green, red (and alpha). Without alpha libavif writes into the
// bitmap's rows; with alpha it fills a blue, green, red, alpha buffer that is then split, so
// that premultiplied colour is divided by alpha on the way.
bool ConvertToRgb(const avifImage& image, bool alpha, TImgBitmap& bitmap) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    avifRGBImage rgb{};
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.depth = 8;
    if (!alpha) {
        rgb.format = AVIF_RGB_FORMAT_BGR;
        rgb.pixels = bitmap.ScanLine(0);
        rgb.rowBytes = static_cast<std::uint32_t>(bitmap.Rowlen());
        return avifImageYUVToRGB(&image, &rgb) == AVIF_RESULT_OK;
    }
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.rowBytes = static_cast<std::uint32_t>(w) * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rgb.rowBytes) * h);
    rgb.pixels = pixels.data();
    if (avifImageYUVToRGB(&image, &rgb) != AVIF_RESULT_OK) return false;
    TImgBitmap& alphaChannel = bitmap.AlphaChannel();
    std::uint8_t all = 255;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(rgb.rowBytes) * y;
        std::uint8_t* dst = bitmap.ScanLine(y);
        std::uint8_t* a = alphaChannel.ScanLine(y);
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            std::memcpy(dst, src, 3);
            a[x] = src[3];
            all &= src[3];
        }
    }
    alphaChannel.SetFull(all == 255);
    return true;
}

// Cuts the bitmap (and its alpha channel) to the clean aperture.
bool Crop(TImgBitmap& bitmap, const avifCropRect& rect) {
    TImgBitmap cropped;
    if (!cropped.Allocate(static_cast<int>(rect.width), static_cast<int>(rect.height),
                          TPixelFormat::pf24RGB))
        return false;
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(cropped.ScanLine(static_cast<int>(y)),
                    bitmap.ScanLine(static_cast<int>(rect.y + y)) + 3 * std::size_t{rect.x},
                    3 * std::size_t{rect.width});
    if (const TImgBitmap* alpha = bitmap.AlphaChannelOpt()) {
        TImgBitmap& out = cropped.AlphaChannel();
        for (std::uint32_t y = 0; y < rect.height; ++y)
            std::memcpy(out.ScanLine(static_cast<int>(y)),
                        alpha->ScanLine(static_cast<int>(rect.y + y)) + rect.x, rect.width);
        out.SetFull(alpha->Full());
    }
    cropped.SwitchTo(bitmap);
    return true;
}

// The clean aperture, rotation and mirroring the file asks for, in that order. An aperture that
// libavif finds invalid is passed over.
bool ApplyTransformations(const avifImage& image, avifDiagnostics& diag, TImgBitmap& bitmap) {
    const avifTransformFlags flags = image.transformFlags;
    if ((flags & AVIF_TRANSFORM_CLAP) != 0) {
        avifCropRect rect{};
        if (avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height,
                                                image.yuvFormat, &diag) &&
            (rect.x != 0 || rect.y != 0 || rect.width != image.width ||
             rect.height != image.height) &&
            !Crop(bitmap, rect))
            return false;
    }
    const int angle = (flags & AVIF_TRANSFORM_IROT) != 0 ? image.irot.angle & 3 : 0;
    const int mirror = (flags & AVIF_TRANSFORM_IMIR) != 0 ? image.imir.mode & 1 : -1;
    bitmap.ApplyOrientation(isobmff::OrientationOfTransforms(angle, mirror));
    return true;
}

bool Read(TStream& stream, TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress) {
    progress.Report(0);
    if (progress.Aborted()) return false;
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    const std::int64_t start = stream.Position();
    const std::int64_t size = std::max<std::int64_t>(stream.Size() - start, 0);
    TStreamIO io(stream, start, size);

    const TDecoderPtr decoder(avifDecoderCreate());
    if (!decoder) return false;
    decoder->maxThreads = std::max(1, settings.ImageProcMaxThreads);
    // Files of older encoders miss properties the standard now asks for; they decode fine.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->imageSizeLimit = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(settings.MaxImageBytes / 3, 1, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    decoder->ignoreExif = decoder->ignoreXMP = params.GetMetaData ? AVIF_FALSE : AVIF_TRUE;
    avifDecoderSetIO(decoder.get(), io.IO());
    if (avifDecoderParse(decoder.get()) != AVIF_RESULT_OK) return false;

    const avifImage& image = *decoder->image;
    const bool alpha = decoder->alphaPresent != AVIF_FALSE;
    params.ImageCount = 1;
    params.Width = params.OriginalWidth = static_cast<int>(image.width);
    params.Height = params.OriginalHeight = static_cast<int>(image.height);
    params.BitsPerSample = static_cast<int>(image.depth);
    params.SamplesPerPixel = alpha ? 4 : 3;
    if (params.GetMetaData) ReadMetadata(image, params);

    if (!isobmff::DecodedSizeAcceptable(image.width, image.height, alpha, size)) return false;
    if (avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK || progress.Aborted()) return false;
    // The AV1 data may disagree with the container: the decoded image counts.
    if (!isobmff::DecodedSizeAcceptable(image.width, image.height, alpha, size)) return false;
    if (!bitmap.Allocate(static_cast<int>(image.width), static_cast<int>(image.height),
                         TPixelFormat::pf24RGB))
        return false;
    if (!ConvertToRgb(image, alpha && image.alphaPlane != nullptr, bitmap)) return false;
    if (!ApplyTransformations(image, decoder->diag, bitmap)) return false;
    params.Width = params.OriginalWidth = bitmap.Width();
    params.Height = params.OriginalHeight = bitmap.Height();
    // The pixels are upright now: the EXIF orientation must not turn them again.
    if (params.EXIF_HasEXIFData) params.SetEXIF_Orientation(1);
    return true;
}

}  // namespace

bool TryAVIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    isobmff::TFileTypeBrands brands;
    if (!isobmff::ReadFileTypeBrands(Head, Got, Size, brands)) return false;
    const std::uint32_t major = brands.Major();
    if (major == FourCC("avif") || major == FourCC("avis")) return true;
    if (!brands.Has(FourCC("avif")) && !brands.Has(FourCC("avis"))) return false;
    for (const std::uint32_t brand : {FourCC("heic"), FourCC("heix"), FourCC("hevc"),
                                      FourCC("hevx"), FourCC("heim"), FourCC("heis")})
        if (brands.Has(brand)) return false;
    return true;
}

bool ReadAVIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
              const TProgressRec& Progress) {
    bool ownFlag = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &ownFlag;
    *progress.Aborting = false;
    if (!Read(Stream, Bitmap, Params, progress)) progress.Abort();
    return !progress.Aborted();
}

}  // namespace kv

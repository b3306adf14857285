// The WebP writer: hands the pixels to libwebp's encoder (blue-green-red rows with their stride
// as they are, or 32-bit pixels built with the alpha channel), collects the bitstream in memory,
// adds the metadata chunks with the muxer and writes the file in one piece.

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/exif_carry.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "webp_codec.h"
#include "webp_glue.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace webp;

[[noreturn]] void Fail(const std::string& Reason) {
    throw EInvalidGraphic("Error on creating WebP: " + Reason);
}

// The picture's 32-bit pixels (alpha, red, green, blue from the high byte down) from the
// bitmap's rows and its alpha channel.
bool ImportWithAlpha(const TImgBitmap& Bitmap, const TImgBitmap& Alpha, WebPPicture& Pic) {
    Pic.use_argb = 1;
    if (!WebPPictureAlloc(&Pic)) return false;
    const int w = Bitmap.Width();
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const std::uint8_t* bgr = Bitmap.ScanLine(y);
        const std::uint8_t* a = Alpha.ScanLine(y);
        std::uint32_t* argb = Pic.argb + static_cast<std::ptrdiff_t>(y) * Pic.argb_stride;
        for (int x = 0; x < w; ++x, bgr += 3)
            argb[x] = (std::uint32_t{a[x]} << 24) | (std::uint32_t{bgr[2]} << 16) |
                      (std::uint32_t{bgr[1]} << 8) | bgr[0];
    }
    return true;
}

// The metadata chunks of the parameter block, in the order the muxer writes them.
struct TMetadata {
    std::vector<std::uint8_t> Icc, Exif;
    const std::string* Xmp = nullptr;
    bool Empty() const { return Icc.empty() && Exif.empty() && Xmp == nullptr; }
};

TMetadata MetadataOf(const TImgBitmap& Bitmap, const TIOParams& Params) {
    TMetadata m;
    const TICCProfile* profile = Params.InputICCProfileOpt();
    if (profile != nullptr && !profile->Applied() && profile->IsValid()) m.Icc = profile->Raw();
    if (Params.EXIF_HasEXIFData)
        m.Exif = EXIFBlockToWrite(Params, Bitmap.Width(), Bitmap.Height(), false);
    if (!Params.XMP_Info.empty()) m.Xmp = &Params.XMP_Info;
    return m;
}

// The bitstream in a container with the metadata chunks; the muxer's bytes.
void AddMetadata(const std::vector<std::uint8_t>& Bitstream, const TMetadata& Meta,
                 TMuxOutput& Out) {
    const WebPData image{Bitstream.data(), Bitstream.size()};
    TMuxPtr mux(WebPMuxCreate(&image, 0));
    if (!mux) Fail("muxer");
    auto set = [&](const char* FourCC, const std::uint8_t* Bytes, std::size_t Size) {
        const WebPData chunk{Bytes, Size};
        if (WebPMuxSetChunk(mux.get(), FourCC, &chunk, 0) != WEBP_MUX_OK) Fail("muxer");
    };
    if (!Meta.Icc.empty()) set("ICCP", Meta.Icc.data(), Meta.Icc.size());
    if (!Meta.Exif.empty()) set("EXIF", Meta.Exif.data(), Meta.Exif.size());
    if (Meta.Xmp != nullptr)
        set("XMP ", reinterpret_cast<const std::uint8_t*>(Meta.Xmp->data()), Meta.Xmp->size());
    if (WebPMuxAssemble(mux.get(), &Out.Data) != WEBP_MUX_OK) Fail("muxer");
}

// Encodes into Output; false after an abort through the progress record. Library errors raise.
bool Encode(const TImgBitmap& Bitmap, const TIOParams& Params, const TProgressRec& Progress,
            std::vector<std::uint8_t>& Output) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) Fail("library version");
    config.quality = static_cast<float>(Params.WEBP_Quality);
    config.method = Params.WEBP_Method;
    config.lossless = Params.WEBP_Lossless ? 1 : 0;
    config.exact = 0;
    if (!WebPValidateConfig(&config)) Fail(EncodingErrorText(VP8_ENC_ERROR_INVALID_CONFIGURATION));

    TEncodeState state;
    state.Output = &Output;
    state.Progress = &Progress;
    WebPEncodingError error = VP8_ENC_OK;
    {
        TPicture picture;
        WebPPicture& pic = picture.Pic;
        pic.width = Bitmap.Width();
        pic.height = Bitmap.Height();
        const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
        bool imported = false;
        if (alpha != nullptr && !alpha->Full()) {
            imported = ImportWithAlpha(Bitmap, *alpha, pic);
        } else {
            // Lossless works on 32-bit pixels; lossy takes the rows to YUV directly.
            pic.use_argb = config.lossless;
            imported = WebPPictureImportBGR(&pic, Bitmap.ScanLine(0),
                                            static_cast<int>(Bitmap.Rowlen())) != 0;
        }
        if (!imported) {
            error = pic.error_code != VP8_ENC_OK ? pic.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
        } else {
            AttachEncodeState(pic, state);
            if (!WebPEncode(&config, &pic)) error = pic.error_code;
        }
    }
    if (state.Error) std::rethrow_exception(state.Error);
    if (error == VP8_ENC_ERROR_USER_ABORT) return false;
    if (error != VP8_ENC_OK) Fail(EncodingErrorText(error));
    return true;
}

}  // namespace

void WriteWEBP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
               const TProgressRec& Progress) {
    bool localAbort = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &localAbort;
    bool& aborted = *progress.Aborting;
    aborted = false;
    Params.WEBP_Quality = std::clamp(Params.WEBP_Quality, 0, 100);
    Params.WEBP_Method = std::clamp(Params.WEBP_Method, 0, 6);
    if (Bitmap.IsEmpty()) {
        aborted = true;
        return;
    }
    if (Bitmap.PixelFormat() != pf24RGB) {
        Bitmap.SetPixelFormat(pf24RGB);
        if (Bitmap.PixelFormat() != pf24RGB || Bitmap.IsEmpty()) Fail("out of memory");
    }
    if (Bitmap.Width() > WEBP_MAX_DIMENSION || Bitmap.Height() > WEBP_MAX_DIMENSION)
        Fail(EncodingErrorText(VP8_ENC_ERROR_BAD_DIMENSION));

    std::vector<std::uint8_t> bitstream;
    if (!Encode(Bitmap, Params, progress, bitstream)) {
        aborted = true;
        return;
    }
    const TMetadata meta = MetadataOf(Bitmap, Params);
    const std::uint8_t* bytes = bitstream.data();
    std::size_t size = bitstream.size();
    TMuxOutput muxed;
    if (!meta.Empty()) {
        AddMetadata(bitstream, meta, muxed);
        bytes = muxed.Data.bytes;
        size = muxed.Data.size;
    }
    if (Stream.Write(bytes, static_cast<std::int64_t>(size)) != static_cast<std::int64_t>(size))
        aborted = true;
}

}  // namespace kv

// The WebP reader: the demuxer finds the canvas, the first frame and the metadata chunks, the
// incremental decoder decodes the frame in slices (progress and abort between them), straight
// into the bitmap's rows when the image is opaque and through a staging buffer when it has alpha.

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "webp_codec.h"
#include "webp_glue.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace webp;

constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WEBP"
// The decoder gets the frame's bytes in about this many slices (none smaller than kMinSlice):
// between two slices the reader reports the rows done and looks for an abort.
constexpr std::size_t kSlices = 16;
constexpr std::size_t kMinSlice = 64 * 1024;

std::uint32_t GetLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// trunc(Value) as an int, pinned to the int range (NaN gives 0).
int TruncToInt(double Value) {
    if (!(Value == Value)) return 0;
    if (Value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (Value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(Value);
}

// The EXIF chunk holds the TIFF structure; some writers put the "Exif\0\0" of a JPEG segment
// in front of it. DecodeEXIFBlock wants that header, so it is added where it is missing.
void DecodeExifChunk(const WebPData& Chunk, TIOParams& Params) {
    static constexpr std::uint8_t kHeader[kEXIFHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
    if (Chunk.size >= kEXIFHeaderSize && std::memcmp(Chunk.bytes, kHeader, kEXIFHeaderSize) == 0) {
        DecodeEXIFBlock(Params, Chunk.bytes, Chunk.size);
        return;
    }
    std::vector<std::uint8_t> block(kHeader, kHeader + kEXIFHeaderSize);
    block.insert(block.end(), Chunk.bytes, Chunk.bytes + Chunk.size);
    DecodeEXIFBlock(Params, block.data(), block.size());
}

// ICC always; EXIF and XMP when the parameters ask for metadata. Without a usable EXIF
// resolution the image gets the default one (WebP has no resolution of its own).
void ReadMetadata(const WebPDemuxer* Demux, TIOParams& Params) {
    const WebPData icc = FirstChunk(Demux, "ICCP");
    if (icc.size > 0) Params.InputICCProfile().LoadFromBuffer(icc.bytes, icc.size);
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    Params.SetDpiX(settings.DefaultDPIX);
    Params.SetDpiY(settings.DefaultDPIY);
    if (!Params.GetMetaData) return;
    const WebPData exif = FirstChunk(Demux, "EXIF");
    if (exif.size > 0) {
        DecodeExifChunk(exif, Params);
        if (Params.EXIF_HasEXIFData && Params.EXIF_XResolution() > 0 &&
            Params.EXIF_YResolution() > 0) {
            const double f = Params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
            Params.SetDpiX(TruncToInt(Params.EXIF_XResolution() * f));
            Params.SetDpiY(TruncToInt(Params.EXIF_YResolution() * f));
        }
    }
    const WebPData xmp = FirstChunk(Demux, "XMP ");
    if (xmp.size > 0) Params.XMP_Info.assign(reinterpret_cast<const char*>(xmp.bytes), xmp.size);
}

// Where the decoded frame goes: the canvas (the bitmap and, with alpha, its alpha channel), the
// frame's place on it, and the staging rows of a frame decoded with alpha.
struct TTarget {
    TImgBitmap* Bitmap = nullptr;
    TImgBitmap* Alpha = nullptr;  // null: the frame is decoded straight into the bitmap
    // Frame width x 4 bytes per row (blue, green, red, alpha), without defined content.
    std::unique_ptr<std::uint8_t[]> Staging;
    std::size_t StagingSize = 0;
    int X = 0, Y = 0, W = 0, H = 0;  // the frame on the canvas
    int RowsDone = 0;                // frame rows delivered to the bitmap
    bool Opaque = true;              // every alpha value delivered so far is 255
};

// Canvas row y without frame pixels: black and transparent.
void ClearCanvasRow(TTarget& t, int y) {
    std::memset(t.Bitmap->ScanLine(y), 0, static_cast<std::size_t>(t.Bitmap->Rowlen()));
    if (t.Alpha != nullptr)
        std::memset(t.Alpha->ScanLine(y), 0, static_cast<std::size_t>(t.Alpha->Rowlen()));
}

// Frame rows up to Rows into the bitmap: staged rows are split into colour and alpha, and the
// canvas around the frame is made transparent.
void DeliverRows(TTarget& t, int Rows) {
    if (t.Alpha == nullptr) {
        t.RowsDone = Rows;
        return;
    }
    const int canvasW = t.Bitmap->Width();
    std::uint8_t allAlpha = 255;
    for (int r = t.RowsDone; r < Rows; ++r) {
        const int y = t.Y + r;
        std::uint8_t* bgr = t.Bitmap->ScanLine(y);
        std::uint8_t* alpha = t.Alpha->ScanLine(y);
        if (t.X > 0 || t.W < canvasW) {
            std::memset(bgr, 0, static_cast<std::size_t>(canvasW) * 3);
            std::memset(alpha, 0, static_cast<std::size_t>(canvasW));
            allAlpha = 0;
        }
        const std::uint8_t* src = t.Staging.get() + static_cast<std::size_t>(r) * t.W * 4;
        bgr += static_cast<std::ptrdiff_t>(t.X) * 3;
        alpha += t.X;
        for (int x = 0; x < t.W; ++x, src += 4, bgr += 3) {
            bgr[0] = src[0];
            bgr[1] = src[1];
            bgr[2] = src[2];
            alpha[x] = src[3];
            allAlpha &= src[3];
        }
    }
    if (allAlpha != 255) t.Opaque = false;
    t.RowsDone = std::max(t.RowsDone, Rows);
}

// After a failure: the frame rows never delivered get a defined value.
void ClearUndelivered(TTarget& t) {
    for (int r = t.RowsDone; r < t.H; ++r) ClearCanvasRow(t, t.Y + r);
    if (t.RowsDone < t.H && t.Alpha != nullptr) t.Opaque = false;
}

// Decodes the frame's bytes with the incremental decoder, slice by slice. True when the frame
// is complete; false after a decoder error, at the end of the bytes before the frame is
// complete, or on an abort. Damage is set, to the reason, when rows were delivered before the
// bytes ended or broke.
bool DecodeFrame(const WebPData& Bytes, TTarget& t, bool Scaled, const TProgressRec& Progress,
                 std::string& Damage) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (Scaled) {
        // libwebp's own scaler shrinks the frame to the target's size while it decodes.
        config.options.use_scaling = 1;
        config.options.scaled_width = t.W;
        config.options.scaled_height = t.H;
    }
    WebPDecBuffer& out = config.output;
    out.is_external_memory = 1;
    if (t.Alpha == nullptr) {
        out.colorspace = MODE_BGR;
        out.u.RGBA.rgba = t.Bitmap->ScanLine(0);
        out.u.RGBA.stride = static_cast<int>(t.Bitmap->Rowlen());
        out.u.RGBA.size = static_cast<std::size_t>(t.Bitmap->Rowlen()) * t.H;
    } else {
        out.colorspace = MODE_BGRA;
        out.u.RGBA.rgba = t.Staging.get();
        out.u.RGBA.stride = t.W * 4;
        out.u.RGBA.size = t.StagingSize;
    }
    TIDecoderPtr decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) return false;

    const std::size_t slice = std::max(kMinSlice, Bytes.size / kSlices);
    std::size_t fed = 0;
    int lastPercent = -1;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && fed < Bytes.size) {
        fed = std::min(Bytes.size, fed + slice);
        status = WebPIUpdate(decoder.get(), Bytes.bytes, fed);
        int rows = 0;
        if (WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr) != nullptr) {
            DeliverRows(t, std::clamp(rows, 0, t.H));
            const int percent = static_cast<int>(static_cast<std::int64_t>(t.RowsDone) * 100 / t.H);
            if (percent != lastPercent) {
                lastPercent = percent;
                Progress.Report(percent);
            }
        }
        if (Progress.Aborted()) return false;
    }
    if (status == VP8_STATUS_OK && t.RowsDone == t.H) return true;
    if (t.RowsDone > 0)
        Damage = status == VP8_STATUS_SUSPENDED ? "Datei endet vorzeitig" : "fehlerhafte Bilddaten";
    return false;
}

// The memory a decode takes besides the file's bytes: the bitmap, with alpha its alpha channel
// and the staging rows, and the library's own frame buffers (lossless: the whole frame as
// 32-bit pixels; lossy with alpha: the alpha plane).
std::int64_t DecodeBytes(int canvasW, int canvasH, int w, int h, bool alpha, int format) {
    const std::int64_t framePixels = static_cast<std::int64_t>(w) * h;
    std::int64_t bytes = TImgBitmap::ComputeRowlen(canvasW, 24) * canvasH;
    if (alpha) bytes += TImgBitmap::ComputeRowlen(canvasW, 8) * canvasH + framePixels * 4;
    if (format == 2)
        bytes += framePixels * 4;
    else if (alpha)
        bytes += framePixels;
    return bytes;
}

bool ReadImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
               const TProgressRec& Progress) {
    const std::int64_t available = Stream.Size() - Stream.Position();
    std::uint8_t header[kRiffHeaderSize];
    if (available < static_cast<std::int64_t>(kRiffHeaderSize) ||
        Stream.Read(header, kRiffHeaderSize) != static_cast<std::int64_t>(kRiffHeaderSize) ||
        !TryWEBP(header, kRiffHeaderSize, available))
        return false;
    // The file ends where its header says, or earlier when it is truncated.
    const std::int64_t declared = std::int64_t{GetLE32(header + 4)} + 8;
    const std::int64_t fileBytes = std::min(available, declared);
    const std::int64_t maxBytes = ImageGlobalSettings().MaxImageBytes;
    if (fileBytes < static_cast<std::int64_t>(kRiffHeaderSize) + 8 || fileBytes > maxBytes ||
        static_cast<std::uint64_t>(fileBytes) > std::numeric_limits<std::size_t>::max())
        return false;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(fileBytes));
    std::memcpy(data.data(), header, kRiffHeaderSize);
    const std::int64_t got =
        Stream.Read(data.data() + kRiffHeaderSize, fileBytes - std::int64_t{kRiffHeaderSize});
    data.resize(kRiffHeaderSize + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));

    const TDemuxPtr demux = OpenDemuxer(data.data(), data.size());
    if (!demux) return false;
    const auto canvasW =
        static_cast<std::int64_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const auto canvasH =
        static_cast<std::int64_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    if (canvasW <= 0 || canvasH <= 0 || canvasW > INT_MAX || canvasH > INT_MAX) return false;
    ReadMetadata(demux.get(), Params);

    TFrame frame;
    if (!GetFrame(demux.get(), 1, frame)) return false;
    const WebPIterator& it = frame.Iter;
    WebPBitstreamFeatures features;
    const VP8StatusCode featureStatus =
        WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features);
    if (featureStatus != VP8_STATUS_OK || it.width <= 0 || it.height <= 0 ||
        features.width != it.width || features.height != it.height || it.x_offset < 0 ||
        it.y_offset < 0 || it.x_offset + std::int64_t{it.width} > canvasW ||
        it.y_offset + std::int64_t{it.height} > canvasH)
        return false;

    const int w = static_cast<int>(canvasW);
    const int h = static_cast<int>(canvasH);
    const bool coversCanvas =
        it.x_offset == 0 && it.y_offset == 0 && it.width == w && it.height == h;
    const bool withAlpha = it.has_alpha != 0 || !coversCanvas;
    // A reduced decode when asked for one as of a JPEG (ioJPEG_AUTOCALC with the wanted size in
    // Width and Height, as for a thumbnail): a still image that fills its canvas is shrunk by
    // libwebp while decoded, by the largest of 2, 4 and 8 that still covers the wanted size.
    int scale = 1;
    if (Params.JPEG_Scale == TIOJPEGScale::ioJPEG_AUTOCALC && Params.Width > 0 &&
        Params.Height > 0 && coversCanvas && WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) == 1)
        for (int n = 3; n >= 1 && scale == 1; --n)
            if ((w >> n) >= Params.Width && (h >> n) >= Params.Height) scale = 1 << n;
    const int outW = w / scale, outH = h / scale;
    Params.OriginalWidth = w;
    Params.OriginalHeight = h;
    Params.Width = outW;
    Params.Height = outH;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = withAlpha ? 4 : 3;
    Params.ImageCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));

    // Refuse before allocating what the settings do not allow or the file cannot hold: the
    // intra modes of a lossy frame cost every 16 x 16 macroblock more than one bit.
    if (DecodeBytes(w, h, it.width, it.height, withAlpha, features.format) > maxBytes - fileBytes)
        return false;
    const std::int64_t macroblocks =
        ((std::int64_t{it.width} + 15) / 16) * ((std::int64_t{it.height} + 15) / 16);
    if (features.format != 2 && static_cast<std::int64_t>(it.fragment.size) * 8 < macroblocks)
        return false;

    if (!Bitmap.Allocate(outW, outH, pf24RGB)) return false;
    TTarget target;
    target.Bitmap = &Bitmap;
    target.X = it.x_offset;
    target.Y = it.y_offset;
    target.W = scale == 1 ? it.width : outW;
    target.H = scale == 1 ? it.height : outH;
    if (withAlpha) {
        auto alpha = std::make_unique<TImgBitmap>(outW, outH, pf8g);
        if (alpha->IsEmpty()) return false;
        Bitmap.ReplaceAlphaChannel(std::move(alpha));
        target.Alpha = &Bitmap.AlphaChannel();
        target.StagingSize = static_cast<std::size_t>(target.W) * target.H * 4;
        target.Staging = std::make_unique_for_overwrite<std::uint8_t[]>(target.StagingSize);
        for (int y = 0; y < target.Y; ++y) ClearCanvasRow(target, y);
        for (int y = target.Y + target.H; y < outH; ++y) ClearCanvasRow(target, y);
        if (!coversCanvas) target.Opaque = false;
    }
    std::string damage;
    const bool complete = DecodeFrame(it.fragment, target, scale != 1, Progress, damage);
    if (!complete) ClearUndelivered(target);
    if (target.Alpha != nullptr) target.Alpha->SetFull(target.Opaque);
    // A frame cut short is kept as far as it was decoded, and the load says so.
    if (!complete && !damage.empty() && !Progress.Aborted()) {
        Params.DamageReason = damage;
        return true;
    }
    return complete;
}

}  // namespace

bool TryWEBP(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    return Size >= 20 && Got >= kRiffHeaderSize && std::memcmp(Head, "RIFF", 4) == 0 &&
           std::memcmp(Head + 8, "WEBP", 4) == 0;
}

bool ReadWEBP(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
              const TProgressRec& Progress) {
    bool ownFlag = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &ownFlag;
    *progress.Aborting = false;
    if (!ReadImage(Stream, Bitmap, Params, progress)) progress.Abort();
    return !*progress.Aborting;
}

}  // namespace kv

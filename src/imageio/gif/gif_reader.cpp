// The GIF reader: giflib reads the records one by one; this file stops at the first image,
// decodes its rows into bitmap pixels and fills the parameter block. Reading record by record
// (instead of DGifSlurp) keeps an animation's later frames unread: they cost neither time nor
// memory.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gif_codec.h"
#include "gif_glue.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace gif_glue;

// One LZW code stands for at most 4096 pixels, and a byte holds at most 8/3 codes (the smallest
// code size is 3 bits): an image of more pixels than this per byte of remaining data cannot be
// there.
constexpr std::int64_t kMaxPixelsPerByte = 4096 * 8 / 3;

// The rows of an interlaced image in the order the file stores them: every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
int DisplayRow(int fileRow, int height) {
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows =
            height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (fileRow < rows) return kStart[pass] + fileRow * kStep[pass];
        fileRow -= rows;
    }
    return height;  // not reached for fileRow < height
}

// The extensions before the first image: the transparent index of the last graphic control
// extension, and the comments.
struct TBeforeImage {
    int TransparentIndex = NO_TRANSPARENT_COLOR;
    std::vector<std::string> Comments;
};

// Reads one extension with all its sub-blocks. False on a read error.
bool ReadExtension(GifFileType* gif, TBeforeImage& seen) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    std::string comment;
    bool first = true;
    while (block != nullptr) {
        const int length = block[0];
        if (code == GRAPHICS_EXT_FUNC_CODE && first) {
            GraphicsControlBlock gcb{};
            if (length == 4 && DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK)
                seen.TransparentIndex = gcb.TransparentColor;
        } else if (code == COMMENT_EXT_FUNC_CODE) {
            comment.append(reinterpret_cast<const char*>(block + 1),
                           static_cast<std::size_t>(length));
        }
        first = false;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    if (code == COMMENT_EXT_FUNC_CODE) seen.Comments.push_back(std::move(comment));
    return true;
}

// The bytes of the canvas (and its alpha channel), or -1 when they exceed Limit.
std::int64_t CanvasBytes(std::int64_t width, std::int64_t height, bool alpha, std::int64_t limit) {
    if (width > INT32_MAX || height > INT32_MAX) return -1;
    const std::int64_t rgb = TImgBitmap::ComputeRowlen(static_cast<int>(width), 24);
    const std::int64_t mask = alpha ? TImgBitmap::ComputeRowlen(static_cast<int>(width), 8) : 0;
    if (rgb + mask > limit / height) return -1;
    return (rgb + mask) * height;
}

bool Decode(TStream& stream, TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress,
            const bool& aborting) {
    TGifReadState state;
    state.Stream = &stream;
    TGifDecoder decoder;
    if (!decoder.Open(state)) return false;
    GifFileType* gif = decoder.Gif();

    TBeforeImage seen;
    for (bool image = false; !image;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
                image = true;
                break;
            case EXTENSION_RECORD_TYPE:
                if (!ReadExtension(gif, seen)) return false;
                break;
            default:  // the trailer (or garbage) before any image
                return false;
        }
    }
    params.GIF_Comments.clear();
    for (const std::string& c : seen.Comments) params.GIF_Comments.push_back(Latin1ToUtf16(c));

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr || frame.Left < 0 || frame.Top < 0 ||
        frame.Width < 0 || frame.Height < 0)
        return false;
    std::array<TRGB, 256> colours{};  // entries the table does not have are black
    params.ColorMap.clear();
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        colours[static_cast<std::size_t>(i)] = CreateRGB(c.Red, c.Green, c.Blue);
        params.ColorMap.push_back(colours[static_cast<std::size_t>(i)]);
    }

    // The canvas is the logical screen, enlarged where the image reaches beyond it.
    const std::int64_t canvasW =
        std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t canvasH =
        std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    if (canvasW <= 0 || canvasH <= 0) return false;
    const bool covers =
        frame.Left == 0 && frame.Top == 0 && frame.Width == canvasW && frame.Height == canvasH;
    const bool alpha = !covers || seen.TransparentIndex >= 0;
    params.ImageCount = 1;
    params.Width = params.OriginalWidth =
        static_cast<int>(std::min<std::int64_t>(canvasW, INT32_MAX));
    params.Height = params.OriginalHeight =
        static_cast<int>(std::min<std::int64_t>(canvasH, INT32_MAX));
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    // GIF records no resolution.
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    params.SetDpiX(settings.DefaultDPIX);
    params.SetDpiY(settings.DefaultDPIY);

    // Refuse before allocating what the settings do not allow or the data cannot hold.
    if (CanvasBytes(canvasW, canvasH, alpha, settings.MaxImageBytes) < 0) return false;
    // The canvas is held to that too: a small image far out on the screen would otherwise make
    // a tiny file ask for a huge canvas.
    const std::int64_t left = stream.Size() - stream.Position();
    if (canvasW * canvasH > left * kMaxPixelsPerByte) return false;

    const int w = static_cast<int>(canvasW);
    const int h = static_cast<int>(canvasH);
    if (!bitmap.Allocate(w, h, pf24RGB)) return false;
    TImgBitmap* mask = nullptr;
    if (alpha) {
        mask = &bitmap.AlphaChannel();
        mask->SetFull(false);
    }
    // Pixels outside the image, and rows a failed load never reaches, are black and transparent.
    // A plain image covering the canvas sets every pixel unless it fails; only then are its
    // missing rows cleared.
    const bool prefill = !covers || frame.Interlace;
    auto clearRow = [&](int y) {
        std::memset(bitmap.ScanLine(y), 0, static_cast<std::size_t>(bitmap.Rowlen()));
        if (mask != nullptr)
            std::memset(mask->ScanLine(y), 0, static_cast<std::size_t>(mask->Rowlen()));
    };
    if (prefill)
        for (int y = 0; y < h; ++y) clearRow(y);

    const int transparent = seen.TransparentIndex;
    std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(frame.Width, 1)));
    bool anyTransparent = !covers;
    int lastPercent = -1;
    const int rows = frame.Width > 0 ? frame.Height : 0;
    int row = 0;
    for (; row < rows && !aborting; ++row) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) break;
        const int y = frame.Top + (frame.Interlace ? DisplayRow(row, frame.Height) : row);
        auto* out = reinterpret_cast<TRGB*>(bitmap.ScanLine(y)) + frame.Left;
        for (int x = 0; x < frame.Width; ++x) out[x] = colours[line[static_cast<std::size_t>(x)]];
        if (mask != nullptr) {
            std::uint8_t* a = mask->ScanLine(y) + frame.Left;
            for (int x = 0; x < frame.Width; ++x) {
                const bool clear = line[static_cast<std::size_t>(x)] == transparent;
                a[x] = clear ? 0 : 255;
                anyTransparent |= clear;
            }
        }
        const int percent = static_cast<int>(std::int64_t{row + 1} * 100 / frame.Height);
        if (percent != lastPercent) {
            lastPercent = percent;
            progress.Report(percent);
        }
    }
    if (row < rows || aborting) {
        if (!prefill)
            for (int y = row; y < h; ++y) clearRow(y);
        // Nothing decoded is no image.
        if (aborting || row == 0) return false;
        // A frame cut short (the file ends, or its data breaks off): what was decoded is kept,
        // the rest stays black (and transparent where there is an alpha channel), and the load
        // says so.
        const bool ended =
            gif->Error == D_GIF_ERR_READ_FAILED || gif->Error == D_GIF_ERR_EOF_TOO_SOON;
        params.DamageReason = ended ? "Datei endet vorzeitig" : "fehlerhafte Bilddaten";
    }
    if (mask != nullptr && !anyTransparent) bitmap.RemoveAlphaChannel(false);
    return true;
}

}  // namespace

bool TryGIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    return Size > 13 && Got >= 3 && Head[0] == 'G' && Head[1] == 'I' && Head[2] == 'F';
}

bool ReadGIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    aborting = false;
    if (!Decode(Stream, Bitmap, Params, Progress, aborting)) aborting = true;
    return !aborting;
}

}  // namespace kv

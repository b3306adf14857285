// A writer of small GIF files for the tests and the fuzz seeds, through giflib's own encoder.
// Independent of GoogleTest.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::fixture {

using Bytes = std::vector<std::uint8_t>;

/// One image of a GIF file. Indices are in display order, row by row; an interlaced image is
/// stored in the interlaced row order.
struct GifFrame {
    int Left = 0;
    int Top = 0;
    int Width = 1;
    int Height = 1;
    bool Interlace = false;
    std::vector<std::uint32_t> LocalPalette;  ///< 0xRRGGBB, a power of two entries, or none
    int Transparent = -1;                     ///< index, or -1 for no graphic control extension
    std::vector<std::uint8_t> Indices;
};

struct GifSpec {
    int ScreenWidth = 1;
    int ScreenHeight = 1;
    std::vector<std::uint32_t> GlobalPalette;  ///< 0xRRGGBB, a power of two entries, or none
    std::vector<std::string> Comments;         ///< written before the first image
    std::vector<GifFrame> Frames;
};

/// The rows of an interlaced image in the order they are stored.
inline std::vector<int> InterlacedOrder(int Height) {
    std::vector<int> order;
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < Height; y += step) order.push_back(y);
    return order;
}

/// The GIF file giflib's encoder writes for Spec; empty when giflib refuses it.
inline Bytes MakeGif(const GifSpec& Spec) {
    struct Owner {
        GifFileType* gif = nullptr;
        std::vector<ColorMapObject*> maps;
        ~Owner() {
            if (gif != nullptr) EGifCloseFile(gif, nullptr);
            for (ColorMapObject* m : maps) GifFreeMapObject(m);
        }
        ColorMapObject* Map(const std::vector<std::uint32_t>& palette) {
            if (palette.empty()) return nullptr;
            std::vector<GifColorType> colours;
            for (std::uint32_t c : palette)
                colours.push_back({static_cast<GifByteType>(c >> 16),
                                   static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)});
            ColorMapObject* m = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
            if (m != nullptr) maps.push_back(m);
            return m;
        }
    };
    Bytes out;
    auto write = [](GifFileType* gif, const GifByteType* data, int length) {
        auto* target = static_cast<Bytes*>(gif->UserData);
        target->insert(target->end(), data, data + length);
        return length;
    };
    Owner o;
    int error = 0;
    o.gif = EGifOpen(&out, write, &error);
    if (o.gif == nullptr) return {};
    EGifSetGifVersion(o.gif, true);
    bool ok = EGifPutScreenDesc(o.gif, Spec.ScreenWidth, Spec.ScreenHeight, 8, 0,
                                o.Map(Spec.GlobalPalette)) == GIF_OK;
    for (const std::string& c : Spec.Comments)
        ok = ok && EGifPutComment(o.gif, c.c_str()) == GIF_OK;
    for (const GifFrame& f : Spec.Frames) {
        if (!ok) break;
        if (f.Transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.DelayTime = 10;
            gcb.TransparentColor = f.Transparent;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(o.gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(o.gif, f.Left, f.Top, f.Width, f.Height, f.Interlace,
                                    o.Map(f.LocalPalette)) == GIF_OK;
        std::vector<int> rows;
        if (f.Interlace) {
            rows = InterlacedOrder(f.Height);
        } else {
            for (int y = 0; y < f.Height; ++y) rows.push_back(y);
        }
        for (int y : rows) {
            if (!ok) break;
            std::vector<GifPixelType> line(
                f.Indices.begin() + static_cast<std::ptrdiff_t>(y) * f.Width,
                f.Indices.begin() + static_cast<std::ptrdiff_t>(y + 1) * f.Width);
            ok = EGifPutLine(o.gif, line.data(), f.Width) == GIF_OK;
        }
    }
    const int closed = EGifCloseFile(o.gif, &error);
    o.gif = nullptr;
    if (!ok || closed != GIF_OK) return {};
    return out;
}

}  // namespace kv::fixture

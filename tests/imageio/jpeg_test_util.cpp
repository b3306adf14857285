#include "jpeg_test_util.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "imaging/stream.h"

namespace kv::test {

Bytes BytesOf(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }

void FillPattern(TImgBitmap& Bitmap, int Width, int Height) {
    if (!Bitmap.Allocate(Width, Height, TPixelFormat::pf24RGB)) throw std::runtime_error("alloc");
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            Bitmap.Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 255 / std::max(1, Width - 1)),
                          static_cast<std::uint8_t>(y * 255 / std::max(1, Height - 1)),
                          static_cast<std::uint8_t>(128 + (x - y) / 4));
        }
    }
}

void FillSolid(TImgBitmap& Bitmap, int Width, int Height, TRGB Colour) {
    if (!Bitmap.Allocate(Width, Height, TPixelFormat::pf24RGB)) throw std::runtime_error("alloc");
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) Bitmap.Pixels_ie24RGB(x, y) = Colour;
}

Bytes SaveToBytes(TImageIO& IO) {
    TMemoryStream out;
    IO.SaveToStreamJpeg(out);
    return out.Data();
}

Bytes EncodeJpeg(const TImgBitmap& Bitmap, const std::function<void(TIOParams&)>& Setup) {
    TImageIO io;
    io.Bitmap()->Assign(Bitmap);
    if (Setup) Setup(io.Params());
    return SaveToBytes(io);
}

bool LoadBytes(TImageIO& IO, const Bytes& Data) {
    TMemoryStream in(Data);
    return IO.LoadFromStreamJpeg(in);
}

std::vector<TSegment> ParseSegments(const Bytes& Jpeg) {
    std::vector<TSegment> out;
    if (Jpeg.size() < 2 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) return out;
    std::size_t p = 2;
    while (p + 4 <= Jpeg.size()) {
        if (Jpeg[p] != 0xFF) break;
        const std::uint8_t marker = Jpeg[p + 1];
        const std::size_t length = (std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3];
        if (length < 2 || p + 2 + length > Jpeg.size()) break;
        TSegment s;
        s.Marker = marker;
        s.Payload.assign(Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 4),
                         Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
        out.push_back(std::move(s));
        p += 2 + length;
        if (marker == 0xDA) break;
    }
    return out;
}

std::optional<TSegment> FindSegment(const std::vector<TSegment>& Segments, std::uint8_t Marker) {
    for (const TSegment& s : Segments)
        if (s.Marker == Marker) return s;
    return std::nullopt;
}

Bytes SegmentBytes(std::uint8_t Marker, const Bytes& Payload) {
    const std::size_t length = Payload.size() + 2;
    Bytes out = {0xFF, Marker, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
    out.insert(out.end(), Payload.begin(), Payload.end());
    return out;
}

Bytes InsertAfterSoi(const Bytes& Jpeg, const std::vector<TSegment>& Segments) {
    Bytes out(Jpeg.begin(), Jpeg.begin() + 2);
    for (const TSegment& s : Segments) {
        const Bytes b = SegmentBytes(s.Marker, s.Payload);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), Jpeg.begin() + 2, Jpeg.end());
    return out;
}

Bytes RemoveSegments(const Bytes& Jpeg, std::uint8_t Marker) {
    Bytes out(Jpeg.begin(), Jpeg.begin() + 2);
    std::size_t p = 2;
    while (p + 4 <= Jpeg.size() && Jpeg[p] == 0xFF) {
        const std::uint8_t marker = Jpeg[p + 1];
        const std::size_t length = (std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3];
        if (marker == 0xDA) break;
        if (marker != Marker)
            out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                       Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
        p += 2 + length;
    }
    out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(p), Jpeg.end());
    return out;
}

TFrame FrameOf(const Bytes& Jpeg) {
    TFrame f;
    for (const TSegment& s : ParseSegments(Jpeg)) {
        if (s.Marker < 0xC0 || s.Marker > 0xCF || s.Marker == 0xC4 || s.Marker == 0xC8 ||
            s.Marker == 0xCC)
            continue;
        const Bytes& p = s.Payload;
        f.Sof = s.Marker - 0xC0;
        f.Height = (p[1] << 8) | p[2];
        f.Width = (p[3] << 8) | p[4];
        const int n = p[5];
        for (int c = 0; c < n; ++c) {
            f.ComponentIds.push_back(p[6 + 3 * c]);
            f.HSamp.push_back(p[7 + 3 * c] >> 4);
            f.VSamp.push_back(p[7 + 3 * c] & 15);
        }
        break;
    }
    return f;
}

Bytes JfifPayload(int Unit, int XDensity, int YDensity) {
    return {'J',
            'F',
            'I',
            'F',
            0,
            1,
            1,
            static_cast<std::uint8_t>(Unit),
            static_cast<std::uint8_t>(XDensity >> 8),
            static_cast<std::uint8_t>(XDensity),
            static_cast<std::uint8_t>(YDensity >> 8),
            static_cast<std::uint8_t>(YDensity),
            0,
            0};
}

TTempDir::TTempDir() {
    std::random_device rd;
    fPath = std::filesystem::temp_directory_path() /
            ("kv_jpeg_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(fPath);
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

void WriteFile(const std::filesystem::path& Path, const Bytes& Data) {
    std::ofstream f(Path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

Bytes ReadFile(const std::filesystem::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::filesystem::path PhotosDir() { return std::filesystem::path(KV_TESTDATA_DIR) / "photos"; }

}  // namespace kv::test

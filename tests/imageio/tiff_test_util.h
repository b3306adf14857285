// Helpers of the TIFF tests: files written with libtiff's own writer into memory from a layout
// and a sample pattern, libtiff's RGBA interface as a reference decoder, and a patcher for the
// entries of the first directory (for broken files).
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kv::tifftest {

using Bytes = std::vector<std::uint8_t>;

/// A TIFF in memory for libtiff's client procedures.
struct TMemoryFile {
    Bytes Data;
    std::uint64_t Position = 0;

    static tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
        auto& f = *static_cast<TMemoryFile*>(h);
        if (f.Position >= f.Data.size()) return 0;
        const auto n = static_cast<tmsize_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.Data.size() - f.Position));
        std::memcpy(buf, f.Data.data() + f.Position, static_cast<std::size_t>(n));
        f.Position += static_cast<std::uint64_t>(n);
        return n;
    }
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
        auto& f = *static_cast<TMemoryFile*>(h);
        const std::uint64_t end = f.Position + static_cast<std::uint64_t>(size);
        if (end > f.Data.size()) f.Data.resize(end);
        std::memcpy(f.Data.data() + f.Position, buf, static_cast<std::size_t>(size));
        f.Position = end;
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto& f = *static_cast<TMemoryFile*>(h);
        if (whence == SEEK_SET) f.Position = off;
        if (whence == SEEK_CUR) f.Position += off;
        if (whence == SEEK_END) f.Position = f.Data.size() + off;
        return f.Position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<TMemoryFile*>(h)->Data.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    TIFF* Open(const char* mode) {
        Position = 0;
        return TIFFClientOpen("memory", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
    }
};

/// The layout of a test image.
struct TTiffSpec {
    int Width = 17;  // neither strips nor 16 x 16 tiles divide 17 x 11 evenly
    int Height = 11;
    std::uint16_t Photometric = PHOTOMETRIC_RGB;
    std::uint16_t Bits = 8;
    std::uint16_t Samples = 3;
    std::vector<std::uint16_t> Extra;  ///< ExtraSamples, when not empty
    std::uint16_t Compression = COMPRESSION_NONE;
    bool Planar = false;
    std::uint32_t RowsPerStrip = 4;
    std::uint32_t Tile = 0;  ///< tiles of Tile x Tile pixels when above 0
    bool BigEndian = false;
    int JpegQuality = 90;
    /// The colour map of palette images: 3 x 2^Bits values (red, then green, then blue).
    std::vector<std::uint16_t> Map;
    /// Sets more tags before the pixels are written.
    std::function<void(TIFF*)> Tags;
    /// Writes further pages after the first.
    int ExtraPages = 0;
};

/// Packs one row of samples (Count samples, each of Bits bits) as TIFF stores them: sub-byte
/// samples from the high bit on, 16-bit samples in the machine's byte order.
inline void PackRow(const std::vector<unsigned>& Samples, int Bits, std::uint8_t* Out) {
    if (Bits == 16) {
        for (std::size_t i = 0; i < Samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(Samples[i]);
            std::memcpy(Out + 2 * i, &v, 2);
        }
    } else if (Bits == 8) {
        for (std::size_t i = 0; i < Samples.size(); ++i)
            Out[i] = static_cast<std::uint8_t>(Samples[i]);
    } else {
        const std::size_t bytes = (Samples.size() * static_cast<std::size_t>(Bits) + 7) / 8;
        std::memset(Out, 0, bytes);
        for (std::size_t i = 0; i < Samples.size(); ++i) {
            const std::size_t bit = i * static_cast<std::size_t>(Bits);
            Out[bit / 8] |=
                static_cast<std::uint8_t>(Samples[i] << (8 - Bits - static_cast<int>(bit % 8)));
        }
    }
}

/// Writes the image with libtiff: Sample(x, y, s) gives sample s of pixel (x, y) as stored.
inline Bytes WriteTiff(const TTiffSpec& Spec,
                       const std::function<unsigned(int x, int y, int s)>& Sample) {
    TMemoryFile file;
    TIFF* tif = file.Open(Spec.BigEndian ? "wb" : "wl");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    for (int page = 0; page <= Spec.ExtraPages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(Spec.Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(Spec.Height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, Spec.Bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, Spec.Samples);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, Spec.Compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     Spec.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (!Spec.Extra.empty())
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(Spec.Extra.size()),
                         Spec.Extra.data());
        if (Spec.Compression == COMPRESSION_JPEG && Spec.Photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, Spec.Photometric);
        }
        if (Spec.Compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, Spec.JpegQuality);
        if (!Spec.Map.empty()) {
            const std::size_t n = Spec.Map.size() / 3;
            std::vector<std::uint16_t> map = Spec.Map;
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        }
        if (Spec.Tile > 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, Spec.Tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, Spec.Tile);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Spec.RowsPerStrip);
        }
        if (Spec.Tags && page == 0) Spec.Tags(tif);

        // The samples a block of rows and columns holds, plane by plane when planar; the JPEG
        // codec with YCbCr takes RGB samples.
        const int samples =
            Spec.Compression == COMPRESSION_JPEG && Spec.Photometric == PHOTOMETRIC_YCBCR
                ? 3
                : Spec.Samples;
        const int planes = Spec.Planar ? samples : 1;
        const int perPlane = Spec.Planar ? 1 : samples;
        auto block = [&](int x0, int y0, int w, int h, int plane, int clipW, int clipH) {
            const std::size_t rowBytes =
                (static_cast<std::size_t>(w) * perPlane * Spec.Bits + 7) / 8;
            Bytes data(rowBytes * static_cast<std::size_t>(h));
            std::vector<unsigned> row(static_cast<std::size_t>(w * perPlane));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < perPlane; ++s)
                        row[static_cast<std::size_t>(x * perPlane + s)] =
                            x < clipW && y < clipH
                                ? Sample(x0 + x, y0 + y, Spec.Planar ? plane : s) & 0xFFFF
                                : 0;
                PackRow(row, Spec.Bits, data.data() + rowBytes * static_cast<std::size_t>(y));
            }
            return data;
        };
        for (int plane = 0; plane < planes; ++plane) {
            if (Spec.Tile > 0) {
                const int t = static_cast<int>(Spec.Tile);
                for (int y = 0; y < Spec.Height; y += t)
                    for (int x = 0; x < Spec.Width; x += t) {
                        Bytes data = block(x, y, t, t, plane, Spec.Width - x, Spec.Height - y);
                        TIFFWriteEncodedTile(tif,
                                             TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                             static_cast<std::uint32_t>(y), 0,
                                                             static_cast<std::uint16_t>(plane)),
                                             data.data(), static_cast<tmsize_t>(data.size()));
                    }
            } else {
                const int r = static_cast<int>(Spec.RowsPerStrip);
                for (int y = 0; y < Spec.Height; y += r) {
                    const int rows = std::min(r, Spec.Height - y);
                    Bytes data = block(0, y, Spec.Width, rows, plane, Spec.Width, rows);
                    TIFFWriteEncodedStrip(tif,
                                          TIFFComputeStrip(tif, static_cast<std::uint32_t>(y),
                                                           static_cast<std::uint16_t>(plane)),
                                          data.data(), static_cast<tmsize_t>(data.size()));
                }
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return file.Data;
}

/// libtiff's RGBA interface on the file: 0xAABBGGRR per pixel, top row first, as libtiff reads
/// it (alpha premultiplied); empty when it cannot.
inline std::vector<std::uint32_t> ReferenceRgba(const Bytes& Tiff, int& Width, int& Height) {
    TMemoryFile file;
    file.Data = Tiff;
    TIFF* tif = file.Open("r");
    if (tif == nullptr) return {};
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    TIFFRGBAImage img;
    char message[1024];
    bool ok = TIFFRGBAImageBegin(&img, tif, 1, message) != 0;
    if (ok) {
        // Rows as stored, whatever the orientation tag says.
        img.req_orientation = ORIENTATION_TOPLEFT;
        img.orientation = ORIENTATION_TOPLEFT;
        ok = TIFFRGBAImageGet(&img, raster.data(), w, h) != 0;
        TIFFRGBAImageEnd(&img);
    }
    TIFFClose(tif);
    Width = static_cast<int>(w);
    Height = static_cast<int>(h);
    if (!ok) raster.clear();
    return raster;
}

/// Where the value field of the first directory's entry Tag lies (the offset of its 4 bytes),
/// or 0 when there is no such entry. Classic TIFF only.
inline std::size_t EntryField(const Bytes& Tiff, std::uint16_t Tag) {
    if (Tiff.size() < 8) return 0;
    const bool be = Tiff[0] == 'M';
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint32_t{Tiff[at + static_cast<std::size_t>(i)]}
                 << (be ? 8 * (n - 1 - i) : 8 * i);
        return v;
    };
    const std::size_t ifd = get(4, 4);
    if (ifd + 2 > Tiff.size()) return 0;
    const std::size_t count = get(ifd, 2);
    for (std::size_t i = 0; i < count && ifd + 2 + 12 * i + 12 <= Tiff.size(); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (get(e, 2) == Tag) return e + 8;
    }
    return 0;
}

/// Sets the first directory's entry Tag to a LONG or SHORT Value held in the entry (the entry
/// must exist; its type is kept).
inline void PatchEntry(Bytes& Tiff, std::uint16_t Tag, std::uint32_t Value) {
    const std::size_t field = EntryField(Tiff, Tag);
    ASSERT_NE(field, 0u) << "tag " << Tag;
    const bool be = Tiff[0] == 'M';
    const std::size_t typeAt = field - 6;
    const int type =
        be ? Tiff[typeAt] << 8 | Tiff[typeAt + 1] : Tiff[typeAt + 1] << 8 | Tiff[typeAt];
    const int n = type == 3 ? 2 : 4;
    for (int i = 0; i < n; ++i)
        Tiff[field + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(Value >> (be ? 8 * (n - 1 - i) : 8 * i));
}

}  // namespace kv::tifftest

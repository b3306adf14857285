// The TIFF seeds of the corpus, written with libtiff's own writer: each layout and compression
// the reader takes, strips and tiles, both byte orders, several pages, and the metadata tags.
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One seed file's layout. WriteSeed turns each field into a TIFF tag, except BigEndian, which
// picks the open mode. Extra, when non-zero, becomes the value of a single extra sample.
struct TSeed {
    const char* Name;
    std::uint16_t Photometric;
    std::uint16_t Bits;
    std::uint16_t Samples;
    std::uint16_t Compression;
    bool Tiled;
    bool Planar;
    std::uint16_t Extra;  // 0: none
    bool BigEndian;
};

// Sets the tags, then the pixel data, then the directory. The layout tags must come first, because
// TIFFTileSize and TIFFStripSize compute their sizes from them. A file that cannot be opened is
// skipped silently.
void WriteSeed(const std::filesystem::path& File, const TSeed& s) {
    TIFF* tif = TIFFOpen(File.c_str(), s.BigEndian ? "wb" : "wl");
    if (tif == nullptr) return;
    // Neither side is a multiple of 4 or 16, so the last strip is partial. With 4 rows per strip,
    // strips start at y = 0, 4 and 8, and the last holds one row.
    const std::uint32_t w = 13, h = 9;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.Samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.Compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.Photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (s.Extra != 0) {
        const std::uint16_t extra[1] = {s.Extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // With this mode, libtiff's JPEG codec takes RGB rows and does the YCbCr conversion itself.
    if (s.Compression == COMPRESSION_JPEG && s.Photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Three channels of 2^Bits entries each: Bits 8 gives 768 entries, 256 per channel. It is
    // allocated for every seed but filled only for palette images.
    std::vector<std::uint16_t> map(3 << s.Bits);
    if (s.Photometric == PHOTOMETRIC_PALETTE) {
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<std::uint16_t>(i * 40503u);
        const std::size_t n = map.size() / 3;
        // Red, green and blue are the three consecutive thirds of the one array.
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    TIFFSetField(tif, TIFFTAG_MAKE, "Cam");
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    // XMLPACKET and RICHTIFFIPTC are both set as a byte count followed by a pointer.
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
    const std::uint8_t iptc[] = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(sizeof iptc), iptc);

    // Separate planes store each sample in its own strips or tiles. Contiguous data has one set.
    const int planes = s.Planar ? s.Samples : 1;
    // JPEG strips hold 16 rows, so a strip is made of whole JPEG block rows. A single strip then
    // covers all 9 rows.
    const std::uint32_t block = s.Compression == COMPRESSION_JPEG ? 16 : 4;
    if (s.Tiled) {
        // A 16x16 tile covers the whole 13x9 image, so each plane needs only tile (0,0).
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        // The fill is a byte pattern of i*7 truncated to 8 bits, which gives the encoders
        // non-constant data.
        for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>(i * 7);
        for (int p = 0; p < planes; ++p)
            TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, 0, 0, 0, static_cast<std::uint16_t>(p)),
                                 tile.data(), static_cast<tmsize_t>(tile.size()));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, block);
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tif)));
        for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i * 7);
        // Each plane gets its strips in order. For example, rgba8-unassoc-planar writes 4 planes ×
        // 3 strips = 12 strips.
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < h; y += block)
                TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(p)),
                                      strip.data(), static_cast<tmsize_t>(strip.size()));
    }
    // Ends the first directory. Tags set after this go into a new one.
    TIFFWriteDirectory(tif);
    // A second page, so that the directory chain goes on.
    if (s.Name == std::string("rgb-lzw-strips")) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        const std::uint8_t px[4] = {1, 2, 3, 4};
        // The const_cast is there because TIFFWriteEncodedStrip takes a non-const pointer. Four
        // one-byte pixels are the whole 2x2 image in strip 0.
        TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(px), 4);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

}  // namespace

// Creates the folder and writes each table entry as Name.tif.
void WriteTiffSeeds(const std::filesystem::path& Dir) {
    std::filesystem::create_directories(Dir);
    // The table mixes strips and tiles, contiguous and separate planes, and little- and big-endian
    // files.
    const TSeed seeds[] = {
        {"gray1-g4", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, false, false, 0, false},
        {"gray4-packbits", PHOTOMETRIC_MINISBLACK, 4, 1, COMPRESSION_PACKBITS, false, false, 0,
         false},
        {"gray16-deflate-tiles", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE, true,
         false, 0, true},
        {"graya-planar", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_NONE, false, true,
         EXTRASAMPLE_UNASSALPHA, false},
        {"palette8-lzw", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW, false, false, 0, false},
        {"palette2-tiles", PHOTOMETRIC_PALETTE, 2, 1, COMPRESSION_NONE, true, false, 0, true},
        {"rgb-lzw-strips", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, false, false, 0, false},
        {"rgba16-assoc-tiles", PHOTOMETRIC_RGB, 16, 4, COMPRESSION_ADOBE_DEFLATE, true, false,
         EXTRASAMPLE_ASSOCALPHA, false},
        {"rgba8-unassoc-planar", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_PACKBITS, false, true,
         EXTRASAMPLE_UNASSALPHA, true},
        {"cmyk8-lzw", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_LZW, false, false, 0, false},
        {"ycbcr-jpeg-strips", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, false, false, 0, false},
        {"gray-jpeg-tiles", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_JPEG, true, false, 0, true},
    };
    for (const TSeed& s : seeds) WriteSeed(Dir / (std::string(s.Name) + ".tif"), s);
}

/*
 * Checks how image formats are recognised: by the first bytes of a stream, by a file's extension
 * for loading and for saving, and by a file on disk in each sniff mode. The helpers build byte
 * buffers of an exact total size, so each signature can be tried at the smallest size that passes
 * and at one byte less. The save lookup reads a shared global setting; the test changes it and
 * then clears it, so the order of those steps matters.
 */
#include "imageio/format_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "byte_io.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "scratch.h"

namespace kv {
namespace {

// Makes a buffer of `size` bytes filled with spaces and writes `head` over the start. `head` must
// not be longer than `size`, because the writes are not bounds-checked. Any zero byte a signature
// needs has to be given in `head`.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> head, std::size_t size) {
    std::vector<std::uint8_t> v(size, 0x20);
    std::size_t i = 0;
    for (int b : head) v[i++] = static_cast<std::uint8_t>(b);
    return v;
}

// Copies the characters of `s`, without its terminator, over a space-filled buffer of `size`
// bytes; `s` must not be longer than `size`. A zero that a check needs is written afterwards, as
// `jfif[4] = 0` does.
std::vector<std::uint8_t> Text(const char* s, std::size_t size) {
    std::vector<std::uint8_t> v(size, 0x20);
    for (std::size_t i = 0; s[i]; ++i) v[i] = static_cast<std::uint8_t>(s[i]);
    return v;
}

// Takes the buffer by value and moves it into a memory stream, so each call sniffs a fresh stream
// from position 0.
int Sniff(std::vector<std::uint8_t> data) {
    TMemoryStream s(std::move(data));
    return SniffStreamFormat(s);
}

// Each signature is tried at the smallest size that passes and at one byte less. For example,
// "GIF89a" sniffs as GIF in 14 bytes but not in 13, so a GIF needs more than 13 bytes.
TEST(SniffStreamFormat, ByteTestsInOrderWithTheirSizeConditions) {
    auto jfif = Text("JFIF", 13);
    jfif[4] = 0;
    EXPECT_EQ(Sniff(jfif), ioJPEG);
    jfif.resize(12);  // size must be above 12
    EXPECT_EQ(Sniff(jfif), ioUnknown);
    EXPECT_EQ(Sniff(Text("JFIFX", 20)), ioUnknown);  // byte 4 must be 0

    EXPECT_EQ(Sniff(Text("GIF89a", 14)), ioGIF);
    EXPECT_EQ(Sniff(Text("GIF89a", 13)), ioUnknown);
    auto pcx2 = Text("PCX2", 13);
    pcx2[4] = 0;
    EXPECT_EQ(Sniff(pcx2), ioPCX);
    auto pcx = Text("PCX", 5);
    pcx[3] = 0;
    EXPECT_EQ(Sniff(pcx), ioPCX);
    EXPECT_EQ(Sniff(Text("BM", 15)), ioBMP);
    EXPECT_EQ(Sniff(Text("BM", 14)), ioUnknown);
    // These two leading bytes count as PCX only when the second byte is 5 and the stream is longer
    // than 128 bytes; the second byte 6, or 128 bytes in all, gives unknown.
    EXPECT_EQ(Sniff(Bytes({0x0A, 5}, 129)), ioPCX);
    EXPECT_EQ(Sniff(Bytes({0x0A, 6}, 129)), ioUnknown);
    EXPECT_EQ(Sniff(Bytes({0x0A, 5}, 128)), ioUnknown);
    auto tiff = Text("TIFF", 13);
    tiff[4] = 0;
    EXPECT_EQ(Sniff(tiff), ioTIFF);
    // This four-byte prefix sniffs as PNG from 9 bytes up; 8 bytes are too few.
    EXPECT_EQ(Sniff(Bytes({0x89, 0x50, 0x4E, 0x47}, 9)), ioPNG);
    EXPECT_EQ(Sniff(Bytes({0x89, 0x50, 0x4E, 0x47}, 8)), ioUnknown);
    // An empty stream gives ioUnknown and does not fail.
    EXPECT_EQ(Sniff({}), ioUnknown);
}

TEST(SniffStreamFormat, JpegStartMarkerWithinTheFirst150Positions) {
    // A marker that starts at offset 149 is still found, but one at offset 150 is not, so the
    // search covers start positions 0 through 149.
    for (std::size_t junk : {std::size_t{0}, std::size_t{20}, std::size_t{149}, std::size_t{150}}) {
        std::vector<std::uint8_t> data(junk, 0x41);
        data.insert(data.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0});
        EXPECT_EQ(Sniff(data), junk < 150 ? ioJPEG : ioUnknown) << junk << " bytes of junk";
    }
    // Just the two-byte SOI is not enough.
    EXPECT_EQ(Sniff({0xFF, 0xD8}), ioUnknown);
}

// The sniff must leave the stream where the caller put it, here at offset 10, so a reader can go
// on from that same place.
TEST(SniffStreamFormat, RestoresThePosition) {
    std::vector<std::uint8_t> data(10, 0);
    data.insert(data.end(), {0xFF, 0xD8, 0xFF, 0xDB});
    TMemoryStream s(data);
    s.SetPosition(10);
    EXPECT_EQ(SniffStreamFormat(s), ioJPEG);
    EXPECT_EQ(s.Position(), 10);
}

TEST(FormatTables, LoadAndSaveExtensions) {
    // The load lookup ignores case and takes the extension with or without its leading dot.
    EXPECT_EQ(LoadFormatFromExt(".JPG"), ioJPEG);
    EXPECT_EQ(LoadFormatFromExt("jpeg"), ioJPEG);
    EXPECT_EQ(LoadFormatFromExt(".jif"), ioJPEG);
    EXPECT_EQ(LoadFormatFromExt(".Png"), ioPNG);
    EXPECT_EQ(LoadFormatFromExt(".mpeg"), ioMPEG);
    EXPECT_EQ(LoadFormatFromExt(".wmv"), ioWMV);
    EXPECT_EQ(LoadFormatFromExt(".bmp"), ioBMP);
#if KV_WITH_GIF
    EXPECT_EQ(LoadFormatFromExt(".gif"), ioGIF);
#else
    EXPECT_EQ(LoadFormatFromExt(".gif"), ioUnknown);  // a build without giflib
#endif
    EXPECT_EQ(LoadFormatFromExt(""), ioUnknown);

    // The save lookup takes a whole path and uses only the extension of its last component.
    EXPECT_EQ(SaveFormatFromExt("out.Png"), ioPNG);
    EXPECT_EQ(SaveFormatFromExt("dir.x/out.JPE"), ioJPEG);
    EXPECT_EQ(SaveFormatFromExt("out.webp"), ioWEBP);
    EXPECT_EQ(SaveFormatFromExt("out.tiff"), ioTIFF);
    EXPECT_EQ(SaveFormatFromExt("out.pdf"), ioUnknown);  // no PDF writer registered
    EXPECT_EQ(SaveFormatFromExt("out"), ioUnknown);
    EXPECT_EQ(SaveFormatFromExt("dir.d/out"), ioUnknown);
    EXPECT_EQ(SaveFormatFromExt("out.jp"), ioUnknown);  // whole extensions only
    // A dot in a folder name makes no extension, whichever character ends the folder name on
    // this system ("\\" and ":" too on Windows).
    for (const char delimiter : std::string_view(kPathDelimiters))
        EXPECT_EQ(SaveFormatFromExt(std::string("dir.png") + delimiter + "out"), ioUnknown)
            << delimiter;

    // Listing every file type in `WICFileTypes` turns even `.png` into ioOTHER, so this setting
    // comes before the built-in table. It is cleared because the settings object is shared by
    // every test in the process.
    ImageGlobalSettings().WICFileTypes = "*.*";
    EXPECT_EQ(SaveFormatFromExt("out.png"), ioOTHER);
    ImageGlobalSettings().WICFileTypes.clear();

    // This is an ASSERT so that the next line never dereferences a null pointer.
    ASSERT_NE(FormatInfoOf(ioJPEG), nullptr);
    EXPECT_EQ(FormatInfoOf(ioJPEG)->FullName, "JPEG Image");
    EXPECT_EQ(FormatInfoOf(ioPCX), nullptr);  // detected, never read or written
    EXPECT_EQ(FormatInfoOfExt(".PNG")->FileType, ioPNG);
}

// ContentOnly ignores the name. ContentVerified needs the content and the extension to agree, so
// PNG bytes named `.jpg` or `.xyz` give unknown. ExtensionFallback uses the extension only when
// the content is not recognised, and still gives unknown for a file that does not exist.
TEST(SniffFileFormat, ModesCombineContentAndExtension) {
    const test::TTempDir scratch;
    const std::filesystem::path& dir = scratch.Path();
    // Names are UTF-8 (the form the program passes around), also where the system is not.
    auto write = [&](std::u8string_view name, std::vector<std::uint8_t> data) {
        // Each UTF-8 code unit is copied into a narrow string, because `SniffFileFormat` takes its
        // path as UTF-8 in a `std::string`.
        const auto p = dir / name;
        test::WriteFile(p, data);
        const std::u8string utf8 = p.u8string();
        return std::string(utf8.begin(), utf8.end());
    };
    // The eight-byte prefix followed by spaces, 40 bytes in all, well above any size limit for the
    // PNG signature.
    const auto png = Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 40);
    const std::string pngAsJpg = write(u8"a.jpg", png);
    const std::string pngAsPng = write(u8"Bäume am Fluß.png", png);
    const std::string textAsPng = write(u8"c.png", Text("hello world", 40));
    const std::string pngAsXyz = write(u8"d.xyz", png);

    EXPECT_EQ(SniffFileFormat(pngAsJpg, TSniffMode::ContentOnly), ioPNG);
    EXPECT_EQ(SniffFileFormat(pngAsJpg, TSniffMode::ContentVerified), ioUnknown);
    EXPECT_EQ(SniffFileFormat(pngAsPng, TSniffMode::ContentVerified), ioPNG);
    EXPECT_EQ(SniffFileFormat(pngAsXyz, TSniffMode::ContentVerified), ioUnknown);
    EXPECT_EQ(SniffFileFormat(textAsPng, TSniffMode::ContentOnly), ioUnknown);
    EXPECT_EQ(SniffFileFormat(textAsPng, TSniffMode::ExtensionFallback), ioPNG);
    EXPECT_EQ(SniffFileFormat((dir / "missing.png").string(), TSniffMode::ExtensionFallback),
              ioUnknown);
    // A directory and an empty path both give unknown.
    EXPECT_EQ(SniffFileFormat(dir.string(), TSniffMode::ContentOnly), ioUnknown);
    EXPECT_EQ(SniffFileFormat("", TSniffMode::ContentOnly), ioUnknown);
}

}  // namespace
}  // namespace kv

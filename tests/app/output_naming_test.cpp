/*
 * Checks how output and temporary file names are built from a source path. The tests cover the
 * extension for each format; prefix, suffix, width and subfolder parts; and a temporary name that
 * must still fit where its output name fits. They also check name parts and width lists, and the
 * folder arithmetic that maps sources below a common root. Every test calls string functions on
 * literal paths, so nothing touches the disk.
 */
#include "app/output_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/errors.h"

namespace kv {
namespace {

TEST(OutputFileName, ReplacesTheLastExtensionInLowerCase) {
    struct Case {
        const char* source;
        TOutputFormat format;
        const char* expected;
    };
    // WebP and AVIF follow the same rule as JPEG and PNG: only the last extension is replaced, by
    // the format's lower-case one, and a name without an extension gains one.
    const Case cases[] = {
        {"/in/Scan", TOutputFormat::ofJpeg, "/out/Scan.jpg"},
        {"/in/a.b.TIF", TOutputFormat::ofJpeg, "/out/a.b.jpg"},
        {"/in/PHOTO.JPG", TOutputFormat::ofJpeg, "/out/PHOTO.jpg"},
        {"/in/photo.jpeg", TOutputFormat::ofPng, "/out/photo.png"},
        {"/in.d/noext", TOutputFormat::ofPng, "/out/noext.png"},  // a dot in the folder only
        {"a.png", TOutputFormat::ofJpeg, "/out/a.jpg"},
        {"/in/.hidden", TOutputFormat::ofJpeg, "/out/.jpg"},
        {"/in/photo.JPG", TOutputFormat::ofWebP, "/out/photo.webp"},
        {"/in/photo.webp", TOutputFormat::ofAvif, "/out/photo.avif"},
        {"/in/noext", TOutputFormat::ofWebP, "/out/noext.webp"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputFileName("/out", c.source, c.format), c.expected);
    // Two sources with one base name map to one output.
    EXPECT_EQ(OutputFileName("/o", "/x/a.png", TOutputFormat::ofPng),
              OutputFileName("/o", "/y/a.bmp", TOutputFormat::ofPng));
    EXPECT_EQ(OutputFileName("/", "/x/a.png", TOutputFormat::ofJpeg), "/a.jpg");
}

TEST(ScratchFolder, BelowTheLocalApplicationDataFolder) {
    EXPECT_EQ(ScratchFolderIn("/home/u/.local/share"), "/home/u/.local/share/Morvane/Kalvisto");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofJpeg), "/s/test.jpg");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofPng), "/s/test.png");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofWebP), "/s/test.webp");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofAvif), "/s/test.avif");
}

TEST(TemporaryName, FitsWhereverItsOutputNameFits) {
    // UTF-16 code units of a UTF-8 name: what a Windows file system counts.
    auto units = [](const std::string& name) {
        // Every byte that is not a continuation byte (10xxxxxx) starts a character, and lead bytes
        // from 0xF0 up begin four-byte sequences that need a surrogate pair, so they count 2.
        std::size_t n = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
        }
        return n;
    };
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::string names[] = {
        "a.jpg",
        "photo.png",
        repeat("x", 232) + ".jpg",  // 236 bytes: the decoration still fits
        repeat("x", 251) + ".jpg",  // 255 bytes
        repeat("ü", 125) + ".png",  // 254 bytes, 129 UTF-16 units
        repeat("月", 84) + ".jpg",  // 256 bytes: too long for ext4, fine for NTFS
        repeat("😀", 62) + ".png",   // 252 bytes, 128 UTF-16 units
        repeat("x", 30),            // no extension
    };
    // The temporary name must start with a dot, end with the original extension and carry the
    // marker with the given id in between.
    for (const std::string& name : names) {
        const std::string temp = TemporaryName(name, "0123abcd");
        SCOPED_TRACE(name);
        EXPECT_EQ(temp[0], '.');
        const std::size_t dot = name.find_last_of('.');
        if (dot != std::string::npos) {
            EXPECT_TRUE(temp.ends_with(name.substr(dot)));
        }
        EXPECT_NE(temp.find(".kalvisto-0123abcd"), std::string::npos);
        // Whole characters only: the cut never splits a UTF-8 sequence.
        const std::string kept = temp.substr(1, temp.find(".kalvisto-") - 1);
        EXPECT_TRUE(name.starts_with(kept));
        // The byte that follows the kept part in the name, if there is one, must not be a
        // continuation byte, so the cut falls between two characters.
        EXPECT_TRUE(kept.size() == name.size() || kept.empty() ||
                    (static_cast<unsigned char>(name[kept.size()]) & 0xC0) != 0x80);
        // A limit binds only when the name itself meets it: 255 bytes, or 255 UTF-16 units. The
        // 256-byte name is exempt from the byte check but must still meet the unit check.
        if (name.size() <= 255) {
            EXPECT_LE(temp.size(), 255u);
        }
        if (units(name) <= 255) {
            EXPECT_LE(units(temp), 255u);
        }
    }
    // Short names keep their whole name, so a left-over file still says whose it was.
    EXPECT_EQ(TemporaryName("photo.jpg", "0123abcd"), ".photo.jpg.kalvisto-0123abcd.jpg");
}

TEST(OutputFileName, PrefixSuffixWidthAndSubFolder) {
    struct Case {
        const char* sub;
        const char* prefix;
        const char* suffix;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", "", 0, "/out/foto.jpg"},
        {"", "", "-web", 0, "/out/foto-web.jpg"},
        {"", "web-", "", 0, "/out/web-foto.jpg"},
        {"", "", "", 480, "/out/foto-480w.jpg"},
        {"", "", "-web", 1920, "/out/foto-web-1920w.jpg"},
        {"2024/urlaub", "", "", 0, "/out/2024/urlaub/foto.jpg"},
        {"a/", "x", "y", 10, "/out/a/xfotoy-10w.jpg"},
    };
    // A zero width adds nothing, and any other width appears as -<n>w after the suffix. The
    // subfolder sits between the output folder and the name, and the trailing slash of "a/" gives
    // no doubled separator. The source's .JPEG becomes .jpg.
    for (const Case& c : cases)
        EXPECT_EQ(OutputFileName("/out", c.sub, "/in/foto.JPEG", TOutputFormat::ofJpeg,
                                 {c.prefix, c.suffix}, c.width),
                  c.expected);
}

TEST(OutputFileName, NamePartsThatCannotStandInAFileName) {
    // An empty result means the part is accepted and any text means it is refused. Slashes of
    // either kind, control characters and a 65-character part are refused, while spaces and
    // non-ASCII letters pass.
    EXPECT_EQ(NamePartError(""), "");
    EXPECT_EQ(NamePartError("-web ü"), "");
    for (const char* bad : {"a/b", "a\\b", "tab\t", "line\n"})
        EXPECT_NE(NamePartError(bad), "") << bad;
    EXPECT_NE(NamePartError(std::string(65, 'x')), "");
}

TEST(WidthsFromText, AscendingOnceAndOnlyWholeWidths) {
    // Blank text gives an empty list. Otherwise the widths come back ascending with each one once,
    // and spaces around the commas are allowed. Zero, negatives, empty entries, non-digits, hex
    // notation and anything above 1000000 throw EConvertError.
    EXPECT_EQ(WidthsFromText(""), std::vector<int>{});
    EXPECT_EQ(WidthsFromText("  "), std::vector<int>{});
    EXPECT_EQ(WidthsFromText("1920, 480 ,960,480"), (std::vector<int>{480, 960, 1920}));
    EXPECT_EQ(WidthsFromText("1000000"), std::vector<int>{1000000});
    for (const char* bad : {"0", "-480", "480,", ",480", "48O", "1000001", "4294967776", "0x10"})
        EXPECT_THROW(WidthsFromText(bad), EConvertError) << bad;
}

TEST(RelativeFolder, TheFolderBelowTheRoot) {
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    // Paths are matched by whole folder names, so "/input" is not below "/in". A path outside the
    // root gives the empty string rather than an error, and a trailing slash on the root changes
    // nothing.
    const Case cases[] = {
        {"/in", "/in/a.jpg", ""},
        {"/in", "/in/2024/urlaub/a.jpg", "2024/urlaub"},
        {"/in/", "/in/2024/a.jpg", "2024"},
        {"in", "in/x/a.jpg", "x"},
        {"/in", "/input/x/a.jpg", ""},  // not below the root
        {"/", "/x/a.jpg", "x"},
        {"/in", "a.jpg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelativeFolder(c.root, c.path), c.expected) << c.root << " " << c.path;
}

TEST(CommonFolder, TheDeepestFolderOfAllByWholeNames) {
    struct Case {
        std::vector<std::string> paths;
        const char* expected;
    };
    // Swapping the two paths gives the same folder. A relative path mixed with an absolute one
    // shares no folder and gives the empty string, as do a single bare file name and an empty
    // list.
    const Case cases[] = {
        {{"/p/urlaub/a.jpg", "/p/urlaub/b.jpg"}, "/p/urlaub"},
        {{"/p/urlaub/a.jpg", "/p/urlaub/tag2/b.jpg"}, "/p/urlaub"},
        {{"/p/urlaub/tag2/b.jpg", "/p/urlaub/a.jpg"}, "/p/urlaub"},
        {{"/p/ab/a.jpg", "/p/abc/b.jpg"}, "/p"},  // "abc" does not lie in "ab"
        {{"/a.jpg", "/x/b.jpg"}, "/"},
        {{"/x/a.jpg", "/y/b.jpg"}, "/"},
        {{"x/a.jpg", "/x/b.jpg"}, ""},
        {{"a.jpg"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CommonFolder(c.paths), c.expected) << c.paths.size();
}

}  // namespace
}  // namespace kv

#include "imageio/jpeg/tiff_directory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TReadEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<double> numbers;
    std::string text;
};

// Every entry of the chain of directories from the header on, read by a reader that takes at
// most 4 directories.
std::vector<TReadEntry> ReadAll(const Bytes& tiff) {
    TTiffBytes bytes(tiff.data(), tiff.size());
    std::vector<TReadEntry> out;
    const auto first = bytes.ReadHeader();
    if (!first) return out;
    TTiffDirectoryReader reader(bytes, 4);
    for (std::uint32_t at = *first; at != 0;) {
        at = reader.Read(at, [&](const TTiffEntry& e) {
            TReadEntry r{e.Tag, e.Type, e.Count, {}, reader.Text(e)};
            for (std::uint32_t i = 0; i < e.Count; ++i)
                r.numbers.push_back(reader.Number(e, i).value_or(NAN));
            out.push_back(r);
        });
    }
    return out;
}

// The same directory written in either byte order reads back the same; the bytes are in the
// order asked for.
TEST(TiffDirectory, WritesAndReadsBothByteOrders) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        TTiffDirectoryWriter ifd(bigEndian);
        ifd.AddText(305, "Kalvisto");
        ifd.AddShorts(274, {6});
        ifd.AddRationals(282, {72.0, -0.5});
        ifd.AddLong(34665, 0x01020304);
        ifd.AddEntryText(36864, "02301", 4);
        ifd.AddBytes(41728, kTiffUNDEFINED, {3});
        Bytes tiff(8 + ifd.Size(), 0xEE);
        WriteTiffHeader(tiff, bigEndian, 8);
        ifd.Write(tiff, 8, 0);

        EXPECT_EQ(Bytes(tiff.begin(), tiff.begin() + 4),
                  bigEndian ? (Bytes{'M', 'M', 0, 42}) : (Bytes{'I', 'I', 42, 0}));
        // The first entry (sorted by tag: 274) holds its SHORT in the entry, in that order.
        EXPECT_EQ(Bytes(tiff.begin() + 18, tiff.begin() + 20),
                  bigEndian ? (Bytes{0, 6}) : (Bytes{6, 0}));

        const std::vector<TReadEntry> back = ReadAll(tiff);
        ASSERT_EQ(back.size(), 6u);
        std::vector<std::uint16_t> tags;
        for (const TReadEntry& e : back) tags.push_back(e.tag);
        EXPECT_EQ(tags, (std::vector<std::uint16_t>{274, 282, 305, 34665, 36864, 41728}));
        EXPECT_EQ(back[0].numbers, std::vector<double>{6});
        EXPECT_EQ(back[1].type, kTiffRATIONAL);
        EXPECT_EQ(back[1].numbers, (std::vector<double>{72, -0.5}));
        EXPECT_EQ(back[2].text, "Kalvisto");
        EXPECT_EQ(back[2].count, 9u);  // with the terminating zero
        EXPECT_EQ(back[3].numbers, std::vector<double>{0x01020304});
        EXPECT_EQ(back[4].text, "0230");
        EXPECT_EQ(back[4].count, 4u);
        EXPECT_EQ(back[5].numbers, std::vector<double>{3});
    }
}

// A chain that comes back to a directory read before ends there, and the reader stops after
// the number of directories it was given.
TEST(TiffDirectory, ChainsEndAtALoopAndAfterTheLimit) {
    // Directories of one entry each at 8, 26, 44, 62, 80; Next says where each one points.
    auto chain = [](std::vector<std::uint32_t> next) {
        Bytes tiff(8 + 18 * next.size(), 0);
        WriteTiffHeader(tiff, false, 8);
        for (std::size_t i = 0; i < next.size(); ++i) {
            TTiffDirectoryWriter ifd;
            ifd.AddShorts(static_cast<std::uint16_t>(1000 + i), {static_cast<int>(i)});
            ifd.Write(tiff, 8 + 18 * i, next[i]);
        }
        return tiff;
    };
    EXPECT_EQ(ReadAll(chain({26, 44, 26})).size(), 3u);
    EXPECT_EQ(ReadAll(chain({26, 44, 8})).size(), 3u);
    EXPECT_EQ(ReadAll(chain({26, 44, 62, 0})).size(), 4u);
    EXPECT_EQ(ReadAll(chain({26, 44, 62, 80, 0})).size(), 4u);  // the fifth is beyond the limit
    // An entry table cut off by the end of the structure ends the walk.
    Bytes cut = chain({0});
    cut.resize(8 + 2 + 6);
    EXPECT_TRUE(ReadAll(cut).empty());
}

}  // namespace
}  // namespace kv

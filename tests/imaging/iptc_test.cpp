/*
 * Checks how TIPTCInfoList writes and reads IPTC datasets. SaveToStandardBuffer(true) puts a
 * "Photoshop 3.0" header, an 8BIM resource and a size field before the datasets, 26 bytes in all;
 * with false it writes bare datasets led by a record version dataset. Each dataset is a 0x1C
 * marker, the record, the dataset number, a length and the data, and the written buffer is padded
 * to an even size. Round trips check that LoadFromStandardBuffer gives back the same items in
 * order, and the malformed cases check where loading stops and what it returns.
 */
#include "imaging/iptc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// Reads four bytes at the offset as a big-endian value, the byte order of both the size field and
// the long-form length.
std::uint32_t BE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(IPTCSave, PhotoshopHeaderSizeFieldAndPadding) {
    struct Case {
        int dataLength;
        std::size_t total;
        std::uint32_t sizeField;
    };
    // With 5 data bytes the dataset is 10 bytes (a 5-byte head plus the data), so the size field
    // is 10 and the total 26 + 10 = 36. With 4 bytes the figures are 9 and 35, padded to 36 with a
    // zero byte.
    for (const Case& c : {Case{5, 36, 10}, Case{4, 36, 9}}) {
        TIPTCInfoList list;
        const std::vector<std::uint8_t> data(static_cast<std::size_t>(c.dataLength), 'x');
        list.AddBufferItem(2, 120, c.dataLength, data.data());
        const std::vector<std::uint8_t> b = list.SaveToStandardBuffer(true);
        ASSERT_EQ(b.size(), c.total);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 14), std::string("Photoshop 3.0\0", 14));
        // The 8BIM signature, the bytes 4, 4 and two zero bytes; the load test's 4, 5 fails to
        // match these.
        const std::vector<std::uint8_t> resource = {'8', 'B', 'I', 'M', 4, 4, 0, 0};
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 14, b.begin() + 22), resource);
        EXPECT_EQ(BE32(b, 22), c.sizeField);
        const std::vector<std::uint8_t> dataset = {0x1C, 2, 120, 0,
                                                   static_cast<std::uint8_t>(c.dataLength)};
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 26, b.begin() + 31), dataset);
        if (c.dataLength == 4) {
            EXPECT_EQ(b.back(), 0);
        }
    }
}

TEST(IPTCSave, SkipsRecordVersionAndEmptyItemsAndWritesBareForm) {
    TIPTCInfoList list;
    // An empty list writes nothing, not even the header.
    EXPECT_TRUE(list.SaveToStandardBuffer(true).empty());
    const std::uint8_t two[] = {0, 4};
    // The caller's version item (bytes 0, 4) and the zero-length item are both skipped; the
    // written version dataset carries 0, 2 instead.
    list.AddBufferItem(2, 0, 2, two);
    list.AddBufferItem(2, 25, 0, nullptr);
    list.AddStringItem(2, 25, "abc");
    const std::vector<std::uint8_t> bare = list.SaveToStandardBuffer(false);
    const std::vector<std::uint8_t> expected = {0x1C, 2, 0,  0, 2, 0,   2,  // version 2
                                                0x1C, 2, 25, 0, 3, 'a', 'b', 'c', 0};
    EXPECT_EQ(bare, expected);  // 15 bytes padded to 16
}

TEST(IPTCRoundTrip, ExtendedLengthAndOrder) {
    TIPTCInfoList list;
    std::vector<std::uint8_t> big(40000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    list.AddStringItem(2, 120, "caption");
    list.AddBufferItem(2, 202, static_cast<int>(big.size()), big.data());
    list.AddStringItem(2, 25, "kw");

    const std::vector<std::uint8_t> b = list.SaveToStandardBuffer(true);
    // 0x80 0x04 and a 4-byte length after tag, record and dataset.
    const std::size_t at = 26 + 5 + 7;
    EXPECT_EQ(b[at + 3], 0x80);
    EXPECT_EQ(b[at + 4], 0x04);
    EXPECT_EQ(BE32(b, at + 5), 40000u);

    TIPTCInfoList back;
    EXPECT_TRUE(back.LoadFromStandardBuffer(b.data(), b.size()));
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Items(0).Dataset, 120);
    EXPECT_EQ(back.Items(1).Data, big);
    EXPECT_EQ(back.Items(2).Data, (std::vector<std::uint8_t>{'k', 'w'}));
    EXPECT_EQ(back.IndexOf(2, 25), 2);
    EXPECT_EQ(back.IndexOf(1, 25), -1);

    // Loading the bare form replaces the list's items. The count is 4 because the version dataset
    // written in front is read back as an item.
    const std::vector<std::uint8_t> bare = list.SaveToStandardBuffer(false);
    EXPECT_TRUE(back.LoadFromStandardBuffer(bare.data(), bare.size()));
    EXPECT_EQ(back.Count(), 4);  // with the record version dataset in front
    EXPECT_EQ(back.Items(0).Dataset, 0);
}

// The short form holds lengths up to 32767: its top bit marks the long form. At 32768 and above
// the long form must be written, or the reader takes the length for a length of the length and
// loses the item and everything after it.
TEST(IPTCRoundTrip, LongFormFromExactly32768Bytes) {
    struct Case {
        std::size_t length;
        bool longForm;
    };
    for (const Case& c : {Case{32767, false}, Case{32768, true}, Case{32769, true}}) {
        SCOPED_TRACE(c.length);
        TIPTCInfoList list;
        const std::vector<std::uint8_t> big(c.length, 0x5A);
        list.AddBufferItem(2, 202, static_cast<int>(big.size()), big.data());
        list.AddStringItem(2, 25, "after");

        const std::vector<std::uint8_t> b = list.SaveToStandardBuffer(true);
        const std::size_t at = 26;  // the first dataset, after the resource header
        ASSERT_GT(b.size(), at + 9);
        if (c.longForm) {
            EXPECT_EQ(b[at + 3], 0x80);
            EXPECT_EQ(b[at + 4], 0x04);
            EXPECT_EQ(BE32(b, at + 5), c.length);
        } else {
            // Below 32768 the two length bytes hold the size directly, big-endian.
            EXPECT_EQ((std::size_t{b[at + 3]} << 8) | b[at + 4], c.length);
        }

        TIPTCInfoList back;
        ASSERT_TRUE(back.LoadFromStandardBuffer(b.data(), b.size()));
        ASSERT_EQ(back.Count(), 2);
        EXPECT_EQ(back.Items(0).Data, big);
        EXPECT_EQ(back.Items(1).Data, (std::vector<std::uint8_t>{'a', 'f', 't', 'e', 'r'}));
    }
}

TEST(IPTCLoad, MalformedInput) {
    TIPTCInfoList list;
    // The resource bytes here are 4, 5, not 4, 4, so nothing is loaded and the call fails.
    const std::string noResource =
        std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x05\x1c\x02\x19\x00\x01x";
    EXPECT_FALSE(list.LoadFromStandardBuffer(
        reinterpret_cast<const std::uint8_t*>(noResource.data()), noResource.size()));
    EXPECT_EQ(list.Count(), 0);

    // Junk before the first tag marker and a doubled marker are passed over; a dataset that
    // runs past the end stops the walk and keeps what was read.
    const std::vector<std::uint8_t> b = {'j', 'u', 'n', 'k',  0x1C, 0x1C, 2, 25, 0,
                                         2,   'a', 'b', 0x1C, 2,    120,  0, 9,  'x'};
    EXPECT_TRUE(list.LoadFromStandardBuffer(b.data(), b.size()));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Data, (std::vector<std::uint8_t>{'a', 'b'}));

    // An extended length that needs more header than is there.
    const std::vector<std::uint8_t> ext = {0x1C, 2, 25, 0x80, 4, 0, 0};
    // Only two of the four length bytes are present.
    EXPECT_FALSE(list.LoadFromStandardBuffer(ext.data(), ext.size()));
    const std::vector<std::uint8_t> huge = {0x1C, 2, 25, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xFF, 'a'};
    // A 0xFFFFFFFF length with one byte of data also fails.
    EXPECT_FALSE(list.LoadFromStandardBuffer(huge.data(), huge.size()));

    // Every prefix of a good buffer loads cleanly.
    TIPTCInfoList src;
    src.AddStringItem(2, 5, "title");
    src.AddStringItem(2, 120, "caption");
    const std::vector<std::uint8_t> good = src.SaveToStandardBuffer(true);
    for (std::size_t n = 0; n < good.size(); ++n) {
        TIPTCInfoList l;
        const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + n);
        l.LoadFromStandardBuffer(prefix.data(), prefix.size());
        EXPECT_LE(l.Count(), 2);
        // Both items need the 26 header bytes plus the 10-byte title and 12-byte caption datasets,
        // 48 in all, which is the full buffer; every shorter prefix must give fewer.
        EXPECT_EQ(l.Count() == 2, n >= 26 + 10 + 12) << n;
    }
}

TEST(IPTCList, UserChangedFollowsClearAndLoad) {
    TIPTCInfoList list;
    // A new list reads false. Clear sets the flag, a successful load clears it, and adding an item
    // leaves it as it is.
    EXPECT_FALSE(list.UserChanged());
    list.Clear();
    EXPECT_TRUE(list.UserChanged());
    const std::vector<std::uint8_t> b = {0x1C, 2, 25, 0, 1, 'a'};
    EXPECT_TRUE(list.LoadFromStandardBuffer(b.data(), b.size()));
    EXPECT_FALSE(list.UserChanged());
    list.AddStringItem(2, 25, "b");
    EXPECT_FALSE(list.UserChanged());
    EXPECT_FALSE(list.LoadFromStandardBuffer(b.data(), 0));
    EXPECT_TRUE(list.UserChanged());  // an empty buffer leaves the list cleared
    const std::vector<std::uint8_t> none = {'x'};
    // A non-empty buffer holding no dataset also fails, but afterwards the flag reads false, as
    // after a load.
    EXPECT_FALSE(list.LoadFromStandardBuffer(none.data(), none.size()));
    EXPECT_FALSE(list.UserChanged());
}

}  // namespace
}  // namespace kv

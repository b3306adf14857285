/*
 * Exercises TMarkerList, a list of typed marker segments with byte payloads: adding, inserting,
 * replacing, deleting and filtering entries, the limit on one payload's length, and Sort. Sort
 * puts entries into writing order by type, with EXIF first among the APP1 entries and ICC chunks
 * ordered by sequence number. The helpers build payloads from strings, build ICC chunks with
 * chosen numbers, and read a payload back as a string.
 */
#include "imaging/marker_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The chunk is the 12-byte signature with its terminating zero, then the sequence number at offset
// 12, the chunk count at offset 13 and four filler bytes: 18 bytes in all.
std::vector<std::uint8_t> IccChunk(int seq, int count) {
    std::vector<std::uint8_t> d = Bytes(std::string("ICC_PROFILE") + '\0');
    d.push_back(static_cast<std::uint8_t>(seq));
    d.push_back(static_cast<std::uint8_t>(count));
    d.insert(d.end(), 4, 0xAB);
    return d;
}

std::string Label(const TMarkerList& list, int i) {
    return {list.MarkerBytes(i).begin(), list.MarkerBytes(i).end()};
}

// The ICC chunks go in second-numbered first, so the offset-12 checks show ordering by sequence
// number. EXIF is added after the namespace-labelled APP1 entry and still ends up first.
TEST(MarkerListSort, GivesTheWritingOrder) {
    TMarkerList list;
    list.AddMarker(kMarkerAPP13, Bytes("Photoshop 3.0"));
    list.AddMarker(kMarkerCOM, Bytes("comment"));
    list.AddMarker(kMarkerAPP1, Bytes("http://ns.adobe.com/xap/1.0/"));
    list.AddMarker(kMarkerAPP2, IccChunk(2, 2));
    list.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0II", 8)));
    list.AddMarker(kMarkerAPP2, IccChunk(1, 2));
    list.Sort();

    ASSERT_EQ(list.Count(), 6);
    const std::uint8_t types[] = {kMarkerAPP1, kMarkerAPP1,  kMarkerAPP2,
                                  kMarkerAPP2, kMarkerAPP13, kMarkerCOM};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.MarkerType(i), types[i]) << i;
    EXPECT_TRUE(IsEXIFPayload(list.MarkerData(0), list.MarkerLength(0)));
    EXPECT_EQ(Label(list, 1), "http://ns.adobe.com/xap/1.0/");
    EXPECT_EQ(list.MarkerData(2)[12], 1);
    EXPECT_EQ(list.MarkerData(3)[12], 2);
}

// With n = 3 the labels come back as 2, 1, 0: Sort reverses equal entries at these counts, and the
// test pins that.
TEST(MarkerListSort, EntriesThatCompareEqualAreNotKeptInOrder) {
    for (int n : {1, 2, 3}) {
        TMarkerList list;
        for (int i = 0; i < n; ++i) list.AddMarker(kMarkerCOM, Bytes(std::to_string(i)));
        list.Sort();
        for (int i = 0; i < n; ++i) EXPECT_EQ(Label(list, i), std::to_string(n - 1 - i)) << n;
    }
}

TEST(MarkerListSort, ExifMovesToTheFrontOfTheFirstApp1Group) {
    // Three APP1 entries compare equal; whatever the quicksort does with them, EXIF leads.
    TMarkerList list;
    list.AddMarker(kMarkerAPP1, Bytes("VECTORANNOT1"));
    list.AddMarker(kMarkerAPP1, Bytes(std::string("Exif\0\0", 6)));
    list.AddMarker(kMarkerAPP1, Bytes("http://ns.adobe.com/xap/1.0/"));
    list.AddMarker(kMarkerAPP0, Bytes("JFXX"));
    list.Sort();
    EXPECT_EQ(list.MarkerType(0), kMarkerAPP0);
    EXPECT_EQ(Label(list, 1), std::string("Exif\0\0", 6));
}

TEST(MarkerList, EditingOperations) {
    TMarkerList list;
    const std::uint8_t a[] = {1, 2, 3};
    EXPECT_EQ(list.AddMarker(kMarkerAPP1, a, 3), 0);
    EXPECT_EQ(list.AddMarker(kMarkerCOM, nullptr, 0), 1);
    list.InsertMarker(0, kMarkerAPP13, a, 2);
    list.AddMarker(kMarkerAPP2, a, 1);
    list.AddMarker(kMarkerAPP1, a, 1);
    // The list is now APP13, APP1, COM with no bytes, APP2, APP1. IndexOf returns the first match,
    // or -1 for an absent type, and a zero-length payload reads back as a null pointer.
    EXPECT_EQ(list.IndexOf(kMarkerAPP1), 1);
    EXPECT_EQ(list.IndexOf(kMarkerAPP14), -1);
    EXPECT_EQ(list.MarkerLength(0), 2);
    EXPECT_EQ(list.MarkerData(2), nullptr);

    // Entry 2 becomes APP2, giving APP13, APP1, APP2, APP2, APP1. Removing both APP1 entries from
    // the copy leaves three.
    list.SetMarker(2, kMarkerAPP2, a, 3);
    EXPECT_EQ(list.MarkerType(2), kMarkerAPP2);
    EXPECT_EQ(list.MarkerLength(2), 3);

    TMarkerList copy;
    copy.Assign(list);
    copy.DeleteMarkerInstances(kMarkerAPP1);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(list.Count(), 5);  // the copy is deep

    // The kept entries stay in their existing order, so APP13 remains at the front.
    list.ClearExcept({kMarkerAPP2, kMarkerAPP13});
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.MarkerType(0), kMarkerAPP13);
    list.DeleteMarker(0);
    EXPECT_EQ(list.MarkerType(0), kMarkerAPP2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(MarkerList, RefusesPayloadsThatDoNotFitOneSegment) {
    TMarkerList list;
    std::vector<std::uint8_t> big(kMaxMarkerLength + 1, 0);
    // One byte over the limit throws and adds nothing. Exactly kMaxMarkerLength is accepted, and a
    // SetMarker that fails leaves the stored entry unchanged.
    EXPECT_THROW(list.AddMarker(kMarkerAPP1, big), std::length_error);
    EXPECT_EQ(list.Count(), 0);
    big.pop_back();
    EXPECT_EQ(list.AddMarker(kMarkerAPP1, big), 0);
    EXPECT_THROW(list.SetMarker(0, kMarkerAPP1, big.data(), kMaxMarkerLength + 1),
                 std::length_error);
    EXPECT_EQ(list.MarkerLength(0), kMaxMarkerLength);
}

TEST(MarkerList, PayloadKinds) {
    struct Case {
        std::string data;
        bool exif;
    };
    // By these cases the first four bytes must match case-sensitively, a fifth byte must be zero
    // when present, and a sixth byte is not checked.
    const Case cases[] = {
        {"Exi", false},  // 3 bytes are never EXIF
        {"Exif", true},   {std::string("Exif\0\0", 6), true},  {std::string("Exif\0x", 6), true},
        {"Exifx", false}, {std::string("exif\0\0", 6), false}, {"", false},
    };
    for (const Case& c : cases) {
        const auto d = Bytes(c.data);
        EXPECT_EQ(IsEXIFPayload(d.data(), d.size()), c.exif) << c.data;
    }
    // 3 bytes never count, even when what follows in memory would complete the signature.
    const char mem[] = "Exif";
    EXPECT_FALSE(IsEXIFPayload(reinterpret_cast<const std::uint8_t*>(mem), 3));

    const auto icc = IccChunk(1, 1);
    EXPECT_TRUE(IsICCProfilePayload(icc.data(), icc.size()));
    // Thirteen bytes hold the signature and the sequence number but not the chunk count.
    EXPECT_FALSE(IsICCProfilePayload(icc.data(), 13));  // no room for the sequence numbers
}

}  // namespace
}  // namespace kv

// Carrying a source's EXIF block: the camera's layout stays byte for byte, only the patched values
// and what a policy removes change, and the writers store the carried block.
#include "imageio/jpeg/exif_carry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "exif_fixture.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/jpeg/exif.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using L = test::TCameraExifLayout;

std::uint32_t BE(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// The positions at which two blocks differ, within the shorter one.
std::set<std::size_t> Differences(const Bytes& a, const Bytes& b) {
    std::set<std::size_t> d;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) d.insert(i);
    return d;
}

bool Within(const std::set<std::size_t>& Positions, std::initializer_list<std::size_t> Begins,
            std::size_t Length) {
    for (std::size_t p : Positions) {
        bool inside = false;
        for (std::size_t b : Begins) inside = inside || (p >= b && p < b + Length);
        if (!inside) return false;
    }
    return true;
}

// The maker note's string, found through its own absolute offset.
std::string MakerNoteString(const Bytes& b) {
    const std::uint32_t at = BE(b, L::MakerNoteStringPointer, 4);
    return std::string(b.begin() + at, b.begin() + at + 11);
}

TIOParams& Decoded(TIOParams& p, const Bytes& Tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), Tiff.begin(), Tiff.end());
    EXPECT_TRUE(DecodeEXIFBlock(p, payload.data(), payload.size()));
    return p;
}

TEST(ExifCarry, PatchTouchesOnlyTheValuesItChanges) {
    const Bytes source = test::CameraExifBlock(6);
    struct Case {
        int orientation;
        std::uint32_t width, height;
        std::uint16_t widthType;  // of PixelXDimension afterwards
    };
    for (const Case& c : {Case{6, 640, 480, 3}, Case{1, 320, 240, 3}, Case{1, 70000, 9, 4}}) {
        SCOPED_TRACE(c.width);
        TExifCarryPatch patch;
        patch.Orientation = c.orientation;
        patch.PixelWidth = c.width;
        patch.PixelHeight = c.height;
        const Bytes out = PatchEXIFBlock(source, patch);
        ASSERT_EQ(out.size(), source.size());
        // Only the orientation's value and the two size entries' type and value may change.
        EXPECT_TRUE(Within(Differences(source, out),
                           {L::OrientationEntry + 8, L::PixelXEntry + 2, L::PixelYEntry + 2}, 10));
        EXPECT_EQ(BE(out, L::OrientationEntry + 8, 2), static_cast<std::uint32_t>(c.orientation));
        EXPECT_EQ(BE(out, L::PixelXEntry + 2, 2), c.widthType);
        EXPECT_EQ(BE(out, L::PixelXEntry + 8, c.widthType == 3 ? 2 : 4), c.width);
        EXPECT_EQ(BE(out, L::PixelYEntry + 8, 2), c.height);
        EXPECT_EQ(MakerNoteString(out), "VariProgram");
    }
    // Unchanged values give the source byte for byte.
    TExifCarryPatch same;
    same.Orientation = 6;
    same.PixelWidth = 640;
    same.PixelHeight = 480;
    EXPECT_EQ(PatchEXIFBlock(source, same), source);
}

TEST(ExifCarry, ATurnedThumbnailIsReplacedOrDroppedAndTheRestStaysInPlace) {
    const Bytes source = test::CameraExifBlock(6);
    const Bytes thumbnail = {0xFF, 0xD8, 'n', 'e', 'w', 0xFF, 0xD9};
    struct Case {
        const char* what;
        Bytes thumbnail;
        std::size_t maxSize;
        std::size_t size;  // 0: no block
        bool ifd1;
    };
    const Case cases[] = {
        {"replaced", thumbnail, 0, L::Thumbnail + thumbnail.size(), true},
        {"no new one", {}, 0, L::Ifd1, false},
        {"too large", thumbnail, L::Thumbnail, L::Ifd1, false},
        {"too large without", thumbnail, L::Ifd1 - 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TExifCarryPatch patch;
        patch.Orientation = 1;
        patch.ReplaceThumbnail = true;
        patch.Thumbnail = c.thumbnail;
        patch.MaxSize = c.maxSize;
        const Bytes out = PatchEXIFBlock(source, patch);
        ASSERT_EQ(out.size(), c.size);
        if (c.size == 0) continue;
        const std::uint32_t nextAt = L::Ifd0 + 2 + 12 * 4;
        // Up to the thumbnail's bytes, only the orientation, the pointer to IFD1 and IFD1 change.
        const Bytes head(out.begin(),
                         out.begin() + std::min<std::size_t>(out.size(), L::Thumbnail));
        EXPECT_TRUE(Within(Differences(source, head), {L::OrientationEntry + 8, nextAt, L::Ifd1},
                           c.ifd1 ? 42 : 4));
        EXPECT_EQ(MakerNoteString(out), "VariProgram");
        EXPECT_EQ(BE(out, nextAt, 4), c.ifd1 ? L::Ifd1 : 0u);
        if (c.ifd1) {
            EXPECT_EQ(BE(out, L::Ifd1 + 2 + 12 + 8, 4), L::Thumbnail);
            EXPECT_EQ(BE(out, L::Ifd1 + 2 + 24 + 8, 4), thumbnail.size());
            EXPECT_EQ(Bytes(out.begin() + L::Thumbnail, out.end()), thumbnail);
        }
    }
}

TEST(ExifCarry, RemovedEntriesLeaveNoTraceAndMoveNothing) {
    Bytes block = test::CameraExifBlock(6);
    const Bytes source = block;
    const TExifEntryRef remove[] = {{TExifDirectory::IFD0, 34853},
                                    {TExifDirectory::Exif, 37500},
                                    {TExifDirectory::Exif, 42033}};  // not there
    ASSERT_TRUE(RemoveEXIFEntries(block, remove));
    ASSERT_EQ(block.size(), source.size());
    // The GPS IFD with its values and the maker note are zero bytes now.
    for (std::size_t i = L::GpsIfd; i < L::Ifd1; ++i) EXPECT_EQ(block[i], 0) << i;
    for (std::size_t i = L::MakerNote; i < L::MakerNote + L::MakerNoteSize; ++i)
        EXPECT_EQ(block[i], 0) << i;
    // The directories shrank by one entry each and kept their next pointers.
    EXPECT_EQ(BE(block, L::Ifd0, 2), 3u);
    EXPECT_EQ(BE(block, L::Ifd0 + 2 + 12 * 3, 4), L::Ifd1);
    EXPECT_EQ(BE(block, L::ExifIfd, 2), 6u);
    // What stays keeps its place.
    EXPECT_TRUE(std::equal(source.begin() + L::Ifd1, source.end(), block.begin() + L::Ifd1));
    EXPECT_EQ(BE(block, L::ExposureBias, 4), 0xFFFFFFFFu);

    TIOParams p;
    Decoded(p, block);
    EXPECT_TRUE(p.EXIF_GPSLatitudeRef().empty());
    EXPECT_TRUE(p.EXIF_GPSVersionID().empty());
    EXPECT_TRUE(p.EXIF_MakerNote.empty());
    EXPECT_EQ(p.EXIF_Make(), "Kamera");
    EXPECT_NEAR(p.EXIF_ExposureBiasValue(), -1.0 / 3, 1e-9);
    EXPECT_EQ(p.EXIF_ExifVersion(), "0230");

    // A GPS IFD at the end of the block is cut off with the pointer to it.
    Bytes tail(source.begin(), source.begin() + L::Ifd1);
    std::fill_n(tail.begin() + L::Ifd0 + 2 + 12 * 4, 4, 0);  // no IFD1
    const TExifEntryRef gps[] = {{TExifDirectory::IFD0, 34853}};
    ASSERT_TRUE(RemoveEXIFEntries(tail, gps));
    EXPECT_EQ(tail.size(), L::GpsIfd);
}

// A block whose directories overlap its values (found by the fuzzer): zeroing a removed value
// would break a directory that stays, so the removal is refused and the block left as it was.
TEST(ExifCarry, RemovalLeavesABlockThatReadsAgainOrNone) {
    const Bytes data = test::ReadFile(std::string(KV_FUZZ_REGRESSIONS_DIR) +
                                      "/exif-carry-removal-in-shared-bytes");
    TIOParams p;
    ASSERT_TRUE(DecodeEXIFBlock(p, data.data(), data.size()));
    Bytes block = p.EXIF_SourceBlock;
    const Bytes before = block;
    const TExifEntryRef remove[] = {{TExifDirectory::IFD0, 34853},
                                    {TExifDirectory::Exif, 37500},
                                    {TExifDirectory::Exif, 42033}};
    if (RemoveEXIFEntries(block, remove)) {
        Bytes payload(data.begin(), data.begin() + kEXIFHeaderSize);
        payload.insert(payload.end(), block.begin(), block.end());
        TIOParams again;
        EXPECT_TRUE(DecodeEXIFBlock(again, payload.data(), payload.size()));
    } else {
        EXPECT_EQ(block, before);
    }
}

TEST(ExifCarry, DamagedBlocksAreRefusedOrPatchedWithinTheirBounds) {
    const Bytes source = test::CameraExifBlock(6);
    TExifCarryPatch patch;
    patch.Orientation = 1;
    patch.PixelWidth = 100000;
    patch.PixelHeight = 7;
    patch.ReplaceThumbnail = true;
    patch.Thumbnail = {0xFF, 0xD8, 0xFF, 0xD9};
    const TExifEntryRef remove[] = {
        {TExifDirectory::IFD0, 34853}, {TExifDirectory::Exif, 37500}, {TExifDirectory::Interop, 1}};
    const auto check = [&](Bytes damaged) {
        const Bytes out = PatchEXIFBlock(damaged, patch);
        if (!out.empty()) {
            EXPECT_EQ(out[0], 'M');
        }
        if (RemoveEXIFEntries(damaged, remove)) {
            EXPECT_LE(damaged.size(), source.size());
        }
    };
    for (std::size_t n = 0; n < source.size(); ++n)
        check(Bytes(source.begin(), source.begin() + n));
    for (std::size_t i = 4; i < source.size(); ++i) {
        for (const std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x08}}) {
            Bytes damaged = source;
            damaged[i] = v;
            check(damaged);
        }
    }
}

TEST(ExifCarry, EveryWriterStoresTheCarriedBlock) {
    const Bytes source = test::CameraExifBlock(6);
    for (const int format : {ioJPEG, ioWEBP, ioAVIF}) {
        const TFileFormatInfo* info = FormatInfoOf(format);
        if (info == nullptr || !info->CanWrite) continue;
        SCOPED_TRACE(format);
        TImageIO io;
        test::FillPattern(*io.Bitmap(), 24, 32);
        Decoded(io.Params(), source);
        io.Params().EXIF_KeepSourceBlock = true;
        io.Params().SetEXIF_Orientation(1);  // as a load that turned the pixels leaves it
        TMemoryStream out;
        io.SaveToStream(out, format);
        out.Seek(0, TSeekOrigin::soBeginning);
        TImageIO back;
        ASSERT_TRUE(back.LoadFromStream(out, format));
        const Bytes written = back.Params().EXIF_SourceBlock;
        ASSERT_EQ(written.size(), L::Ifd1) << "the thumbnail of the turned image goes";
        EXPECT_TRUE(Within(
            Differences(source, written),
            {L::OrientationEntry + 8, L::PixelXEntry + 8, L::PixelYEntry + 8, L::Ifd0 + 2 + 12 * 4},
            4));
        EXPECT_EQ(back.Params().EXIF_Orientation(), 1);
        EXPECT_EQ(back.Params().EXIF_ExifImageWidth(), 24);
        EXPECT_EQ(back.Params().EXIF_ExifImageHeight(), 32);

        // Without the flag the block is built from the record, as for any caller that sets it.
        TImageIO fields;
        test::FillPattern(*fields.Bitmap(), 24, 32);
        Decoded(fields.Params(), source);
        TMemoryStream plain;
        fields.SaveToStream(plain, format);
        plain.Seek(0, TSeekOrigin::soBeginning);
        ASSERT_TRUE(back.LoadFromStream(plain, format));
        EXPECT_NE(back.Params().EXIF_SourceBlock, written);
    }
}

}  // namespace
}  // namespace kv

// The trellis encoder: its DCT against the textbook formula, the code lengths, the optimality of
// the quantiser's choice against an independent cost, and whole files through the writer
// (decoded by us and by djpeg, sizes and quality against the library's own encoder, the
// quantisation tables they carry).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "imageio/jpeg/jpeg_trellis.h"
#include "imaging/ssim.h"
#include "jpeg_test_util.h"
#include "photo_like.h"

namespace kv {
namespace {

using namespace kv::test;
using namespace kv::jpeg;

TEST(TrellisDct, MatchesTheFormulaWithinAFifth) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-128, 127);
    // Every tenth round uses a flat block: -128 at rounds 0, 20 and 40, and 127 at 10 and 30. A
    // flat -128 gives an expected DC of -1024.
    for (int round = 0; round < 50; ++round) {
        std::int16_t s[64];
        // Every tenth block flat at an extreme: the largest DC terms.
        for (std::int16_t& v : s)
            v = static_cast<std::int16_t>(round % 10 == 0 ? (round % 20 == 0 ? -128 : 127)
                                                          : sample(rng));
        std::int32_t out[64];
        ForwardDct(s, 8, out);
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1;
                const double cv = v == 0 ? 1 / std::sqrt(2.0) : 1;
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += s[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                const double expected = cu * cv / 4 * sum;
                // ForwardDct's output carries a factor of 8 relative to the formula, the same
                // scale as the q8 = Quant*8 used by the cost functions below.
                EXPECT_NEAR(out[v * 8 + u] / 8.0, expected, 0.2) << "u " << u << " v " << v;
            }
        }
    }
}

TEST(TrellisHuffman, LengthsAreOptimalAndCappedAndEmptyStaysEmpty) {
    std::array<std::uint32_t, 256> counts{};
    counts[0x00] = 40;
    counts[0x01] = 20;
    counts[0x11] = 10;
    counts[0xF0] = 5;
    counts[0x22] = 5;
    // Huffman merges 5+5, 10+10, 20+20 and 40+40, giving depths 1, 2, 3, 4, 4. Absent symbols get
    // 0.
    const auto lengths = HuffmanCodeLengths(counts);
    EXPECT_EQ(lengths[0x00], 1);
    EXPECT_EQ(lengths[0x01], 2);
    EXPECT_EQ(lengths[0x11], 3);
    EXPECT_EQ(lengths[0xF0], 4);
    EXPECT_EQ(lengths[0x22], 4);
    EXPECT_EQ(lengths[0x02], 0);

    std::array<std::uint32_t, 256> one{};
    one[0x31] = 3;
    // A lone symbol still needs a one-bit code.
    EXPECT_EQ(HuffmanCodeLengths(one)[0x31], 1);
    const auto none = HuffmanCodeLengths({});
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int n) { return n == 0; }));

    // Fibonacci counts give a code as deep as there are symbols, unless capped.
    std::array<std::uint32_t, 256> fib{};
    std::uint32_t a = 1, b = 1;
    for (int s = 0; s < 30; ++s) {
        fib[s] = a;
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    // Uncapped, these 30 counts give a depth of 29. JPEG allows 16 bits at most, while the largest
    // count, symbol 29, keeps its single bit.
    const auto deep = HuffmanCodeLengths(fib);
    EXPECT_EQ(*std::max_element(deep.begin(), deep.end()), 16);
    EXPECT_EQ(deep[29], 1);
}

// The cost the quantiser minimises, computed from the block as coded: squared error in steps of
// the table (scaled by 2^28) plus Lambda times the bits of the AC symbols.
std::int64_t BlockCost(const std::int32_t* Dct, const TQuantTable& Quant, const std::int16_t* Out,
                       const std::array<std::uint8_t, 256>& Lengths, std::int64_t Lambda) {
    // Symbols without a code cost 17 bits, more than any allowed length, so using them never looks
    // cheap.
    auto bits = [&](int symbol) { return Lengths[symbol] == 0 ? 17 : Lengths[symbol]; };
    std::int64_t cost = 0;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const std::int64_t q8 = Quant[n] * 8;
        const std::int64_t err = std::abs(Dct[n]) - std::abs(Out[n]) * q8;
        // The weight 2^28/q8² makes a full step of error cost 2^28 whatever the table entry. With
        // q8 80 and err 40, this gives 1600*41943, about 2^26.
        cost += err * err * ((std::int64_t{1} << 28) / (q8 * q8));
        if (Out[n] == 0) {
            ++run;
            continue;
        }
        int size = 0;
        for (int v = std::abs(Out[n]); v != 0; v >>= 1) ++size;
        // Each full 16 zeros costs a ZRL (0xF0). The rest of the run joins the size in one symbol,
        // followed by size extra bits; run 20 with size 3 gives ZRL, then 0x43, then 3 bits.
        cost += Lambda * ((run / 16) * bits(0xF0) + bits(((run % 16) << 4) | size) + size);
        run = 0;
    }
    // Trailing zeros cost one EOB, but a block ending in a nonzero term at k 63 needs none.
    if (run > 0) cost += Lambda * bits(0x00);
    return cost;
}

TEST(TrellisQuantizer, ZeroLambdaRoundsHugeLambdaEndsAtOnceAndNoSingleChangeIsCheaper) {
    const TQuantTable quant = ScaleQuantTable(kStandardLumaTable, 75);
    std::array<std::uint32_t, 256> counts{};
    // Only symbols with size nibbles up to 10 get counts, falling as the symbol grows; the others
    // get no code.
    for (int s = 0; s < 256; ++s) counts[s] = (s & 15) <= 10 ? 1 + 1000 / (1 + s) : 0;
    const auto lengths = HuffmanCodeLengths(counts);
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        // Falling magnitudes along the zigzag, some terms far out (runs past 16).
        std::int32_t dct[64];
        for (int k = 0; k < 64; ++k) {
            // Every fourth round spreads all terms evenly, putting large values far along the
            // zigzag; the others decay as 4000/(1+k).
            const int spread = round % 4 == 0 ? 3000 : 4000 / (1 + k);
            dct[kZigzagToNatural[k]] = std::uniform_int_distribution<int>(-spread, spread)(rng);
        }
        if (round % 5 == 0) dct[kZigzagToNatural[45]] = 900;

        std::int16_t rounded[64];
        // At Lambda 0 bits are free, so each term must equal plain rounding to the nearest step,
        // with its sign restored.
        TrellisQuantizeBlock(dct, quant, lengths, 0, rounded);
        for (int i = 0; i < 64; ++i) {
            const int q8 = quant[i] * 8;
            const int v = (std::abs(dct[i]) + q8 / 2) / q8;
            // A term exactly half a step from zero costs as much either way.
            if (i > 0 && v == 1 && 2 * std::abs(dct[i]) == q8 && rounded[i] == 0) continue;
            ASSERT_EQ(rounded[i], dct[i] < 0 ? -v : v) << i;
        }

        std::int16_t empty[64];
        // At Lambda 2^50 any AC bits outweigh any error, so every AC term is dropped while DC
        // still matches plain rounding.
        TrellisQuantizeBlock(dct, quant, lengths, std::int64_t{1} << 50, empty);
        EXPECT_EQ(empty[0], rounded[0]);
        for (int i = 1; i < 64; ++i) ASSERT_EQ(empty[i], 0);

        const std::int64_t lambda = (std::int64_t{1} << 28) / (2 + round % 8);
        std::int16_t best[64];
        TrellisQuantizeBlock(dct, quant, lengths, lambda, best);
        EXPECT_EQ(best[0], rounded[0]);
        const std::int64_t cost = BlockCost(dct, quant, best, lengths, lambda);
        // The trellis result is checked against BlockCost, which is written independently, and
        // must cost no more than plain rounding.
        EXPECT_LE(cost, BlockCost(dct, quant, rounded, lengths, lambda));
        for (int i = 1; i < 64; ++i) {
            ASSERT_LE(std::abs(best[i]), std::abs(rounded[i]));
            ASSERT_TRUE(best[i] == 0 || (best[i] < 0) == (dct[i] < 0));
            // Each allowed alternative of one term: one step less, or zero.
            for (const int alt : {std::abs(best[i]) - 1, 0, std::abs(rounded[i])}) {
                // Only one step below the rounded magnitude, or zero, is an allowed level. Each
                // single change to such a level must not lower the cost, which makes this a check
                // for local optimality.
                if (alt < 0 || (alt < std::abs(rounded[i]) - 1 && alt != 0)) continue;
                std::int16_t other[64];
                std::copy(best, best + 64, other);
                other[i] = static_cast<std::int16_t>(dct[i] < 0 ? -alt : alt);
                ASSERT_LE(cost, BlockCost(dct, quant, other, lengths, lambda)) << i;
            }
        }
    }
}

// Weighted error plus Lambda times the bits of the DC differences, as TrellisQuantizeDcRow
// counts them.
std::int64_t DcRowCost(const std::vector<std::int32_t>& Dc, int Quant,
                       const std::vector<std::int16_t>& Out,
                       const std::array<std::uint8_t, 256>& Lengths, std::int64_t Lambda,
                       int Previous) {
    // DC is coded as the difference from the previous output level (Previous for the first block).
    // It is charged its category code plus size extra bits, and its error is signed.
    const std::int64_t q8 = Quant * 8;
    std::int64_t cost = 0;
    for (std::size_t b = 0; b < Dc.size(); ++b) {
        const std::int64_t err = Dc[b] - Out[b] * q8;
        cost += err * err * ((std::int64_t{1} << 28) / (q8 * q8));
        int size = 0;
        for (int d = std::abs(Out[b] - (b == 0 ? Previous : Out[b - 1])); d != 0; d >>= 1) ++size;
        cost += Lambda * ((Lengths[size] == 0 ? 17 : Lengths[size]) + size);
    }
    return cost;
}

TEST(TrellisQuantizer, DcRowRoundsAtZeroLambdaFlattensWhenBitsAreDearAndIsLeastCost) {
    std::array<std::uint32_t, 256> counts{};
    // The counts fall by half per DC category from 0 to 11, so larger differences get longer
    // codes.
    for (int size = 0; size <= 11; ++size) counts[size] = 1000 >> size;
    const auto lengths = HuffmanCodeLengths(counts);
    std::mt19937 rng(5);
    for (int round = 0; round < 100; ++round) {
        const int quant = 1 + round % 20;
        std::vector<std::int32_t> dc(12);
        int level = std::uniform_int_distribution<int>(-8000, 8000)(rng);
        for (std::int32_t& d : dc) {
            // The levels random-walk in steps of up to 300, so neighbouring blocks have similar DC
            // values.
            level =
                std::clamp(level + std::uniform_int_distribution<int>(-300, 300)(rng), -8184, 8184);
            d = level;
        }
        // Previous is either 0 or the first block's level truncated toward zero.
        const int previous = round % 3 == 0 ? 0 : dc[0] / (8 * quant);
        std::vector<std::int16_t> rounded(dc.size()), best(dc.size()), flat(dc.size());
        TrellisQuantizeDcRow(dc.data(), 12, quant, lengths, 0, previous, rounded.data());
        for (std::size_t b = 0; b < dc.size(); ++b) {
            const double exact = dc[b] / (8.0 * quant);
            EXPECT_LE(std::abs(rounded[b] - exact), 0.5) << b;
        }
        const std::int64_t lambda = (std::int64_t{1} << 28) / (1 + round % 10);
        TrellisQuantizeDcRow(dc.data(), 12, quant, lengths, lambda, previous, best.data());
        const std::int64_t cost = DcRowCost(dc, quant, best, lengths, lambda, previous);
        EXPECT_LE(cost, DcRowCost(dc, quant, rounded, lengths, lambda, previous));
        for (std::size_t b = 0; b < dc.size(); ++b) {
            // The row may move each level at most one step from rounding. Every ±1 move inside
            // that window must not undercut the cost.
            ASSERT_LE(std::abs(best[b] - rounded[b]), 1);
            for (const int step : {-1, 1}) {
                std::vector<std::int16_t> other = best;
                other[b] = static_cast<std::int16_t>(other[b] + step);
                if (std::abs(other[b] - rounded[b]) > 1) continue;
                ASSERT_LE(cost, DcRowCost(dc, quant, other, lengths, lambda, previous)) << b;
            }
        }
    }
    // Terms that round to 10, 11, 10, 11 ... become one level when every bit is dear.
    const std::vector<std::int32_t> zigzag = {80 * 10, 80 * 11 - 30, 80 * 10, 80 * 11 - 30};
    std::vector<std::int16_t> out(4);
    // With quant 10, q8 is 80, so 800 gives 10 and 850 gives 10.625, which rounds to 11. With bits
    // this dear, repeating the previous 10 costs zero-size differences throughout.
    TrellisQuantizeDcRow(zigzag.data(), 4, 10, lengths, std::int64_t{1} << 40, 10, out.data());
    EXPECT_EQ(out, (std::vector<std::int16_t>{10, 10, 10, 10}));
}

TEST(TrellisTables, QualityScalesLikeTheLibraryAndStaysBaseline) {
    // Qualities below 50 scale by 5000/q and those above by 200-2q. A quality of 0 scales like
    // quality 1, and one above 100 gives 0.
    EXPECT_EQ(QualityScaling(50), 100);
    EXPECT_EQ(QualityScaling(10), 500);
    EXPECT_EQ(QualityScaling(90), 20);
    EXPECT_EQ(QualityScaling(0), 5000);
    EXPECT_EQ(QualityScaling(101), 0);
    // Quality 50 is a 100% scale, so the table is returned unchanged.
    EXPECT_EQ(ScaleQuantTable(kStandardLumaTable, 50), kStandardLumaTable);
    // Entries stay within 1..255, the range of 8-bit baseline tables.
    EXPECT_EQ(ScaleQuantTable(kTunedLumaTable, 1)[63], 255);
    EXPECT_EQ(ScaleQuantTable(kTunedLumaTable, 100)[63], 1);
    EXPECT_EQ(ScaleQuantTable(kTunedLumaTable, 90)[63], 84);  // 418 * 0.2, rounded
}

// The luminance table (DQT table 0) of a file, in natural order.
TQuantTable LumaTableOf(const Bytes& Jpeg) {
    TQuantTable t{};
    const std::optional<TSegment> dqt = FindSegment(ParseSegments(Jpeg), 0xDB);
    // Needs an 8-bit table with id 0 (first byte 0) and 64 entries; otherwise it returns all
    // zeros, which matches no scaled table.
    if (!dqt || dqt->Payload.size() < 65 || dqt->Payload[0] != 0) return t;
    for (int k = 0; k < 64; ++k) t[kZigzagToNatural[k]] = dqt->Payload[1 + k];
    return t;
}

TEST(TrellisWriter, FilesDecodeEverywhereAreSmallerAndKeepTheirSettings) {
    TImgBitmap photo;
    MakePhotoLike(photo, 203, 131);  // sizes off the block grid
    auto plain = [&](TIOParams& p) {
        p.JPEG_Quality = 75;
        p.JPEG_OptimalHuffman = true;
    };
    // The reference uses the library's encoder without trellis at the same quality and with
    // optimal Huffman tables.
    const Bytes reference = EncodeJpeg(photo, plain);

    using S = TIOJPEGCromaSubsampling;
    using T = TIOJPEGQuantTables;
    // H and V hold the expected sampling factors per component in frame order.
    struct Case {
        TIOJPEGColorspace Space;
        S Sampling;
        bool Progressive;
        T Tables;
        int Smoothing;
        std::vector<int> H, V;
    };
    const Case cases[] = {
        {TIOJPEGColorspace::ioJPEG_YCbCr,
         S::ioJPEG_HIGH,
         false,
         T::ioJPEG_STANDARD_TABLES,
         0,
         {2, 1, 1},
         {2, 1, 1}},
        {TIOJPEGColorspace::ioJPEG_YCbCr,
         S::ioJPEG_HIGH,
         true,
         T::ioJPEG_TUNED_TABLES,
         0,
         {2, 1, 1},
         {2, 1, 1}},
        {TIOJPEGColorspace::ioJPEG_YCbCr,
         S::ioJPEG_MEDIUM,
         true,
         T::ioJPEG_STANDARD_TABLES,
         30,
         {2, 1, 1},
         {1, 1, 1}},
        {TIOJPEGColorspace::ioJPEG_YCbCr,
         S::ioJPEG_NONE,
         false,
         T::ioJPEG_TUNED_TABLES,
         0,
         {1, 1, 1},
         {1, 1, 1}},
        {TIOJPEGColorspace::ioJPEG_GRAYLEV,
         S::ioJPEG_HIGH,
         true,
         T::ioJPEG_STANDARD_TABLES,
         0,
         {1},
         {1}},
    };
    TTempDir dir;
    for (const Case& c : cases) {
        // The trace label is sampling*10 + progressive, so 21 would mean sampling 2, progressive.
        SCOPED_TRACE(static_cast<int>(c.Sampling) * 10 + c.Progressive);
        auto setup = [&](TIOParams& p) {
            plain(p);
            p.JPEG_ColorSpace = c.Space;
            p.JPEG_CromaSubsampling = c.Sampling;
            p.JPEG_Progressive = c.Progressive;
            p.JPEG_QuantTables = c.Tables;
            p.JPEG_Smooth = c.Smoothing;
            p.JPEG_Trellis = true;
        };
        const Bytes jpeg = EncodeJpeg(photo, setup);
        // Encoding the same input twice must give identical bytes.
        EXPECT_EQ(EncodeJpeg(photo, setup), jpeg);
        const TFrame f = FrameOf(jpeg);
        // Trellis files are baseline (0) or progressive (2), never extended.
        EXPECT_EQ(f.Sof, c.Progressive ? 2 : 0);
        EXPECT_EQ(f.Width, 203);
        EXPECT_EQ(f.Height, 131);
        EXPECT_EQ(f.HSamp, c.H);
        EXPECT_EQ(f.VSamp, c.V);
        const TQuantTable& base =
            c.Tables == T::ioJPEG_TUNED_TABLES ? kTunedLumaTable : kStandardLumaTable;
        EXPECT_EQ(LumaTableOf(jpeg), ScaleQuantTable(base, 75));

        TImageIO back;
        ASSERT_TRUE(LoadBytes(back, jpeg));
        ASSERT_EQ(back.Bitmap()->Width(), 203);
        if (c.Space == TIOJPEGColorspace::ioJPEG_YCbCr) {
            // SSIM is only checked for YCbCr, since a grey decode would not match the colour
            // source.
            const double score = ComputeSSIM(photo, *back.Bitmap());
            EXPECT_GT(score, 0.85);
        }
        if (c.Space == TIOJPEGColorspace::ioJPEG_YCbCr && c.Smoothing == 0 &&
            c.Sampling == S::ioJPEG_HIGH) {
            // Trellis must save at least 5% against the reference.
            EXPECT_LT(jpeg.size(), reference.size() * 19 / 20);
        }
        const std::string file = dir.File("t.jpg");
        WriteFile(file, jpeg);
        if (HaveToolOrSay("djpeg")) {
            std::string out;
            EXPECT_EQ(RunCommand("djpeg -outfile /dev/null '" + file + "'", &out), 0) << out;
            // djpeg must exit with 0 and print no warnings.
            EXPECT_EQ(out, "");
        }
        // Pillow's decoder, when Debian's Python has it: the size it reads and every row.
        const std::string python = KV_PYTHON3;
        if (RunCommand(python + " -c 'import PIL'") == 0) {
            std::string out;
            EXPECT_EQ(RunCommand(python +
                                     " -c 'import sys; from PIL import Image; i = "
                                     "Image.open(sys.argv[1]); i.load(); print(i.size)' '" +
                                     file + "'",
                                 &out),
                      0)
                << out;
            // Pillow prints the size as a (width, height) tuple after loading every row.
            EXPECT_EQ(out, "(203, 131)\n");
        }
    }
}

TEST(TrellisWriter, OtherColourSpacesIgnoreItAndTunedTablesWorkWithoutIt) {
    TImgBitmap photo;
    MakePhotoLike(photo, 64, 48);
    auto cmyk = [](TIOParams& p) { p.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_CMYK; };
    // For CMYK the trellis flag changes nothing, so both files must be byte-identical.
    EXPECT_EQ(EncodeJpeg(photo,
                         [&](TIOParams& p) {
                             cmyk(p);
                             p.JPEG_Trellis = true;
                         }),
              EncodeJpeg(photo, cmyk));
    const Bytes tuned = EncodeJpeg(photo, [](TIOParams& p) {
        p.JPEG_Quality = 60;
        p.JPEG_QuantTables = TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
    });
    // Tuned tables without trellis still give a baseline file carrying the tuned table scaled to
    // quality 60.
    EXPECT_EQ(FrameOf(tuned).Sof, 0);
    EXPECT_EQ(LumaTableOf(tuned), ScaleQuantTable(kTunedLumaTable, 60));
}

TEST(TrellisWriter, ProgressEndsAtHundredAndAbortWritesNothing) {
    TImageIO io;
    MakePhotoLike(*io.Bitmap(), 64, 200);
    io.Params().JPEG_Trellis = true;
    std::vector<int> reports;
    io.OnProgress = [&](const void*, int percent) { reports.push_back(percent); };
    EXPECT_FALSE(SaveToBytes(io).empty());
    ASSERT_FALSE(reports.empty());
    // Progress reports must never go down and must finish at 100.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100);

    io.OnProgress = [&](const void*, int percent) {
        // Aborting once progress reaches 30 must leave the stream empty, and the aborting flag
        // stays set afterwards.
        if (percent >= 30) io.SetAborting(true);
    };
    EXPECT_TRUE(SaveToBytes(io).empty());
    EXPECT_TRUE(io.Aborting());
}

}  // namespace
}  // namespace kv

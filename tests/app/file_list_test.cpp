/*
 * Tests the file-list helpers and the JSON report rows with table-driven cases: splitting a name
 * list by lines or by NULs, normalizing relative names while refusing any ".." step, FNV-1a
 * hashing with shard parsing and membership, and escaping names and numbers into JSON. Each loop
 * streams the input after the expectation, so a failure names the case that broke. The shard test
 * checks both sides: ParseShard must reject every malformed or out-of-range spec, and InShard must
 * place each of 1000 keys in exactly one of four shards with a fair count in each.
 */
#include "app/file_list.h"

#include <gtest/gtest.h>

#include <set>

#include "app/report_json.h"

namespace kv {
namespace {

TEST(FileList, SplitsLinesAndNulSeparatedNames) {
    struct Case {
        std::string text;
        bool null;
        std::vector<std::string> names;
    };
    // The NUL case needs the explicit length 16, because a plain literal would end at the first
    // NUL: "x\ny.jpg" (7 bytes) + NUL, " z.png" (6) + NUL, and a last NUL whose empty name is
    // dropped, as the empty lines are in line mode.
    const Case cases[] = {
        {"a.jpg\nb c.png\n", false, {"a.jpg", "b c.png"}},
        {"a.jpg\r\n\r\n\nlast.png", false, {"a.jpg", "last.png"}},  // CR LF, empty lines, no end
        {std::string("x\ny.jpg\0 z.png\0\0", 16), true, {"x\ny.jpg", " z.png"}},
        {std::string("a\r\0b", 4), true, {"a\r", "b"}},  // with NULs a CR is part of the name
        {"", false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitNameList(c.text, c.null), c.names) << c.text;
}

TEST(FileList, NormalizesRelativeNamesAndRefusesTheWayOut) {
    struct Case {
        const char* name;
        bool ok;
        const char* normalized;
    };
    // Leading "./", a doubled slash and an inner "." all vanish, so "./a//./b.jpg" becomes
    // "a/b.jpg"; "a/..b.jpg" stays because "..b.jpg" is an ordinary name, not a parent step.
    const Case cases[] = {
        {"a/b.jpg", true, "a/b.jpg"}, {"./a//./b.jpg", true, "a/b.jpg"},
        {"b.jpg", true, "b.jpg"},     {"a/../b.jpg", false, ""},
        {"../b.jpg", false, ""},      {"a/..b.jpg", true, "a/..b.jpg"},
    };
    for (const Case& c : cases) {
        std::string n;
        EXPECT_EQ(NormalizeRelativeName(c.name, n), c.ok) << c.name;
        // The output is compared only on success; for refused names these cases leave its content
        // unspecified.
        if (c.ok) {
            EXPECT_EQ(n, c.normalized);
        }
    }
}

TEST(FileList, ShardsByTheOutputNameNotByThePosition) {
    // The published FNV-1a test vectors.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);

    struct Case {
        const char* text;
        bool ok;
    };
    // Rejected: index equal to the count ("4/4"), a negative index, a zero count, no slash,
    // trailing junk after the count, and a missing index; "0/1" shows that a single shard is
    // valid.
    for (const Case& c : {Case{"0/4", true}, Case{"3/4", true}, Case{"4/4", false},
                          Case{"-1/4", false}, Case{"0/0", false}, Case{"1", false},
                          Case{"1/2x", false}, Case{"/2", false}, Case{"0/1", true}})
        EXPECT_EQ(ParseShard(c.text).has_value(), c.ok) << c.text;

    // The key is the output's place without the extension: files that would write the same
    // output share a shard, files in other folders need not.
    EXPECT_EQ(ShardKey("2024/urlaub", "/in/2024/urlaub/strand.jpg"), "2024/urlaub/strand");
    // With an empty folder only the base name stays, and the upper-case ".PNG" is stripped just
    // like ".jpg".
    EXPECT_EQ(ShardKey("", "/in/2024/urlaub/strand.PNG"), "strand");
    // A name without any dot is its own key.
    EXPECT_EQ(ShardKey("", "noext"), "noext");

    // Every key falls into exactly one of four shards, and each shard gets a fair part.
    int counts[4] = {};
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "folder/photo-" + std::to_string(i);
        int in = 0;
        for (int k = 0; k < 4; ++k)
            if (InShard(key, {k, 4})) {
                ++in;
                ++counts[k];
            }
        // Zero would mean a key belongs nowhere, two that it would be processed twice.
        EXPECT_EQ(in, 1) << key;
    }
    // 1000 keys over 4 shards give 250 each on average; more than 200 per shard rules out a badly
    // skewed hash.
    for (const int n : counts) EXPECT_GT(n, 200);
}

TEST(JsonRows, EscapesNamesIntoValidUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain.jpg", "\"plain.jpg\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnl\ncr\r\x01\x1f\x7f", "\"tab\\tnl\\ncr\\r\\u0001\\u001f\x7f\""},
        {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x93\xB7", "\"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x93\xB7\""},
        // A stray continuation byte, a Latin-1 "ü", a truncated sequence at the end.
        {"\x80x\xFCy\xE2\x82", "\"\xEF\xBF\xBDx\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\""},
        // An overlong '/', a surrogate, a code point above U+10FFFF: each byte replaced.
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(JsonRows, WritesNumbersAsNumbersWhateverTheRowSays) {
    // The display strings in the row are deliberately inconsistent with the numeric fields;
    // JsonRow must use only the numbers.
    TBatchRow written{"a.jpg", "1,00 KB", "0,50 KB", "50,00 ", "0,987", "70"};
    written.Source = "in/a.jpg";
    written.Output = "out/a.jpg";
    written.OriginalBytes = 1024;
    written.OptimizedBytes = 512;
    written.ReductionPercent = 50.004;
    written.ScoreValue = 0.98765;
    written.QualityValue = 70;
    // The doubles are rounded in the output: 50.004 prints as 50.00 with two decimals and 0.98765
    // as 0.9877 with four.
    EXPECT_EQ(JsonRow(written),
              "{\"type\":\"file\",\"input\":\"in/a.jpg\",\"output\":\"out/a.jpg\","
              "\"status\":\"written\",\"reason\":null,\"original_bytes\":1024,"
              "\"optimized_bytes\":512,\"reduction_percent\":50.00,\"score\":0.9877,"
              "\"quality\":70,\"target_missed\":false,\"width\":null}\n");

    TBatchRow exists{"b.jpg (480w)", "übersprungen", "Datei vorhanden", "", "", ""};
    exists.Status = TRowStatus::Exists;
    exists.EnglishReason = "output exists";
    exists.Source = "in/b.jpg";
    exists.Output = "out/b-480w.jpg";
    exists.Width = 480;
    // Fields left unset on this row come out as null rather than 0, and width is written because
    // it was set.
    EXPECT_EQ(JsonRow(exists),
              "{\"type\":\"file\",\"input\":\"in/b.jpg\",\"output\":\"out/b-480w.jpg\","
              "\"status\":\"exists\",\"reason\":\"output exists\",\"original_bytes\":null,"
              "\"optimized_bytes\":null,\"reduction_percent\":null,\"score\":null,"
              "\"quality\":null,\"target_missed\":false,\"width\":480}\n");

    TBatchSummary s;
    s.End = TBatchEnd::Aborted;
    s.Written = 1;
    s.Skipped = 2;
    s.Totals.OrigTotal = 1024;
    s.Totals.OptTotal = 512;
    s.Totals.Reduction = 50;
    // saved_bytes is derived as 1024 - 512 = 512, aborted comes from End being Aborted, and the
    // unset failed count and score print as 0 and null.
    EXPECT_EQ(JsonTotals(s),
              "{\"type\":\"totals\",\"written\":1,\"skipped\":2,\"failed\":0,\"aborted\":true,"
              "\"original_bytes\":1024,\"optimized_bytes\":512,\"saved_bytes\":512,"
              "\"reduction_percent\":50,\"score\":null}\n");
}

}  // namespace
}  // namespace kv

#include "imaging/stream.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/errors.h"

namespace kv {
namespace {

TEST(MemoryStream, ReadWriteSeekAndShortReads) {
    TMemoryStream s;
    const char text[] = "abcdef";
    EXPECT_EQ(s.Write(text, 6), 6);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s.Read(buf, 8), 0);
    s.Seek(-3, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_THROW(s.ReadBuffer(buf, 4), EStreamError);
    // Writing past the end grows the stream.
    s.SetPosition(8);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.Size(), 9);
}

TEST(FileStream, OpenAndCreateErrorsCarryTheFullNameAndSystemText) {
    const std::string missing = "no-such-dir/missing.jpg";
    try {
        TFileStream f(missing, TFileMode::fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        const std::string expected =
            "Cannot open file \"" + ExpandFileName(missing) + "\". No such file or directory";
        EXPECT_EQ(e.what(), expected);
    }
    try {
        TFileStream f(missing, TFileMode::fmCreate);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"", 0), 0u);
    }
    // A directory is not a readable file.
    EXPECT_THROW(
        TFileStream(std::filesystem::temp_directory_path().string(), TFileMode::fmOpenRead),
        EFOpenError);
}

TEST(FileStream, RoundTrip) {
    const auto path = std::filesystem::temp_directory_path() / "kv_stream_test.bin";
    {
        TFileStream out(path.string(), TFileMode::fmCreate);
        out.WriteBuffer("hello", 5);
    }
    TFileStream in(path.string(), TFileMode::fmOpenRead);
    EXPECT_EQ(in.Size(), 5);
    char buf[5];
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kv

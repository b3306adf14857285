#include "imaging/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "imaging/errors.h"
#include "scratch.h"
#include "test_platform.h"

namespace kv {
namespace {

std::string Utf8(const std::filesystem::path& Path) {
    const std::u8string s = Path.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path PathOf(const std::string& Utf8Name) {
    return std::u8string(Utf8Name.begin(), Utf8Name.end());
}

using ScratchFolder = test::TTempDir;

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
        const std::string expected = "Cannot open file \"" + ExpandFileName(missing) + "\". " +
                                     test::SystemOpenErrorText(missing);
        EXPECT_EQ(e.what(), expected);
        EXPECT_NE(test::SystemOpenErrorText(missing), "");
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

// Names are UTF-8 inside the program whatever the system's own form: umlauts, spaces and
// paths longer than the 260 characters that Windows calls MAX_PATH.
TEST(FileStream, NamesWithUmlautsSpacesAndLongPathsWork) {
    ScratchFolder scratch;
    const std::u8string longFolder(100, u8'o');
    const std::u8string names[] = {
        u8"Größe und Maß.jpg",
        u8"  mit  Leerzeichen .png",
        u8"日本語の写真.jpg",
        longFolder + u8"/Überlänge/" + longFolder + u8"/" + longFolder + u8"/Bild ä.jpg",
    };
    ASSERT_GT(Utf8(scratch.Path() / names[3]).size(), 260u);
    for (const std::u8string& name : names) {
        const std::filesystem::path path = scratch.Path() / name;
        std::filesystem::create_directories(path.parent_path());
        const std::string utf8 = Utf8(path);
        SCOPED_TRACE(utf8);
        {
            TFileStream out(utf8, TFileMode::fmCreate);
            out.WriteBuffer("ÄÖÜ", 6);
        }
        // The file has exactly that name: the system's own view of the folder shows it.
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_TRUE(IsRegularFile(utf8));
        EXPECT_FALSE(IsRegularFile(Utf8(path.parent_path())));
        EXPECT_EQ(ExpandFileName(utf8), Utf8(path.lexically_normal()));
        TFileStream in(utf8, TFileMode::fmOpenRead);
        EXPECT_EQ(in.Size(), 6);
        char buf[6];
        in.ReadBuffer(buf, 6);
        EXPECT_EQ(std::string(buf, 6), "ÄÖÜ");
    }
}

// An open file, read or being written, may be read by others at the same time, renamed and
// deleted, as on POSIX (on Windows this is the share mode of the open).
TEST(FileStream, OpenFilesCanBeReadRenamedAndDeletedByOthers) {
    ScratchFolder scratch;
    const std::string name = Utf8(scratch.Path() / "shared.bin");
    TFileStream writer(name, TFileMode::fmCreate);
    writer.WriteBuffer("abc", 3);
    TFileStream reader(name, TFileMode::fmOpenRead);
    TFileStream second(name, TFileMode::fmOpenRead);
    char buf[3];
    second.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    const std::string renamed = Utf8(scratch.Path() / "renamed.bin");
    std::error_code ec;
    std::filesystem::rename(PathOf(name), PathOf(renamed), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(std::filesystem::remove(PathOf(renamed), ec)) << ec.message();
}

TEST(FileStream, RoundTrip) {
    const ScratchFolder dir;
    const auto path = dir.Path() / "kv_stream_test.bin";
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

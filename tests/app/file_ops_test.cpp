/*
 * Tests the POSIX file helpers in a scratch folder removed after each test. FileSizeOf must report
 * sizes beyond 32 bits and throw EOSError carrying errno for a missing file. RenameNoReplace must
 * refuse an existing target and succeed once it is gone, FileKindOf must tell files, followed
 * links, folders, FIFOs and devices apart, and FilesOfFolder must list only visible files in name
 * order. CreateNewFile must create only where nothing exists, and RemoveFileQuietly must tolerate
 * a second call.
 */
#include "app/file_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "imaging/errors.h"
#include "scratch.h"

namespace kv {
namespace {

TEST(FileSizeOf, SixtyFourBitSizesAndSystemErrors) {
    const test::TTempDir dir;
    const auto path = dir / "kv_sparse_5g.bin";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // A sparse file of 5 GiB + 3 bytes costs no disk space.
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{5} << 30) + 3), 0);
        ::close(fd);
    }
    // 5 << 30 is 5368709120, so the expected size 5368709123 fails if any step keeps the size in
    // 32 bits.
    EXPECT_EQ(FileSizeOf(path.string()), (std::int64_t{5} << 30) + 3);
    std::filesystem::remove(path);
    // Once removed, the same call must throw an EOSError whose code is ENOENT and whose message
    // shows the number.
    try {
        FileSizeOf(path.string());
        FAIL() << "measured a missing file";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Code: 2"), std::string::npos);
    }
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
    const test::TTempDir scratch;
    const std::filesystem::path& dir = scratch.Path();
    const auto a = dir / "a", b = dir / "b";
    std::ofstream(a) << "new";
    std::ofstream(b) << "old";
    // The target exists, so the call returns false and both files keep their contents.
    EXPECT_FALSE(RenameNoReplace(a.string(), b.string()));
    EXPECT_TRUE(std::filesystem::exists(a));
    std::ifstream in(b);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
    std::filesystem::remove(b);
    // With the target gone the same rename succeeds and the source name disappears.
    EXPECT_TRUE(RenameNoReplace(a.string(), b.string()));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
}

TEST(FileOps, KindsOfNamesAndFolderListings) {
    const test::TTempDir scratch;
    const std::filesystem::path& dir = scratch.Path();
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "b.png") << "b";
    std::ofstream(dir / "a.jpg") << "a";
    std::ofstream(dir / ".hidden.jpg") << "h";
    std::filesystem::create_symlink(dir / "a.jpg", dir / "link.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(FileKindOf((dir / "a.jpg").string()), TFileKind::File);
    // A symbolic link to a file counts as a file, so the link is followed.
    EXPECT_EQ(FileKindOf((dir / "link.jpg").string()), TFileKind::File);
    EXPECT_EQ(FileKindOf((dir / "sub").string()), TFileKind::Folder);
    EXPECT_EQ(FileKindOf((dir / "pipe").string()), TFileKind::Other);
    // A character device is neither a file nor a folder.
    EXPECT_EQ(FileKindOf("/dev/null"), TFileKind::Other);
    EXPECT_EQ(FileKindOf((dir / "missing").string()), TFileKind::None);

    // Files only, no hidden ones, sorted by name.
    const std::vector<std::string> files = FilesOfFolder(dir.string());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (dir / "a.jpg").string());
    EXPECT_EQ(files[1], (dir / "b.png").string());
    EXPECT_EQ(files[2], (dir / "link.jpg").string());
    // A missing folder throws instead of yielding an empty list.
    EXPECT_THROW(FilesOfFolder((dir / "missing").string()), EOSError);

    // A new file only where nothing is.
    EXPECT_TRUE(CreateNewFile((dir / "new.tmp").string()));
    EXPECT_FALSE(CreateNewFile((dir / "new.tmp").string()));
    EXPECT_FALSE(CreateNewFile((dir / "sub").string()));
    // A missing parent folder is an error, unlike an existing name, which only returns false.
    EXPECT_THROW(CreateNewFile((dir / "missing" / "x").string()), EOSError);
    RemoveFileQuietly((dir / "new.tmp").string());
    // Removing a name that is already gone must not throw.
    RemoveFileQuietly((dir / "new.tmp").string());
    EXPECT_EQ(FileKindOf((dir / "new.tmp").string()), TFileKind::None);
}

}  // namespace
}  // namespace kv

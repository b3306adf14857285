// The file operations on Windows: UTF-8 names with umlauts and spaces, paths of more than 260
// characters, and the never-overwrite rule through CreateFileW and MoveFileExW.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "app/file_ops.h"
#include "app/output_naming.h"
#include "imaging/errors.h"
#include "imaging/stream.h"

namespace kv {
namespace {

// Builds the UTF-8 form through u8string, since the helpers under test take UTF-8 names and
// path::string() on Windows would use the narrow code page instead.
std::string Utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Writes through the library's own stream so the long UTF-8 names need no std::ofstream; the
// assertion fails the test if fewer bytes than given were written.
void WriteText(const std::string& name, const std::string& text) {
    TFileStream out(name, TFileMode::fmCreate);
    ASSERT_EQ(out.Write(text.data(), static_cast<std::int64_t>(text.size())),
              static_cast<std::int64_t>(text.size()));
}

std::string ReadText(const std::string& name) {
    TFileStream in(name, TFileMode::fmOpenRead);
    std::string text(64, '\0');
    // Reads at most 64 bytes and shrinks the string to the count actually read, enough for the
    // three-letter texts here.
    text.resize(static_cast<std::size_t>(in.Read(text.data(), 64)));
    return text;
}

std::filesystem::path LongForm(const std::string& utf8) {
    // The "\\?\" prefix lifts the 260-character limit on Win32 calls but only works on an absolute
    // path, hence absolute(); the cast makes the path decode the bytes as UTF-8.
    return std::filesystem::path(
        L"\\\\?\\" + std::filesystem::absolute(
                         std::filesystem::path(reinterpret_cast<const char8_t*>(utf8.c_str())))
                         .wstring());
}

// The C runtime's folder listing, which std::filesystem::remove_all uses, stops at 260 characters.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    // If the folder does not exist the search fails, and only RemoveDirectoryW runs, whose failure
    // is ignored.
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Skipping "." and ".." keeps the recursion from re-entering the folder itself or
            // climbing to its parent.
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + L"\\" + name);
            else
                ::DeleteFileW((folder + L"\\" + name).c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

// The bool parameter picks short paths (false) or paths nested past 260 characters (true).
class FileOpsWin32 : public ::testing::TestWithParam<bool> {};

// Short names and a folder whose files' paths are longer than 260 characters.
TEST_P(FileOpsWin32, NewFilesMovesKindsSizesAndListings) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / std::filesystem::path(u8"kv_file_ops_wäre");
    // Clears what an earlier failed run may have left, so CreateNewFile starts from an empty
    // folder.
    RemoveTree(LongForm(Utf8(base)).wstring());  // what a failed run left
    std::string dir = Utf8(base) + "\\Ordner mit Ümlauten";
    // Each segment adds 55 characters (57 UTF-8 bytes with its two umlauts), so six of them push
    // the file paths beyond 300 bytes.
    if (GetParam())
        for (int i = 0; i < 6; ++i)
            dir += "\\ein recht langer Ordnername für Pfade über 260 Zeichen";
    // Long folder paths need the "\\?\" form at std::filesystem's calls too.
    std::filesystem::create_directories(LongForm(dir));
    const std::string a = dir + "\\Straße a.tmp", b = dir + "\\grün b.png";
    // size() counts UTF-8 bytes, checked only in the long case.
    if (GetParam()) ASSERT_GT(b.size(), 300u);

    EXPECT_TRUE(CreateNewFile(a));
    EXPECT_FALSE(CreateNewFile(a));
    // An existing folder of that name also makes creation fail without throwing.
    EXPECT_FALSE(CreateNewFile(dir));  // a folder of that name
    EXPECT_THROW(CreateNewFile(dir + "\\fehlt\\x"), EOSError);
    WriteText(a, "neu");
    WriteText(b, "alt");
    EXPECT_EQ(FileKindOf(a), TFileKind::File);
    EXPECT_EQ(FileKindOf(dir), TFileKind::Folder);
    EXPECT_EQ(FileKindOf(dir + "\\fehlt"), TFileKind::None);
    EXPECT_EQ(FileSizeOf(a), 3);

    // Never replaced: neither a file nor a folder.
    EXPECT_FALSE(RenameNoReplace(a, b));
    EXPECT_EQ(ReadText(a), "neu");
    EXPECT_EQ(ReadText(b), "alt");
    // A folder as target is refused too, and the source stays in place.
    EXPECT_FALSE(RenameNoReplace(a, dir));
    EXPECT_EQ(FileKindOf(a), TFileKind::File);
    try {
        RenameNoReplace(dir + "\\fehlt.tmp", dir + "\\c.png");
        FAIL() << "moved a missing file";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 2);  // ERROR_FILE_NOT_FOUND
        // The message starts with the German system-error prefix followed by the code.
        EXPECT_EQ(std::string(e.what()).rfind("Systemfehler. Code: 2. ", 0), 0u) << e.what();
    }

    RemoveFileQuietly(b);
    EXPECT_EQ(FileKindOf(b), TFileKind::None);
    // Once the target is removed the move succeeds, and b now holds a's text.
    EXPECT_TRUE(RenameNoReplace(a, b));
    EXPECT_EQ(FileKindOf(a), TFileKind::None);
    EXPECT_EQ(ReadText(b), "neu");
    const std::vector<std::string> files = FilesOfFolder(dir);
    // a was moved onto b, so b is the folder's only file.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ExtractFileName(files[0]), "grün b.png");
    EXPECT_EQ(FileSizeOf(files[0]), 3);
    RemoveFileQuietly(b);
    EXPECT_EQ(FileKindOf(b), TFileKind::None);
    RemoveTree(LongForm(Utf8(base)).wstring());
    // Checked with the plain path, which is short enough without the prefix.
    EXPECT_EQ(FileKindOf(Utf8(base)), TFileKind::None);
}

// Bool() runs the test twice, first with false and then with true.
INSTANTIATE_TEST_SUITE_P(ShortAndLongPaths, FileOpsWin32, ::testing::Bool());

}  // namespace
}  // namespace kv

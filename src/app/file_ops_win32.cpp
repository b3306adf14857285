// The file operations that differ between systems, on Windows: UTF-8 names turned into
// UTF-16 (long ones into "\\?\" names) at the wide Win32 calls.
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "file_ops.h"
#include "imaging/errors.h"
#include "imaging/text_conv.h"
#include "imaging/win32_names.h"
#include "name_order.h"

namespace kv {

namespace {

[[noreturn]] void ThrowWin32Error(DWORD Code) {
    throw EOSError(static_cast<int>(Code),
                   "Systemfehler. Code: " + std::to_string(Code) + ". " + Win32ErrorText(Code));
}

bool Exists(const std::wstring& Name) {
    return ::GetFileAttributesW(Name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

namespace {

// The entries of Folder that Take accepts by their path and their own attributes (those of a
// link, not of what it points to), hidden ones (".name") left out, in the order of SortNames.
template <typename TTake>
std::vector<std::string> EntriesOfFolder(const std::string& Folder, TTake Take) {
    // FindFirstFileExW, since the C runtime's folder listing stops at 260 characters.
    std::string prefix = Folder;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':')
        prefix += '\\';
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileExW(Win32FileName(prefix + "*").c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) ThrowWin32Error(::GetLastError());
    std::vector<std::string> names;
    do {
        const std::u16string wide(entry.cFileName, entry.cFileName + std::wcslen(entry.cFileName));
        const std::string name = Utf16ToUtf8(wide);
        if (name.empty() || name[0] == '.') continue;
        const std::string path = prefix + name;
        if (Take(path, entry.dwFileAttributes)) names.push_back(path);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    SortNames(names);
    return names;
}

}  // namespace

std::vector<std::string> FilesOfFolder(const std::string& Folder) {
    return EntriesOfFolder(Folder, [](const std::string& Path, DWORD) {
        // Links count by what they point to.
        const DWORD attributes = ::GetFileAttributesW(Win32FileName(Path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    });
}

std::vector<std::string> FoldersOfFolder(const std::string& Folder) {
    // Junctions and folder links are left out: they could lead back up the tree.
    return EntriesOfFolder(Folder, [](const std::string&, DWORD Attributes) {
        return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    });
}

bool CreateNewFile(const std::string& FileName) {
    // CREATE_NEW fails when anything of that name exists, as O_EXCL does. Others may read, write,
    // rename and delete the file while it is open, as on POSIX.
    const std::wstring name = Win32FileName(FileName);
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
        // A folder of that name answers "access denied"; it exists all the same.
        if (code == ERROR_ACCESS_DENIED && Exists(name)) return false;
        ThrowWin32Error(code);
    }
    ::CloseHandle(h);
    return true;
}

bool RenameNoReplace(const std::string& Source, const std::string& Target) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when Target exists, atomically on one
    // volume; MOVEFILE_COPY_ALLOWED lets it cross volumes (then as copy and delete).
    const std::wstring target = Win32FileName(Target);
    if (::MoveFileExW(Win32FileName(Source).c_str(), target.c_str(),
                      MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    // A folder in Target's place may answer "access denied".
    if (code == ERROR_ACCESS_DENIED && Exists(target)) return false;
    ThrowWin32Error(code);
}

}  // namespace kv

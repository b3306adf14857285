// The file operations that differ between systems, on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "file_ops.h"
#include "name_order.h"

namespace kv {

namespace {

std::string NameOf(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// The entries of Folder that Take accepts, hidden ones (".name") left out, in the
// order of SortNames.
template <typename TTake>
std::vector<std::string> EntriesOfFolder(const std::string& Folder, TTake Take) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(Folder), ec);
    if (ec) ThrowOSError(ec.value());
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = NameOf(entry.path().filename());
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        if (Take(entry, kindError)) names.push_back(NameOf(entry.path()));
    }
    SortNames(names);
    return names;
}

}  // namespace

std::vector<std::string> FilesOfFolder(const std::string& Folder) {
    return EntriesOfFolder(
        Folder, [](const std::filesystem::directory_entry& Entry, std::error_code& Error) {
            return Entry.is_regular_file(Error);
        });
}

std::vector<std::string> FoldersOfFolder(const std::string& Folder) {
    // Links to folders are left out: they could lead back up the tree.
    return EntriesOfFolder(
        Folder, [](const std::filesystem::directory_entry& Entry, std::error_code& Error) {
            return !Entry.is_symlink(Error) && Entry.is_directory(Error);
        });
}

bool CreateNewFile(const std::string& FileName) {
    // O_EXCL, like mkstemp, but with the usual 0666 & ~umask permissions that an output should
    // have.
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        ThrowOSError(errno);
    }
    ::close(fd);
    return true;
}

bool RenameNoReplace(const std::string& Source, const std::string& Target) {
    if (::renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) ThrowOSError(errno);
    // A file system without the no-replace rename: a hard link fails just as atomically when the
    // target exists.
    if (::link(Source.c_str(), Target.c_str()) != 0) {
        if (errno == EEXIST) return false;
        ThrowOSError(errno);
    }
    ::unlink(Source.c_str());
    return true;
}

}  // namespace kv

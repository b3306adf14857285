// The portable part of the file operations, on std::filesystem.
#include "file_ops.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imaging/errors.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& name) {
    return fs::path(reinterpret_cast<const char8_t*>(name.c_str()));
}

std::string NameOf(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

void ThrowOSError(int Code) {
    const std::string text = std::system_category().message(Code);
    throw EOSError(Code, "Systemfehler. Code: " + std::to_string(Code) + ". " + text);
}

TFileKind FileKindOf(const std::string& Path) {
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(Path), ec);
    switch (status.type()) {
        case fs::file_type::regular:
            return TFileKind::File;
        case fs::file_type::directory:
            return TFileKind::Folder;
        case fs::file_type::none:
        case fs::file_type::not_found:
            return TFileKind::None;
        default:
            return TFileKind::Other;
    }
}

std::int64_t FileSizeOf(const std::string& FileName) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(PathOf(FileName), ec);
    if (ec) ThrowOSError(ec.value());
    return static_cast<std::int64_t>(size);
}

std::vector<std::string> FilesOfFolder(const std::string& Folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(PathOf(Folder), ec);
    if (ec) ThrowOSError(ec.value());
    for (const fs::directory_entry& entry : it) {
        const std::string name = NameOf(entry.path().filename());
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        if (!entry.is_regular_file(kindError)) continue;
        names.push_back(NameOf(entry.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FoldersOfFolder(const std::string& Folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(PathOf(Folder), ec);
    if (ec) ThrowOSError(ec.value());
    for (const fs::directory_entry& entry : it) {
        const std::string name = NameOf(entry.path().filename());
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        if (entry.is_symlink(kindError) || !entry.is_directory(kindError)) continue;
        names.push_back(NameOf(entry.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CreateFolders(const std::string& Folder) {
    std::error_code ec;
    fs::create_directories(PathOf(Folder), ec);
    if (ec) ThrowOSError(ec.value());
}

void RemoveFileQuietly(const std::string& FileName) noexcept {
    std::error_code ec;
    fs::remove(PathOf(FileName), ec);
}

}  // namespace kv

// The portable part of the file operations, on std::filesystem.
#include "file_ops.h"

#include <filesystem>
#include <system_error>

#include "imaging/errors.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The bytes are passed as char8_t, so the path reads them as UTF-8 whatever the locale.
fs::path PathOf(const std::string& name) {
    return fs::path(reinterpret_cast<const char8_t*>(name.c_str()));
}

}  // namespace

void ThrowOSError(int Code) {
    const std::string text = std::system_category().message(Code);
    throw EOSError(Code, "Systemfehler. Code: " + std::to_string(Code) + ". " + text);
}

// The error is not raised: a path that cannot be examined has status type none or not_found and
// counts as None.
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
    // ThrowOSError never returns, so the cast is reached only with a valid size.
    if (ec) ThrowOSError(ec.value());
    return static_cast<std::int64_t>(size);
}

void CreateFolders(const std::string& Folder) {
    std::error_code ec;
    // A folder that exists already sets no error here.
    fs::create_directories(PathOf(Folder), ec);
    if (ec) ThrowOSError(ec.value());
}

void RemoveFileQuietly(const std::string& FileName) noexcept {
    std::error_code ec;
    // The error is dropped, so a missing file or a failed removal goes unreported.
    fs::remove(PathOf(FileName), ec);
}

}  // namespace kv

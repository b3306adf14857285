// The workflow's file operations: what a path names, sizes, folder listings, and the two steps
// that keep outputs from ever replacing a file (a new file that did not exist, and a move that
// never replaces). Names are UTF-8. Failures raise EOSError with the text
// "Systemfehler. Code: <code>. <system's message>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

/// What a path names in the file system, links followed.
enum class TFileKind : std::uint8_t { None, File, Folder, Other };

TFileKind FileKindOf(const std::string& Path);

/// A file's size in bytes, from the file system without opening the file.
std::int64_t FileSizeOf(const std::string& FileName);

/// The regular files of a folder (links to files included), hidden ones (".name") left out,
/// in the order of SortNames (name_order.h).
std::vector<std::string> FilesOfFolder(const std::string& Folder);

/// The subfolders of a folder, hidden ones (".name") and links to folders left out (a link
/// could lead back up the tree), in the order of SortNames.
std::vector<std::string> FoldersOfFolder(const std::string& Folder);

/// Creates Folder and the folders above it that are missing; a folder that exists is no error.
void CreateFolders(const std::string& Folder);

/// Creates FileName as a new, empty file with the usual permissions; false when something of that
/// name exists already.
bool CreateNewFile(const std::string& FileName);

/// Moves a finished file into place unless Target exists, atomically. Returns false (and leaves
/// both files alone) when Target exists.
bool RenameNoReplace(const std::string& Source, const std::string& Target);

/// Removes a file; a file that is not there is no error, nor is any other failure.
void RemoveFileQuietly(const std::string& FileName) noexcept;

/// Raises EOSError for a system error code.
[[noreturn]] void ThrowOSError(int Code);

}  // namespace kv

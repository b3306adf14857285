// The names the workflow gives files: outputs, their temporary files, the preview's scratch files.
#pragma once

#include <string>

#include "app/recipe.h"

namespace kv {

/// The extension of an output format's files, with its dot: ".jpg", ".png", ".webp", ".avif".
const char* OutputExtension(TOutputFormat Format);

/// OutputFolder, the path separator, and the source's file name with its extension replaced by
/// OutputExtension(Format) (appended when the name has no ".").
std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format);

/// The file name part of a path (after the last separator).
std::string ExtractFileName(const std::string& Path);

/// The name of the temporary file that an output named Base (a file name without folder) is
/// written to before it is moved into place: ".<Base>.kalvisto-<Tag><ext>", hidden and ending in
/// the output's extension. A name that would then be longer than a file system takes (255 bytes,
/// or 255 UTF-16 units) loses as many characters at the end of Base as the decoration adds, so
/// that it fits wherever Base fits, counted in bytes and in UTF-16 units alike.
std::string TemporaryName(const std::string& Base, const std::string& Tag);

/// The scratch folder below the user's local application-data folder.
std::string ScratchFolderIn(const std::string& LocalAppDataFolder);
/// The preview's scratch file of a format: "test" and OutputExtension(Format) in ScratchFolder.
std::string ScratchFileName(const std::string& ScratchFolder, TOutputFormat Format);

}  // namespace kv

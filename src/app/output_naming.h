// The names the workflow gives files: outputs, their temporary files, the preview's scratch files.
#pragma once

#include <string>
#include <vector>

#include "app/recipe.h"

namespace kv {

/// The extension of an output format's files, with its dot: ".jpg", ".png", ".webp", ".avif".
const char* OutputExtension(TOutputFormat Format);

/// OutputFolder, the path separator, and the source's file name with its extension replaced by
/// OutputExtension(Format) (appended when the name has no ".").
std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format);

/// What a run adds to its output names.
struct TOutputNaming {
    std::string Prefix;  ///< before the source's base name ("web-foto.jpg")
    std::string Suffix;  ///< after it, before the extension ("foto-web.jpg")
};

/// OutputFileName, with Naming's prefix and suffix around the base name, and, when Width is
/// above 0, "-<Width>w" after the suffix ("foto-web-480w.jpg"). SubFolder ("" or a relative
/// path such as "2024/urlaub") is placed between the output folder and the name.
std::string OutputFileName(const std::string& OutputFolder, const std::string& SubFolder,
                           const std::string& SourceFileName, TOutputFormat Format,
                           const TOutputNaming& Naming, int Width);

/// Empty when Part may stand in a file name as a prefix or suffix, otherwise the German reason:
/// no folder separators, no control characters, not longer than 64 bytes.
std::string NamePartError(const std::string& Part);

/// The widths of a responsive set from a list such as "480, 960,1920": ascending, each once; an
/// empty or blank text gives none. A width that is no whole number from 1 to 1000000 raises
/// EConvertError "'<item>' ist keine gültige Breite (1 bis 1000000 Pixel)".
std::vector<int> WidthsFromText(const std::string& Text);

/// The folder of Path relative to Root ("" when Path lies directly in Root), for keeping the
/// source folder structure below the output folder. Both are paths as listed below Root.
std::string RelativeFolder(const std::string& Root, const std::string& Path);

/// The deepest folder that holds every one of Paths (files given with their folders, '/' as the
/// separator), compared by whole folder names; "" when they share none.
std::string CommonFolder(const std::vector<std::string>& Paths);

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

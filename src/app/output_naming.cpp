/*
 * Builds the path strings for outputs, their temporary files and the preview's scratch files, and
 * parses the width list and the name parts that shape them. OutputFileName cuts the source down to
 * its base name, wraps it in prefix, suffix and width tag, then joins it to the output folder and
 * subfolder with '/'. RelativeFolder and CommonFolder compare folders by whole names split at '/'.
 * The functions share no state, so they may be called in any order.
 */
#include "output_naming.h"

#include <algorithm>
#include <cstring>

#include "imaging/errors.h"
#include "imaging/stream.h"

namespace kv {

const char* OutputExtension(TOutputFormat Format) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return ".jpg";
        case TOutputFormat::ofPng:
            return ".png";
        case TOutputFormat::ofWebP:
            return ".webp";
        case TOutputFormat::ofAvif:
            return ".avif";
    }
    // Reached only by a value outside the four enumerators; the name then gets no extension.
    return "";
}

// A path with no character from kPathDelimiters is already a file name; one ending in such a
// character gives "".
std::string ExtractFileName(const std::string& Path) {
    const std::size_t slash = Path.find_last_of(kPathDelimiters);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format) {
    return OutputFileName(OutputFolder, "", SourceFileName, Format, {}, 0);
}

std::string OutputFileName(const std::string& OutputFolder, const std::string& SubFolder,
                           const std::string& SourceFileName, TOutputFormat Format,
                           const TOutputNaming& Naming, int Width) {
    // The extension is sought only after the folder is cut off, so a dot in a folder name never
    // counts. Example: source "pics/foto.jpg", prefix "web-", width 480, JPEG gives
    // "web-foto-480w.jpg".
    std::string name = ExtractFileName(SourceFileName);
    const std::size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a.tar.gz" keeps "a.tar".
    if (dot != std::string::npos) name.erase(dot);
    name = Naming.Prefix + name + Naming.Suffix;
    if (Width > 0) name += "-" + std::to_string(Width) + "w";
    name += OutputExtension(Format);
    const auto endsInDelimiter = [](const std::string& Path) {
        return !Path.empty() && std::strchr(kPathDelimiters, Path.back()) != nullptr;
    };
    std::string folder = OutputFolder;
    // No second separator is added; an empty folder becomes "/".
    if (!endsInDelimiter(folder)) folder += '/';
    if (!SubFolder.empty()) {
        folder += SubFolder;
        if (!endsInDelimiter(folder)) folder += '/';
    }
    return folder + name;
}

std::string NamePartError(const std::string& Part) {
    if (Part.size() > 64) return "zu lang (höchstens 64 Zeichen)";
    for (const char c : Part) {
        if (c == '/' || c == '\\') return "darf keinen Ordnertrenner enthalten";
        // The cast keeps UTF-8 bytes of 0x80 and above from reading as negative and being refused
        // as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "darf keine Steuerzeichen enthalten";
    }
    return "";
}

std::vector<int> WidthsFromText(const std::string& Text) {
    std::vector<int> widths;
    // An empty text or one of only spaces and tabs gives no widths rather than an error.
    if (Text.find_first_not_of(" \t") == std::string::npos) return widths;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = Text.find(',', start);
        std::string item = Text.substr(start, comma == std::string::npos ? comma : comma - start);
        const std::size_t b = item.find_first_not_of(" \t");
        const std::size_t e = item.find_last_not_of(" \t");
        // An item between two commas, or after a trailing comma, ends up empty and is refused
        // below.
        item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
        long value = 0;
        // Seven digits at most keep value below 10000000, so it cannot overflow before the range
        // check; "00000480" is refused for its length.
        bool ok = !item.empty() && item.size() <= 7;
        for (const char c : item) {
            if (c < '0' || c > '9') ok = false;
            if (ok) value = value * 10 + (c - '0');
        }
        if (!ok || value < 1 || value > 1000000)
            throw EConvertError("'" + item + "' ist keine gültige Breite (1 bis 1000000 Pixel)");
        widths.push_back(static_cast<int>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Example: " 960,480 , 960" gives 480, 960.
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    return widths;
}

std::string RelativeFolder(const std::string& Root, const std::string& Path) {
    // Trailing slashes go, but a lone "/" stays so the root can still hold files.
    std::string root = Root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos) return "";
    const std::string folder = Path.substr(0, slash);
    // A file directly in Root, or outside it, gives "". Example: Root "/pics/", Path
    // "/pics/2024/urlaub/a.jpg" gives "2024/urlaub".
    if (folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0) return "";
    std::size_t start = root.size();
    while (start < folder.size() && folder[start] == '/') ++start;
    if (root != "/" && start == root.size()) return "";  // "/a/bc" is not below "/a/b"
    return folder.substr(start);
}

std::string CommonFolder(const std::vector<std::string>& Paths) {
    // Folder lies in or is Common, by whole names: "/a/bc" is not in "/a/b".
    const auto within = [](const std::string& Folder, const std::string& Common) {
        return Folder.compare(0, Common.size(), Common) == 0 &&
               (Folder.size() == Common.size() || Common.back() == '/' ||
                Folder[Common.size()] == '/');
    };
    std::string common;
    for (std::size_t i = 0; i < Paths.size(); ++i) {
        const std::size_t slash = Paths[i].find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "" : Paths[i].substr(0, slash == 0 ? 1 : slash);
        if (i == 0) {
            common = folder;
            continue;
        }
        // Cuts one folder name per round: after "/a/b/x.jpg", the path "/a/bc/y.jpg" cuts "/a/b"
        // to "/a".
        while (!common.empty() && !within(folder, common)) {
            const std::size_t cut = common.find_last_of('/');
            if (cut == std::string::npos || common == "/")
                common.clear();
            else
                common.erase(cut == 0 ? 1 : cut);
        }
    }
    return common;
}

std::string TemporaryName(const std::string& Base, const std::string& Tag) {
    const std::size_t dot = Base.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : Base.substr(dot);
    const std::string decoration = ".kalvisto-" + Tag + ext;
    std::string kept = Base;
    constexpr std::size_t kNameMax = 255;
    // Example: a 250-byte Base ending in ".jpg", Tag "1": the decoration is 15 bytes, 1 + 250 + 15
    // = 266 exceeds 255, so 16 characters go, leaving Base at most 234 bytes and the name at most
    // 250.
    if (1 + kept.size() + decoration.size() > kNameMax) {
        // Drop whole UTF-8 characters, one for each character the decoration adds.
        for (std::size_t n = 1 + decoration.size(); n > 0 && !kept.empty(); --n) {
            while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80)
                kept.pop_back();                 // continuation bytes
            if (!kept.empty()) kept.pop_back();  // the character's first byte
        }
    }
    return "." + kept + decoration;
}

std::string ScratchFolderIn(const std::string& LocalAppDataFolder) {
    std::string folder = LocalAppDataFolder;
    if (folder.empty() || std::strchr(kPathDelimiters, folder.back()) == nullptr) folder += '/';
    return folder + "Morvane/Kalvisto";
}

std::string ScratchFileName(const std::string& ScratchFolder, TOutputFormat Format) {
    // Joins with '/' as it stands; a folder from ScratchFolderIn ends in no separator, so exactly
    // one is added.
    return ScratchFolder + "/test" + OutputExtension(Format);
}

}  // namespace kv

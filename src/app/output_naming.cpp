#include "output_naming.h"

#include <cstring>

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
    return "";
}

std::string ExtractFileName(const std::string& Path) {
    const std::size_t slash = Path.find_last_of(kPathDelimiters);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format) {
    std::string name = ExtractFileName(SourceFileName);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    name += OutputExtension(Format);
    std::string folder = OutputFolder;
    if (folder.empty() || std::strchr(kPathDelimiters, folder.back()) == nullptr) folder += '/';
    return folder + name;
}

std::string TemporaryName(const std::string& Base, const std::string& Tag) {
    const std::size_t dot = Base.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : Base.substr(dot);
    const std::string decoration = ".kalvisto-" + Tag + ext;
    std::string kept = Base;
    constexpr std::size_t kNameMax = 255;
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
    return ScratchFolder + "/test" + OutputExtension(Format);
}

}  // namespace kv

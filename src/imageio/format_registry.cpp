#include "format_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "imaging/global_settings.h"
#include "imaging/stream.h"

namespace kv {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string WithoutDot(const std::string& ext) {
    return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
}

/// True when a ";"-separated list without dots ("JPG;JPEG") holds ext (without dot), any case.
bool RegistryListHas(const std::string& list, const std::string& ext) {
    if (ext.empty()) return false;
    const std::string l = ";" + Lower(list) + ";";
    return l.find(";" + Lower(ext) + ";") != std::string::npos;
}

/// True when a filter list ("*.JPG;*.JPEG") matches the extension (with its dot, lower case).
bool FilterListHas(const std::string& list, const std::string& dotExt) {
    const std::string l = Lower(list);
    if (l == "*.*" || l == "*.*;") return true;
    if (dotExt.empty()) return false;
    return (l + ";").find(dotExt + ";") != std::string::npos;
}

std::vector<TFileFormatInfo> BuildRegistry() {
    std::vector<TFileFormatInfo> rows;
    rows.push_back({ioJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "JPG", true, true, true});
    rows.push_back({ioPNG, "Portable Network Graphics", "PNG", "PNG", true, true, true});
    return rows;
}

/// Reads up to n bytes from the start position as a string that ends at the first zero byte.
std::string LeadingText(const std::array<unsigned char, 152>& head, std::size_t got,
                        std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < got && head[i] != 0; ++i)
        s.push_back(static_cast<char>(head[i]));
    return s;
}

}  // namespace

const std::vector<TFileFormatInfo>& FileFormats() {
    static const std::vector<TFileFormatInfo> registry = BuildRegistry();
    return registry;
}

const TFileFormatInfo* FormatInfoOf(int FileType) {
    for (const TFileFormatInfo& row : FileFormats())
        if (row.FileType == FileType) return &row;
    return nullptr;
}

const TFileFormatInfo* FormatInfoOfExt(const std::string& Extension) {
    const std::string ext = WithoutDot(Extension);
    for (const TFileFormatInfo& row : FileFormats())
        if (RegistryListHas(row.Extensions, ext)) return &row;
    return nullptr;
}

int LoadFormatFromExt(const std::string& Extension) {
    const std::string ext = Lower(WithoutDot(Extension));
    if (const TFileFormatInfo* row = FormatInfoOfExt(ext)) return row->FileType;
    if (FilterListHas("*.MPE;*.MPG;*.MPEG", "." + ext)) return ioMPEG;
    if (FilterListHas("*.WMV", "." + ext)) return ioWMV;
    return ioUnknown;
}

int SaveFormatFromExt(const std::string& FileName) {
    const std::string ext = Lower(ExtractFileExt(FileName));
    if (ext.empty()) return ioUnknown;
    const std::string& wic = ImageGlobalSettings().WICFileTypes;
    if (!wic.empty() && FilterListHas(wic, ext)) return ioOTHER;
    struct Row {
        const char* list;
        int code;
    };
    static constexpr Row kTable[] = {
        {"*.JPG;*.JPEG;*.JPE;*.JIF", ioJPEG},
        {"*.JP2", ioJP2},
        {"*.J2K;*.JPC;*.J2C", ioJ2K},
        {"*.PCX", ioPCX},
        {"*.DCX", ioDCX},
        {"*.GIF", ioGIF},
        {"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", ioTIFF},
        {"*.PNG", ioPNG},
        {"*.BMP;*.DIB;*.RLE", ioBMP},
        {"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", ioTGA},
        {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM},
        {"*.ICO", ioICO},
        {"*.WBMP", ioWBMP},
        {"*.PS;*.EPS", ioPS},
        {"*.PDF;*.PDFA;*.EPDF", ioPDF},
        {"*.PSD;*.PSB", ioPSD},
        {"*.WDP;*.JXR;*.HDP", ioHDP},
        {"*.DDS", ioDDS},
        {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", ioHEIF},
        {"*.WEBP", ioWEBP},
        {"*.DCM;*.DIC;*.DICOM;*.V2", ioDICOM},
        {"*.ALL", ioALL},
        {"*.LYR", ioLYR},
        {"*.CUR", ioCUR},
        {"*.EMF", ioEMF},
        {"*.WMF", ioWMF},
        {"*.VOBJ", ioIEV},
        {"*.SVG", ioSVG},
    };
    for (const Row& row : kTable) {
        if (!FilterListHas(row.list, ext)) continue;
        // PDF output exists only when a PDF writer is registered; there is none here.
        if (row.code == ioPDF && FormatInfoOf(ioPDF) == nullptr) continue;
        return row.code;
    }
    return ioUnknown;
}

int SniffStreamFormat(TStream& Stream) {
    int code = ioUnknown;
    std::int64_t start = 0;
    try {
        start = Stream.Position();
        const std::int64_t size = Stream.Size() - start;
        std::array<unsigned char, 152> head{};
        const std::size_t got = static_cast<std::size_t>(Stream.Read(head.data(), head.size()));
        Stream.SetPosition(start);
        auto text = [&](std::size_t n) { return LeadingText(head, got, n); };
        auto starts = [&](const char* s) {
            const std::size_t n = std::strlen(s);
            return got >= n && std::memcmp(head.data(), s, n) == 0;
        };
        if (size > 12 && text(5) == "JFIF") {
            code = ioJPEG;
        } else if (size > 13 && starts("GIF")) {
            code = ioGIF;
        } else if (size > 12 && text(5) == "PCX2") {
            code = ioPCX;
        } else if (size > 4 && text(4) == "PCX") {
            code = ioPCX;
        } else if (size > 14 && starts("BM")) {
            code = ioBMP;
        } else if (size > 128 && got >= 2 && head[0] == 0x0A && head[1] <= 5) {
            code = ioPCX;
        } else if (size > 12 && text(5) == "TIFF") {
            code = ioTIFF;
        } else if (size > 8 && got >= 4 && head[0] == 0x89 && head[1] == 0x50 && head[2] == 0x4E &&
                   head[3] == 0x47) {
            code = ioPNG;
        } else {
            // The probes of formats without a reader here answer no; then the JPEG start marker
            // anywhere in the first 150 positions.
            for (std::size_t i = 0; i < 150 && i + 3 <= got; ++i) {
                if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
                    code = ioJPEG;
                    break;
                }
            }
        }
    } catch (...) {
        code = ioUnknown;
    }
    try {
        Stream.SetPosition(start);
    } catch (...) {
    }
    return code;
}

int SniffFileFormat(const std::string& FileName, TSniffMode Mode) {
    if (FileName.empty()) return ioUnknown;
    if (!IsRegularFile(FileName)) return ioUnknown;
    int content = ioUnknown;
    try {
        TFileStream stream(FileName, TFileMode::fmOpenRead);
        content = SniffStreamFormat(stream);
    } catch (...) {
        content = ioUnknown;
    }
    const std::string ext = Lower(ExtractFileExt(FileName));
    const TFileFormatInfo* row = FormatInfoOfExt(ext);
    if (row == nullptr || row->InternalFormat) {
        if (Mode == TSniffMode::ContentVerified && content != ioUnknown) {
            if (row != nullptr) {
                if (content == ioICO || content == ioCUR)
                    content = row->FileType;
                else if (content != row->FileType)
                    content = ioUnknown;
            } else if (!(content == ioAVI && ext == ".avi")) {
                content = ioUnknown;
            }
        } else if (Mode == TSniffMode::ExtensionFallback && content == ioUnknown &&
                   row != nullptr) {
            content = row->FileType;
        }
    } else {
        content = row->FileType;
    }
    return content;
}

std::string ExtractFileExt(const std::string& FileName) {
    const std::size_t dot = FileName.find_last_of('.');
    const std::size_t slash = FileName.find_last_of(kPathDelimiters);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return FileName.substr(dot);
}

}  // namespace kv

/*
 * Keeps the table of codec rows and answers format questions: lookups by code or extension, the
 * load and save format of an extension, and detection from a file's first bytes. FileFormats
 * builds the rows on first use and serves the same vector afterwards. DetectionSteps merges the
 * rows' probes with the fixed tests into one list sorted by rank. SniffStreamFormat runs that list
 * on one buffered head of the stream and puts the position back. SniffFileFormat then weighs that
 * result against the file's extension by mode, while the save side goes by its own extension
 * table.
 */
#include "format_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bmp/bmp_codec.h"
#include "gif/gif_codec.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg/jpeg_codec.h"
#include "png/png_codec.h"
#if KV_WITH_TIFF
#include "tiff/tiff_codec.h"
#endif
#if KV_WITH_WEBP
#include "webp/webp_codec.h"
#endif
#if KV_WITH_HEIF
#include "heif/heif_codec.h"
#endif
#if KV_WITH_AVIF
#include "avif/avif_codec.h"
#endif

namespace kv {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
// would pass as negative values.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Only one leading dot goes: "..png" becomes ".png", which no registry list holds.
std::string WithoutDot(const std::string& ext) {
    return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
}

/// True when a ";"-separated list without dots ("JPG;JPEG") holds ext (without dot), any case.
bool RegistryListHas(const std::string& list, const std::string& ext) {
    if (ext.empty()) return false;
    // Both the list and ext are wrapped in separators so that only whole entries match: list
    // "JPG;JPEG" with ext "jpe" searches ";jpe;" in ";jpg;jpeg;" and finds nothing.
    const std::string l = ";" + Lower(list) + ";";
    return l.find(";" + Lower(ext) + ";") != std::string::npos;
}

/// True when a filter list ("*.JPG;*.JPEG") matches the extension (with its dot, lower case).
bool FilterListHas(const std::string& list, const std::string& dotExt) {
    const std::string l = Lower(list);
    // A catch-all filter matches every extension, even an empty one.
    if (l == "*.*" || l == "*.*;") return true;
    if (dotExt.empty()) return false;
    // The appended ";" closes the last entry: "*.jpg;*.jpeg" becomes "*.jpg;*.jpeg;", in which
    // ".jpeg;" is found but ".jp;" is not.
    return (l + ";").find(dotExt + ";") != std::string::npos;
}

// The codecs, one row each. Content detection asks the probes by rank; the ranks leave room for
// the fixed tests of the formats without a codec (kFixedTests below).
std::vector<TFileFormatInfo> BuildRegistry() {
    std::vector<TFileFormatInfo> rows;
    {
        // Each row reference is used only inside its own block, because the next emplace_back may
        // reallocate the vector and leave it dangling.
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioJPEG;
        row.FullName = "JPEG Image";
        row.Extensions = "JPG;JPEG;JPE;JIF";
        row.SuitableExtension = "JPG";
        row.TryFunction = TryJPEG;
        row.ProbeRank = 260;
        row.ReadFunction = ReadJPEGImage;
        row.ReadRowsFunction = ReadJPEGRows;
        row.WriteFunction = WriteJPEGImage;
        row.AdjustOrientation = &TIOParams::JPEG_EnableAdjustOrientation;
    }
    {
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioPNG;
        row.FullName = "Portable Network Graphics";
        row.Extensions = "PNG";
        row.SuitableExtension = "PNG";
        row.TryFunction = TryPNG;
        row.ProbeRank = 100;
        row.ReadFunction = ReadPNG;
        row.ReadRowsFunction = ReadPNGRows;
        row.WriteFunction = WritePNG;
        row.SharesBackground = true;
    }
    {
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioBMP;
        row.FullName = "Windows Bitmap";
        row.Extensions = "BMP;DIB;RLE";
        row.SuitableExtension = "BMP";
        row.TryFunction = TryBMP;
        row.ProbeRank = 50;
        row.ReadFunction = ReadBMP;
    }
#if KV_WITH_GIF
    {
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioGIF;
        row.FullName = "GIF Image";
        row.Extensions = "GIF";
        row.SuitableExtension = "GIF";
        row.TryFunction = TryGIF;
        row.ProbeRank = 20;
        row.ReadFunction = ReadGIF;
    }
#endif
#if KV_WITH_TIFF
    {
        // The probe also holds the "TIFF" text test, whose place it takes.
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioTIFF;
        row.FullName = "TIFF Image";
        row.Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF";
        row.SuitableExtension = "TIF";
        row.TryFunction = TryTIFF;
        row.ProbeRank = 70;
        row.ReadFunction = ReadTIFF;
        row.AdjustOrientation = &TIOParams::TIFF_EnableAdjustOrientation;
    }
#endif
#if KV_WITH_WEBP
    {
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioWEBP;
        row.FullName = "WebP";
        row.Extensions = "WEBP";
        row.SuitableExtension = "WEBP";
        row.TryFunction = TryWEBP;
        row.ProbeRank = 110;
        row.ReadFunction = ReadWEBP;
        row.WriteFunction = WriteWEBP;
        // A WebP file can carry an EXIF orientation; the switch of EXIF orientation tags turns
        // it upright as it does for JPEG.
        row.AdjustOrientation = &TIOParams::JPEG_EnableAdjustOrientation;
    }
#endif
#if KV_WITH_HEIF
    {
        // The container applies its rotation and mirroring itself: no orientation switch.
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioHEIF;
        row.FullName = "High Efficiency Image File";
        row.Extensions = "HEIC;HEIF;HEICS;AVCS;HEIFS";
        row.SuitableExtension = "HEIC";
        row.TryFunction = TryHEIF;
        row.ProbeRank = 120;
        row.ReadFunction = ReadHEIF;
    }
#endif
#if KV_WITH_AVIF
    {
        // Asked before HEIF: AVIF files list the HEIF brand mif1 too.
        TFileFormatInfo& row = rows.emplace_back();
        row.FileType = ioAVIF;
        row.FullName = "AV1 Image File";
        row.Extensions = "AVIF;AVIFS";
        row.SuitableExtension = "AVIF";
        row.TryFunction = TryAVIF;
        row.ProbeRank = 115;
        row.ReadFunction = ReadAVIF;
        row.WriteFunction = WriteAVIF;
    }
#endif
    // CanRead and CanWrite are set from the function pointers after all rows exist, so a row never
    // sets them by hand.
    for (TFileFormatInfo& row : rows) {
        row.CanRead = row.ReadFunction != nullptr;
        row.CanWrite = row.WriteFunction != nullptr;
    }
    return rows;
}

/// Up to n leading bytes as a string that ends at the first zero byte.
std::string LeadingText(const std::uint8_t* head, std::size_t got, std::size_t n) {
    std::string s;
    // For example, the bytes "JFIF" followed by a zero give "JFIF", but "JFIFX" with n 5 gives
    // "JFIFX", so the JFIF test fails.
    for (std::size_t i = 0; i < n && i < got && head[i] != 0; ++i)
        s.push_back(static_cast<char>(head[i]));
    return s;
}

bool StartsWith(const std::uint8_t* head, std::size_t got, const char* text) {
    const std::size_t n = std::strlen(text);
    // A head shorter than the text never matches, so memcmp never reads past Got.
    return got >= n && std::memcmp(head, text, n) == 0;
}

// The tests of the formats that detection names without a codec here, with their ranks. A codec
// row of the same format replaces its test.
struct TFixedTest {
    int Rank;
    int Code;
    TTryFunction Try;
};

// The ranks go up in steps of ten, so codec probes can sit between them: PNG at 100 is asked after
// the TIFF text test at 70.
constexpr TFixedTest kFixedTests[] = {
    {10, ioJPEG,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 12 && LeadingText(h, n, 5) == "JFIF";
     }},
    {20, ioGIF,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 13 && StartsWith(h, n, "GIF");
     }},
    {30, ioPCX,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 12 && LeadingText(h, n, 5) == "PCX2";
     }},
    {40, ioPCX,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 4 && LeadingText(h, n, 4) == "PCX";
     }},
    {50, ioBMP,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 14 && StartsWith(h, n, "BM");
     }},
    {60, ioPCX,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         // This test, unlike the text tests, needs at least two bytes read and more than 128 bytes
         // in the stream.
         return size > 128 && n >= 2 && h[0] == 0x0A && h[1] <= 5;
     }},
    {70, ioTIFF,
     [](const std::uint8_t* h, std::size_t n, std::int64_t size) {
         return size > 12 && LeadingText(h, n, 5) == "TIFF";
     }},
};

struct TDetectionStep {
    int Rank;
    int Code;
    TTryFunction Try;
};

// The fixed tests and the codecs' probes in the order of their ranks; built once.
const std::vector<TDetectionStep>& DetectionSteps() {
    static const std::vector<TDetectionStep> steps = [] {
        std::vector<TDetectionStep> list;
        // The registry probes are inserted first, so when a probe and a fixed test share a rank,
        // the stable sort keeps the probe ahead.
        for (const TFileFormatInfo& row : FileFormats())
            if (row.TryFunction != nullptr)
                list.push_back({row.ProbeRank, row.FileType, row.TryFunction});
        for (const TFixedTest& test : kFixedTests) {
            const TFileFormatInfo* row = FormatInfoOf(test.Code);
            // The JFIF text is JPEG's second test, beside the probe of its row.
            if (row == nullptr || row->TryFunction == nullptr || test.Code == ioJPEG)
                list.push_back({test.Rank, test.Code, test.Try});
        }
        // The sort is stable, so steps of equal rank keep their insertion order. A build with all
        // codecs asks JFIF at 10 first and JPEG's own probe at 260 last.
        std::stable_sort(
            list.begin(), list.end(),
            [](const TDetectionStep& a, const TDetectionStep& b) { return a.Rank < b.Rank; });
        return list;
    }();
    return steps;
}

}  // namespace

const std::vector<TFileFormatInfo>& FileFormats() {
    // The function-local static is built once, on the first call, and that initialisation is
    // thread-safe. DetectionSteps and every lookup go through here.
    static const std::vector<TFileFormatInfo> registry = BuildRegistry();
    return registry;
}

const TFileFormatInfo* FormatInfoOf(int FileType) {
    // A linear scan that returns the first row with the code. The registry holds one row per code.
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

bool IsReadableExtension(const std::string& Extension) {
    const TFileFormatInfo* row = FormatInfoOfExt(Extension);
    return row != nullptr && row->CanRead;
}

int LoadFormatFromExt(const std::string& Extension) {
    // For example, ".MPG" becomes "mpg". No registry row holds it, so ".mpg" is searched in the
    // MPEG filter list and found, giving ioMPEG.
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
    // The configured filter list is checked before the table, so an extension it names gives
    // ioOTHER even when the table also names it.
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
        {"*.AVIF", ioAVIF},
        {"*.DCM;*.DIC;*.DICOM;*.V2", ioDICOM},
        {"*.ALL", ioALL},
        {"*.LYR", ioLYR},
        {"*.CUR", ioCUR},
        {"*.EMF", ioEMF},
        {"*.WMF", ioWMF},
        {"*.VOBJ", ioIEV},
        {"*.SVG", ioSVG},
    };
    // The first table entry whose filter list matches decides.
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
        // Size is counted from the current position, not from the stream's start, as the probes
        // expect.
        const std::int64_t size = Stream.Size() - start;
        std::array<std::uint8_t, kProbeBytes> head{};
        // Got may be smaller than kProbeBytes for a short stream. The rest of head stays zero, and
        // each probe is given got to limit what it reads.
        const std::size_t got = static_cast<std::size_t>(Stream.Read(head.data(), head.size()));
        // The position is restored before the probes run, because they only look at the buffered
        // head.
        Stream.SetPosition(start);
        for (const TDetectionStep& step : DetectionSteps()) {
            if (step.Try(head.data(), got, size)) {
                code = step.Code;
                break;
            }
        }
    } catch (...) {
        code = ioUnknown;
    }
    // This restore runs even after an exception. If Position itself threw, start is still 0, so
    // the stream is moved to 0.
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
    // ContentOnly returns the content result as it stands. The other two modes compare it with the
    // extension's registry row.
    if (row == nullptr || row->InternalFormat) {
        // For example, "photo.jpg" whose content is PNG gives 0 here, and the same content with
        // ".png" stays ioPNG.
        if (Mode == TSniffMode::ContentVerified && content != ioUnknown) {
            if (row != nullptr) {
                // Icon and cursor content takes the extension's format, so each is reported as the
                // format its extension names.
                if (content == ioICO || content == ioCUR)
                    content = row->FileType;
                else if (content != row->FileType)
                    content = ioUnknown;
            } else if (!(content == ioAVI && ext == ".avi")) {
                // Without a registry row for the extension, only AVI content under ".avi" survives
                // verification.
                content = ioUnknown;
            }
        } else if (Mode == TSniffMode::ExtensionFallback && content == ioUnknown &&
                   row != nullptr) {
            // For example, a ".png" file whose content matched no test is reported as ioPNG.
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
    // For example, "dir.v2/file" gives "", since the dot lies before the last delimiter, and
    // "a/b.PNG" gives ".PNG" with its case kept.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return FileName.substr(dot);
}

}  // namespace kv

// File-format codes, the registry of the formats this program reads and writes, and format
// detection by extension and by content.
#pragma once

#include <string>
#include <vector>

#include "imageio/codec.h"
#include "imaging/io_params.h"

namespace kv {

class TStream;

// File-format codes. The formats with a codec have a row in the registry; the other codes are the
// ones detection and the extension tables can name.
inline constexpr int ioUnknown = 0;
inline constexpr int ioTIFF = 1;
inline constexpr int ioGIF = 2;
inline constexpr int ioJPEG = 3;
inline constexpr int ioPCX = 4;
inline constexpr int ioBMP = 5;
inline constexpr int ioICO = 6;
inline constexpr int ioCUR = 7;
inline constexpr int ioPNG = 8;
inline constexpr int ioWMF = 9;
inline constexpr int ioEMF = 10;
inline constexpr int ioTGA = 11;
inline constexpr int ioPXM = 12;
inline constexpr int ioJP2 = 13;
inline constexpr int ioJ2K = 14;
inline constexpr int ioAVI = 15;
inline constexpr int ioWBMP = 16;
inline constexpr int ioPS = 17;
inline constexpr int ioPDF = 18;
inline constexpr int ioDCX = 19;
inline constexpr int ioRAW = 20;
inline constexpr int ioBMPRAW = 21;
inline constexpr int ioWMV = 22;
inline constexpr int ioMPEG = 23;
inline constexpr int ioPSD = 24;
inline constexpr int ioIEV = 25;
inline constexpr int ioLYR = 26;
inline constexpr int ioALL = 27;
inline constexpr int ioDICOM = 28;
inline constexpr int ioHDP = 29;
inline constexpr int ioSVG = 31;
inline constexpr int ioDDS = 32;
inline constexpr int ioHEIF = 33;
inline constexpr int ioWEBP = 34;
inline constexpr int ioAVIF = 35;
inline constexpr int ioOTHER = 99;

/// One row of the format registry: a format's code, names and extensions, and, for the formats
/// this program reads or writes, its codec (codec.h says what the functions promise).
struct TFileFormatInfo {
    int FileType = ioUnknown;
    std::string FullName;
    /// ";"-separated, upper case, without dots.
    std::string Extensions;
    /// The extension used when one is needed.
    std::string SuitableExtension;
    /// Handled by this library's own code.
    bool InternalFormat = true;
    /// The content probe, and its place in content detection (lower ranks are asked first).
    TTryFunction TryFunction = nullptr;
    int ProbeRank = 0;
    TReadFunction ReadFunction = nullptr;
    /// The reader in its row by row form, for formats that can deliver rows in turn; nullptr
    /// otherwise.
    TReadRowsFunction ReadRowsFunction = nullptr;
    TWriteFunction WriteFunction = nullptr;
    /// The parameter block's switch that asks a load to turn the image by the orientation the
    /// file records; nullptr when the format records none.
    bool TIOParams::*AdjustOrientation = nullptr;
    /// A load starts PNG_Background from the image object's background colour and hands the
    /// file's background colour back to it.
    bool SharesBackground = false;
    /// ReadFunction and WriteFunction are present.
    bool CanRead = false;
    bool CanWrite = false;
};

/// The registry, in registration order; built once, read-only afterwards (thread-safe reads).
const std::vector<TFileFormatInfo>& FileFormats();

/// The registry row of a code, or nullptr.
const TFileFormatInfo* FormatInfoOf(int FileType);
/// The first registry row whose extension list holds Extension (with or without the leading
/// dot, any case), or nullptr.
const TFileFormatInfo* FormatInfoOfExt(const std::string& Extension);

/// True when a reader takes files of this extension (with or without the dot, any case). Video
/// and other extensions that only name a format are not readable.
bool IsReadableExtension(const std::string& Extension);

/// Load side: the format code of an extension (with or without the dot, any case), 0 when none.
int LoadFormatFromExt(const std::string& Extension);
/// Save side: the format code that the extension of FileName asks for (its own table, which also
/// names formats that have no writer here), 0 when none.
int SaveFormatFromExt(const std::string& FileName);

/// The format code found in a stream's content, 0 when none; the position is restored. The probes
/// of the registry's rows run in the order of their ranks, among the fixed tests for the formats
/// that only detection knows.
int SniffStreamFormat(TStream& Stream);

/// Detection modes of SniffFileFormat.
enum class TSniffMode : int {
    ContentOnly = 0,        ///< the content decides
    ContentVerified = 1,    ///< the content, verified against the extension
    ExtensionFallback = 2,  ///< the content, the extension when the content says nothing
};

/// The format code of a file from its content (and extension, by Mode). A missing or unreadable
/// file gives 0; no error is raised.
int SniffFileFormat(const std::string& FileName, TSniffMode Mode);

/// The extension of a file name, with its dot ("" when none); the dot must come after the last
/// path delimiter.
std::string ExtractFileExt(const std::string& FileName);

}  // namespace kv

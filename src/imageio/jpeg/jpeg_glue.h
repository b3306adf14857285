// Private glue between the JPEG reader and writer and libjpeg(-turbo): the error manager, the
// stream source and destination managers, and the protected call wrappers.
//
// libjpeg leaves a failing call through its error manager with longjmp. The rule here: every
// library call that can fail goes through one of the small wrappers below, which sets the jump
// target and calls the library with nothing alive in its frame that has a non-trivial destructor.
// A wrapper answers false when the library jumped out; its caller, one frame up, destroys the
// library object (TDecompressor / TCompressor) and only then turns the failure into an
// EJpegException or an abort. The stream callbacks catch every C++ exception themselves, so no
// exception ever crosses a libjpeg frame.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "imaging/image_types.h"

static_assert(JPEG_LIB_VERSION == 62, "the JPEG layer is written for the libjpeg 6.2 API");

namespace kv {
class TStream;
}

namespace kv::jpeg {

/// Size of the stream buffers of the source and destination managers, in bytes.
inline constexpr std::size_t kIOBufferSize = 65536;

/// Message code used for a decompression stopped by the scan limit (outside the library's table).
inline constexpr int kErrTooManyScans = 1000;

/// The library's message text for Code with every printf conversion replaced by "?"
/// ("Improper call to JPEG library in state ?"); "Corrupted" for codes outside its table.
std::string MessageText(int Code);

/// The error manager. Errors set *fAbort (when not null) and jump to fJump, except "Application
/// transferred too few scanlines", which only sets *fAbort and lets the library go on. Warnings
/// are counted in pub.num_warnings (pub.msg_code keeps the last message code), and the first
/// warning that means missing or corrupt image data is kept in fDamageCode; trace messages are
/// ignored. Nothing is ever printed.
struct TErrorMgr {
    jpeg_error_mgr pub;  // first: the library sees only this part
    std::jmp_buf fJump;
    bool* fAbort;  // unowned, may be nullptr
    int fErrorCode;
    int fDamageCode;  ///< 0, or the code of the first warning that DamageText names
};

/// The German text for a library warning that means the decoded image lacks data or holds
/// guessed data (the file ends early, corrupt entropy-coded data); empty for any other code.
std::string DamageText(int Code);

/// Decompressor with the error manager and a source manager reading Stream in blocks of
/// kIOBufferSize bytes from its current position. When the stream ends before the library has
/// seen the end of the image, the source hands over a fake EOI marker (a warning); when it ends
/// at the very first read, the load fails ("Empty input file"). A stream that throws is a read
/// error ("Input file read error").
///
/// Owns the library object: the destructor (or Destroy) calls jpeg_destroy_decompress.
class TDecompressor {
  public:
    /// Abort (unowned, may be nullptr) is set on every library error.
    TDecompressor(TStream& Stream, bool* Abort);
    ~TDecompressor() { Destroy(); }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    /// jpeg_CreateDecompress; false when the library refused.
    bool Create();
    bool Created() const { return fCreated; }
    void Destroy();

    jpeg_decompress_struct fInfo;
    TErrorMgr fErr;

  private:
    struct TSourceMgr {
        jpeg_source_mgr pub;  // first
        TStream* fStream;     // unowned
        JOCTET* fBuffer;      // unowned: TDecompressor::fBuffer
        bool fStartOfFile;
    };
    static void InitSource(j_decompress_ptr cinfo);
    static boolean FillInputBuffer(j_decompress_ptr cinfo);
    static void SkipInputData(j_decompress_ptr cinfo, long num_bytes);
    static void TermSource(j_decompress_ptr cinfo);

    TSourceMgr fSrc;
    std::unique_ptr<JOCTET[]> fBuffer;
    bool fCreated = false;
};

/// Compressor with the error manager and a destination manager that collects the output in a
/// kIOBufferSize buffer and writes it to Stream each time it is full and once more at the end
/// (in jpeg_finish_compress). A failed or throwing write is "Output file write error --- out of
/// disk space?".
///
/// Owns the library object: the destructor (or Destroy) calls jpeg_destroy_compress.
class TCompressor {
  public:
    TCompressor(TStream& Stream, bool* Abort);
    ~TCompressor() { Destroy(); }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;

    bool Create();
    bool Created() const { return fCreated; }
    void Destroy();

    jpeg_compress_struct fInfo;
    TErrorMgr fErr;

  private:
    struct TDestMgr {
        jpeg_destination_mgr pub;  // first
        TStream* fStream;          // unowned
        JOCTET* fBuffer;           // unowned: TCompressor::fBuffer
    };
    static void InitDestination(j_compress_ptr cinfo);
    static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
    static void TermDestination(j_compress_ptr cinfo);

    TDestMgr fDest;
    std::unique_ptr<JOCTET[]> fBuffer;
    bool fCreated = false;
};

/// Stops a decompression whose input has more than MaxScans scans: the work of a progressive
/// file grows with scans times blocks, and a few bytes per scan can declare thousands of scans.
struct TScanLimit {
    jpeg_progress_mgr pub;  // first
    int fMaxScans;
};
/// Installs Limit (unowned; must outlive the decompression) as the progress monitor of cinfo.
void InstallScanLimit(j_decompress_ptr cinfo, TScanLimit& Limit, int MaxScans);

// ---- protected calls: true when the call completed, false when the library jumped out -------

/// jpeg_save_markers for COM and APP0..APP15 (up to 65535 bytes each), then
/// jpeg_read_header(require an image).
bool ReadHeaderSavingMarkers(j_decompress_ptr cinfo);
bool CalcOutputDimensions(j_decompress_ptr cinfo);
bool StartDecompress(j_decompress_ptr cinfo);
/// Reads one scanline into Row; *Got is the number of rows read (0 or 1).
bool ReadScanline(j_decompress_ptr cinfo, JSAMPROW Row, JDIMENSION* Got);
bool FinishDecompress(j_decompress_ptr cinfo);

/// Whether the JFIF APP0 segment is written.
enum class TJfifHeader : std::uint8_t {
    Default,   ///< as jpeg_set_colorspace decides (greyscale and YCbCr)
    Force,     ///< also for the other colour spaces (CMYK)
    Suppress,  ///< never (EXIF thumbnails)
};

/// Encoder settings, applied in this order by StartCompress.
struct TCompressSettings {
    JDIMENSION Width;
    JDIMENSION Height;
    J_COLOR_SPACE InColorSpace;
    int InputComponents;
    J_COLOR_SPACE JpegColorSpace;
    std::uint16_t XDensity;  ///< dots per inch (density unit 1)
    std::uint16_t YDensity;
    J_DCT_METHOD DctMethod;
    bool OptimizeCoding;
    int SmoothingFactor;
    int Quality;  ///< baseline forced
    /// Luminance sampling factors, or 0 to keep the library's defaults.
    int LumaH;
    int LumaV;
    TJfifHeader Jfif;
    bool Progressive;
    /// Quality-50 tables (natural order) that Quality scales in place of the standard ones, or
    /// nullptr for the standard tables.
    const unsigned int* LumaTable = nullptr;
    const unsigned int* ChromaTable = nullptr;
};

/// A coefficient encoding: image, colour space and sampling as for StartCompress, with finished
/// quantisation tables and coefficient blocks.
struct TCoefficientSettings {
    JDIMENSION Width;
    JDIMENSION Height;
    J_COLOR_SPACE JpegColorSpace;  ///< JCS_GRAYSCALE (one component) or JCS_YCbCr (three)
    std::uint16_t XDensity;
    std::uint16_t YDensity;
    TJfifHeader Jfif;
    int LumaH;
    int LumaV;
    const unsigned int* Quant[2];  ///< natural order, 1..255; [1] for Cb and Cr
    /// Blocks of each component in natural order, block rows from the top, over whole MCUs:
    /// BlocksWide[c] x BlocksHigh[c] blocks of 64 coefficients.
    const JCOEF* Coef[3];
    int BlocksWide[3];
    int BlocksHigh[3];
    /// The scan script, or nullptr (with ScanCount 0) for one sequential scan per component set.
    const jpeg_scan_info* Scans;
    int ScanCount;
};

/// The library's DCT method for the parameter block's choice (the slow integer DCT for any other
/// value).
J_DCT_METHOD DctMethodOf(TIOJPEGDctMethod Method);

/// Sets up cinfo from Settings (jpeg_set_defaults, jpeg_set_colorspace, density, DCT method,
/// Huffman optimisation, smoothing, jpeg_set_quality, sampling, JFIF, progression) and calls
/// jpeg_start_compress with all tables.
bool StartCompress(j_compress_ptr cinfo, const TCompressSettings& Settings);
/// Sets up cinfo from Settings with optimised Huffman tables, hands it the coefficients and
/// starts the file (jpeg_write_coefficients): markers may follow, then FinishCompress. Arrays
/// (MAX_COMPONENTS entries) receives the library's coefficient arrays and must outlive the
/// compression: the library keeps the pointer.
bool StartCoefficientCompress(j_compress_ptr cinfo, const TCoefficientSettings& Settings,
                              jvirt_barray_ptr* Arrays);
bool WriteMarker(j_compress_ptr cinfo, int Marker, const JOCTET* Data, unsigned int Length);
bool WriteScanline(j_compress_ptr cinfo, JSAMPROW Row);
bool FinishCompress(j_compress_ptr cinfo);

}  // namespace kv::jpeg

/*
 * Connects libjpeg to the program's streams and error handling. An error manager replaces the
 * library's exit with a longjmp back to the protected wrapper that is running, and it records the
 * first warning that means damaged pixels. Source and destination managers read and write a
 * TStream through a fixed buffer and never let a stream exception cross the library. TDecompressor
 * and TCompressor own the library object and its buffer, and they must be created with Create
 * before the wrappers are used. Each wrapper (header reading, decompression, compression, markers,
 * scanlines) sets its own jump point and returns false instead of unwinding. Error messages come
 * from a compile-time copy of jerror.h's table with the printf conversions replaced by "?".
 */
#include "jpeg_glue.h"

#include <array>
#include <cstring>
#include <iterator>

#include <jerror.h>

#include "imaging/stream.h"

namespace kv::jpeg {

namespace {

// ---- message table -----------------------------------------------------------------------

constexpr std::size_t kMaxMessage = 128;

// Each slot holds the message and its terminating zero.
struct TMessage {
    std::array<char, kMaxMessage> Text{};
};

constexpr bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLengthModifier(char c) {
    return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// The library's format string with each conversion ("%d", "0x%02x", "%ld" ...) turned into "?".
consteval TMessage WithoutConversions(const char* Format) {
    // Because the function is consteval, a throw in put stops compilation, so a message that is
    // too long cannot be silently cut.
    TMessage m;
    std::size_t out = 0;
    auto put = [&](char c) {
        // One byte is kept free for the terminating zero that Text starts with.
        if (out + 1 >= kMaxMessage) throw "message longer than the table's slot";
        m.Text[out++] = c;
    };
    for (std::size_t i = 0; Format[i] != 0;) {
        if (Format[i] != '%') {
            put(Format[i++]);
            continue;
        }
        ++i;
        // "%%" stands for a literal percent sign and is copied as one "%".
        if (Format[i] == '%') {
            put('%');
            ++i;
            continue;
        }
        while (IsFlag(Format[i])) ++i;
        while (IsDigit(Format[i]) || Format[i] == '.' || Format[i] == '*') ++i;
        while (IsLengthModifier(Format[i])) ++i;
        // For example, "%-5.2ld" skips the flag "-", the width "5.2", the modifier "l" and the
        // letter "d", and becomes "?".
        if (Format[i] != 0) ++i;  // the conversion letter
        put('?');
    }
    return m;
}

// Two entries of the table name macros of the library's private jversion.h; they are never
// raised as errors.
#ifndef JVERSION
#define JVERSION "libjpeg-turbo"
#endif
#ifndef JCOPYRIGHT_SHORT
// jerror.h's message table uses these macros. The fallbacks let the table compile when the private
// header has not defined them.
#define JCOPYRIGHT_SHORT "Copyright (C) The libjpeg-turbo Project and many others"
#endif

// jerror.h emits one JMESSAGE per code when JMESSAGE is defined, so the array index equals the
// message code.
#define JMESSAGE(code, string) WithoutConversions(string),
constexpr TMessage kMessages[] = {
#include <jerror.h>
};
#undef JMESSAGE

// The check stops the build if the table's length differs from the library's code count, which
// would move MessageText off by some codes.
static_assert(std::size(kMessages) == JMSG_LASTMSGCODE, "message table out of step with jerror.h");

// ---- error manager -------------------------------------------------------------------------

void ErrorExit(j_common_ptr cinfo) {
    // The cast relies on cinfo->err pointing at the pub member of a TErrorMgr, as both
    // constructors set it.
    auto* mgr = reinterpret_cast<TErrorMgr*>(cinfo->err);
    // The abort flag is set even for the error that returns, so the caller sees that the operation
    // stopped.
    if (mgr->fAbort != nullptr) *mgr->fAbort = true;
    // The one error the library may survive: the caller has stopped feeding rows on purpose.
    if (cinfo->err->msg_code == JERR_TOO_LITTLE_DATA) return;
    // The code is stored before the jump, because the wrapper that catches it only returns false.
    mgr->fErrorCode = cinfo->err->msg_code;
    // This jumps to the setjmp of whichever protected call is running. Calling the library outside
    // such a wrapper leaves fJump unset for this jump.
    std::longjmp(mgr->fJump, 1);
}

// Negative levels are warnings, and levels of 0 and above are trace output, which is dropped.
void EmitMessage(j_common_ptr cinfo, int msg_level) {
    if (msg_level >= 0) return;
    cinfo->err->num_warnings++;
    auto* mgr = reinterpret_cast<TErrorMgr*>(cinfo->err);
    // Only the first warning that damages pixels is kept, so later damage does not overwrite the
    // earlier cause.
    if (mgr->fDamageCode == 0 && !DamageText(cinfo->err->msg_code).empty())
        mgr->fDamageCode = cinfo->err->msg_code;
}

// Suppresses the library's default printing to stderr.
void OutputMessage(j_common_ptr /*cinfo*/) {}

void InitErrorMgr(TErrorMgr& Mgr, bool* Abort) {
    // jpeg_std_error fills every field with the library's defaults first. The three overrides
    // below must come after it.
    jpeg_std_error(&Mgr.pub);
    Mgr.pub.error_exit = ErrorExit;
    Mgr.pub.emit_message = EmitMessage;
    Mgr.pub.output_message = OutputMessage;
    Mgr.fAbort = Abort;
    Mgr.fErrorCode = 0;
    Mgr.fDamageCode = 0;
}

// Used by the wrappers to reach fJump from a bare library pointer.
TErrorMgr& ErrorMgrOf(j_common_ptr cinfo) { return *reinterpret_cast<TErrorMgr*>(cinfo->err); }

// ---- stream access that never throws --------------------------------------------------------

// Bytes read, or -1 when the stream threw.
std::int64_t ReadNoThrow(TStream& Stream, void* Buffer, std::int64_t Count) noexcept {
    // The callbacks run inside C frames and longjmp paths, so an exception must not escape. It
    // becomes -1 or false, which the callbacks turn into ERREXIT.
    try {
        return Stream.Read(Buffer, Count);
    } catch (...) {
        return -1;
    }
}

bool WriteNoThrow(TStream& Stream, const void* Buffer, std::int64_t Count) noexcept {
    try {
        // A short write counts as a failure.
        return Stream.Write(Buffer, Count) == Count;
    } catch (...) {
        return false;
    }
}

void ScanLimitMonitor(j_common_ptr cinfo) {
    // The same monitor type serves compressors, so they pass through without a check.
    if (!cinfo->is_decompressor) return;
    // This is valid only while cinfo->progress points at the pub of the TScanLimit that
    // InstallScanLimit set.
    auto* limit = reinterpret_cast<TScanLimit*>(cinfo->progress);
    // The limit is exceeded only once scan fMaxScans + 1 begins. For example, with a limit of 500,
    // the 501st scan aborts.
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > limit->fMaxScans) {
        // Going through error_exit means ErrorExit records the code and jumps to the active
        // wrapper.
        cinfo->err->msg_code = kErrTooManyScans;
        (*cinfo->err->error_exit)(cinfo);
    }
}

}  // namespace

std::string MessageText(int Code) {
    // A code outside the table, such as a negative one, gives "Corrupted" instead of reading past
    // the array.
    if (Code < 0 || Code >= static_cast<int>(std::size(kMessages))) return "Corrupted";
    return kMessages[static_cast<std::size_t>(Code)].Text.data();
}

// A non-empty text marks a warning after which the decoded pixels are damaged. EmitMessage keeps
// only such codes.
std::string DamageText(int Code) {
    switch (Code) {
        case JWRN_JPEG_EOF:
            return "Datei endet vorzeitig";
        case JWRN_HIT_MARKER:
            return "Bilddaten enden vorzeitig";
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            return "fehlerhafte Bilddaten";
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            return "fehlerhafte Scan-Folge";
        default:
            // Extraneous bytes before a marker, unknown JFIF or Adobe codes, a bad ICC chunk:
            // the pixels are whole.
            return {};
    }
}

// ---- decompressor ----------------------------------------------------------------------------

TDecompressor::TDecompressor(TStream& Stream, bool* Abort) {
    // The structure is zeroed so that no field is left with garbage before the library initialises
    // it. The err pointer must be set before jpeg_create_decompress, which uses it.
    std::memset(&fInfo, 0, sizeof fInfo);
    InitErrorMgr(fErr, Abort);
    fInfo.err = &fErr.pub;
    fBuffer.reset(new JOCTET[kIOBufferSize]);
    std::memset(&fSrc, 0, sizeof fSrc);
    fSrc.pub.init_source = InitSource;
    fSrc.pub.fill_input_buffer = FillInputBuffer;
    fSrc.pub.skip_input_data = SkipInputData;
    // Restart-marker resynchronisation uses the library's own routine.
    fSrc.pub.resync_to_restart = jpeg_resync_to_restart;
    fSrc.pub.term_source = TermSource;
    fSrc.fStream = &Stream;
    fSrc.fBuffer = fBuffer.get();
    // The flag is set here as well as in InitSource.
    fSrc.fStartOfFile = true;
}

bool TDecompressor::Create() {
    // fCreated is set only after jpeg_create_decompress succeeds, so Destroy never releases an
    // object that was never built.
    if (setjmp(fErr.fJump) != 0) return false;
    jpeg_create_decompress(&fInfo);
    fCreated = true;
    fInfo.src = &fSrc.pub;
    return true;
}

void TDecompressor::Destroy() {
    if (!fCreated) return;
    // The flag is cleared first, so a second Destroy does nothing.
    fCreated = false;
    jpeg_destroy_decompress(&fInfo);
}

void TDecompressor::InitSource(j_decompress_ptr cinfo) {
    // The library calls this at the start of each read, so empty input on the first fill is
    // reported as an error rather than a truncation.
    reinterpret_cast<TSourceMgr*>(cinfo->src)->fStartOfFile = true;
}

boolean TDecompressor::FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
    std::int64_t n = ReadNoThrow(*src->fStream, src->fBuffer, kIOBufferSize);
    // A stream failure ends the decode through ErrorExit and does not come back here.
    if (n < 0) ERREXIT(cinfo, JERR_FILE_READ);
    if (n <= 0) {
        // No bytes at all means the input is empty, which is fatal. Running out later is only a
        // warning.
        if (src->fStartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // A fake EOI lets the library finish the image with its usual filler.
        src->fBuffer[0] = 0xFF;
        src->fBuffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->fBuffer;
    src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    // After the first fill, running dry is treated as a truncation and no longer as empty input.
    src->fStartOfFile = false;
    return TRUE;
}

void TDecompressor::SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
    // Non-positive counts are ignored, as the library allows.
    if (num_bytes <= 0) return;
    auto* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
    auto remaining = static_cast<std::size_t>(num_bytes);
    // Each refill replaces the buffer, so the bytes of the old buffer are subtracted first. For
    // example, skipping 10 with 4 buffered subtracts 4, refills, and then advances 6.
    while (remaining > src->pub.bytes_in_buffer) {
        remaining -= src->pub.bytes_in_buffer;
        (void)(*src->pub.fill_input_buffer)(cinfo);
    }
    src->pub.next_input_byte += remaining;
    src->pub.bytes_in_buffer -= remaining;
}

void TDecompressor::TermSource(j_decompress_ptr /*cinfo*/) {}

// ---- compressor ------------------------------------------------------------------------------

TCompressor::TCompressor(TStream& Stream, bool* Abort) {
    // The setup matches the decompressor: zeroing the structure, setting err before creation, and
    // using a fixed buffer of kIOBufferSize.
    std::memset(&fInfo, 0, sizeof fInfo);
    InitErrorMgr(fErr, Abort);
    fInfo.err = &fErr.pub;
    fBuffer.reset(new JOCTET[kIOBufferSize]);
    std::memset(&fDest, 0, sizeof fDest);
    fDest.pub.init_destination = InitDestination;
    fDest.pub.empty_output_buffer = EmptyOutputBuffer;
    fDest.pub.term_destination = TermDestination;
    fDest.fStream = &Stream;
    fDest.fBuffer = fBuffer.get();
}

bool TCompressor::Create() {
    // fCreated is set only after jpeg_create_compress succeeds, so Destroy never releases an
    // object that was never built.
    if (setjmp(fErr.fJump) != 0) return false;
    jpeg_create_compress(&fInfo);
    fCreated = true;
    fInfo.dest = &fDest.pub;
    return true;
}

void TCompressor::Destroy() {
    if (!fCreated) return;
    fCreated = false;
    jpeg_destroy_compress(&fInfo);
}

void TCompressor::InitDestination(j_compress_ptr cinfo) {
    // The library calls this once per compression, before any output.
    auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
    dest->pub.next_output_byte = dest->fBuffer;
    dest->pub.free_in_buffer = kIOBufferSize;
}

boolean TCompressor::EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // The library calls this only when the buffer is full, so the whole kIOBufferSize is written,
    // not free_in_buffer.
    if (!WriteNoThrow(*dest->fStream, dest->fBuffer, kIOBufferSize))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    // The buffer is reset so the library can fill it again from the start.
    dest->pub.next_output_byte = dest->fBuffer;
    dest->pub.free_in_buffer = kIOBufferSize;
    return TRUE;
}

void TCompressor::TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
    // Only the part filled since the last flush is written. An empty remainder skips the write.
    const std::size_t count = kIOBufferSize - dest->pub.free_in_buffer;
    if (count > 0 && !WriteNoThrow(*dest->fStream, dest->fBuffer, static_cast<std::int64_t>(count)))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ---- protected calls -------------------------------------------------------------------------

void InstallScanLimit(j_decompress_ptr cinfo, TScanLimit& Limit, int MaxScans) {
    // Limit must outlive the decompression, because cinfo->progress keeps pointing at it.
    std::memset(&Limit, 0, sizeof Limit);
    Limit.pub.progress_monitor = ScanLimitMonitor;
    Limit.fMaxScans = MaxScans;
    cinfo->progress = &Limit.pub;
}

bool ReadHeaderSavingMarkers(j_decompress_ptr cinfo) {
    // Each wrapper sets its own jump point, because the frame holding it has to be live when
    // ErrorExit jumps. A library error therefore returns false from here.
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
    // 0xFFFF keeps each COM and APP0..APP15 segment whole. This must happen before
    // jpeg_read_header, or those segments are skipped unread.
    for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
    (void)jpeg_read_header(cinfo, TRUE);
    return true;
}

bool CalcOutputDimensions(j_decompress_ptr cinfo) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

bool StartDecompress(j_decompress_ptr cinfo) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    (void)jpeg_start_decompress(cinfo);
    return true;
}

bool ReadScanline(j_decompress_ptr cinfo, JSAMPROW Row, JDIMENSION* Got) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    JSAMPROW rows[1] = {Row};
    *Got = jpeg_read_scanlines(cinfo, rows, 1);
    return true;
}

bool FinishDecompress(j_decompress_ptr cinfo) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    (void)jpeg_finish_decompress(cinfo);
    return true;
}

J_DCT_METHOD DctMethodOf(TIOJPEGDctMethod Method) {
    // Any method other than IFAST or FLOAT falls back to JDCT_ISLOW.
    switch (Method) {
        case TIOJPEGDctMethod::ioJPEG_IFAST:
            return JDCT_IFAST;
        case TIOJPEGDctMethod::ioJPEG_FLOAT:
            return JDCT_FLOAT;
        default:
            return JDCT_ISLOW;
    }
}

bool StartCompress(j_compress_ptr cinfo, const TCompressSettings& Settings) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    cinfo->image_width = Settings.Width;
    cinfo->image_height = Settings.Height;
    // jpeg_set_defaults reads the input colour space and component count, so they must be set
    // before it.
    cinfo->in_color_space = Settings.InColorSpace;
    cinfo->input_components = Settings.InputComponents;
    jpeg_set_defaults(cinfo);
    // Setting the colour space after the defaults decides the component count that the sampling
    // code below checks.
    jpeg_set_colorspace(cinfo, Settings.JpegColorSpace);
    // A density unit of 1 means dots per inch in the JFIF header.
    cinfo->density_unit = 1;
    cinfo->X_density = Settings.XDensity;
    cinfo->Y_density = Settings.YDensity;
    cinfo->dct_method = Settings.DctMethod;
    cinfo->optimize_coding = Settings.OptimizeCoding ? TRUE : FALSE;
    cinfo->smoothing_factor = Settings.SmoothingFactor;
    // The TRUE argument forces baseline, so table entries are limited to 255.
    jpeg_set_quality(cinfo, Settings.Quality, TRUE);
    if (Settings.LumaTable != nullptr) {
        // Custom tables get the same scaling as the quality. For example, quality 75 gives a scale
        // of 50%, and quality 25 gives 200%.
        const int scale = jpeg_quality_scaling(Settings.Quality);
        jpeg_add_quant_table(cinfo, 0, Settings.LumaTable, scale, TRUE);
        jpeg_add_quant_table(cinfo, 1, Settings.ChromaTable, scale, TRUE);
    }
    // Only luma takes the given factors, and every chroma component is set to 1x1. For example,
    // LumaH = 2 and LumaV = 2 give 4:2:0. A grayscale image or a zero factor keeps the library
    // defaults.
    if (Settings.LumaH > 0 && Settings.LumaV > 0 && cinfo->num_components >= 3) {
        cinfo->comp_info[0].h_samp_factor = Settings.LumaH;
        cinfo->comp_info[0].v_samp_factor = Settings.LumaV;
        for (int c = 1; c < cinfo->num_components; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    // Without Force or Suppress, the JFIF choice made by jpeg_set_colorspace stays.
    if (Settings.Jfif == TJfifHeader::Force) cinfo->write_JFIF_header = TRUE;
    if (Settings.Jfif == TJfifHeader::Suppress) cinfo->write_JFIF_header = FALSE;
    // Progression is set last, because jpeg_simple_progression builds its scan list from the final
    // components.
    if (Settings.Progressive) jpeg_simple_progression(cinfo);
    // TRUE writes all tables into the output.
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool StartCoefficientCompress(j_compress_ptr cinfo, const TCoefficientSettings& Settings,
                              jvirt_barray_ptr* Arrays) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    const bool gray = Settings.JpegColorSpace == JCS_GRAYSCALE;
    cinfo->image_width = Settings.Width;
    cinfo->image_height = Settings.Height;
    cinfo->in_color_space = gray ? JCS_GRAYSCALE : JCS_YCbCr;
    cinfo->input_components = gray ? 1 : 3;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, Settings.JpegColorSpace);
    cinfo->density_unit = 1;
    cinfo->X_density = Settings.XDensity;
    cinfo->Y_density = Settings.YDensity;
    cinfo->optimize_coding = TRUE;
    // A scale of 100% stores the quantisation tables as given, with entries limited to 255 by the
    // forced baseline.
    jpeg_add_quant_table(cinfo, 0, Settings.Quant[0], 100, TRUE);
    jpeg_add_quant_table(cinfo, 1, Settings.Quant[1], 100, TRUE);
    if (!gray) {
        cinfo->comp_info[0].h_samp_factor = Settings.LumaH;
        cinfo->comp_info[0].v_samp_factor = Settings.LumaV;
    }
    if (Settings.Jfif == TJfifHeader::Suppress) cinfo->write_JFIF_header = FALSE;
    // This replaces the library's scan list. Settings.Scans must stay alive until the compression
    // ends.
    cinfo->scan_info = Settings.Scans;
    cinfo->num_scans = Settings.ScanCount;
    jvirt_barray_ptr* arrays = Arrays;
    // Arrays must have room for num_components entries. The arrays come from the image pool, so
    // the library frees them with the image.
    for (int c = 0; c < cinfo->num_components; ++c) {
        arrays[c] = (*cinfo->mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, FALSE,
            static_cast<JDIMENSION>(Settings.BlocksWide[c]),
            static_cast<JDIMENSION>(Settings.BlocksHigh[c]),
            static_cast<JDIMENSION>(cinfo->comp_info[c].v_samp_factor));
    }
    (*cinfo->mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(cinfo));
    // The arrays have to be realised before access_virt_barray can give rows, so the copy follows
    // the realize call.
    for (int c = 0; c < cinfo->num_components; ++c) {
        const JDIMENSION rowBlocks = static_cast<JDIMENSION>(Settings.BlocksWide[c]);
        for (int by = 0; by < Settings.BlocksHigh[c]; ++by) {
            JBLOCKARRAY rows =
                (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[c],
                                                  static_cast<JDIMENSION>(by), 1, TRUE);
            // Coef[c] holds BlocksWide[c] blocks of 64 coefficients for each block row. Block row
            // by starts at by * BlocksWide[c] * 64.
            std::memcpy(rows[0], Settings.Coef[c] + static_cast<std::size_t>(by) * rowBlocks * 64,
                        rowBlocks * sizeof(JBLOCK));
        }
    }
    // This writes the headers and stores the arrays. The coefficients are encoded by
    // FinishCompress.
    jpeg_write_coefficients(cinfo, arrays);
    return true;
}

bool WriteMarker(j_compress_ptr cinfo, int Marker, const JOCTET* Data, unsigned int Length) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    // The library accepts markers only after the compression has started and before the first
    // scanline.
    jpeg_write_marker(cinfo, Marker, Data, Length);
    return true;
}

bool WriteScanline(j_compress_ptr cinfo, JSAMPROW Row) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    // Rows are passed one at a time. An abort flag that is set only takes effect between calls.
    JSAMPROW rows[1] = {Row};
    (void)jpeg_write_scanlines(cinfo, rows, 1);
    return true;
}

bool FinishCompress(j_compress_ptr cinfo) {
    if (setjmp(ErrorMgrOf(reinterpret_cast<j_common_ptr>(cinfo)).fJump) != 0) return false;
    // This writes the last scan data and EOI, then TermDestination flushes the buffer. A write
    // failure there also returns false.
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace kv::jpeg

#include "png_glue.h"

#include <csetjmp>
#include <cstring>

#include "imaging/stream.h"

namespace kv::png_glue {

namespace {

// The chunk type "IDAT" as png_get_io_chunk_type reports it.
constexpr png_uint_32 kChunkIDAT = 0x49444154;

// The early end of the compressed image data, which loads tolerate. libpng 1.2 raised "Extra
// compressed data" when the deflate stream ended before the current row was complete or with
// bytes left over. libpng 1.6 only warns about the left-over bytes ("Extra compressed data" as a
// benign error, which reading turns into a warning) and raises "Not enough image data" for the
// incomplete row. It raises that message too when the IDAT chunks run out before the deflate
// stream ends, which 1.2 also treated as fatal; that case is told apart by the current chunk,
// which then is the chunk after the image data instead of IDAT.
bool IsEarlyEndOfImageData(png_structp png, png_const_charp msg) {
    return std::strcmp(msg, "Not enough image data") == 0 &&
           png_get_io_chunk_type(png) == kChunkIDAT;
}

void ReadData(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<TPngReadState*>(png_get_io_ptr(png));
    std::int64_t got = -1;
    try {
        got = state->Stream->Read(data, static_cast<std::int64_t>(length));
    } catch (...) {
        // A stream failure is a short read; the exception must not cross libpng's C frames.
        got = -1;
    }
    if (got != static_cast<std::int64_t>(length)) png_error(png, "Read error");
    // libpng 1.6 only warns about an ancillary chunk longer than its limits and then allocates
    // and clears a buffer of the declared length, up to 2 GB, before reading the data. A chunk
    // longer than the rest of the stream cannot be read anyway: refuse it at its header, before
    // that allocation. Image data is read in small pieces and needs no such check.
    if (length == 8 && state->StreamSize >= 0 &&
        png_get_io_state(png) == (PNG_IO_READING | PNG_IO_CHUNK_HDR)) {
        const std::uint32_t chunkLength = (std::uint32_t{data[0]} << 24) |
                                          (std::uint32_t{data[1]} << 16) |
                                          (std::uint32_t{data[2]} << 8) | data[3];
        const std::uint32_t type = (std::uint32_t{data[4]} << 24) | (std::uint32_t{data[5]} << 16) |
                                   (std::uint32_t{data[6]} << 8) | data[7];
        std::int64_t left = -1;
        try {
            left = state->StreamSize - state->Stream->Position();
        } catch (...) {
            left = -1;
        }
        if (type != kChunkIDAT && left >= 0 && std::int64_t{chunkLength} + 4 > left)
            png_error(png, "Read error");
    }
}

[[noreturn]] void ReadError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<TPngReadState*>(png_get_error_ptr(png));
    state->Tolerable = IsEarlyEndOfImageData(png, msg);
    if (state->InRows && std::strcmp(msg, "Read error") == 0) state->Cut = true;
    if (!state->Tolerable && !state->Cut && state->Aborting != nullptr) *state->Aborting = true;
    png_longjmp(png, 1);
}

// Warnings change nothing but a wrong checksum, which the load reports.
void ReadWarning(png_structp png, png_const_charp msg) {
    auto* state = static_cast<TPngReadState*>(png_get_error_ptr(png));
    if (std::strstr(msg, "CRC error") != nullptr) state->CrcError = true;
}

void WriteData(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<TPngWriteState*>(png_get_io_ptr(png));
    std::int64_t put = -1;
    try {
        put = state->Stream->Write(data, static_cast<std::int64_t>(length));
    } catch (...) {
        put = -1;
    }
    // A short write ends the save without an error: the caller sees Aborting.
    if (put != static_cast<std::int64_t>(length) && state->Aborting != nullptr)
        *state->Aborting = true;
}

void FlushData(png_structp /*png*/) {}

[[noreturn]] void WriteError(png_structp png, png_const_charp /*msg*/) { png_longjmp(png, 1); }

void IgnoreWarning(png_structp /*png*/, png_const_charp /*msg*/) {}

}  // namespace

bool CreateReadStruct(TPngReadState& State, png_structp& Png, png_infop& Info) {
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, ReadError, ReadWarning);
    if (Png == nullptr) return false;
    Info = png_create_info_struct(Png);
    if (Info == nullptr) return false;
    png_set_read_fn(Png, &State, ReadData);
    // A wrong checksum does not lose the chunk's data: use it (a critical chunk) or drop it (an
    // ancillary one), and let the load report the damage.
    png_set_crc_action(Png, PNG_CRC_WARN_USE, PNG_CRC_WARN_DISCARD);
    return true;
}

bool CreateWriteStruct(TPngWriteState& State, png_structp& Png, png_infop& Info) {
    Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &State, WriteError, IgnoreWarning);
    if (Png == nullptr) return false;
    Info = png_create_info_struct(Png);
    if (Info == nullptr) return false;
    png_set_write_fn(Png, &State, WriteData, FlushData);
    return true;
}

// ---- reading ----

bool GuardedReadInfo(png_structp Png, png_infop Info) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_read_info(Png, Info);
    return true;
}

bool GuardedReadUpdateInfo(png_structp Png, png_infop Info) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_read_update_info(Png, Info);
    return true;
}

bool GuardedReadRow(png_structp Png, png_bytep Row) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_read_row(Png, Row, nullptr);
    return true;
}

bool GuardedReadEnd(png_structp Png, png_infop Info) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_read_end(Png, Info);
    return true;
}

// ---- writing ----

int GuardedWriteSetup(png_structp Png, png_infop Info, const TPngWriteSetup& Setup) {
    if (setjmp(png_jmpbuf(Png))) return 0;
    if (Setup.PaletteCount > 0) png_set_PLTE(Png, Info, Setup.Palette, Setup.PaletteCount);
    if (Setup.TransCount > 0) png_set_tRNS(Png, Info, Setup.Trans, Setup.TransCount, nullptr);
    png_set_IHDR(Png, Info, Setup.Width, Setup.Height, Setup.BitDepth, Setup.ColorType,
                 Setup.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (Setup.TransColor != nullptr) png_set_tRNS(Png, Info, nullptr, 1, Setup.TransColor);
    png_set_pHYs(Png, Info, Setup.XPixelsPerMeter, Setup.YPixelsPerMeter, PNG_RESOLUTION_METER);
    png_set_filter(Png, PNG_FILTER_TYPE_BASE, Setup.Filters);
    if (Setup.HasBackground) png_set_bKGD(Png, Info, &Setup.Background);
    if (Setup.SRGBIntent >= 0) png_set_sRGB(Png, Info, Setup.SRGBIntent);
    if (Setup.Gamma > 0) png_set_gAMA_fixed(Png, Info, Setup.Gamma);
    if (const png_uint_32* c = Setup.Chromaticities)
        png_set_cHRM_fixed(Png, Info, static_cast<png_fixed_point>(c[0]),
                           static_cast<png_fixed_point>(c[1]), static_cast<png_fixed_point>(c[2]),
                           static_cast<png_fixed_point>(c[3]), static_cast<png_fixed_point>(c[4]),
                           static_cast<png_fixed_point>(c[5]), static_cast<png_fixed_point>(c[6]),
                           static_cast<png_fixed_point>(c[7]));
    png_set_compression_level(Png, Setup.CompressionLevel);
    png_set_bgr(Png);
    if (Setup.TextCount > 0) png_set_text(Png, Info, Setup.Text, Setup.TextCount);
    png_write_info(Png, Info);
    return png_set_interlace_handling(Png);
}

bool GuardedWriteRow(png_structp Png, png_const_bytep Row) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_write_row(Png, Row);
    return true;
}

bool GuardedWriteEnd(png_structp Png, png_infop Info) {
    if (setjmp(png_jmpbuf(Png))) return false;
    png_write_end(Png, Info);
    return true;
}

}  // namespace kv::png_glue

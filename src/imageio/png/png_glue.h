// Private glue between the PNG reader and writer and libpng: the stream, error and warning
// handlers, and the library calls that can fail.
//
// libpng leaves its error handler with longjmp. Every call that can end there runs inside one of
// the small Guarded* functions below: each sets the jump target, makes its calls and reports a
// jump by returning false. They hold no object with a destructor, and their callers keep every
// C++ object outside them, so a jump never skips a destructor. The callers turn a false result
// into their own failure after the library objects have been destroyed by TPngReadGuard or
// TPngWriteGuard.
#pragma once

#include <png.h>

#include <cstdint>

namespace kv {

class TStream;

namespace png_glue {

/// What the read handlers share with the reader; plain data in the reader's frame.
struct TPngReadState {
    TStream* Stream = nullptr;  // unowned
    /// The stream's size, or -1 when unknown; chunks longer than the rest of it are refused.
    std::int64_t StreamSize = -1;
    bool* Aborting = nullptr;  // unowned: set by a fatal error
    /// The last error was the early end of the compressed image data (tolerated).
    bool Tolerable = false;
    /// Set by the reader while it reads the rows: a short read then ends the image data (Cut)
    /// instead of the load.
    bool InRows = false;
    /// The stream ended inside the image data.
    bool Cut = false;
    /// A chunk's checksum was wrong; libpng used the data of a critical chunk and dropped an
    /// ancillary one.
    bool CrcError = false;
};

/// What the write handlers share with the writer; plain data in the writer's frame.
struct TPngWriteState {
    TStream* Stream = nullptr;  // unowned
    bool* Aborting = nullptr;   // unowned: set when the stream takes fewer bytes than offered
};

/// Creates the read objects with the handlers below; false when libpng cannot make them.
bool CreateReadStruct(TPngReadState& State, png_structp& Png, png_infop& Info);
/// Creates the write objects with the handlers below; false when libpng cannot make them.
bool CreateWriteStruct(TPngWriteState& State, png_structp& Png, png_infop& Info);

/// Destroys the read objects when it goes out of scope.
struct TPngReadGuard {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngReadGuard() = default;
    TPngReadGuard(const TPngReadGuard&) = delete;
    TPngReadGuard& operator=(const TPngReadGuard&) = delete;
    ~TPngReadGuard() {
        if (Png != nullptr)
            png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr);
    }
};

/// Destroys the write objects when it goes out of scope.
struct TPngWriteGuard {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngWriteGuard() = default;
    TPngWriteGuard(const TPngWriteGuard&) = delete;
    TPngWriteGuard& operator=(const TPngWriteGuard&) = delete;
    ~TPngWriteGuard() {
        if (Png != nullptr) png_destroy_write_struct(&Png, Info != nullptr ? &Info : nullptr);
    }
};

// ---- reading ----
bool GuardedReadInfo(png_structp Png, png_infop Info);
bool GuardedReadUpdateInfo(png_structp Png, png_infop Info);
bool GuardedReadRow(png_structp Png, png_bytep Row);
bool GuardedReadEnd(png_structp Png, png_infop Info);

// ---- writing ----
/// Everything the writer hands to libpng before the first row. Pointers are unowned and must
/// stay valid for the call.
struct TPngWriteSetup {
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    int BitDepth = 8;
    int ColorType = PNG_COLOR_TYPE_RGB;
    bool Interlaced = false;
    const png_color* Palette = nullptr;  ///< set with PaletteCount > 0
    int PaletteCount = 0;
    const png_byte* Trans = nullptr;  ///< tRNS entries of a palette, set with TransCount > 0
    int TransCount = 0;
    /// tRNS of gray and truecolour: the one fully transparent colour, or nullptr for none.
    const png_color_16* TransColor = nullptr;
    png_uint_32 XPixelsPerMeter = 0;
    png_uint_32 YPixelsPerMeter = 0;
    int Filters = PNG_ALL_FILTERS;
    bool HasBackground = false;
    png_color_16 Background{};
    int CompressionLevel = 6;
    png_textp Text = nullptr;
    int TextCount = 0;
    png_fixed_point Gamma = 0;                    ///< gAMA, or 0 for none
    const png_uint_32* Chromaticities = nullptr;  ///< cHRM's eight values, or nullptr for none
    int SRGBIntent = -1;                          ///< sRGB, or -1 for none
};

/// Hands Setup to libpng in the writer's fixed order, writes the chunks before the image data and
/// turns on the interlace handling. Returns the number of passes (1 or 7), or 0 after a library
/// error.
int GuardedWriteSetup(png_structp Png, png_infop Info, const TPngWriteSetup& Setup);
bool GuardedWriteRow(png_structp Png, png_const_bytep Row);
bool GuardedWriteEnd(png_structp Png, png_infop Info);

}  // namespace png_glue
}  // namespace kv

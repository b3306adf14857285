// Private glue between the TIFF reader and libtiff: the stream procedures, the per-handle error
// and warning handlers, and the owner of an open handle.
//
// libtiff reports errors through return values and its handlers; it never leaves a call by
// longjmp (its JPEG codec keeps libjpeg's jumps inside its own frames). The stream procedures
// below are called from libtiff's C frames and therefore never let an exception out: a stream
// that throws is a failed read or seek. The handlers are set per handle (TIFFClientOpenExt), so
// threads that read TIFF files at the same time share no state, and nothing is printed.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace kv {

class TStream;

namespace tiff_glue {

/// What libtiff's procedures and handlers share with the reader; plain data in its frame.
struct TTiffReadState {
    TStream* Stream = nullptr;  // unowned
    /// The stream position of the file's first byte (libtiff's offset 0).
    std::int64_t Start = 0;
    /// Errors libtiff has reported, and the first one's text.
    int Errors = 0;
    char FirstError[200] = {};
};

/// Owns an open handle.
class TTiffHandle {
  public:
    TTiffHandle() = default;
    explicit TTiffHandle(TIFF* Tiff) : fTiff(Tiff) {}
    ~TTiffHandle() {
        if (fTiff != nullptr) TIFFClose(fTiff);
    }
    TTiffHandle(const TTiffHandle&) = delete;
    TTiffHandle& operator=(const TTiffHandle&) = delete;
    TIFF* Get() const { return fTiff; }

  private:
    TIFF* fTiff = nullptr;
};

/// Opens the file at State.Start of State.Stream for reading its first directory, with no
/// single allocation inside libtiff above MaxSingleAlloc bytes; nullptr when libtiff refuses it
/// (State then holds the reason). State must outlive the handle.
TIFF* OpenForReading(TTiffReadState& State, std::int64_t MaxSingleAlloc);

}  // namespace tiff_glue
}  // namespace kv

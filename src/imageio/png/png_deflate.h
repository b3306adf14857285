// The strongest compression of a PNG's image data: libdeflate in place of zlib for the IDAT
// chunks of a file that libpng wrote with its image data stored.
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

class TStream;

/// Writes Png (a whole file whose IDAT data is a zlib stream, typically of stored blocks) to Out
/// with the IDAT data inflated and deflated again by libdeflate at its strongest level, in IDAT
/// chunks of 8192 bytes; every other chunk, and the order of all chunks, stays as it is. False
/// (nothing written) when Png is not such a file or memory runs out. When Out takes fewer bytes
/// than offered, ShortWrite is set and the writing stops.
bool WriteWithStrongestIdat(const std::vector<std::uint8_t>& Png, TStream& Out, bool& ShortWrite);

/// Writes Png (a whole file) to Out with Zlib (a zlib stream of filtered rows) as its image data,
/// in IDAT chunks of 8192 bytes where the first IDAT stood; every other chunk stays as it is.
/// False (nothing written) when Png is not a sequence of chunks or Zlib is empty. A short write
/// sets ShortWrite and stops the writing.
bool WriteWithIdat(const std::vector<std::uint8_t>& Png, const std::vector<std::uint8_t>& Zlib,
                   TStream& Out, bool& ShortWrite);

}  // namespace kv

// Pixel blocks on Windows: the C runtime's aligned blocks. Large pages need a privilege that a
// user's program does not have, so no block is advised to use them.
#include <malloc.h>

#include "pixel_memory.h"

namespace kv {

void TPixelBlockFree::operator()(std::uint8_t* Block) const noexcept { ::_aligned_free(Block); }

TPixelBlock AllocatePixelBlock(std::size_t Size) noexcept {
    return TPixelBlock(
        static_cast<std::uint8_t*>(::_aligned_malloc(Size == 0 ? 1 : Size, kPixelAlignment)));
}

}  // namespace kv

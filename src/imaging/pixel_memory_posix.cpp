// Pixel blocks on POSIX systems: posix_memalign, and huge pages through madvise.
#include <sys/mman.h>

#include <cstdlib>

#include "pixel_memory.h"

namespace kv {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kAdviseFrom = 4 * kHugePage;

void AdviseHugePages(void* block, std::size_t size) noexcept {
    if (size < kAdviseFrom) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    // Advice only: where the kernel has huge pages off, or none free, nothing changes.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void TPixelBlockFree::operator()(std::uint8_t* Block) const noexcept { std::free(Block); }

TPixelBlock AllocatePixelBlock(std::size_t Size) noexcept {
    void* block = nullptr;
    if (::posix_memalign(&block, kPixelAlignment, Size == 0 ? 1 : Size) != 0) return nullptr;
    AdviseHugePages(block, Size);
    return TPixelBlock(static_cast<std::uint8_t*>(block));
}

}  // namespace kv

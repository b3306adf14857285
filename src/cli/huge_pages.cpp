// kalvisto-cli's global aligned allocation functions: the standard behaviour (posix_memalign and
// free), plus the advice to back large blocks with transparent huge pages.
//
// A batch run decodes every photo into a fresh block of tens of megabytes (the bitmap and the
// resampler's work image both come from aligned operator new[]). With 4 KiB pages, the first
// touch of every page is a fault; on a virtual machine that was a third of the JPEG job's time.
// With MADV_HUGEPAGE one fault maps 2 MiB. Where the kernel has transparent huge pages off, or no
// huge page is free, the advice changes nothing. Only whole huge pages inside a block are
// advised, so no other allocation shares them and the resident size does not grow.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kAdviseFrom = 4 * kHugePage;

void AdviseHugePages(void* block, std::size_t size) noexcept {
    if (size < kAdviseFrom) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    // Advice only: a refusal leaves the block as it was.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* TryAllocate(std::size_t size, std::align_val_t alignment) noexcept {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    void* block = nullptr;
    if (::posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
    AdviseHugePages(block, size);
    return block;
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* block = TryAllocate(size, alignment)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

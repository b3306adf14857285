// Pixel blocks: aligned, writable, failing cleanly, and advised to use huge pages for whole huge
// pages inside large blocks only.

#include "imaging/pixel_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define KV_HAVE_MADVISE 1
#endif

#include "imaging/bitmap.h"

namespace kv {
namespace {

TEST(PixelMemory, BlocksAreAlignedWritableAndFailCleanly) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{5} << 20,
                             (std::size_t{16} << 20) + 3}) {
        TPixelBlock block = AllocatePixelBlock(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % kPixelAlignment, 0u) << size;
        std::memset(block.get(), 0xA5, size);  // every byte is ours to write
    }
    EXPECT_EQ(AllocatePixelBlock(SIZE_MAX / 2), nullptr);
}

/// The VmFlags line of the mapping in /proc/self/smaps that holds Address, or "" if none does.
std::string VmFlagsAt(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            inside = a >= start && a < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

bool Advised(const void* address) {
    const std::string flags = VmFlagsAt(address);
    EXPECT_FALSE(flags.empty());
    return flags.find(" hg") != std::string::npos;
}

/// Whether huge-page advice shows in smaps at all here: the kernel may lack transparent huge
/// pages, a user-mode emulator (the 32-bit suite runs under one) accepts the advice but does not
/// pass it on, and Windows has neither the advice nor smaps.
bool AdviceIsVisible() {
#ifndef KV_HAVE_MADVISE
    return false;
#else
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) return false;
    constexpr std::size_t size = 4u << 20;
    void* probe = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool visible = ::madvise(probe, size, MADV_HUGEPAGE) == 0 &&
                         VmFlagsAt(probe).find(" hg") != std::string::npos;
    ::munmap(probe, size);
    return visible;
#endif
}

TEST(PixelMemory, OnlyWholeHugePagesInsideLargeBlocksAreAdvised) {
    if (!AdviceIsVisible())
        GTEST_SKIP() << "huge-page advice does not show in /proc/self/smaps here (no transparent "
                        "huge pages, an emulator, or not Linux)";
    constexpr std::uintptr_t kHuge = 2u << 20;
    const std::size_t size = 24u << 20;
    TPixelBlock large = AllocatePixelBlock(size);
    ASSERT_NE(large, nullptr);
    const auto start = reinterpret_cast<std::uintptr_t>(large.get());
    const std::uintptr_t firstWhole = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t lastWholeEnd = (start + size) & ~(kHuge - 1);
    EXPECT_TRUE(Advised(reinterpret_cast<void*>(firstWhole)));
    EXPECT_TRUE(Advised(reinterpret_cast<void*>(lastWholeEnd - 1)));
    // The partial huge pages at both ends may share memory with other blocks: not advised.
    if (firstWhole != start) {
        EXPECT_FALSE(Advised(large.get()));
    }
    if (lastWholeEnd != start + size) {
        EXPECT_FALSE(Advised(large.get() + size - 1));
    }
    // Small blocks are left alone.
    TPixelBlock small = AllocatePixelBlock(1u << 20);
    EXPECT_FALSE(Advised(small.get()));

    // A photo-sized bitmap gets its rows from such a block.
    TImgBitmap photo(4000, 3000, TPixelFormat::pf24RGB);
    ASSERT_FALSE(photo.IsEmpty());
    const auto row = reinterpret_cast<std::uintptr_t>(photo.ScanLine(1500));
    EXPECT_TRUE(Advised(reinterpret_cast<void*>(row & ~(kHuge - 1))));
}

}  // namespace
}  // namespace kv

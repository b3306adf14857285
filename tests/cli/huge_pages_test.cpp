// The aligned allocation functions that kalvisto-cli replaces: the standard contract holds, and
// the huge-page advice reaches the kernel for whole huge pages inside large blocks only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace {

TEST(HugePages, AlignedNewKeepsTheStandardContract) {
    struct Case {
        std::size_t size, align;
    };
    const Case cases[] = {
        {0, 16}, {1, 8}, {100, 64}, {5u << 20, 64}, {9u << 20, 4096}, {(16u << 20) + 3, 32},
    };
    for (const Case& c : cases) {
        const std::align_val_t al{c.align};
        for (void* p : {::operator new[](c.size, al, std::nothrow), ::operator new(c.size, al)}) {
            ASSERT_NE(p, nullptr) << c.size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.align, 0u) << c.size;
            std::memset(p, 0xA5, c.size);  // every byte is ours to write
        }
        void* a = ::operator new[](c.size, al);
        ::operator delete[](a, c.size, al);
        void* b = ::operator new(c.size, al, std::nothrow);
        ::operator delete(b, al, std::nothrow);
    }
}

int gHandlerCalls = 0;

TEST(HugePages, ImpossibleSizesFailTheStandardWay) {
    const std::size_t huge = SIZE_MAX / 2;
    const std::align_val_t al{64};
    EXPECT_EQ(::operator new[](huge, al, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(huge, al, std::nothrow), nullptr);
    EXPECT_THROW(static_cast<void>(::operator new[](huge, al)), std::bad_alloc);

    // The new-handler runs before the failure; one that gives up by removing itself ends the
    // loop with bad_alloc.
    gHandlerCalls = 0;
    std::set_new_handler([] {
        ++gHandlerCalls;
        std::set_new_handler(nullptr);
    });
    EXPECT_THROW(static_cast<void>(::operator new(huge, al)), std::bad_alloc);
    EXPECT_EQ(gHandlerCalls, 1);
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

TEST(HugePages, OnlyWholeHugePagesInsideLargeBlocksAreAdvised) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "kernel without transparent huge pages";
    constexpr std::uintptr_t kHuge = 2u << 20;
    const std::size_t size = 24u << 20;
    auto* large = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{64}));
    const auto start = reinterpret_cast<std::uintptr_t>(large);
    const std::uintptr_t firstWhole = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t lastWholeEnd = (start + size) & ~(kHuge - 1);
    EXPECT_TRUE(Advised(reinterpret_cast<void*>(firstWhole)));
    EXPECT_TRUE(Advised(reinterpret_cast<void*>(lastWholeEnd - 1)));
    // The partial huge pages at both ends may share memory with other blocks: not advised.
    if (firstWhole != start) {
        EXPECT_FALSE(Advised(large));
    }
    if (lastWholeEnd != start + size) {
        EXPECT_FALSE(Advised(large + size - 1));
    }
    ::operator delete[](large, std::align_val_t{64});
}

}  // namespace

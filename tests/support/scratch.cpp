#include "scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kv::test {

namespace {

// The running test as "Suite.Name", with the characters a file name cannot hold (parameterized
// tests carry '/') replaced; "" outside a test.
std::string TestTag() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "";
    std::string tag = std::string(info->test_suite_name()) + "." + info->name();
    if (tag.size() > 80) tag.resize(80);
    for (char& c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
    return tag + "_";
}

}  // namespace

TTempDir::TTempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::mt19937_64 rng(
        (std::uint64_t{rd()} << 32) ^ rd() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string tag = "kv_" + TestTag();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p = base / (tag + std::to_string(rng() % 1000000000000ull) +
                                                "_" + std::to_string(++counter));
        std::error_code ec;
        // create_directory reports false where the name is taken: another test made it first.
        if (std::filesystem::create_directory(p, ec)) {
            fPath = p;
            return;
        }
    }
    throw std::runtime_error("no scratch folder could be made under " + base.string());
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

}  // namespace kv::test

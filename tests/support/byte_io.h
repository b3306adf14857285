// Whole files as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

/// The bytes of the file; empty where it cannot be read.
Bytes ReadFile(const std::filesystem::path& Path);
/// Writes Data as the whole file, replacing what was there.
void WriteFile(const std::filesystem::path& Path, const Bytes& Data);

}  // namespace kv::test

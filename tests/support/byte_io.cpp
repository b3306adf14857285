/*
 * Reads and writes whole files as raw bytes; binary mode keeps line endings untranslated.
 */
#include "byte_io.h"

#include <fstream>
#include <iterator>

namespace kv::test {

Bytes ReadFile(const std::filesystem::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    // A file that failed to open yields no characters, hence an empty result.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& Path, const Bytes& Data) {
    std::ofstream f(Path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

}  // namespace kv::test

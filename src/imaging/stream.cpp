/*
 * Implements the parts of TStream shared by every stream on top of its virtual Read, Write and
 * Seek, the UTF-8 path expansion used in error messages, and the two memory streams. Both memory
 * streams move their position through one helper that clamps below at 0 but not above, so a
 * position past the end is allowed and later reads there return 0.
 */
#include "stream.h"

// The file stream and the file-name helpers that differ by system are in stream_posix.cpp and
// stream_win32.cpp.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace kv {

// The size is found by seeking to the end and then back to the saved position, which costs two
// seeks; overrides in the memory streams skip this.
std::int64_t TStream::Size() {
    const std::int64_t pos = Position();
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    // A zero count never calls Read, so an empty request cannot throw; any short count does.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

std::string ExpandFileName(const std::string& FileName) {
    // Through char8_t: a plain std::string would be taken in the Windows ANSI code page.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(
        std::filesystem::path(std::u8string(FileName.begin(), FileName.end())), ec);
    // If the absolute path cannot be formed, the name comes back unchanged rather than raising.
    if (ec) return FileName;
    const std::u8string normal = p.lexically_normal().u8string();
    return std::string(normal.begin(), normal.end());
}

namespace {

std::int64_t SeekIn(std::int64_t position, std::int64_t size, std::int64_t offset,
                    TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? position
                                                           : size;
    // Example: position 10, offset -20 from soCurrent gives -10, clamped to 0.
    std::int64_t p = base + offset;
    return p < 0 ? 0 : p;
}

}  // namespace

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    const std::int64_t size = Size();
    if (Count <= 0 || fPosition >= size) return 0;
    const std::int64_t n = std::min(Count, size - fPosition);
    std::memcpy(Buffer, fData.data() + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t end = fPosition + Count;
    // Writing after a seek past the end grows the vector, and resize fills the gap with zero
    // bytes.
    if (end > Size()) fData.resize(static_cast<size_t>(end));
    std::memcpy(fData.data() + fPosition, Buffer, static_cast<size_t>(Count));
    fPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    fPosition = SeekIn(fPosition, Size(), Offset, Origin);
    return fPosition;
}

std::int64_t TReadOnlyMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || fPosition >= fSize) return 0;
    const std::int64_t n = std::min(Count, fSize - fPosition);
    std::memcpy(Buffer, fData + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    fPosition = SeekIn(fPosition, fSize, Offset, Origin);
    return fPosition;
}

}  // namespace kv

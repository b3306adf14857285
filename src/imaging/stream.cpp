#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace kv {

std::int64_t TStream::Size() {
    const std::int64_t pos = Position();
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

std::string ExpandFileName(const std::string& FileName) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(FileName, ec);
    if (ec) return FileName;
    return p.lexically_normal().string();
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : fFileName(FileName) {
    if (Mode == TFileMode::fmOpenRead) {
        fHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        // A directory opens fine for reading on POSIX but cannot be read as a file.
        struct stat st {};
        if (fHandle >= 0 && (::fstat(fHandle, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fHandle);
            fHandle = -1;
            errno = EISDIR;
        }
        if (fHandle < 0) {
            throw EFOpenError("Cannot open file \"" + ExpandFileName(FileName) + "\". " +
                              std::strerror(errno));
        }
    } else {
        fHandle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fHandle < 0) {
            throw EFCreateError("Cannot create file \"" + ExpandFileName(FileName) + "\". " +
                                std::strerror(errno));
        }
    }
}

TFileStream::~TFileStream() {
    if (fHandle >= 0) ::close(fHandle);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    auto* out = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::read(fHandle, out + done,
                   static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* in = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(
            fHandle, in + done, static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(fHandle, static_cast<off_t>(Offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(fHandle, &st) != 0) return TStream::Size();
    return static_cast<std::int64_t>(st.st_size);
}

namespace {

std::int64_t SeekIn(std::int64_t position, std::int64_t size, std::int64_t offset,
                    TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? position
                                                           : size;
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

// The file stream on POSIX systems: file descriptors, names passed on as they are (UTF-8).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "stream.h"

namespace kv {

// Characters that separate path parts in a file name; on POSIX that is only "/".
const char kPathDelimiters[] = "/";

namespace {

// Turns the stored handle back into a descriptor; the handles set in this file come from open,
// which returns an int.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

bool IsRegularFile(const std::string& FileName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as one; a missing file, a
    // directory or a device gives false.
    return ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : fFileName(FileName) {
    if (Mode == TFileMode::fmOpenRead) {
        // O_CLOEXEC keeps the descriptor from passing into programs started through exec.
        fHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        // A directory opens fine for reading on POSIX but cannot be read as a file.
        struct stat st {};
        if (fHandle >= 0 && (::fstat(Fd(fHandle), &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(Fd(fHandle));
            fHandle = -1;
            // strerror reads errno below, so this makes the message say a directory was given.
            errno = EISDIR;
        }
        if (fHandle < 0) {
            throw EFOpenError("Cannot open file \"" + ExpandFileName(FileName) + "\". " +
                              std::strerror(errno));
        }
    } else {
        // An existing file is emptied; the 0666 permissions are further narrowed by the process
        // umask.
        fHandle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fHandle < 0) {
            throw EFCreateError("Cannot create file \"" + ExpandFileName(FileName) + "\". " +
                                std::strerror(errno));
        }
    }
}

TFileStream::~TFileStream() {
    if (fHandle >= 0) ::close(Fd(fHandle));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    auto* out = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    // read may return fewer bytes than asked, hence the loop; each call asks at most 1 << 30
    // bytes, so a 3 GiB request takes three calls. End of file (0) or an error other than EINTR
    // stops it, and the caller then gets fewer than Count bytes.
    while (done < Count) {
        const ssize_t n =
            ::read(Fd(fHandle), out + done,
                   static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        // A call interrupted by a signal before any data moved is retried, not treated as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* in = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    // Same chunking and retry as Read; a result below Count means write stopped or failed part
    // way.
    while (done < Count) {
        const ssize_t n =
            ::write(Fd(fHandle), in + done,
                    static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // Any origin other than beginning or current is taken as the end.
    const int whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(Fd(fHandle), static_cast<off_t>(Offset), whence);
    // The new position counted from the start of the file, or -1 when lseek fails.
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    // If fstat fails, the base class's Size is used instead.
    if (::fstat(Fd(fHandle), &st) != 0) return TStream::Size();
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace kv

// The file stream on Windows: Win32 handles, UTF-8 names turned into UTF-16 at the calls, and
// share modes that let others read, write, rename and delete an open file as POSIX does.
#include <windows.h>

#include <algorithm>

#include "errors.h"
#include "stream.h"
#include "win32_names.h"

namespace kv {

// Backslash and slash both separate folders on Windows, and a colon ends a drive letter as in
// "C:name".
const char kPathDelimiters[] = "\\/:";

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reverses the cast in the constructor, which keeps the HANDLE in an integer field.
HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool IsRegularFile(const std::string& FileName) {
    // A missing file gives INVALID_FILE_ATTRIBUTES and so false; a folder or device attribute also
    // gives false.
    const DWORD attributes = ::GetFileAttributesW(Win32FileName(FileName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : fFileName(FileName) {
    const std::wstring name = Win32FileName(FileName);
    // Reading uses OPEN_EXISTING, which fails when the file is missing; writing uses
    // CREATE_ALWAYS, which empties an existing file or makes a new one.
    const bool read = Mode == TFileMode::fmOpenRead;
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS: it fails here as "access
    // denied", as it must, since it cannot be read as a file.
    const HANDLE h =
        ::CreateFileW(name.c_str(), read ? GENERIC_READ : GENERIC_WRITE, kShareAll, nullptr,
                      read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error code is read first, since later system calls, such as any made while building
        // the message, can overwrite the thread's last error.
        const std::string text = Win32ErrorText(::GetLastError());
        if (read)
            throw EFOpenError("Cannot open file \"" + ExpandFileName(FileName) + "\". " + text);
        throw EFCreateError("Cannot create file \"" + ExpandFileName(FileName) + "\". " + text);
    }
    // Kept in the same integer field the POSIX build fills with a descriptor.
    fHandle = reinterpret_cast<std::intptr_t>(h);
}

TFileStream::~TFileStream() {
    // A failed CreateFileW throws in the constructor, so a fully constructed stream holds an open
    // handle.
    if (fHandle != -1) ::CloseHandle(Handle(fHandle));
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    auto* out = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    // Chunks of at most 1 << 30 bytes keep each request within a DWORD; ReadFile succeeding with n
    // == 0 marks the end of the file and ends the loop, so the result can be below Count.
    while (done < Count) {
        DWORD n = 0;
        const auto want = static_cast<DWORD>(std::min<std::int64_t>(Count - done, 1 << 30));
        if (!::ReadFile(Handle(fHandle), out + done, want, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* in = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    // Same chunking as Read; a failed or zero-byte WriteFile ends the loop, and the shortfall
    // shows in the returned count.
    while (done < Count) {
        DWORD n = 0;
        const auto want = static_cast<DWORD>(std::min<std::int64_t>(Count - done, 1 << 30));
        if (!::WriteFile(Handle(fHandle), in + done, want, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // Any origin other than beginning or current is taken as the end.
    const DWORD method = Origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                         : Origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                            : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = Offset;
    LARGE_INTEGER position;
    // SetFilePointerEx stores the new absolute position in position; failure gives -1, as the
    // POSIX Seek does.
    if (!::SetFilePointerEx(Handle(fHandle), distance, &position, method)) return -1;
    return position.QuadPart;
}

std::int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    // On failure the base class's Size is used instead.
    if (!::GetFileSizeEx(Handle(fHandle), &size)) return TStream::Size();
    return size.QuadPart;
}

}  // namespace kv

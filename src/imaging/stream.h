// Byte streams for the readers and writers: an abstract stream, a file stream and a memory
// stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

/// A seekable byte stream. Read and Write return the number of bytes transferred; a short count
/// means the end of the data (read) or a failed write. ReadBuffer and WriteBuffer raise
/// EStreamError when the whole count cannot be transferred.
class TStream {
  public:
    virtual ~TStream() = default;
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    /// Moves the position; returns the new position. A position beyond the end is allowed.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size();

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
};

enum class TFileMode : std::uint8_t {
    fmOpenRead,  ///< an existing file, read only, others may read
    fmCreate,    ///< create or empty the file, write only
};

/// A file on disk, named in UTF-8. Opening fails with EFOpenError ("Cannot open file \"<full
/// path>\". <system text>"), creating with EFCreateError ("Cannot create file ..."). While it is
/// open, others may read the file, write it and rename or delete it, as POSIX allows; on Windows
/// the same holds through the share modes, and names of any length are accepted.
class TFileStream : public TStream {
  public:
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    const std::string& FileName() const { return fFileName; }

  private:
    std::intptr_t fHandle = -1;  // a file descriptor, or a Windows HANDLE
    std::string fFileName;
};

/// A growable block of memory.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> Data) : fData(std::move(Data)) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(fData.size()); }

    const std::vector<std::uint8_t>& Data() const { return fData; }
    std::vector<std::uint8_t>& Data() { return fData; }

  private:
    std::vector<std::uint8_t> fData;
    std::int64_t fPosition = 0;
};

/// A read-only view of bytes owned elsewhere (e.g. a fuzzer's input). // unowned
class TReadOnlyMemoryStream : public TStream {
  public:
    TReadOnlyMemoryStream(const void* Data, std::int64_t Size)
        : fData(static_cast<const std::uint8_t*>(Data)), fSize(Size) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return fSize; }

  private:
    const std::uint8_t* fData;  // unowned
    std::int64_t fSize;
    std::int64_t fPosition = 0;
};

/// The absolute, normalised form of a path (UTF-8), as used in error messages.
std::string ExpandFileName(const std::string& FileName);

/// True when FileName (UTF-8) names an existing regular file: not a folder, not a device.
bool IsRegularFile(const std::string& FileName);

/// The characters that end a folder or drive name in a path: "/" on POSIX, "\\/:" on Windows.
extern const char kPathDelimiters[];

}  // namespace kv

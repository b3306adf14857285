// The one bounds-checked view of untrusted bytes that the parsers of this layer read through:
// every read states its offset and fails instead of reading outside the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv {

/// A view of Size bytes at Data (unowned); little-endian unless SetBigEndian(true). Offsets and
/// lengths are 64-bit so that adding them cannot wrap before the check.
class TByteReader {
  public:
    TByteReader(const std::uint8_t* data, std::size_t size) : fData(data), fSize(size) {}

    void SetBigEndian(bool v) { fBigEndian = v; }
    bool BigEndian() const { return fBigEndian; }
    std::size_t Size() const { return fSize; }

    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= fSize && length <= fSize - offset;
    }
    const std::uint8_t* Bytes(std::uint64_t offset, std::uint64_t length) const {
        return Has(offset, length) ? fData + offset : nullptr;
    }
    std::optional<std::uint8_t> U8(std::uint64_t offset) const {
        const std::uint8_t* p = Bytes(offset, 1);
        if (!p) return std::nullopt;
        return *p;
    }
    std::optional<std::uint16_t> U16(std::uint64_t offset) const {
        const std::uint8_t* p = Bytes(offset, 2);
        if (!p) return std::nullopt;
        return fBigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                          : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::optional<std::uint32_t> U32(std::uint64_t offset) const {
        const std::uint8_t* p = Bytes(offset, 4);
        if (!p) return std::nullopt;
        return fBigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                             std::uint32_t{p[2]} << 8 | p[3])
                          : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                             std::uint32_t{p[1]} << 8 | p[0]);
    }
    std::optional<std::int32_t> S32(std::uint64_t offset) const {
        const auto v = U32(offset);
        if (!v) return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }
    std::optional<std::uint64_t> U64(std::uint64_t offset) const {
        const auto a = U32(offset), b = U32(offset + 4);
        if (!a || !b) return std::nullopt;
        return fBigEndian ? (std::uint64_t{*a} << 32 | *b) : (std::uint64_t{*b} << 32 | *a);
    }

  private:
    const std::uint8_t* fData;  // unowned
    std::size_t fSize;
    bool fBigEndian = false;
};

}  // namespace kv

// Blocks of pixel rows: 64-byte aligned, and backed by transparent huge pages when large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv {

struct TPixelBlockFree {
    void operator()(std::uint8_t* Block) const noexcept;
};

/// An owned block of pixel memory.
using TPixelBlock = std::unique_ptr<std::uint8_t, TPixelBlockFree>;

/// Row starts of bitmaps lie on this boundary.
inline constexpr std::size_t kPixelAlignment = 64;

/// A block of Size bytes at a kPixelAlignment boundary, without defined content, or nullptr when
/// the memory cannot be had. Large blocks (decoded photos, the resampler's work image) ask the
/// kernel for transparent huge pages: their first touch then faults once per 2 MiB instead of
/// once per 4 KiB, which was a third of a batch run's time. Only whole huge pages inside the
/// block are advised, so no other allocation shares them.
TPixelBlock AllocatePixelBlock(std::size_t Size) noexcept;

}  // namespace kv

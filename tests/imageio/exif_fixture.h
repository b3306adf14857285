// A small EXIF block laid out as a camera lays one out, in big-endian order: a maker note whose
// own directory points at its string with an offset from the start of the TIFF structure (not
// from the maker note), ExifVersion as UNDEFINED, ExposureCompensation as a signed rational,
// tags that the EXIF record has no field for (ComponentsConfiguration, CustomRendered), a GPS IFD
// and a JPEG thumbnail in IFD1 at the end.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::test {

/// Offsets (from the byte-order mark) of what the tests look at.
struct TCameraExifLayout {
    static constexpr std::uint32_t Ifd0 = 8;
    static constexpr std::uint32_t OrientationEntry = Ifd0 + 2 + 12 * 1;
    static constexpr std::uint32_t ExifIfd = 82;
    static constexpr std::uint32_t ExposureBias = 172;
    static constexpr std::uint32_t MakerNote = 180;
    static constexpr std::uint32_t MakerNoteSize = 38;
    /// Where the maker note's own entry keeps the absolute offset of its string.
    static constexpr std::uint32_t MakerNoteStringPointer = MakerNote + 8 + 2 + 8;
    static constexpr std::uint32_t MakerNoteString = MakerNote + 26;
    static constexpr std::uint32_t PixelXEntry = ExifIfd + 2 + 12 * 4;
    static constexpr std::uint32_t PixelYEntry = ExifIfd + 2 + 12 * 5;
    static constexpr std::uint32_t GpsIfd = 218;
    static constexpr std::uint32_t Ifd1 = 284;
    static constexpr std::uint32_t Thumbnail = 326;
    static constexpr std::uint32_t ThumbnailSize = 16;
    static constexpr std::uint32_t Size = Thumbnail + ThumbnailSize;
};

/// The block, without the "Exif" header; Orientation as given.
inline std::vector<std::uint8_t> CameraExifBlock(std::uint16_t Orientation = 6) {
    using L = TCameraExifLayout;
    std::vector<std::uint8_t> b(L::Size, 0);
    const auto put16 = [&b](std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    };
    const auto bytes = [&b](std::size_t at, std::initializer_list<std::uint8_t> v) {
        for (std::uint8_t c : v) b[at++] = c;
    };
    // Entry I of the directory at Ifd: tag, type, count and the 4 value bytes as a number
    // (left-aligned for values shorter than 4 bytes: SHORT values go through put16 themselves).
    const auto entry = [&](std::uint32_t ifd, int i, std::uint16_t tag, std::uint16_t type,
                           std::uint32_t count) {
        const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(i);
        put16(at, tag);
        put16(at + 2, type);
        put32(at + 4, count);
        return at + 8;
    };
    bytes(0, {'M', 'M', 0, 42});
    put32(4, L::Ifd0);

    put16(L::Ifd0, 4);
    put32(entry(L::Ifd0, 0, 271, 2, 7), 62);  // Make
    put16(entry(L::Ifd0, 1, 274, 3, 1), Orientation);
    put32(entry(L::Ifd0, 2, 34665, 4, 1), L::ExifIfd);
    put32(entry(L::Ifd0, 3, 34853, 4, 1), L::GpsIfd);
    put32(L::Ifd0 + 2 + 12 * 4, L::Ifd1);
    bytes(62, {'K', 'a', 'm', 'e', 'r', 'a', 0});

    put16(L::ExifIfd, 7);
    bytes(entry(L::ExifIfd, 0, 36864, 7, 4), {'0', '2', '3', '0'});  // ExifVersion
    bytes(entry(L::ExifIfd, 1, 37121, 7, 4), {1, 2, 3, 0});          // ComponentsConfiguration
    put32(entry(L::ExifIfd, 2, 37380, 10, 1), L::ExposureBias);      // ExposureCompensation
    put32(entry(L::ExifIfd, 3, 37500, 7, L::MakerNoteSize), L::MakerNote);
    put16(entry(L::ExifIfd, 4, 40962, 3, 1), 640);  // PixelXDimension
    put16(entry(L::ExifIfd, 5, 40963, 3, 1), 480);  // PixelYDimension
    put16(entry(L::ExifIfd, 6, 41985, 3, 1), 1);    // CustomRendered
    put32(L::ExposureBias, 0xFFFFFFFF);             // -1/3
    put32(L::ExposureBias + 4, 3);

    // The maker note: a signature, then a directory of one string whose offset counts from the
    // byte-order mark.
    bytes(L::MakerNote, {'K', 'v', 'M', 'a', 'k', 'e', 'r', 0});
    put16(L::MakerNote + 8, 1);
    put32(entry(L::MakerNote + 8, 0, 1, 2, 12), L::MakerNoteString);
    bytes(L::MakerNoteString, {'V', 'a', 'r', 'i', 'P', 'r', 'o', 'g', 'r', 'a', 'm', 0});

    put16(L::GpsIfd, 3);
    bytes(entry(L::GpsIfd, 0, 0, 1, 4), {2, 3, 0, 0});
    bytes(entry(L::GpsIfd, 1, 1, 2, 2), {'N', 0});
    put32(entry(L::GpsIfd, 2, 2, 5, 3), 260);
    for (std::uint32_t i = 0; const std::uint32_t v : {48u, 1u, 8u, 1u, 3050u, 100u})
        put32(260 + 4 * i++, v);

    put16(L::Ifd1, 3);
    put16(entry(L::Ifd1, 0, 259, 3, 1), 6);
    put32(entry(L::Ifd1, 1, 513, 4, 1), L::Thumbnail);
    put32(entry(L::Ifd1, 2, 514, 4, 1), L::ThumbnailSize);
    bytes(L::Thumbnail,
          {0xFF, 0xD8, 0xFF, 0xDB, 't', 'h', 'u', 'm', 'b', 'n', 'a', 'i', 'l', 0, 0xFF, 0xD9});
    return b;
}

}  // namespace kv::test

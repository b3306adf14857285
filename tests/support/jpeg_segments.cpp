/*
 * Walks, builds and splices JPEG marker segments for test fixtures, only before the first SOS.
 * Each segment is 0xFF, a marker byte and a big-endian length counting its own two bytes plus the
 * payload, so the next starts 2 + length bytes on.
 */
#include "jpeg_segments.h"

namespace kv::test {

Bytes BytesOf(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }

std::vector<TSegment> ParseSegments(const Bytes& Jpeg) {
    std::vector<TSegment> out;
    // Without the SOI bytes FF D8 the list stays empty.
    if (Jpeg.size() < 2 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) return out;
    std::size_t p = 2;
    while (p + 4 <= Jpeg.size()) {
        if (Jpeg[p] != 0xFF) break;
        const std::uint8_t marker = Jpeg[p + 1];
        const std::size_t length = (std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3];
        // Example: length bytes 00 10 give 16, a 14-byte payload at p + 4 and the next segment at
        // p + 18; a length under 2 could not hold itself.
        if (length < 2 || p + 2 + length > Jpeg.size()) break;
        TSegment s;
        s.Marker = marker;
        s.Payload.assign(Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 4),
                         Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
        out.push_back(std::move(s));
        p += 2 + length;
        // Entropy-coded data follows SOS and has no segments, so the walk ends here.
        if (marker == 0xDA) break;
    }
    return out;
}

std::optional<TSegment> FindSegment(const std::vector<TSegment>& Segments, std::uint8_t Marker) {
    for (const TSegment& s : Segments)
        if (s.Marker == Marker) return s;
    return std::nullopt;
}

Bytes SegmentBytes(std::uint8_t Marker, const Bytes& Payload) {
    const std::size_t length = Payload.size() + 2;
    Bytes out = {0xFF, Marker, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
    out.insert(out.end(), Payload.begin(), Payload.end());
    return out;
}

Bytes InsertAfterSoi(const Bytes& Jpeg, const std::vector<TSegment>& Segments) {
    Bytes out(Jpeg.begin(), Jpeg.begin() + 2);
    for (const TSegment& s : Segments) {
        const Bytes b = SegmentBytes(s.Marker, s.Payload);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), Jpeg.begin() + 2, Jpeg.end());
    return out;
}

Bytes RemoveSegments(const Bytes& Jpeg, std::uint8_t Marker) {
    Bytes out(Jpeg.begin(), Jpeg.begin() + 2);
    std::size_t p = 2;
    while (p + 4 <= Jpeg.size() && Jpeg[p] == 0xFF) {
        const std::uint8_t marker = Jpeg[p + 1];
        const std::size_t length = (std::size_t{Jpeg[p + 2]} << 8) | Jpeg[p + 3];
        // SOS onward, or any byte other than 0xFF where a marker should be, goes out unchanged by
        // the final insert.
        if (marker == 0xDA) break;
        if (marker != Marker)
            out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                       Jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + length));
        p += 2 + length;
    }
    out.insert(out.end(), Jpeg.begin() + static_cast<std::ptrdiff_t>(p), Jpeg.end());
    return out;
}

}  // namespace kv::test

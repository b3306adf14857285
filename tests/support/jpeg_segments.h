// Building JPEG fixtures segment by segment: a small parser and splicer for the marker segments
// before the first scan (APPn, COM and the rest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

/// The bytes of Text.
Bytes BytesOf(const std::string& Text);

/// One segment of a JPEG file as it stands in the file.
struct TSegment {
    std::uint8_t Marker = 0;  ///< second byte of the marker (0xE1 for APP1)
    Bytes Payload;            ///< without marker and length
};

/// The segments from SOI up to and including the first SOS (SOI itself not listed; the SOS
/// payload is its header only). Stops early on malformed data.
std::vector<TSegment> ParseSegments(const Bytes& Jpeg);
/// A copy of the first segment with the marker.
std::optional<TSegment> FindSegment(const std::vector<TSegment>& Segments, std::uint8_t Marker);
/// Marker, length and payload of one segment.
Bytes SegmentBytes(std::uint8_t Marker, const Bytes& Payload);
/// Jpeg with the segments inserted directly after SOI.
Bytes InsertAfterSoi(const Bytes& Jpeg, const std::vector<TSegment>& Segments);
/// Jpeg without any segment of the marker (only segments before the first SOS are looked at).
Bytes RemoveSegments(const Bytes& Jpeg, std::uint8_t Marker);

}  // namespace kv::test

// TMarkerList: the raw APPn and COM segments of a JPEG file, in order, with the sort that fixes
// the order in which the JPEG writer emits them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kv {

/// Largest payload of one JPEG segment: its 16-bit length field counts itself too.
inline constexpr int kMaxMarkerLength = 65533;

/// Marker types (the second byte of the marker) used by the metadata code.
inline constexpr std::uint8_t kMarkerAPP0 = 0xE0;
inline constexpr std::uint8_t kMarkerAPP1 = 0xE1;
inline constexpr std::uint8_t kMarkerAPP2 = 0xE2;
inline constexpr std::uint8_t kMarkerAPP13 = 0xED;
inline constexpr std::uint8_t kMarkerAPP14 = 0xEE;
inline constexpr std::uint8_t kMarkerCOM = 0xFE;

/// True when the payload is an EXIF payload: at least 4 bytes that read "Exif" up to the first
/// zero byte (or up to the end of the payload). Never reads past Length.
bool IsEXIFPayload(const std::uint8_t* Data, std::size_t Length);

/// True when the payload is an ICC profile chunk: more than 13 bytes that read "ICC_PROFILE" up
/// to the first zero byte; byte 12 is then the chunk's sequence number, byte 13 the chunk count.
bool IsICCProfilePayload(const std::uint8_t* Data, std::size_t Length);

/// An ordered list of JPEG segments (APP0..APP15, COM). Each entry holds its marker type and
/// its payload without marker and length bytes, at most kMaxMarkerLength bytes.
///
/// Indexes run from 0 to Count() - 1; an index outside that range is a caller error (asserted).
/// A payload longer than kMaxMarkerLength is a caller error too: the add, insert and set
/// operations throw std::length_error and leave the list unchanged, so that no entry can be
/// written truncated. Not thread-safe; a value type (copies are deep).
class TMarkerList {
  public:
    int Count() const { return static_cast<int>(fItems.size()); }

    std::uint8_t MarkerType(int Index) const;
    /// The payload; valid until the entry is changed or removed. nullptr for an empty payload.
    const std::uint8_t* MarkerData(int Index) const;
    /// Payload length in bytes, 0..kMaxMarkerLength.
    int MarkerLength(int Index) const;
    /// The payload as a byte vector.
    const std::vector<std::uint8_t>& MarkerBytes(int Index) const;

    /// Index of the first entry of the type, or -1.
    int IndexOf(std::uint8_t MarkerType) const;

    /// Appends a copy of Length bytes at Data; returns the new entry's index.
    int AddMarker(std::uint8_t MarkerType, const std::uint8_t* Data, int Length);
    int AddMarker(std::uint8_t MarkerType, const std::vector<std::uint8_t>& Data);
    /// Inserts a copy before Index (Index == Count() appends).
    void InsertMarker(int Index, std::uint8_t MarkerType, const std::uint8_t* Data, int Length);
    /// Replaces type and payload of the entry at Index.
    void SetMarker(int Index, std::uint8_t MarkerType, const std::uint8_t* Data, int Length);
    void DeleteMarker(int Index);
    /// Deletes every entry of the type.
    void DeleteMarkerInstances(std::uint8_t MarkerType);
    void Clear() { fItems.clear(); }
    /// Deletes every entry whose type is not one of Keep.
    void ClearExcept(std::initializer_list<std::uint8_t> Keep);
    void Assign(const TMarkerList& Source) { fItems = Source.fItems; }

    /// Puts the entries into writing order: by marker type, the ICC profile chunks by sequence
    /// number, and the EXIF segment moved to the front of the first APP1 group. Entries that
    /// compare equal do not keep their order (two COM entries come out swapped).
    void Sort();

  private:
    struct TMarker {
        std::uint8_t Type = 0;
        std::vector<std::uint8_t> Data;
    };

    int Compare(int A, int B) const;
    void QuickSort(int L, int R);

    std::vector<TMarker> fItems;
};

}  // namespace kv

// TIPTCInfoList: the IPTC datasets of an image, with their conversion to and from the Photoshop
// image-resource block that a JPEG APP13 segment carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

/// One IPTC dataset: record number, dataset number and its data bytes.
struct TIPTCInfo {
    std::uint8_t Recnum = 0;
    std::uint8_t Dataset = 0;
    std::vector<std::uint8_t> Data;
};

/// An ordered list of IPTC datasets. A value type (copies are deep); not thread-safe.
/// An index outside 0..Count() - 1 is a caller error (asserted).
class TIPTCInfoList {
  public:
    int Count() const { return static_cast<int>(fItems.size()); }
    const TIPTCInfo& Items(int Index) const;

    /// Removes every dataset and sets UserChanged().
    void Clear();
    /// Appends a dataset with a copy of Length bytes at Buffer (0..2^31 - 1 bytes); returns its
    /// index. Does not change UserChanged().
    int AddBufferItem(std::uint8_t Recnum, std::uint8_t Dataset, int Length,
                      const std::uint8_t* Buffer);
    /// Appends a dataset holding the bytes of Text.
    int AddStringItem(std::uint8_t Recnum, std::uint8_t Dataset, const std::string& Text);
    void DeleteItem(int Index);
    /// Index of the first dataset with the record and dataset numbers, or -1.
    int IndexOf(std::uint8_t Recnum, std::uint8_t Dataset) const;

    /// Builds the APP13 payload: with WriteHeader the Photoshop image-resource form ("Photoshop
    /// 3.0", resource 0x0404), without it a bare dataset stream led by the record version
    /// dataset 2:0. Datasets 2:0 and datasets without data are skipped; the result has an even
    /// length. An empty list gives an empty vector (no buffer).
    std::vector<std::uint8_t> SaveToStandardBuffer(bool WriteHeader = true) const;

    /// Replaces the list with the datasets of an APP13 payload (with or without the Photoshop
    /// header). Stops at the first malformed or truncated dataset and keeps those before it;
    /// never reads past Length. Sets UserChanged() false, except for an empty buffer, which
    /// leaves the list cleared and changed. Returns true when at least one dataset was read.
    bool LoadFromStandardBuffer(const std::uint8_t* Buffer, std::size_t Length);

    /// True when the list was cleared since the last successful LoadFromStandardBuffer; the
    /// JPEG writer then rebuilds the APP13 segment from the list. False for a new list.
    bool UserChanged() const { return fUserChanged; }
    void SetUserChanged(bool Value) { fUserChanged = Value; }

    void Assign(const TIPTCInfoList& Source) { *this = Source; }

  private:
    std::vector<TIPTCInfo> fItems;
    bool fUserChanged = false;
};

}  // namespace kv

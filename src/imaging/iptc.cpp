/*
 * Keeps IPTC datasets as an ordered vector of record number, dataset number and data bytes, and
 * converts them to and from an APP13 payload. SaveToStandardBuffer writes each dataset as a 0x1C
 * tag with a short or extended big-endian length, optionally behind a 26-byte Photoshop resource
 * header whose size field is filled in last. LoadFromStandardBuffer clears the list, finds the
 * dataset stream and appends datasets through AddBufferItem until one does not fit. Clear marks
 * the list changed, and a load that gets past its empty-input check clears that mark.
 */
#include "iptc.h"

#include <cassert>
#include <cstring>
#include <limits>

namespace kv {

namespace {

constexpr std::uint8_t kTagMarker = 0x1C;
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // 13 bytes, then a zero byte
constexpr std::uint8_t kIPTCResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
// Header layout: 14 signature bytes with the zero byte, 6 bytes of resource type and number, a
// 2-byte empty name, then a 4-byte size.
constexpr std::size_t kHeaderSize = 26;

// The four bytes at..at+3 must already exist; this overwrites them and never grows out.
void PutBE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

}  // namespace

const TIPTCInfo& TIPTCInfoList::Items(int Index) const {
    assert(Index >= 0 && Index < Count());
    return fItems[static_cast<std::size_t>(Index)];
}

void TIPTCInfoList::Clear() {
    fItems.clear();
    fUserChanged = true;
}

int TIPTCInfoList::AddBufferItem(std::uint8_t Recnum, std::uint8_t Dataset, int Length,
                                 const std::uint8_t* Buffer) {
    // A zero Length adds a dataset with no data, and Buffer may then be null; the returned index
    // is Count() - 1 because the item is always appended.
    assert(Length >= 0 && (Length == 0 || Buffer != nullptr));
    TIPTCInfo item{Recnum, Dataset, {}};
    if (Length > 0) item.Data.assign(Buffer, Buffer + Length);
    fItems.push_back(std::move(item));
    return Count() - 1;
}

int TIPTCInfoList::AddStringItem(std::uint8_t Recnum, std::uint8_t Dataset,
                                 const std::string& Text) {
    assert(Text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
    return AddBufferItem(Recnum, Dataset, static_cast<int>(Text.size()),
                         reinterpret_cast<const std::uint8_t*>(Text.data()));
}

void TIPTCInfoList::DeleteItem(int Index) {
    assert(Index >= 0 && Index < Count());
    fItems.erase(fItems.begin() + Index);
}

int TIPTCInfoList::IndexOf(std::uint8_t Recnum, std::uint8_t Dataset) const {
    for (int i = 0; i < Count(); ++i) {
        const TIPTCInfo& item = fItems[static_cast<std::size_t>(i)];
        if (item.Recnum == Recnum && item.Dataset == Dataset) return i;
    }
    return -1;
}

std::vector<std::uint8_t> TIPTCInfoList::SaveToStandardBuffer(bool WriteHeader) const {
    std::vector<std::uint8_t> out;
    // An empty list yields no bytes at all, not even the version dataset.
    if (fItems.empty()) return out;

    if (WriteHeader) {
        out.assign(kHeaderSize, 0);
        std::memcpy(out.data(), kPhotoshopSignature, 14);  // with its zero byte
        std::memcpy(out.data() + 14, kIPTCResource, 6);
        // Bytes 20..21: empty resource name; 22..25: data size, filled in below.
    } else {
        // The record version dataset 2:0 with the value 2.
        out = {kTagMarker, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    }

    const std::size_t datasetsStart = out.size();
    for (const TIPTCInfo& item : fItems) {
        // Skipping 2:0 keeps the list's own record version out, so the header-less form holds only
        // the one written above; datasets with no data are dropped in both forms.
        if ((item.Recnum == 2 && item.Dataset == 0) || item.Data.empty()) continue;
        out.push_back(kTagMarker);
        out.push_back(item.Recnum);
        out.push_back(item.Dataset);
        const std::size_t len = item.Data.size();
        // Up to 0x7FFF the two length bytes hold the length directly; a larger value would set
        // their high bit, which the loader reads as the extended form. Example: 40000 bytes is
        // written as 80 04 00 00 9C 40.
        if (len < 0x8000) {
            out.push_back(static_cast<std::uint8_t>(len >> 8));
            out.push_back(static_cast<std::uint8_t>(len));
        } else {
            // Extended dataset: the length of the length (4) with the high bit set.
            out.push_back(0x80);
            out.push_back(0x04);
            out.resize(out.size() + 4);
            PutBE32(out, out.size() - 4, static_cast<std::uint32_t>(len));
        }
        out.insert(out.end(), item.Data.begin(), item.Data.end());
    }
    // Measured before padding, so the size field counts only datasets. Example: one 10-byte
    // dataset takes 15 bytes; with the header the vector is 41 bytes, padded to 42, and the size
    // field stays 15.
    const std::size_t datasetBytes = out.size() - datasetsStart;
    if (out.size() % 2 != 0) out.push_back(0);
    if (WriteHeader) PutBE32(out, 22, static_cast<std::uint32_t>(datasetBytes));
    return out;
}

bool TIPTCInfoList::LoadFromStandardBuffer(const std::uint8_t* Buffer, std::size_t Length) {
    // Clearing first sets UserChanged, and the early return below leaves it set.
    Clear();
    if (Buffer == nullptr || Length == 0) return false;  // still counts as changed

    std::size_t pos = 0;
    // Only the 13 text bytes are compared, not the zero byte after them.
    if (Length >= 13 && std::memcmp(Buffer, kPhotoshopSignature, 13) == 0) {
        // Continue just after the IPTC resource's type and number; without one, nothing is read.
        pos = Length;
        // The resource type and number may sit anywhere in the buffer; the name and size fields
        // after them are passed over by the scan for the first marker.
        for (std::size_t i = 0; i + sizeof(kIPTCResource) <= Length; ++i) {
            if (std::memcmp(Buffer + i, kIPTCResource, sizeof(kIPTCResource)) == 0) {
                pos = i + sizeof(kIPTCResource);
                break;
            }
        }
    }

    while (pos < Length && Buffer[pos] != kTagMarker) ++pos;
    while (pos + 1 < Length && Buffer[pos + 1] == kTagMarker) ++pos;

    while (pos < Length && Buffer[pos] == kTagMarker) {
        const std::size_t left = Length - pos;
        if (left < 5) break;
        const std::uint8_t recnum = Buffer[pos + 1];
        const std::uint8_t dataset = Buffer[pos + 2];
        std::size_t dataLen = 0;
        std::size_t header = 5;
        // With the high bit set, the four bytes after the length field form a big-endian length
        // and the header is nine bytes.
        if (Buffer[pos + 3] & 0x80) {
            if (left < 9) break;
            dataLen = (std::size_t{Buffer[pos + 5]} << 24) | (std::size_t{Buffer[pos + 6]} << 16) |
                      (std::size_t{Buffer[pos + 7]} << 8) | std::size_t{Buffer[pos + 8]};
            header = 9;
        } else {
            dataLen = (std::size_t{Buffer[pos + 3]} << 8) | std::size_t{Buffer[pos + 4]};
        }
        // The checks above keep header within left, so left - header cannot wrap; the int limit
        // matches AddBufferItem's Length. A dataset that does not fit ends the loop and keeps the
        // earlier ones.
        if (dataLen > left - header ||
            dataLen > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            break;
        AddBufferItem(recnum, dataset, static_cast<int>(dataLen), Buffer + pos + header);
        pos += header + dataLen;
    }

    // Reached on every non-empty buffer, even when no dataset was found and false is returned.
    fUserChanged = false;
    return !fItems.empty();
}

}  // namespace kv

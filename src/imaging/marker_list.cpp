/*
 * Stores JPEG segments as a vector of a type byte and an owned copy of the payload, and orders
 * them for writing. Every add, insert and set copies the caller's bytes through CopyBytes, which
 * throws std::length_error for a negative or too long length before the list is changed.
 * IsEXIFPayload and IsICCProfilePayload recognize payloads by their leading zero-terminated text.
 * Sort orders entries by type, with ICC profile chunks ordered by their sequence byte, then moves
 * an EXIF payload into the first APP1 slot.
 */
#include "marker_list.h"

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kv {

namespace {

// Compares the zero-terminated text at the start of Data (or all of Data when it holds no zero
// byte) with Name, without reading past Length.
bool LeadingTextIs(const std::uint8_t* Data, std::size_t Length, const char* Name) {
    const std::size_t n = std::strlen(Name);
    if (Data == nullptr || Length < n) return false;
    if (std::memcmp(Data, Name, n) != 0) return false;
    // The name must be followed by a zero byte or end the data: "Exif" then 0 matches, "Exifx"
    // does not.
    return Length == n || Data[n] == 0;
}

void CheckLength(int Length) {
    if (Length < 0 || Length > kMaxMarkerLength)
        throw std::length_error("JPEG segment payload longer than 65533 bytes");
}

std::vector<std::uint8_t> CopyBytes(const std::uint8_t* Data, int Length) {
    CheckLength(Length);
    if (Length == 0) return {};
    assert(Data != nullptr);
    return std::vector<std::uint8_t>(Data, Data + Length);
}

}  // namespace

bool IsEXIFPayload(const std::uint8_t* Data, std::size_t Length) {
    return Length >= 4 && LeadingTextIs(Data, Length, "Exif");
}

bool IsICCProfilePayload(const std::uint8_t* Data, std::size_t Length) {
    // The 11 name characters and the zero byte fill bytes 0..11, so requiring at least 14 bytes is
    // what lets Compare read byte 12.
    return Length > 13 && LeadingTextIs(Data, Length, "ICC_PROFILE");
}

std::uint8_t TMarkerList::MarkerType(int Index) const {
    assert(Index >= 0 && Index < Count());
    return fItems[static_cast<std::size_t>(Index)].Type;
}

const std::uint8_t* TMarkerList::MarkerData(int Index) const {
    const std::vector<std::uint8_t>& data = MarkerBytes(Index);
    // An empty payload gives nullptr rather than a pointer into an empty vector.
    return data.empty() ? nullptr : data.data();
}

int TMarkerList::MarkerLength(int Index) const {
    return static_cast<int>(MarkerBytes(Index).size());
}

const std::vector<std::uint8_t>& TMarkerList::MarkerBytes(int Index) const {
    assert(Index >= 0 && Index < Count());
    return fItems[static_cast<std::size_t>(Index)].Data;
}

int TMarkerList::IndexOf(std::uint8_t Type) const {
    for (int i = 0; i < Count(); ++i)
        if (fItems[static_cast<std::size_t>(i)].Type == Type) return i;
    return -1;
}

int TMarkerList::AddMarker(std::uint8_t Type, const std::uint8_t* Data, int Length) {
    fItems.push_back(TMarker{Type, CopyBytes(Data, Length)});
    return Count() - 1;
}

int TMarkerList::AddMarker(std::uint8_t Type, const std::vector<std::uint8_t>& Data) {
    // An oversize vector throws through CheckLength before its size is narrowed to int, so the
    // cast cannot wrap into a small or negative length.
    if (Data.size() > static_cast<std::size_t>(kMaxMarkerLength)) CheckLength(-1);
    return AddMarker(Type, Data.data(), static_cast<int>(Data.size()));
}

void TMarkerList::InsertMarker(int Index, std::uint8_t Type, const std::uint8_t* Data, int Length) {
    assert(Index >= 0 && Index <= Count());
    fItems.insert(fItems.begin() + Index, TMarker{Type, CopyBytes(Data, Length)});
}

void TMarkerList::SetMarker(int Index, std::uint8_t Type, const std::uint8_t* Data, int Length) {
    assert(Index >= 0 && Index < Count());
    // Copying before touching the entry leaves it unchanged if CopyBytes throws, and still works
    // when Data points into this entry's own payload.
    std::vector<std::uint8_t> bytes = CopyBytes(Data, Length);
    TMarker& m = fItems[static_cast<std::size_t>(Index)];
    m.Type = Type;
    m.Data = std::move(bytes);
}

void TMarkerList::DeleteMarker(int Index) {
    assert(Index >= 0 && Index < Count());
    fItems.erase(fItems.begin() + Index);
}

void TMarkerList::DeleteMarkerInstances(std::uint8_t Type) {
    std::erase_if(fItems, [Type](const TMarker& m) { return m.Type == Type; });
}

void TMarkerList::ClearExcept(std::initializer_list<std::uint8_t> Keep) {
    std::erase_if(fItems, [Keep](const TMarker& m) {
        for (std::uint8_t t : Keep)
            if (m.Type == t) return false;
        return true;
    });
}

// Returns a negative, zero or positive difference. Two ICC APP2 chunks compare by byte 12, so
// sequence 1 sorts before 2; any other pair compares by type, so an ICC and a non-ICC APP2 compare
// equal.
int TMarkerList::Compare(int A, int B) const {
    const TMarker& a = fItems[static_cast<std::size_t>(A)];
    const TMarker& b = fItems[static_cast<std::size_t>(B)];
    if (a.Type == kMarkerAPP2 && b.Type == kMarkerAPP2 &&
        IsICCProfilePayload(a.Data.data(), a.Data.size()) &&
        IsICCProfilePayload(b.Data.data(), b.Data.size()))
        return static_cast<int>(a.Data[12]) - static_cast<int>(b.Data[12]);
    return static_cast<int>(a.Type) - static_cast<int>(b.Type);
}

// A Hoare-style quicksort whose pivot follows its entry through exchanges. The order it gives
// to entries that compare equal is part of the writing order, so it must not be replaced by a
// library sort.
void TMarkerList::QuickSort(int L, int R) {
    int I = 0;
    do {
        I = L;
        int J = R;
        // P is an index, not a copied value, so each comparison reads whatever entry now sits at
        // P.
        int P = L + (R - L) / 2;
        do {
            while (Compare(I, P) < 0) ++I;
            while (Compare(J, P) > 0) --J;
            if (I <= J) {
                // When the pivot entry itself is exchanged, P follows it to its new index.
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                std::swap(fItems[static_cast<std::size_t>(I)], fItems[static_cast<std::size_t>(J)]);
                ++I;
                --J;
            }
        } while (I <= J);
        // Recurses into the left part and loops over the right part instead of recursing into it.
        if (L < J) QuickSort(L, J);
        L = I;
    } while (I < R);
}

void TMarkerList::Sort() {
    // With fewer than two entries there is nothing to order, and QuickSort(0, -1) on an empty list
    // would read entry 0.
    if (Count() >= 2) QuickSort(0, Count() - 1);

    // The EXIF segment must be the first APP1 segment written.
    const int p = IndexOf(kMarkerAPP1);
    if (p < 0) return;
    // After sorting, all APP1 entries are contiguous from p, so the scan stops at the first other
    // type. Each EXIF found is exchanged into p; with several, the last one ends up first.
    for (int i = p + 1; i < Count(); ++i) {
        TMarker& m = fItems[static_cast<std::size_t>(i)];
        if (m.Type != kMarkerAPP1) break;
        if (IsEXIFPayload(m.Data.data(), m.Data.size()))
            std::swap(fItems[static_cast<std::size_t>(p)], m);
    }
}

}  // namespace kv

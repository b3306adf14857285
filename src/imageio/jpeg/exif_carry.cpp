#include "exif_carry.h"

#include <algorithm>
#include <optional>
#include <set>

#include "exif.h"
#include "imaging/marker_list.h"
#include "tiff_directory.h"

namespace kv {

namespace {

constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagThumbnailOffset = 513;
constexpr std::uint16_t kTagThumbnailLength = 514;
constexpr std::uint16_t kTagExifIFD = 34665;
constexpr std::uint16_t kTagGPSIFD = 34853;
constexpr std::uint16_t kTagInteropIFD = 40965;
constexpr std::uint16_t kTagPixelXDimension = 40962;
constexpr std::uint16_t kTagPixelYDimension = 40963;

// Directories read in one walk at most, as many as the EXIF decoder reads.
constexpr std::size_t kMaxDirectories = 16;

struct TRange {
    std::uint64_t Begin;
    std::uint64_t End;
};

// Reads and writes one TIFF structure in its own byte order. Every access is bounds-checked;
// a write outside the block is dropped (the reads before it have failed already).
class TBlock {
  public:
    explicit TBlock(std::vector<std::uint8_t>& Bytes) : fB(Bytes) {}

    std::optional<std::uint32_t> Open() {
        TTiffBytes r(fB.data(), fB.size());
        const std::optional<std::uint32_t> first = r.ReadHeader();
        fBig = r.BigEndian();
        return first;
    }

    std::optional<std::uint16_t> U16(std::uint64_t At) const { return View().U16(At); }
    std::optional<std::uint32_t> U32(std::uint64_t At) const { return View().U32(At); }

    void Put16(std::uint64_t At, std::uint16_t V) {
        if (!View().Has(At, 2)) return;
        fB[At] = static_cast<std::uint8_t>(fBig ? V >> 8 : V);
        fB[At + 1] = static_cast<std::uint8_t>(fBig ? V : V >> 8);
    }
    void Put32(std::uint64_t At, std::uint32_t V) {
        if (!View().Has(At, 4)) return;
        for (int i = 0; i < 4; ++i) {
            const int shift = fBig ? 24 - 8 * i : 8 * i;
            fB[At + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(V >> shift);
        }
    }

    // The number of entries of the directory at Ifd when its whole table lies inside.
    std::optional<std::uint16_t> Count(std::uint32_t Ifd) const {
        const auto n = U16(Ifd);
        if (!n || !View().Has(Ifd, 2 + 12ull * *n)) return std::nullopt;
        return n;
    }
    static std::uint64_t EntryAt(std::uint32_t Ifd, std::uint32_t I) {
        return std::uint64_t{Ifd} + 2 + 12ull * I;
    }
    // Where the next-directory offset of the directory at Ifd is.
    static std::uint64_t NextAt(std::uint32_t Ifd, std::uint16_t N) { return EntryAt(Ifd, N); }

    std::optional<std::uint64_t> Find(std::uint32_t Ifd, std::uint16_t Tag) const {
        const auto n = Count(Ifd);
        if (!n) return std::nullopt;
        for (std::uint32_t i = 0; i < *n; ++i)
            if (U16(EntryAt(Ifd, i)) == Tag) return EntryAt(Ifd, i);
        return std::nullopt;
    }

    // The bytes of the entry's value, when they lie inside.
    std::optional<TRange> Value(std::uint64_t Entry) const {
        const auto type = U16(Entry + 2);
        const auto count = U32(Entry + 4);
        if (!type || !count) return std::nullopt;
        const std::uint64_t size = TiffTypeSize(*type) * std::uint64_t{*count};
        if (size == 0) return std::nullopt;
        std::uint64_t at = Entry + 8;
        if (size > 4) {
            const auto offset = U32(Entry + 8);
            if (!offset) return std::nullopt;
            at = *offset;
        }
        if (!View().Has(at, size)) return std::nullopt;
        return TRange{at, at + size};
    }

    // A directory pointer held by the entry: LONG or IFD, one value.
    std::optional<std::uint32_t> Pointer(std::uint64_t Entry) const {
        const auto type = U16(Entry + 2);
        const auto count = U32(Entry + 4);
        if (!type || !count || *count != 1 || (*type != kTiffLONG && *type != kTiffIFD))
            return std::nullopt;
        const auto v = U32(Entry + 8);
        if (!v || *v == 0) return std::nullopt;
        return v;
    }

    std::optional<std::uint32_t> SubIfd(std::uint32_t Ifd, std::uint16_t Tag) const {
        const auto e = Find(Ifd, Tag);
        return e ? Pointer(*e) : std::nullopt;
    }

    // Sets a one-value SHORT or LONG entry to V: a SHORT that cannot hold V becomes a LONG,
    // which still fits the entry.
    void SetInteger(std::uint64_t Entry, std::uint32_t V) {
        const auto type = U16(Entry + 2);
        const auto count = U32(Entry + 4);
        if (!type || count != 1u || (*type != kTiffSHORT && *type != kTiffLONG)) return;
        if (*type == kTiffSHORT && V <= 0xFFFF) {
            Put16(Entry + 8, static_cast<std::uint16_t>(V));
            Put16(Entry + 10, 0);
        } else {
            Put16(Entry + 2, kTiffLONG);
            Put32(Entry + 8, V);
        }
    }

    // Takes the entry out of the table of the directory at Ifd.
    void RemoveEntry(std::uint32_t Ifd, std::uint64_t Entry) {
        const auto n = Count(Ifd);
        if (!n || *n == 0) return;
        const std::uint64_t nextAt = NextAt(Ifd, *n);
        const std::uint32_t next = U32(nextAt).value_or(0);
        const std::uint64_t end = EntryAt(Ifd, *n);
        std::copy(fB.begin() + static_cast<std::ptrdiff_t>(Entry + 12),
                  fB.begin() + static_cast<std::ptrdiff_t>(end),
                  fB.begin() + static_cast<std::ptrdiff_t>(Entry));
        const std::uint16_t left = static_cast<std::uint16_t>(*n - 1);
        Put16(Ifd, left);
        const std::uint64_t newNextAt = NextAt(Ifd, left);
        std::fill(fB.begin() + static_cast<std::ptrdiff_t>(newNextAt),
                  fB.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(nextAt + 4, fB.size())),
                  std::uint8_t{0});
        if (View().Has(nextAt, 4)) Put32(newNextAt, next);
    }

    // The table of the directory at Ifd and every value it points to outside the table.
    void DirectoryRanges(std::uint32_t Ifd, std::vector<TRange>& Out) const {
        const auto n = Count(Ifd);
        if (!n) return;
        const std::uint64_t tableEnd = NextAt(Ifd, *n) + 4;
        Out.push_back({Ifd, std::min<std::uint64_t>(tableEnd, fB.size())});
        for (std::uint32_t i = 0; i < *n; ++i) {
            const std::uint64_t e = EntryAt(Ifd, i);
            if (const auto v = Value(e); v && v->End - v->Begin > 4) Out.push_back(*v);
        }
    }

    // The JPEG thumbnail that IFD1 points to.
    std::optional<TRange> Thumbnail(std::uint32_t Ifd1) const {
        const auto offsetEntry = Find(Ifd1, kTagThumbnailOffset);
        const auto lengthEntry = Find(Ifd1, kTagThumbnailLength);
        if (!offsetEntry || !lengthEntry) return std::nullopt;
        const auto offset = U32(*offsetEntry + 8);
        const auto type = U16(*lengthEntry + 2);
        std::optional<std::uint32_t> length;
        if (type == kTiffSHORT) {
            if (const auto v = U16(*lengthEntry + 8)) length = *v;
        } else {
            length = U32(*lengthEntry + 8);
        }
        if (!offset || !length || *length == 0 || !View().Has(*offset, *length))
            return std::nullopt;
        return TRange{*offset, std::uint64_t{*offset} + *length};
    }

    // Every byte that the header and the directories reachable from IFD0 use: the EXIF, GPS and
    // interoperability IFDs wherever a pointer to them stands (as a reader finds them), and the
    // chain after IFD0 with its thumbnails.
    std::vector<TRange> UsedRanges(std::uint32_t Ifd0) const {
        std::vector<TRange> used = {{0, 8}};
        std::set<std::uint32_t> seen = {Ifd0};
        std::vector<std::uint32_t> queue = {Ifd0};
        for (std::size_t i = 0; i < queue.size(); ++i) {
            DirectoryRanges(queue[i], used);
            for (const std::uint16_t tag : {kTagExifIFD, kTagGPSIFD, kTagInteropIFD}) {
                const auto sub = SubIfd(queue[i], tag);
                if (sub && seen.size() < kMaxDirectories && seen.insert(*sub).second)
                    queue.push_back(*sub);
            }
        }
        std::uint32_t ifd = Ifd0;
        while (true) {
            const auto n = Count(ifd);
            ifd = n ? U32(NextAt(ifd, *n)).value_or(0) : 0;
            if (ifd == 0 || seen.size() >= kMaxDirectories || !seen.insert(ifd).second) break;
            DirectoryRanges(ifd, used);
            if (const auto thumb = Thumbnail(ifd)) used.push_back(*thumb);
        }
        return used;
    }

    // Zeroes the bytes of Removed that no range of the block's directories uses any more, and
    // cuts off zero bytes beyond the last byte in use.
    void ZeroAndTrim(std::uint32_t Ifd0, const std::vector<TRange>& Removed) {
        std::vector<bool> used(fB.size(), false);
        std::uint64_t usedEnd = 8;
        for (const TRange& r : UsedRanges(Ifd0)) {
            for (std::uint64_t i = r.Begin; i < r.End && i < fB.size(); ++i) used[i] = true;
            usedEnd = std::max(usedEnd, r.End);
        }
        for (const TRange& r : Removed)
            for (std::uint64_t i = r.Begin; i < r.End && i < fB.size(); ++i)
                if (!used[i]) fB[i] = 0;
        std::uint64_t end = fB.size();
        while (end > usedEnd && fB[end - 1] == 0) --end;
        // Never longer than it was: an odd block keeps its last byte.
        if (end == usedEnd) fB.resize(std::min(TiffEven(static_cast<std::size_t>(end)), fB.size()));
    }

    std::size_t Size() const { return fB.size(); }

  private:
    TTiffBytes View() const {
        TTiffBytes r(fB.data(), fB.size());
        r.SetBigEndian(fBig);
        return r;
    }

    std::vector<std::uint8_t>& fB;
    bool fBig = false;
};

// Drops IFD1 (the thumbnail's directory) and everything it holds.
void DropIfd1(TBlock& B, std::uint32_t Ifd0, std::vector<TRange>& Removed) {
    const auto n = B.Count(Ifd0);
    if (!n) return;
    const auto ifd1 = B.U32(TBlock::NextAt(Ifd0, *n));
    if (!ifd1 || *ifd1 == 0) return;
    if (B.Count(*ifd1)) {
        B.DirectoryRanges(*ifd1, Removed);
        if (const auto thumb = B.Thumbnail(*ifd1)) Removed.push_back(*thumb);
    }
    B.Put32(TBlock::NextAt(Ifd0, *n), 0);
}

std::optional<std::uint32_t> DirectoryOf(const TBlock& B, std::uint32_t Ifd0, TExifDirectory Dir) {
    switch (Dir) {
        case TExifDirectory::IFD0:
            return Ifd0;
        case TExifDirectory::Exif:
            return B.SubIfd(Ifd0, kTagExifIFD);
        case TExifDirectory::GPS:
            return B.SubIfd(Ifd0, kTagGPSIFD);
        case TExifDirectory::Interop:
            if (const auto exif = B.SubIfd(Ifd0, kTagExifIFD))
                return B.SubIfd(*exif, kTagInteropIFD);
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> BlockOrientation(std::span<const std::uint8_t> Block) {
    TTiffBytes r(Block.data(), Block.size());
    const auto ifd0 = r.ReadHeader();
    if (!ifd0) return std::nullopt;
    std::optional<int> found;
    TTiffDirectoryReader reader(r);
    reader.Read(*ifd0, [&](const TTiffEntry& e) {
        if (e.Tag == kTagOrientation && e.Type == kTiffSHORT) found = reader.Int(e);
    });
    return found;
}

}  // namespace

std::vector<std::uint8_t> PatchEXIFBlock(std::span<const std::uint8_t> Block,
                                         const TExifCarryPatch& Patch) {
    std::vector<std::uint8_t> bytes(Block.begin(), Block.end());
    TBlock b(bytes);
    const std::optional<std::uint32_t> ifd0 = b.Open();
    if (!ifd0 || !b.Count(*ifd0)) return {};

    if (Patch.Orientation >= 1 && Patch.Orientation <= 8)
        if (const auto e = b.Find(*ifd0, kTagOrientation))
            b.SetInteger(*e, static_cast<std::uint32_t>(Patch.Orientation));
    const auto setSize = [&b](std::optional<std::uint32_t> Ifd, std::uint16_t Tag,
                              std::uint32_t V) {
        if (V == 0 || !Ifd) return;
        if (const auto e = b.Find(*Ifd, Tag)) b.SetInteger(*e, V);
    };
    setSize(ifd0, kTagImageWidth, Patch.PixelWidth);
    setSize(ifd0, kTagImageLength, Patch.PixelHeight);
    const auto exif = b.SubIfd(*ifd0, kTagExifIFD);
    setSize(exif, kTagPixelXDimension, Patch.PixelWidth);
    setSize(exif, kTagPixelYDimension, Patch.PixelHeight);

    std::vector<TRange> removed;
    std::optional<std::uint32_t> newThumbAt;  // the IFD1 that takes the new thumbnail
    if (Patch.ReplaceThumbnail) {
        const auto n = b.Count(*ifd0);
        const std::uint32_t ifd1 = b.U32(TBlock::NextAt(*ifd0, *n)).value_or(0);
        const auto old = ifd1 != 0 ? b.Thumbnail(ifd1) : std::nullopt;
        if (Patch.Thumbnail.empty() || !old) {
            DropIfd1(b, *ifd0, removed);
        } else {
            // The old thumbnail is no longer pointed to, so that its bytes can go.
            removed.push_back(*old);
            newThumbAt = ifd1;
            for (const std::uint16_t tag : {kTagThumbnailOffset, kTagThumbnailLength})
                if (const auto e = b.Find(ifd1, tag)) b.SetInteger(*e, 0);
        }
    }
    if (!removed.empty()) b.ZeroAndTrim(*ifd0, removed);
    if (newThumbAt) {
        const std::size_t at = TiffEven(bytes.size());
        bytes.resize(at, 0);
        bytes.insert(bytes.end(), Patch.Thumbnail.begin(), Patch.Thumbnail.end());
        if (const auto e = b.Find(*newThumbAt, kTagThumbnailOffset))
            b.SetInteger(*e, static_cast<std::uint32_t>(at));
        if (const auto e = b.Find(*newThumbAt, kTagThumbnailLength))
            b.SetInteger(*e, static_cast<std::uint32_t>(Patch.Thumbnail.size()));
        setSize(newThumbAt, kTagImageWidth, Patch.ThumbnailWidth);
        setSize(newThumbAt, kTagImageLength, Patch.ThumbnailHeight);
    }

    if (Patch.MaxSize > 0 && bytes.size() > Patch.MaxSize) {
        const auto n = b.Count(*ifd0);
        if (n && b.U32(TBlock::NextAt(*ifd0, *n)).value_or(0) != 0) {
            std::vector<TRange> thumb;
            DropIfd1(b, *ifd0, thumb);
            b.ZeroAndTrim(*ifd0, thumb);
        }
        if (bytes.size() > Patch.MaxSize) return {};
    }
    return bytes;
}

namespace {

bool RemoveEntriesFrom(std::vector<std::uint8_t>& Block, std::span<const TExifEntryRef> Entries) {
    TBlock b(Block);
    const std::optional<std::uint32_t> ifd0 = b.Open();
    if (!ifd0 || !b.Count(*ifd0)) return false;
    std::vector<TRange> removed;
    for (const TExifEntryRef& ref : Entries) {
        const auto ifd = DirectoryOf(b, *ifd0, ref.Directory);
        if (!ifd) continue;
        const auto e = b.Find(*ifd, ref.Tag);
        if (!e) continue;
        if (ref.Tag == kTagExifIFD || ref.Tag == kTagGPSIFD || ref.Tag == kTagInteropIFD) {
            // The directory goes with the pointer, and so does an interoperability IFD below an
            // EXIF IFD that goes.
            if (const auto sub = b.Pointer(*e)) {
                if (ref.Tag == kTagExifIFD)
                    if (const auto interop = b.SubIfd(*sub, kTagInteropIFD))
                        b.DirectoryRanges(*interop, removed);
                b.DirectoryRanges(*sub, removed);
            }
        } else if (const auto v = b.Value(*e); v && v->End - v->Begin > 4) {
            removed.push_back(*v);
        }
        b.RemoveEntry(*ifd, *e);
    }
    if (!removed.empty()) b.ZeroAndTrim(*ifd0, removed);
    return true;
}

}  // namespace

bool RemoveEXIFEntries(std::vector<std::uint8_t>& Block, std::span<const TExifEntryRef> Entries) {
    std::vector<std::uint8_t> work = Block;
    if (!RemoveEntriesFrom(work, Entries)) return false;
    // In a block whose directories and values share bytes (a broken or hostile one), zeroing a
    // removed value can break a directory that stays: such a block is not carried at all.
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), work.begin(), work.end());
    TIOParams check;
    if (!DecodeEXIFBlock(check, payload.data(), payload.size())) return false;
    Block = std::move(work);
    return true;
}

std::vector<std::uint8_t> EXIFBlockToWrite(const TIOParams& Params, int Width, int Height,
                                           bool WithHeader, std::size_t MaxSize) {
    const std::size_t header = WithHeader ? kEXIFHeaderSize : 0;
    std::vector<std::uint8_t> block;
    if (Params.EXIF_KeepSourceBlock && !Params.EXIF_SourceBlock.empty() &&
        (MaxSize == 0 || MaxSize > header)) {
        const std::vector<std::uint8_t>& source = Params.EXIF_SourceBlock;
        TExifCarryPatch patch;
        const int orientation = Params.EXIF_Orientation() == 0 ? 1 : Params.EXIF_Orientation();
        const std::optional<int> sourceOrientation = BlockOrientation(source);
        patch.Orientation = orientation;
        patch.PixelWidth = static_cast<std::uint32_t>(std::max(Width, 0));
        patch.PixelHeight = static_cast<std::uint32_t>(std::max(Height, 0));
        if (sourceOrientation && *sourceOrientation >= 2 && *sourceOrientation <= 8 &&
            *sourceOrientation != orientation) {
            // The pixels were turned upright, and the thumbnail with them.
            patch.ReplaceThumbnail = true;
            const TImgBitmap* thumb = Params.EXIF_Bitmap.get();
            const TExifThumbnailCodec codec = ExifThumbnailCodec();
            if (thumb != nullptr && !thumb->IsEmpty() && codec.Encode) {
                patch.Thumbnail = codec.Encode(*thumb);
                patch.ThumbnailWidth = static_cast<std::uint32_t>(thumb->Width());
                patch.ThumbnailHeight = static_cast<std::uint32_t>(thumb->Height());
            }
        }
        patch.MaxSize = MaxSize == 0 ? 0 : MaxSize - header;
        block = PatchEXIFBlock(source, patch);
    }
    if (block.empty()) return EncodeEXIFBlock(Params, WithHeader);
    if (WithHeader) {
        static constexpr std::uint8_t kHeader[kEXIFHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.begin(), kHeader, kHeader + kEXIFHeaderSize);
    }
    return block;
}

}  // namespace kv

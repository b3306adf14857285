// Carrying a source's EXIF block over to an output as the camera wrote it: the TIFF structure is
// copied with its byte order and offsets, so every tag keeps its type and value and a maker note
// keeps the offsets it counts from the block's start. Only what the optimisation changed is
// patched in place (orientation, pixel size, thumbnail); entries a policy removes are taken out
// of their directory and their bytes zeroed, without moving anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/io_params.h"

namespace kv {

/// One entry to remove: the directory it is in and its tag.
struct TExifEntryRef {
    TExifDirectory Directory;
    std::uint16_t Tag;
};

/// What writing a carried block changes in it.
struct TExifCarryPatch {
    /// 1..8: the value of IFD0's Orientation, where the block has one; 0 leaves it.
    int Orientation = 0;
    /// ImageWidth / ImageLength of IFD0 and PixelXDimension / PixelYDimension of the EXIF IFD,
    /// where the block has them; 0 leaves them.
    std::uint32_t PixelWidth = 0;
    std::uint32_t PixelHeight = 0;
    /// The block's thumbnail no longer shows the image: it is replaced by Thumbnail (a JPEG file
    /// of ThumbnailWidth x ThumbnailHeight), or IFD1 goes when Thumbnail is empty or IFD1 does not
    /// hold a JPEG thumbnail.
    bool ReplaceThumbnail = false;
    std::vector<std::uint8_t> Thumbnail;
    std::uint32_t ThumbnailWidth = 0;
    std::uint32_t ThumbnailHeight = 0;
    /// When above 0, the most bytes the result may have: IFD1 goes first, and a block that is
    /// still larger gives the empty result.
    std::size_t MaxSize = 0;
};

/// The TIFF structure Block (from its byte-order mark, without the "Exif" header) with Patch
/// applied. Every other byte stays where it was. Returns the empty vector when the header is
/// unusable or the block does not fit MaxSize. Every offset is checked against the block.
std::vector<std::uint8_t> PatchEXIFBlock(std::span<const std::uint8_t> Block,
                                         const TExifCarryPatch& Patch);

/// Removes the entries Entries from Block in place: each goes out of its directory's table (the
/// later entries move up, the count drops by one) and its value bytes, and for a pointer to the
/// EXIF, GPS or interoperability IFD that directory with its values, are zeroed where no entry
/// that stays uses them; zeroed bytes at the end of the block are cut off. Returns false, leaving
/// Block as it was, when its header is unusable or the block would not read again afterwards.
bool RemoveEXIFEntries(std::vector<std::uint8_t>& Block, std::span<const TExifEntryRef> Entries);

/// The EXIF block a writer stores for Params and an image of Width x Height: the source's block
/// (EXIF_SourceBlock) patched for what changed since it was read, when EXIF_KeepSourceBlock is set
/// and the block can be carried; else the block EncodeEXIFBlock builds from the EXIF record. The
/// orientation is patched to the record's; when the source's orientation was 2..8 and the record
/// now says otherwise, the pixels and EXIF_Bitmap were turned, so the thumbnail is encoded anew
/// from EXIF_Bitmap (or dropped). With WithHeader the result starts with the 6-byte "Exif"
/// header; MaxSize (0: none) counts the whole result.
std::vector<std::uint8_t> EXIFBlockToWrite(const TIOParams& Params, int Width, int Height,
                                           bool WithHeader, std::size_t MaxSize = 0);

}  // namespace kv

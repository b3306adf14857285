/*
 * Manages the storage behind TImgBitmap and TImgMask. Allocate fills the geometry, and
 * ReserveStorage derives the bit count and row length and takes one pixel block for all rows.
 * ReleaseImage, AssignEx and SwitchTo drop, copy or move that block together with the palette, the
 * alpha channel and the colour profile. The alpha channel is a separate owned pf8g bitmap that is
 * made on first use, opaque and Full. CopyToMask and CopyFromMask copy rows between a bitmap and a
 * zero-filled TImgMask byte vector.
 */
#include "bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kv {

using enum TPixelFormat;

TImgBitmap::TImgBitmap() = default;

TImgBitmap::TImgBitmap(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat) {
    Allocate(ImageWidth, ImageHeight, ImagePixelFormat);
}

TImgBitmap::~TImgBitmap() = default;

std::unique_ptr<TImgBitmap> TImgBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight) {
    auto alpha = std::make_unique<TImgBitmap>();
    // The alpha role is set before allocating, so even a failed allocation returns a bitmap marked
    // as alpha, empty and not Full.
    alpha->fIsAlpha = true;
    if (alpha->Allocate(ImageWidth, ImageHeight, pf8g)) {
        // Rowlen times height covers the whole block, padding included, so every byte reads 255.
        std::memset(alpha->ScanLine(0), 255,
                    static_cast<std::size_t>(alpha->Rowlen()) * ImageHeight);
        alpha->fFull = true;
    }
    return alpha;
}

// Multiplying in 64 bits keeps wide rows from overflowing int. Width 10 at 24 bits with 32-bit
// alignment gives 240 bits, and (240+31)/32*4 is 32 bytes; width 10 at 1 bit with 8-bit alignment
// gives (10+7)/8 = 2 bytes.
std::int64_t TImgBitmap::ComputeRowlen(int Width, int BitCount, int BitAlignment) {
    const std::int64_t bits = static_cast<std::int64_t>(Width) * BitCount;
    if (BitAlignment == 32) return (bits + 31) / 32 * 4;
    return (bits + BitAlignment - 1) / BitAlignment * (BitAlignment / 8);
}

bool TImgBitmap::IsEmpty() const {
    return Width() == 0 || Height() == 0 || Rowlen() == 0 || BitCount() == 0;
}

// Callers set width, height and pixel format in fGeometry first; this fills in the bit count,
// channel count and row length from them.
bool TImgBitmap::ReserveStorage() {
    fStorage = {};
    fFull = false;
    TGeometry& g = fGeometry;
    g.fBitCount = BitCountOf(g.fPixelFormat);
    g.fChannelCount = ChannelCountOf(g.fPixelFormat);
    fPalette.fRGBPalette.clear();
    // A zero size or pfnull is a success without storage; a row length of 0 then makes IsEmpty()
    // true.
    if (g.fWidth <= 0 || g.fHeight <= 0 || g.fPixelFormat == pfnull) {
        g.fRowLen = 0;
        return true;
    }
    // A pf8p image starts with 256 black palette entries.
    if (g.fPixelFormat == pf8p) fPalette.fRGBPalette.assign(256, TRGB{0, 0, 0});
    g.fRowLen = ComputeRowlen(g.fWidth, g.fBitCount, fBitAlignment);
    // Refuse sizes that do not fit the address space instead of letting them wrap.
    const std::uint64_t maxBytes = std::min<std::uint64_t>(
        std::numeric_limits<std::size_t>::max() / 2, std::numeric_limits<std::int64_t>::max() / 2);
    // Dividing maxBytes by the height, rather than multiplying row length by height, keeps the
    // check itself from overflowing.
    if (static_cast<std::uint64_t>(g.fRowLen) > maxBytes / static_cast<std::uint64_t>(g.fHeight))
        return false;
    const std::size_t size =
        static_cast<std::size_t>(g.fRowLen) * static_cast<std::size_t>(g.fHeight);
    fStorage.fRealMemory = AllocatePixelBlock(size);
    // On failure the geometry still holds the requested size; Allocate releases it afterwards.
    if (!fStorage.fRealMemory) return false;
    fStorage.fMemory = fStorage.fRealMemory.get();
    return true;
}

bool TImgBitmap::Allocate(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat) {
    bool ok = true;
    // Storage is kept only when the size and format match and no full reallocation is pending; the
    // pending flag is cleared after a single reallocation.
    if (fFullReallocate || ImageWidth != Width() || ImageHeight != Height() ||
        ImagePixelFormat != PixelFormat()) {
        ReleaseImage(true);
        // Negative sizes become 0, which ReserveStorage treats as an empty bitmap.
        fGeometry = TGeometry{.fWidth = std::max(ImageWidth, 0),
                              .fHeight = std::max(ImageHeight, 0),
                              .fPixelFormat = ImagePixelFormat};
        ok = ReserveStorage();
        if (!ok) {
            ReleaseImage(true);
        }
        fFullReallocate = false;
    }
    Changed();
    return ok;
}

void TImgBitmap::ReleaseImage(bool FreeAlpha) {
    fPalette.fRGBPalette.clear();
    fStorage = {};
    if (FreeAlpha) fAlphaChannel.reset();
    // The pixel format stays; size and row layout go.
    fGeometry = TGeometry{.fPixelFormat = fGeometry.fPixelFormat};
    fFull = false;
    fColorProfile.clear();
}

void TImgBitmap::AssignEx(const TImgBitmap& Source, bool /*AssignParams*/) {
    if (&Source == this) return;
    // Setting the flag forces Allocate to reallocate even when the size and format already match.
    // Setting it again at the end forces the next Allocate to do the same.
    fFullReallocate = true;
    ReleaseImage(true);
    fBitAlignment = Source.fBitAlignment;
    if (Allocate(Source.Width(), Source.Height(), Source.PixelFormat()) && !Source.IsEmpty()) {
        // Both bitmaps share an alignment after the copy above, so the row lengths normally match
        // and whole rows are copied.
        const std::size_t len = static_cast<std::size_t>(std::min(Rowlen(), Source.Rowlen()));
        for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
    }
    fFull = Source.fFull;
    // An alpha channel never gets an alpha channel of its own. AlphaChannel() creates one when
    // needed, and the nested AssignEx then overwrites it.
    if (!fIsAlpha) {
        if (Source.fAlphaChannel)
            AlphaChannel().AssignEx(*Source.fAlphaChannel, false);
        else
            fAlphaChannel.reset();
    }
    if (PixelFormat() == pf8p) fPalette.fRGBPalette = Source.fPalette.fRGBPalette;
    fPalette.fPaletteUsed = Source.fPalette.fPaletteUsed;
    fConversion = Source.fConversion;
    fColorProfile = Source.fColorProfile;
    // A bitmap in this program carries no parameter block of its own (the image objects keep
    // theirs), so there is nothing to copy for AssignParams.
    fFullReallocate = true;
    Changed();
}

void TImgBitmap::SwitchTo(TImgBitmap& Target) {
    if (&Target == this) return;
    Target.ReleaseImage(true);
    // The image moves and this bitmap is left empty, ready for a full reallocation; the settings
    // (alignment, conversion, alpha role) are copied and stay here too.
    Target.fStorage = std::move(fStorage);
    Target.fGeometry = std::exchange(fGeometry, {});
    Target.fPalette = std::exchange(fPalette, {});
    Target.fAlphaChannel = std::move(fAlphaChannel);
    Target.fFull = std::exchange(fFull, false);
    Target.fColorProfile = std::exchange(fColorProfile, {});
    Target.OnChanged = std::exchange(OnChanged, nullptr);
    Target.OnProgress = std::exchange(OnProgress, nullptr);
    // The target takes this bitmap's pending-reallocation flag, while this bitmap is set to
    // reallocate fully on its next Allocate.
    Target.fFullReallocate = std::exchange(fFullReallocate, true);
    Target.fIsAlpha = fIsAlpha;
    Target.fConversion = fConversion;
    Target.fBitAlignment = fBitAlignment;
    Target.fModified = fModified;
}

TImgBitmap& TImgBitmap::AlphaChannel() {
    // The channel is created at the bitmap's current size; later size changes reach it only
    // through Allocate, which frees it.
    if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(Width(), Height());
    return *fAlphaChannel;
}

void TImgBitmap::RemoveAlphaChannel(bool Merge, TRGB BackgroundColor) {
    if (fIsAlpha || !fAlphaChannel) return;
    const int w = Width(), h = Height();
    if (Merge && PixelFormat() == pf24RGB && fAlphaChannel->Width() == w &&
        fAlphaChannel->Height() == h) {
        const int bg[3] = {BackgroundColor.b, BackgroundColor.g, BackgroundColor.r};
        for (int y = 0; y < h; ++y) {
            std::uint8_t* p = ScanLine(y);
            const std::uint8_t* a = fAlphaChannel->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                // factor >> 18 divides by 256 * 1024, so each channel moves toward bg by (p - bg)
                // * a / 256. For p = 200, bg = 255 and a = 128, the product is -7208960, and the
                // shift floors it to -28, giving 227.
                const int factor = a[x] * 1024;
                for (int c = 0; c < 3; ++c) {
                    // >> on a negative int is an arithmetic shift (C++20).
                    p[3 * x + c] = static_cast<std::uint8_t>(
                        bg[c] + (((p[3 * x + c] - bg[c]) * factor) >> 18));
                }
            }
        }
    }
    // The channel is freed even when the merge conditions do not hold.
    fAlphaChannel.reset();
    Changed();
}

void TImgBitmap::ReplaceAlphaChannel(std::unique_ptr<TImgBitmap> Value) {
    // The new channel's size is not compared with the bitmap's.
    fAlphaChannel = std::move(Value);
    if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
}

std::unique_ptr<TImgBitmap> TImgBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
    if (CreateIfNotExists) AlphaChannel();
    // After the move the bitmap has no alpha channel, so a later AlphaChannel() builds a fresh
    // opaque one.
    return std::move(fAlphaChannel);
}

void TImgBitmap::SyncFull() {
    bool full = !IsEmpty();
    // With 8-bit alignment only bytes holding pixels are checked, never the padding; width 10 at 8
    // bits checks 10 of the row's 12 bytes.
    const std::int64_t used = ComputeRowlen(Width(), BitCount(), 8);
    for (int y = 0; full && y < Height(); ++y) {
        const std::uint8_t* p = ScanLine(y);
        full = std::all_of(p, p + used, [](std::uint8_t v) { return v == 255; });
    }
    fFull = full;
}

void TImgBitmap::CopyToMask(TImgMask& Dest) const {
    // Every format other than pf1g is copied as 8 bits per pixel.
    const int bpp = PixelFormat() == pf1g ? 1 : 8;
    // A failed Dest.Allocate has already freed Dest, so it is left empty.
    if (!Dest.Allocate(Width(), Height(), bpp)) return;
    const std::size_t len = static_cast<std::size_t>(std::min(Rowlen(), Dest.Rowlen()));
    for (int y = 0; y < Height(); ++y) std::memcpy(Dest.ScanLine(y), ScanLine(y), len);
    Dest.SetFull(fFull);
}

void TImgBitmap::CopyFromMask(const TImgMask& Source) {
    // Allocate may keep the existing rows when the size and format match; they are overwritten
    // below anyway.
    if (!Allocate(Source.Width(), Source.Height(), Source.Bitsperpixel() == 1 ? pf1g : pf8g))
        return;
    const std::size_t len = static_cast<std::size_t>(std::min(Rowlen(), Source.Rowlen()));
    for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), Source.ScanLine(y), len);
    fFull = Source.Full();
}

std::uint16_t TImgBitmap::Pixels_ie16g(int x, int y) const {
    // Low byte first, high byte second.
    const std::uint8_t* p = ScanLine(y) + 2 * x;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void TImgBitmap::SetPixels_ie16g(int x, int y, std::uint16_t Value) {
    std::uint8_t* p = ScanLine(y) + 2 * x;
    p[0] = static_cast<std::uint8_t>(Value & 0xFF);
    p[1] = static_cast<std::uint8_t>(Value >> 8);
}

bool TImgBitmap::Pixels_ie1g(int x, int y) const {
    // The leftmost pixel is the byte's highest bit; x = 9 reads byte 1 with mask 0x40.
    return (ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TImgBitmap::SetPixels_ie1g(int x, int y, bool Value) {
    std::uint8_t& b = ScanLine(y)[x >> 3];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    b = Value ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

void TImgBitmap::Changed() {
    fModified = true;
    if (OnChanged) OnChanged(this);
}

bool TImgMask::Allocate(int Width, int Height, int Bitsperpixel) {
    // Freeing first means every failure below leaves the mask empty.
    Free();
    if (Width <= 0 || Height <= 0 || (Bitsperpixel != 1 && Bitsperpixel != 8)) return false;
    // The default 32-bit alignment applies, so the rows match a bitmap with the default alignment.
    const std::int64_t rowlen = TImgBitmap::ComputeRowlen(Width, Bitsperpixel);
    const std::int64_t size = rowlen * Height;  // < 2^31 * 2^31: no overflow in 64 bits
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2)
        return false;
    try {
        // The fill happens before the size fields are set, so a failed fill leaves every field at
        // its freed value.
        fBits.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fWidth = Width;
    fHeight = Height;
    fBitsperpixel = Bitsperpixel;
    fRowlen = rowlen;
    return true;
}

void TImgMask::Free() {
    fBits.clear();
    fBits.shrink_to_fit();
    fWidth = fHeight = 0;
    fRowlen = 0;
    fFull = false;
}

std::uint8_t TImgMask::GetPixel(int x, int y) const {
    const std::uint8_t* row = ScanLine(y);
    if (fBitsperpixel == 8) return row[x];
    // A 1-bit mask reports 0 or 255, matching the 8-bit range.
    return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

}  // namespace kv

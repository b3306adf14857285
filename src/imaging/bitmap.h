// The in-memory raster image: TImgBitmap, and TImgMask, the 8- or 1-bit copy of an alpha
// channel that the PNG writer receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "image_types.h"
#include "pixel_memory.h"

namespace kv {

class TImgMask;

enum class TDitherMethod : std::uint8_t { dmOrdered, dmThreshold, dmDithering };

/// One raster image: size, pixel format, rows, an optional palette (pf8p) and an optional
/// alpha channel (an owned pf8g bitmap, 0 transparent .. 255 opaque).
///
/// Rows are addressed from the top (row 0 is the top row); each row starts at a 64-byte aligned
/// address and is Rowlen() bytes long, Rowlen being a multiple of 4. Bytes after the last pixel
/// of a row are padding without defined content.
///
/// Not thread-safe, with one exception: several threads may read different rows of one bitmap
/// and write different rows of another at the same time.
///
/// Move-only by design: copies are explicit (Assign, AssignEx), moves go through SwitchTo.
class TImgBitmap {
  public:
    /// An empty bitmap (pfnull, 0 x 0).
    TImgBitmap();
    /// Creates and allocates; IsEmpty() tells whether the allocation succeeded.
    TImgBitmap(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat);
    ~TImgBitmap();
    TImgBitmap(const TImgBitmap&) = delete;
    TImgBitmap& operator=(const TImgBitmap&) = delete;

    /// A pf8g bitmap marked as alpha channel, allocated and filled with 255 (fully opaque).
    static std::unique_ptr<TImgBitmap> CreateAsAlphaChannel(int ImageWidth, int ImageHeight);

    /// Reserves storage for the given size and format. When the size and format are those the
    /// bitmap already has (and no full reallocation is pending) the rows and the alpha channel are
    /// kept; otherwise the image and its alpha channel are released first. New rows have no
    /// defined content. Returns false, leaving an empty 0 x 0 bitmap, when the size overflows or
    /// the memory cannot be had. Calls Changed() in every case.
    bool Allocate(int ImageWidth, int ImageHeight, TPixelFormat ImagePixelFormat);

    /// Frees palette, pixels, colour profile and, with FreeAlpha, the alpha channel.
    void ReleaseImage(bool FreeAlpha = true);

    // Geometry.
    int Width() const { return fGeometry.fWidth; }
    int Height() const { return fGeometry.fHeight; }
    TPixelFormat PixelFormat() const { return fGeometry.fPixelFormat; }
    /// Converts the image in place; the alpha channel is kept. No-op for the current format.
    void SetPixelFormat(TPixelFormat Value);
    int BitCount() const { return fGeometry.fBitCount; }
    int ChannelCount() const { return fGeometry.fChannelCount; }
    std::int64_t Rowlen() const { return fGeometry.fRowLen; }
    int BitAlignment() const { return fBitAlignment; }
    /// Row length in bytes for the given width, bit count and alignment in bits, in 64 bits.
    static std::int64_t ComputeRowlen(int Width, int BitCount, int BitAlignment = 32);
    /// True when width, height, Rowlen or BitCount is 0.
    bool IsEmpty() const;

    // Row access. The pointers stay valid until the image is reallocated or released.
    std::uint8_t* ScanLine(int Row) {
        return fStorage.fMemory + static_cast<std::ptrdiff_t>(Row) * fGeometry.fRowLen;
    }
    const std::uint8_t* ScanLine(int Row) const {
        return fStorage.fMemory + static_cast<std::ptrdiff_t>(Row) * fGeometry.fRowLen;
    }

    // Pixel accessors; the bitmap must have the matching format.
    TRGB& Pixels_ie24RGB(int x, int y) { return reinterpret_cast<TRGB*>(ScanLine(y))[x]; }
    std::uint8_t& Pixels_ie8(int x, int y) { return ScanLine(y)[x]; }
    std::uint16_t Pixels_ie16g(int x, int y) const;
    void SetPixels_ie16g(int x, int y, std::uint16_t Value);
    bool Pixels_ie1g(int x, int y) const;
    void SetPixels_ie1g(int x, int y, bool Value);
    TCMYK& Pixels_ieCMYK(int x, int y) { return reinterpret_cast<TCMYK*>(ScanLine(y))[x]; }
    TRGB48& Pixels_ie48RGB(int x, int y) { return reinterpret_cast<TRGB48*>(ScanLine(y))[x]; }
    TRGBA& Pixels_ie32RGB(int x, int y) { return reinterpret_cast<TRGBA*>(ScanLine(y))[x]; }

    // Palette (256 entries while the format is pf8p).
    std::vector<TRGB>& Palette() { return fPalette.fRGBPalette; }
    const std::vector<TRGB>& Palette() const { return fPalette.fRGBPalette; }
    int PaletteUsed() const { return fPalette.fPaletteUsed; }
    void SetPaletteUsed(int Value) { fPalette.fPaletteUsed = Value; }

    /// AssignEx(Source, true).
    void Assign(const TImgBitmap& Source) { AssignEx(Source, true); }
    /// Makes this bitmap a copy of Source: pixels, alpha channel (or none), palette, colour
    /// profile and conversion settings. On an allocation failure the bitmap is left empty.
    void AssignEx(const TImgBitmap& Source, bool AssignParams);
    /// Converts Source's pixels into this bitmap, which must already have Source's size and the
    /// wanted format; copies Source's alpha channel too. Does nothing when the sizes differ.
    void CopyAndConvertFormat(const TImgBitmap& Source);
    /// Moves the whole image into Target and leaves this bitmap empty.
    void SwitchTo(TImgBitmap& Target);

    // Alpha channel.
    /// The alpha channel; created opaque (all 255, Full) when absent.
    TImgBitmap& AlphaChannel();
    /// The alpha channel or nullptr, never creating one. // unowned
    TImgBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
    bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
    /// Frees the alpha channel; with Merge and a pf24RGB image, first blends every pixel over
    /// BackgroundColor. Does nothing on an alpha channel or a bitmap without one.
    void RemoveAlphaChannel(bool Merge = false, TRGB BackgroundColor = CreateRGB(255, 255, 255));
    /// Replaces the alpha channel with Value (marked as alpha channel); nullptr removes it.
    void ReplaceAlphaChannel(std::unique_ptr<TImgBitmap> Value);
    /// Hands the alpha channel to the caller (creating it first when asked) and forgets it.
    std::unique_ptr<TImgBitmap> DetachAlphaChannel(bool CreateIfNotExists);
    /// True for the alpha channel of another bitmap.
    bool IsAlpha() const { return fIsAlpha; }
    /// For an alpha channel: every value is 255.
    bool Full() const { return fFull; }
    void SetFull(bool Value) { fFull = Value; }
    /// Sets Full() from the pixels: true when every byte of every row is 255.
    void SyncFull();

    /// Copies a pf8g (8 bits per pixel) or pf1g (1 bit) bitmap into Dest.
    void CopyToMask(TImgMask& Dest) const;
    /// The reverse of CopyToMask: a pf8g or pf1g bitmap of the mask's size and depth.
    void CopyFromMask(const TImgMask& Source);

    /// Turns the image (and its alpha channel) upright for an EXIF orientation 2..8; other values
    /// change nothing. Orientations 5..8 exchange width and height.
    void ApplyOrientation(int Orientation);

    // Notification.
    void Changed();
    bool Modified() const { return fModified; }
    void SetModified(bool Value) { fModified = Value; }
    TNotifyEvent OnChanged;
    TProgressEvent OnProgress;

    // Conversion settings.
    TDitherMethod DefaultDitherMethod() const { return fConversion.fDefaultDitherMethod; }
    void SetDefaultDitherMethod(TDitherMethod Value) { fConversion.fDefaultDitherMethod = Value; }
    /// Input range for gray-to-colour conversion; both 0 (the default) means no stretching.
    double BlackValue() const { return fConversion.fBlackValue; }
    double WhiteValue() const { return fConversion.fWhiteValue; }
    void SetBlackValue(double Value) { fConversion.fBlackValue = Value; }
    void SetWhiteValue(double Value) { fConversion.fWhiteValue = Value; }

    /// The embedded colour profile as raw ICC bytes; empty when the image has none.
    const std::vector<std::uint8_t>& ColorProfile() const { return fColorProfile; }
    void SetColorProfile(std::vector<std::uint8_t> Value) { fColorProfile = std::move(Value); }

  private:
    // The fields are grouped by what travels together: SwitchTo moves the storage, geometry,
    // palette, alpha channel and colour profile; copies and format changes carry the conversion
    // settings along.

    /// The pixel block and the first row inside it. A move leaves the source without rows.
    struct TStorage {
        TPixelBlock fRealMemory;
        std::uint8_t* fMemory = nullptr;  // first row; owned by fRealMemory

        TStorage() = default;
        TStorage(TStorage&& Other) noexcept
            : fRealMemory(std::move(Other.fRealMemory)),
              fMemory(std::exchange(Other.fMemory, nullptr)) {}
        TStorage& operator=(TStorage&& Other) noexcept {
            fRealMemory = std::move(Other.fRealMemory);
            fMemory = std::exchange(Other.fMemory, nullptr);
            return *this;
        }
    };
    /// Size and pixel format, and the row layout that follows from them.
    struct TGeometry {
        int fWidth = 0;
        int fHeight = 0;
        int fBitCount = 0;
        int fChannelCount = 0;
        std::int64_t fRowLen = 0;
        TPixelFormat fPixelFormat = TPixelFormat::pfnull;
    };
    struct TPalette {
        std::vector<TRGB> fRGBPalette;
        int fPaletteUsed = 256;
    };
    /// How the pixels are read when the format changes.
    struct TConversion {
        TDitherMethod fDefaultDitherMethod = TDitherMethod::dmThreshold;
        double fBlackValue = 0;
        double fWhiteValue = 0;
    };

    bool ReserveStorage();
    void ConvertFrom(const TImgBitmap& Source);

    TStorage fStorage;
    TGeometry fGeometry;
    TPalette fPalette;
    std::unique_ptr<TImgBitmap> fAlphaChannel;
    bool fIsAlpha = false;
    bool fFull = false;
    TConversion fConversion;
    std::vector<std::uint8_t> fColorProfile;
    int fBitAlignment = 32;
    bool fFullReallocate = true;
    bool fModified = false;
};

/// An 8- or 1-bit mask; rows aligned to 32 bits, addressed from the top.
class TImgMask {
  public:
    /// Allocates a zero-filled mask; returns false (and stays empty) when the size is absurd.
    bool Allocate(int Width, int Height, int Bitsperpixel);
    void Free();

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int Bitsperpixel() const { return fBitsperpixel; }
    std::int64_t Rowlen() const { return fRowlen; }
    bool IsEmpty() const { return fWidth == 0 || fHeight == 0; }
    std::uint8_t* ScanLine(int Row) {
        return fBits.data() + static_cast<std::ptrdiff_t>(Row) * fRowlen;
    }
    const std::uint8_t* ScanLine(int Row) const {
        return fBits.data() + static_cast<std::ptrdiff_t>(Row) * fRowlen;
    }
    /// The value at (x, y): 0..255 for 8 bits, 0 or 255 for 1 bit.
    std::uint8_t GetPixel(int x, int y) const;

    bool Full() const { return fFull; }
    void SetFull(bool Value) { fFull = Value; }

  private:
    int fWidth = 0;
    int fHeight = 0;
    int fBitsperpixel = 8;
    std::int64_t fRowlen = 0;
    std::vector<std::uint8_t> fBits;
    bool fFull = false;
};

}  // namespace kv

// The colour-management engine (LittleCMS 2) behind ICC profiles and CMYK conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv::cms {

/// True when the engine opens the bytes as an ICC profile.
bool IsValidProfile(const std::uint8_t* Data, std::size_t Size);

/// An Adobe RGB (1998) profile built by the engine from its primaries, white point and gamma.
std::vector<std::uint8_t> AdobeRGB1998Profile();

/// The sRGB profile: the system's sRGB profile file when installed, else the engine's own.
std::vector<std::uint8_t> SRGBProfile();

/// A compact sRGB profile (a few hundred bytes: primaries, white point and the sRGB curve as a
/// formula) with a fixed creation date, so that files that carry it stay byte-identical.
const std::vector<std::uint8_t>& CompactSRGBProfile();

/// An RGB profile for the colour space that a PNG's chunks describe: Gamma is gAMA's value
/// (gamma times 100000; 0 for none, then the sRGB curve), Chromaticities cHRM's eight values
/// (white, red, green, blue x and y, times 100000; nullptr for none, then the sRGB primaries and
/// D65 white). Empty when the values describe no usable space.
std::vector<std::uint8_t> ProfileOfPngChunks(std::uint32_t Gamma,
                                             const std::uint32_t* Chromaticities);

/// What ConvertToSRGB did.
enum class TSRGBConversion : std::uint8_t {
    Converted,     ///< the pixels were converted from the profile's space to sRGB
    AlreadySRGB,   ///< the profile describes sRGB: the pixels stay as they are
    NotSupported,  ///< not an RGB profile, or one the engine cannot open: nothing changed
};

/// Converts Height rows of Width blue-green-red pixels (Stride 3) or blue-green-red-alpha pixels
/// (Stride 4, alpha untouched) in place from the space of Profile to sRGB with the perceptual
/// intent and black-point compensation. Row(y) gives the first byte of row y. Thread-safe.
TSRGBConversion ConvertToSRGB(const std::uint8_t* Profile, std::size_t ProfileSize, int Width,
                              int Height, int Stride, const std::function<std::uint8_t*(int)>& Row);

/// Converts between the inverted CMYK form that Adobe applications store (255 = no ink) and
/// blue-green-red pixels through the system's CMYK profile and sRGB. Thread-safe.
class TCmykConverter {
  public:
    /// The converter, or nullptr when no CMYK profile can be opened on this machine.
    static const TCmykConverter* Default();

    void CmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount) const;
    void BgrToCmyk(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount) const;

    TCmykConverter(void* ToBgr, void* ToCmyk) : fToBgr(ToBgr), fToCmyk(ToCmyk) {}

  private:
    void* fToBgr;   // cmsHTRANSFORM, lives as long as the process
    void* fToCmyk;  // cmsHTRANSFORM
};

/// Converts inverted CMYK, as CmykToBgrRow takes it, to blue-green-red through a CMYK profile
/// that a file carries and sRGB, with the intent and flags of the system profile's conversion.
/// One per image: not to be shared between threads.
class TProfileCmykConverter {
  public:
    /// Opens the profile; Usable() stays false when the bytes are no CMYK profile the engine
    /// can convert from.
    TProfileCmykConverter(const std::uint8_t* Profile, std::size_t Size);
    ~TProfileCmykConverter();
    TProfileCmykConverter(const TProfileCmykConverter&) = delete;
    TProfileCmykConverter& operator=(const TProfileCmykConverter&) = delete;

    bool Usable() const { return fToBgr != nullptr; }
    void CmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount) const;

  private:
    void* fToBgr = nullptr;  // cmsHTRANSFORM
};

/// The converter to use under the global settings: nullptr when UseCMYKProfile is off or no
/// profile is available, in which case the plain formulas apply.
const TCmykConverter* ActiveCmykConverter();

/// Converts PixelCount pixels of inverted CMYK to blue-green-red through ActiveCmykConverter(),
/// or by the plain formula when there is none. This is what the JPEG reader and writer use.
void CmykToBgrRow(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount);
/// The reverse of CmykToBgrRow.
void BgrToCmykRow(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount);

/// Plain conversion of inverted CMYK to blue-green-red: r = c * k div 255 (likewise g, b).
void PlainCmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount);
/// Plain conversion of blue-green-red to inverted CMYK: k = max(r, g, b); c = r * 255 div k ...,
/// or c = m = y = 255 when k is 0.
void PlainBgrToCmyk(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount);

}  // namespace kv::cms

/*
 * Builds and checks ICC profiles with Little CMS and converts pixel rows from RGB profiles to sRGB
 * and between CMYK and blue-green-red. SaveProfile turns a profile handle into bytes and closes
 * the handle it is given. sRGB comes from the system profile file when it can be read, and from
 * the library's built-in profile otherwise. CMYK rows go through a process-wide converter, built
 * once from the system CMYK profile, when the global setting asks for it. Otherwise they use
 * simple arithmetic formulas.
 */
#include "color_management.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "global_settings.h"

namespace kv::cms {

namespace {

// If this file cannot be read or parsed, Default returns null and CMYK rows use the plain
// formulas.
constexpr const char* kCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* kSRGBProfilePath = "/usr/share/color/icc/sRGB.icc";

// Reads the whole file. An unopenable or empty file gives an empty vector.
std::vector<std::uint8_t> ReadFileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes ownership of profile and closes it in every case. It returns an empty vector on a null
// profile or when serialising fails.
std::vector<std::uint8_t> SaveProfile(cmsHPROFILE profile) {
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    // The first call with a null buffer only asks for the size.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// The caller must close the returned handle.
cmsHPROFILE OpenSRGB() {
    std::vector<std::uint8_t> file = ReadFileBytes(kSRGBProfilePath);
    if (!file.empty()) {
        cmsHPROFILE p =
            cmsOpenProfileFromMem(file.data(), static_cast<cmsUInt32Number>(file.size()));
        if (p) return p;
    }
    return cmsCreate_sRGBProfile();
}

}  // namespace

bool IsValidProfile(const std::uint8_t* Data, std::size_t Size) {
    // 128 bytes is the size of an ICC header. The upper bound keeps the size within the library's
    // 32-bit length parameter.
    if (Data == nullptr || Size < 128 || Size > UINT32_MAX) return false;
    cmsHPROFILE p = cmsOpenProfileFromMem(Data, static_cast<cmsUInt32Number>(Size));
    if (!p) return false;
    cmsCloseProfile(p);
    return true;
}

std::vector<std::uint8_t> AdobeRGB1998Profile() {
    // D65 white, the Adobe RGB (1998) primaries and a pure gamma of 563/256 (2.19921875).
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    // One curve serves all three channels. It is freed right after the profile is created.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    if (profile) {
        // Gives the profile a readable description tag.
        cmsMLU* desc = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(desc, "en", "US", "Adobe RGB (1998)");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, desc);
        cmsMLUfree(desc);
    }
    return SaveProfile(profile);
}

// Chromaticities holds eight values in units of 1/100000, in the order white x, y, then red, green
// and blue x, y, so 31270 becomes 0.3127. Without them the defaults above apply. An invalid result
// gives an empty vector.
std::vector<std::uint8_t> ProfileOfPngChunks(std::uint32_t Gamma,
                                             const std::uint32_t* Chromaticities) {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    if (Chromaticities != nullptr) {
        const auto at = [Chromaticities](int i) { return Chromaticities[i] / 100000.0; };
        white = {at(0), at(1), 1.0};
        primaries = {{at(2), at(3), 1.0}, {at(4), at(5), 1.0}, {at(6), at(7), 1.0}};
        // A zero or negative y cannot be turned into XYZ, which divides by y, so no profile is
        // built.
        if (white.y <= 0 || primaries.Red.y <= 0 || primaries.Green.y <= 0 || primaries.Blue.y <= 0)
            return {};
    }
    cmsToneCurve* curve = nullptr;
    if (Gamma != 0) {
        // gAMA holds the encoding exponent; the profile's curve decodes: its inverse.
        curve = cmsBuildGamma(nullptr, 100000.0 / Gamma);
    } else {
        // The sRGB decoding curve: ((X + 0.055) / 1.055)^2.4 above 0.04045, and X / 12.92 below.
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    if (curve == nullptr) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return SaveProfile(profile);
}

// Built once and kept for the process. Fixed header bytes make the output identical on every run.
const std::vector<std::uint8_t>& CompactSRGBProfile() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b = SaveProfile(cmsCreate_sRGBProfile());
        // The header's creation date (bytes 24..35) would otherwise be the time of the run.
        constexpr std::uint8_t kDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        // The date is patched only when a full header was produced.
        if (b.size() >= 128) std::copy(std::begin(kDate), std::end(kDate), b.begin() + 24);
        return b;
    }();
    return bytes;
}

// Row(y) must return row y, which is transformed in place with Stride bytes per pixel. It returns
// NotSupported for bad input, non-RGB profiles or a failed transform, and AlreadySRGB without
// touching any row.
TSRGBConversion ConvertToSRGB(const std::uint8_t* Profile, std::size_t ProfileSize, int Width,
                              int Height, int Stride,
                              const std::function<std::uint8_t*(int)>& Row) {
    if (Profile == nullptr || ProfileSize < 128 || ProfileSize > UINT32_MAX ||
        (Stride != 3 && Stride != 4))
        return TSRGBConversion::NotSupported;
    cmsHPROFILE input = cmsOpenProfileFromMem(Profile, static_cast<cmsUInt32Number>(ProfileSize));
    if (!input) return TSRGBConversion::NotSupported;
    if (cmsGetColorSpace(input) != cmsSigRgbData) {
        cmsCloseProfile(input);
        return TSRGBConversion::NotSupported;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // With four bytes per pixel, the fourth byte is passed through unchanged as alpha.
    const cmsUInt32Number format = Stride == 4 ? TYPE_BGRA_8 : TYPE_BGR_8;
    cmsHTRANSFORM transform =
        srgb ? cmsCreateTransform(input, format, srgb, format, INTENT_PERCEPTUAL,
                                  cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA)
             : nullptr;
    // The transform no longer needs the profile handles once it exists.
    cmsCloseProfile(input);
    if (srgb) cmsCloseProfile(srgb);
    if (!transform) return TSRGBConversion::NotSupported;

    // A profile that maps every sample of a coarse grid onto itself, give or take rounding,
    // describes sRGB (the system's sRGB file, a camera's copy of it): its pixels stay as they are.
    std::vector<std::uint8_t> grid;
    // Steps of 15 from 0 reach 255 exactly, giving 18 levels per channel and 5832 samples.
    for (int b = 0; b < 256; b += 15)
        for (int g = 0; g < 256; g += 15)
            for (int r = 0; r < 256; r += 15) {
                grid.insert(grid.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(r)});
                if (Stride == 4) grid.push_back(255);
            }
    std::vector<std::uint8_t> mapped(grid.size());
    cmsDoTransform(transform, grid.data(), mapped.data(),
                   static_cast<cmsUInt32Number>(grid.size() / static_cast<std::size_t>(Stride)));
    bool identity = true;
    for (std::size_t i = 0; i < grid.size() && identity; ++i)
        identity = std::abs(int{grid[i]} - int{mapped[i]}) <= 1;
    if (identity) {
        cmsDeleteTransform(transform);
        return TSRGBConversion::AlreadySRGB;
    }
    // With no width no row is touched, yet the result is still Converted.
    if (Width > 0) {
        for (int y = 0; y < Height; ++y) {
            std::uint8_t* row = Row(y);
            cmsDoTransform(transform, row, row, static_cast<cmsUInt32Number>(Width));
        }
    }
    cmsDeleteTransform(transform);
    return TSRGBConversion::Converted;
}

// Returns the system file's bytes when they parse, otherwise the built-in profile. Unlike
// CompactSRGBProfile, the result is not fixed.
std::vector<std::uint8_t> SRGBProfile() {
    std::vector<std::uint8_t> file = ReadFileBytes(kSRGBProfilePath);
    if (IsValidProfile(file.data(), file.size())) return file;
    return SaveProfile(cmsCreate_sRGBProfile());
}

// Built on first use. A failure is cached as null and never retried.
const TCmykConverter* TCmykConverter::Default() {
    static const TCmykConverter* converter = []() -> const TCmykConverter* {
        std::vector<std::uint8_t> bytes = ReadFileBytes(kCmykProfilePath);
        if (bytes.empty()) return nullptr;
        cmsHPROFILE cmyk =
            cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
        if (!cmyk) return nullptr;
        cmsHPROFILE rgb = OpenSRGB();
        // In these samples a higher value means less ink, so 255 in all four channels is white, as
        // in the plain formulas.
        cmsHTRANSFORM toBgr = rgb ? cmsCreateTransform(cmyk, TYPE_CMYK_8_REV, rgb, TYPE_BGR_8,
                                                       INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
                                  : nullptr;
        cmsHTRANSFORM toCmyk = rgb ? cmsCreateTransform(rgb, TYPE_BGR_8, cmyk, TYPE_CMYK_8_REV,
                                                        INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
                                   : nullptr;
        cmsCloseProfile(cmyk);
        if (rgb) cmsCloseProfile(rgb);
        // Both directions are required. A half-built converter is discarded.
        if (!toBgr || !toCmyk) {
            if (toBgr) cmsDeleteTransform(toBgr);
            if (toCmyk) cmsDeleteTransform(toCmyk);
            return nullptr;
        }
        return new TCmykConverter(toBgr, toCmyk);  // process lifetime
    }();
    return converter;
}

void TCmykConverter::CmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount) const {
    if (PixelCount > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(fToBgr), Cmyk, Bgr, PixelCount);
}

void TCmykConverter::BgrToCmyk(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount) const {
    if (PixelCount > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(fToCmyk), Bgr, Cmyk, PixelCount);
}

// Builds only the CMYK-to-blue-green-red direction, and only for a CMYK profile. Otherwise fToBgr
// stays unset.
TProfileCmykConverter::TProfileCmykConverter(const std::uint8_t* Profile, std::size_t Size) {
    if (Profile == nullptr || Size < 128 || Size > UINT32_MAX) return;
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(Profile, static_cast<cmsUInt32Number>(Size));
    if (!cmyk) return;
    if (cmsGetColorSpace(cmyk) == cmsSigCmykData) {
        cmsHPROFILE rgb = OpenSRGB();
        if (rgb) {
            fToBgr = cmsCreateTransform(cmyk, TYPE_CMYK_8_REV, rgb, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                        cmsFLAGS_NOCACHE);
            cmsCloseProfile(rgb);
        }
    }
    cmsCloseProfile(cmyk);
}

TProfileCmykConverter::~TProfileCmykConverter() {
    if (fToBgr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fToBgr));
}

// Without a transform, Bgr is left untouched.
void TProfileCmykConverter::CmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr,
                                      int PixelCount) const {
    if (fToBgr && PixelCount > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(fToBgr), Cmyk, Bgr,
                       static_cast<cmsUInt32Number>(PixelCount));
}

// Null when the setting is off or no default converter could be built. Callers then use the plain
// formulas.
const TCmykConverter* ActiveCmykConverter() {
    return ImageGlobalSettings().UseCMYKProfile ? TCmykConverter::Default() : nullptr;
}

void CmykToBgrRow(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount) {
    if (const TCmykConverter* conv = ActiveCmykConverter())
        conv->CmykToBgr(Cmyk, Bgr, PixelCount);
    else
        PlainCmykToBgr(Cmyk, Bgr, PixelCount);
}

void BgrToCmykRow(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount) {
    if (const TCmykConverter* conv = ActiveCmykConverter())
        conv->BgrToCmyk(Bgr, Cmyk, PixelCount);
    else
        PlainBgrToCmyk(Bgr, Cmyk, PixelCount);
}

// Samples are inverted, with 255 meaning no ink. Each channel is scaled by K: (C, M, Y, K) = (255,
// 127, 0, 200) gives blue 0, green 99 and red 200.
void PlainCmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int PixelCount) {
    for (int i = 0; i < PixelCount; ++i, Cmyk += 4, Bgr += 3) {
        const int k = Cmyk[3];
        Bgr[0] = static_cast<std::uint8_t>(Cmyk[2] * k / 255);
        Bgr[1] = static_cast<std::uint8_t>(Cmyk[1] * k / 255);
        Bgr[2] = static_cast<std::uint8_t>(Cmyk[0] * k / 255);
    }
}

// K is the largest channel, and each channel is scaled up against it. (r, g, b) = (200, 100, 0)
// gives C = 255, M = 127, Y = 0 and K = 200.
void PlainBgrToCmyk(const std::uint8_t* Bgr, std::uint8_t* Cmyk, int PixelCount) {
    for (int i = 0; i < PixelCount; ++i, Bgr += 3, Cmyk += 4) {
        const int b = Bgr[0], g = Bgr[1], r = Bgr[2];
        const int k = std::max({r, g, b});
        if (k > 0) {
            Cmyk[0] = static_cast<std::uint8_t>(r * 255 / k);
            Cmyk[1] = static_cast<std::uint8_t>(g * 255 / k);
            Cmyk[2] = static_cast<std::uint8_t>(b * 255 / k);
        } else {
            // Black has K = 0. The colour channels are set to 255, which the reverse formula still
            // turns into 0.
            Cmyk[0] = Cmyk[1] = Cmyk[2] = 255;
        }
        Cmyk[3] = static_cast<std::uint8_t>(k);
    }
}

}  // namespace kv::cms

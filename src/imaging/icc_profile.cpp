/*
 * Keeps the profile bytes with two flags: every mutator resets Applied and marks validity unknown
 * (-1), so IsValid asks the engine again only after the bytes change.
 */
#include "icc_profile.h"

#include "color_management.h"

namespace kv {

bool TICCProfile::IsValid() const {
    // fValid is mutable so that this const method can fill the cache.
    if (fValid < 0) fValid = cms::IsValidProfile(fRaw.data(), fRaw.size()) ? 1 : 0;
    return fValid == 1;
}

void TICCProfile::LoadFromBuffer(const std::uint8_t* Buffer, std::size_t Length) {
    if (Buffer == nullptr || Length == 0)
        fRaw.clear();
    else
        fRaw.assign(Buffer, Buffer + Length);
    fApplied = false;
    fValid = -1;
}

void TICCProfile::Assign_AdobeRGB1998() {
    fRaw = cms::AdobeRGB1998Profile();
    fApplied = false;
    fValid = -1;
}

void TICCProfile::Assign_sRGBProfile() {
    fRaw = cms::SRGBProfile();
    fApplied = false;
    fValid = -1;
}

void TICCProfile::Clear() {
    fRaw.clear();
    fApplied = false;
    fValid = -1;
}

}  // namespace kv

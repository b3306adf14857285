// TICCProfile: an ICC colour profile as raw bytes, judged and built by the colour-management
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

/// Holds the raw bytes of one ICC profile. A value type; not thread-safe.
class TICCProfile {
  public:
    /// The profile's bytes; empty when there is none.
    const std::vector<std::uint8_t>& Raw() const { return fRaw; }
    std::size_t RawLength() const { return fRaw.size(); }
    bool IsEmpty() const { return fRaw.empty(); }

    /// True when the engine opens the bytes as an ICC profile. Cached until the bytes change.
    bool IsValid() const;

    /// True once the profile has been applied to the pixels (they are no longer in its space).
    bool Applied() const { return fApplied; }
    void SetApplied(bool Value) { fApplied = Value; }

    /// Replaces the profile with a copy of Length bytes at Buffer; Applied() becomes false.
    /// The bytes are taken as they are, valid or not.
    void LoadFromBuffer(const std::uint8_t* Buffer, std::size_t Length);
    /// Replaces the profile with the built-in Adobe RGB (1998) profile.
    void Assign_AdobeRGB1998();
    /// Replaces the profile with the built-in sRGB profile.
    void Assign_sRGBProfile();
    /// Removes the bytes; Applied() becomes false.
    void Clear();

    void Assign(const TICCProfile& Source) { *this = Source; }

  private:
    std::vector<std::uint8_t> fRaw;
    bool fApplied = false;
    mutable signed char fValid = -1;  // -1 unknown, else 0 or 1
};

}  // namespace kv

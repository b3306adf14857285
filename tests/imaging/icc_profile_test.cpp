/*
 * Tests the ICC profile holder and the CMYK row converters used by the JPEG layer. The built-in
 * profile test reads raw header bytes at fixed offsets to check the profile signature and colour
 * space. It then searches the raw bytes for the description in UTF-16 big-endian. Loading from a
 * buffer stores whatever bytes it is given, and validity is judged on its own, so damaged or
 * truncated data is kept but reports invalid. The CMYK test flips the process-wide UseCMYKProfile
 * setting, checks the plain formulas with exact bytes and the profile path with loose bounds, and
 * restores the setting before each exit.
 */
#include "imaging/icc_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/color_management.h"
#include "imaging/global_settings.h"

namespace kv {
namespace {

// Copies four header bytes starting at offset `at` into a string; the caller must pass an offset
// that has four bytes behind it in Raw().
std::string HeaderField(const TICCProfile& p, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(p.Raw().data()) + at, 4);
}

TEST(ICCProfile, BuiltInProfilesAreValidRgbDisplayProfiles) {
    TICCProfile p;
    EXPECT_FALSE(p.IsValid());
    p.Assign_AdobeRGB1998();
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(HeaderField(p, 36), "acsp");
    EXPECT_EQ(HeaderField(p, 16), "RGB ");
    // The engine built it: its description (UTF-16 big-endian) names Adobe RGB (1998).
    const std::string raw(p.Raw().begin(), p.Raw().end());
    std::string name;
    // Puts a zero byte before each ASCII character, which is the big-endian UTF-16 form for these
    // characters, so "A" becomes "\0A".
    for (char c : std::string("Adobe RGB (1998)")) name += std::string(1, '\0') + c;
    EXPECT_NE(raw.find(name), std::string::npos);

    TICCProfile s;
    s.Assign_sRGBProfile();
    EXPECT_TRUE(s.IsValid());
    // The two built-in profiles must not share the same bytes.
    EXPECT_NE(s.Raw(), p.Raw());
}

TEST(ICCProfile, LoadFromBufferTakesAnyBytesAndResetsApplied) {
    TICCProfile good;
    good.Assign_AdobeRGB1998();
    TICCProfile p;
    // Set applied first, so the load is seen to clear it.
    p.SetApplied(true);
    p.LoadFromBuffer(good.Raw().data(), good.RawLength());
    EXPECT_FALSE(p.Applied());
    EXPECT_TRUE(p.IsValid());

    // A damaged profile is kept as bytes but is not valid.
    std::vector<std::uint8_t> bad = good.Raw();
    // Overwrites the signature at offset 36, the field the built-in test reads as "acsp".
    std::memcpy(bad.data() + 36, "xxxx", 4);
    p.LoadFromBuffer(bad.data(), bad.size());
    EXPECT_EQ(p.RawLength(), bad.size());
    EXPECT_FALSE(p.IsValid());
    // 100 bytes is shorter than the 128-byte ICC header, so the profile cannot pass validation.
    p.LoadFromBuffer(good.Raw().data(), 100);  // truncated
    EXPECT_FALSE(p.IsValid());
    p.Clear();
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_FALSE(p.IsValid());
}

// The JPEG layer's CMYK rows: plain formulas without a profile, the system's CMYK profile with.
TEST(CmykRows, PlainFormulaAndProfilePath) {
    TImageGlobalSettings& settings = ImageGlobalSettings();
    // The setting is process-wide, so the test saves it and puts it back on every way out.
    const bool saved = settings.UseCMYKProfile;

    settings.UseCMYKProfile = false;
    ASSERT_EQ(cms::ActiveCmykConverter(), nullptr);
    // Three BGR pixels: b=50, g=100, r=200, then black, then white.
    const std::uint8_t bgr[] = {50, 100, 200, 0, 0, 0, 255, 255, 255};
    std::uint8_t cmyk[12];
    cms::BgrToCmykRow(bgr, cmyk, 3);
    // k = max = 200; c = r*255/k = 255, m = 100*255/200 = 127, y = 50*255/200 = 63.
    const std::uint8_t expected[] = {255, 127, 63, 200, 255, 255, 255, 0, 255, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(cmyk, expected, 12));
    std::uint8_t back[9];
    cms::CmykToBgrRow(cmyk, back, 3);
    // The round trip truncates: 63 * 200 / 255 = 49.4 gives 49, and 127 * 200 / 255 = 99.6 gives
    // 99.
    const std::uint8_t expectedBack[] = {49, 99, 200, 0, 0, 0, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(back, expectedBack, 9));

    settings.UseCMYKProfile = true;
    // The setting is restored before the skip, because GTEST_SKIP returns from the test at once.
    if (cms::TCmykConverter::Default() == nullptr) {
        settings.UseCMYKProfile = saved;
        GTEST_SKIP() << "no CMYK profile installed (libgs-common)";
    }
    const std::uint8_t paper[] = {255, 255, 255, 10, 10, 10};  // white, near black
    std::uint8_t ink[8];
    cms::BgrToCmykRow(paper, ink, 2);
    EXPECT_GT(ink[0] + ink[1] + ink[2] + ink[3], 4 * 245);  // inverted: 255 = no ink
    EXPECT_LT(ink[7], 100);                                 // much black ink
    std::uint8_t rgb[6];
    cms::CmykToBgrRow(ink, rgb, 2);
    EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 3 * 235);
    EXPECT_LT(rgb[3] + rgb[4] + rgb[5], 3 * 60);
    settings.UseCMYKProfile = saved;
}

}  // namespace
}  // namespace kv

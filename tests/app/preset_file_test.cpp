#include "app/preset_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

/// The number of members of an aggregate: a new field of the settings must get its key.
struct TAny {
    template <class T>
    operator T() const;  // NOLINT: converts to any member type
};
template <class T, class... A>
constexpr int FieldCount() {
    if constexpr (requires { T{A{}..., TAny{}}; })
        return FieldCount<T, A..., TAny>();
    else
        return static_cast<int>(sizeof...(A));
}

void ExpectSame(const TPreset& a, const TPreset& b) {
    static_assert(FieldCount<TOptimizeSettings>() == 8,
                  "a new setting needs its key in the preset file and a check here");
    static_assert(FieldCount<TPreset>() == 6, "a new preset field needs its key and a check here");
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Format, b.Format);
    EXPECT_EQ(a.Settings.StripMetadata, b.Settings.StripMetadata);
    EXPECT_EQ(a.Settings.Quality, b.Settings.Quality);
    EXPECT_EQ(a.Settings.Smoothing, b.Settings.Smoothing);
    EXPECT_EQ(a.Settings.Compression, b.Settings.Compression);
    EXPECT_EQ(a.Settings.MaxCompression, b.Settings.MaxCompression);
    EXPECT_EQ(a.Settings.MaxWidth, b.Settings.MaxWidth);
    EXPECT_EQ(a.Settings.MaxHeight, b.Settings.MaxHeight);
    EXPECT_EQ(a.Settings.FilterIndex, b.Settings.FilterIndex);
    EXPECT_EQ(a.Naming.Prefix, b.Naming.Prefix);
    EXPECT_EQ(a.Naming.Suffix, b.Naming.Suffix);
    EXPECT_EQ(a.Widths, b.Widths);
    EXPECT_EQ(a.KeepFolders, b.KeepFolders);
}

TEST(PresetFile, EveryFieldSurvivesARoundTrip) {
    // Every field away from its default, in two different ways, so a field that is not written
    // or not read falls back to its default and shows.
    TPreset a;
    a.Name = "Blog 1200 px = größer";
    a.Format = TOutputFormat::ofPng;
    a.Settings = {false, 55, 12, 3, true, 1200, 900, 4};
    a.Naming = {"web-", "-blog"};
    a.Widths = {480, 960, 1920};
    a.KeepFolders = true;
    TPreset b;
    b.Name = "Vorschau 300 px";
    b.Settings = {true, 0, 100, 0, false, 300, 1, 1};
    for (const TPreset& p : {a, b, TPreset{}}) {
        SCOPED_TRACE(p.Name);
        ExpectSame(PresetFromText(PresetToText(p)), p);
    }
    // Through a file, with CR LF, a byte order mark and comments as an editor may leave them.
    std::string text = "\xEF\xBB\xBF# exported\r\n";
    for (const char c : PresetToText(a))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ExpectSame(PresetFromText(text), a);
    const fs::path file = fs::temp_directory_path() / "kv_preset_test.kvpreset";
    SavePresetFile(file.string(), a);
    ExpectSame(LoadPresetFile(file.string()), a);
    fs::remove(file);
}

TEST(PresetFile, DamagedFilesAreNamedNotTaken) {
    const std::string head = "[Kalvisto-Voreinstellung]\n";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "keine Kalvisto-Voreinstellung"},
        {"Qualitaet=70\n", "keine Kalvisto-Voreinstellung"},
        {"\x89PNG\r\n\x1a\n", "keine Kalvisto-Voreinstellung"},
        {head + "Qualitaet=101\n", "Zeile 2: Qualitaet: 101 liegt nicht im Bereich 0..100"},
        {head + "Kompression=neun\n", "Zeile 2: Kompression: 'neun' ist keine ganze Zahl"},
        {head + "Format=gif\n", "Zeile 2: Format: unbekanntes Format 'gif'"},
        {head + "Filter=sharp\n", "Zeile 2: Filter: unbekannter Filter 'sharp'"},
        {head + "\nMaxKompression=vielleicht\n",
         "Zeile 3: MaxKompression: 'vielleicht' ist weder ja noch nein"},
        {head + "Suffix=a/b\n", "Zeile 2: Suffix: darf keinen Ordnertrenner enthalten"},
        {head + "Breiten=480,,960\n",
         "Zeile 2: Breiten: '' ist keine gültige Breite (1 bis 1000000 Pixel)"},
        {head + "Farbe=rot\n", "Zeile 2: unbekannter Eintrag 'Farbe'"},
        {head + "Qualitaet=70\nQualitaet=80\n", "Zeile 3: Qualitaet steht doppelt in der Datei"},
        {head + "Qualitaet\n", "Zeile 2: 'Qualitaet' ist kein Eintrag Schlüssel=Wert"},
    };
    for (const Case& c : cases) {
        try {
            PresetFromText(c.text);
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const EPresetError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Missing keys keep their defaults.
    ExpectSame(PresetFromText(head + "Name=x\n"), TPreset{"x"});

    const fs::path file = fs::temp_directory_path() / "kv_preset_damaged.kvpreset";
    std::ofstream(file) << head << "Qualitaet=300\n";
    try {
        LoadPresetFile(file.string());
        ADD_FAILURE() << "a damaged file was taken";
    } catch (const EPresetError& e) {
        EXPECT_EQ(std::string(e.what()), "Voreinstellung '" + file.string() +
                                             "' ist beschädigt: Zeile 2: Qualitaet: 300 liegt "
                                             "nicht im Bereich 0..100");
    }
    std::ofstream(file) << head << std::string(70000, '#');
    EXPECT_THROW(LoadPresetFile(file.string()), EPresetError);
    fs::remove(file);
    EXPECT_THROW(LoadPresetFile(file.string()), EPresetError);  // missing
}

}  // namespace
}  // namespace kv

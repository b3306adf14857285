/*
 * Checks that a preset survives conversion to text, or a trip through a file, with every field
 * intact, and that damaged preset text is refused with a message naming the line and the key. A
 * compile-time member count ties the comparison helper to the two structures. As a result, a new
 * setting breaks the build until it is written, read and compared. The test files go to the system
 * temp folder and are removed again.
 */
#include "app/preset_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

/// The number of members of an aggregate: a new field of the settings must get its key.
struct TAny {
    // Declared only: it is used inside an unevaluated brace initialisation and never called, so it
    // needs no body.
    template <class T>
    operator T() const;  // NOLINT: converts to any member type
};
// Adds one TAny at a time while T can still be brace-initialised with that many values. The first
// count that fails ends the recursion, and the number of values before it is the member count, 25
// for TOptimizeSettings.
template <class T, class... A>
constexpr int FieldCount() {
    if constexpr (requires { T{A{}..., TAny{}}; })
        return FieldCount<T, A..., TAny>();
    else
        return static_cast<int>(sizeof...(A));
}

void ExpectSame(const TPreset& a, const TPreset& b) {
    // Both counts equal the fields compared below. Raise a number only together with the new key
    // in the preset file and its check here.
    static_assert(FieldCount<TOptimizeSettings>() == 25,
                  "a new setting needs its key in the preset file and a check here");
    static_assert(FieldCount<TPreset>() == 6, "a new preset field needs its key and a check here");
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Format, b.Format);
    const TOptimizeSettings &s = a.Settings, &t = b.Settings;
    EXPECT_EQ(s.Metadata, t.Metadata);
    EXPECT_EQ(s.ConvertToSRGB, t.ConvertToSRGB);
    EXPECT_EQ(s.Quality, t.Quality);
    EXPECT_EQ(s.Smoothing, t.Smoothing);
    EXPECT_EQ(s.Compression, t.Compression);
    EXPECT_EQ(s.MaxCompression, t.MaxCompression);
    EXPECT_EQ(s.WebPQuality, t.WebPQuality);
    EXPECT_EQ(s.WebPLossless, t.WebPLossless);
    EXPECT_EQ(s.Trellis, t.Trellis);
    EXPECT_EQ(s.QuantTables, t.QuantTables);
    EXPECT_EQ(s.AvifQuality, t.AvifQuality);
    EXPECT_EQ(s.AvifSpeed, t.AvifSpeed);
    EXPECT_EQ(s.MaxWidth, t.MaxWidth);
    EXPECT_EQ(s.MaxHeight, t.MaxHeight);
    EXPECT_EQ(s.FilterIndex, t.FilterIndex);
    EXPECT_EQ(s.QualityMode, t.QualityMode);
    EXPECT_EQ(s.TargetScore, t.TargetScore);  // exactly: the text keeps every digit
    EXPECT_EQ(s.TargetBytes, t.TargetBytes);
    EXPECT_EQ(s.Progressive, t.Progressive);
    EXPECT_EQ(s.OptimizeHuffman, t.OptimizeHuffman);
    EXPECT_EQ(s.Subsampling, t.Subsampling);
    EXPECT_EQ(s.PngOptimize, t.PngOptimize);
    EXPECT_EQ(s.AllowDamaged, t.AllowDamaged);
    EXPECT_EQ(s.Colors, t.Colors);
    EXPECT_EQ(s.Dither, t.Dither);
    EXPECT_EQ(a.Naming.Prefix, b.Naming.Prefix);
    EXPECT_EQ(a.Naming.Suffix, b.Naming.Suffix);
    EXPECT_EQ(a.Widths, b.Widths);
    EXPECT_EQ(a.KeepFolders, b.KeepFolders);
}

TEST(PresetFile, EveryFieldSurvivesARoundTrip) {
    // Every field away from its default, in two different ways, so a field that is not written
    // or not read falls back to its default and shows.
    TPreset a;
    // The name holds '=', spaces and umlauts, which the text format must carry through unchanged.
    a.Name = "Blog 1200 px = größer";
    a.Format = TOutputFormat::ofPng;
    // Positional aggregate initialisation, so the values follow the member order of
    // TOptimizeSettings, not the order of the checks in ExpectSame.
    a.Settings = {TMetadataPolicy::mpNoLocation,
                  true,
                  55,
                  12,
                  3,
                  true,
                  40,
                  true,
                  35,
                  2,
                  1200,
                  900,
                  4,
                  TQualityMode::TargetScore,
                  0.9875,
                  12345,
                  true,
                  true,
                  TIOJPEGCromaSubsampling::ioJPEG_NONE,
                  true,
                  true,
                  TIOJPEGQuantTables::ioJPEG_TUNED_TABLES,
                  true,
                  37,
                  true};
    a.Naming = {"web-", "-blog"};
    a.Widths = {480, 960, 1920};
    a.KeepFolders = true;
    TPreset b;
    b.Name = "Vorschau 300 px";
    b.Format = TOutputFormat::ofAvif;
    // Only 24 values are listed here, so the last member of the settings keeps its default.
    b.Settings = {TMetadataPolicy::mpStripAll,
                  false,
                  0,
                  100,
                  0,
                  false,
                  100,
                  false,
                  100,
                  10,
                  300,
                  1,
                  1,
                  TQualityMode::TargetSize,
                  0.5,
                  1,
                  false,
                  false,
                  TIOJPEGCromaSubsampling::ioJPEG_MEDIUM,
                  false,
                  false,
                  TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES,
                  false,
                  kColorsAuto};
    TPreset c;
    c.Format = TOutputFormat::ofWebP;
    // c differs from the default only in its format, and the plain default preset shows that
    // defaults round-trip too.
    for (const TPreset& p : {a, b, c, TPreset{}}) {
        SCOPED_TRACE(p.Name);
        ExpectSame(PresetFromText(PresetToText(p)), p);
    }
    // Through a file, with CR LF, a byte order mark and comments as an editor may leave them.
    std::string text = "\xEF\xBB\xBF# exported\r\n";
    // Every newline of the written text becomes CR LF, so the reader must drop the CR at the end
    // of each line.
    for (const char c : PresetToText(a))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ExpectSame(PresetFromText(text), a);
    const fs::path file = fs::temp_directory_path() / "kv_preset_test.kvpreset";
    SavePresetFile(file.string(), a);
    ExpectSame(LoadPresetFile(file.string()), a);
    fs::remove(file);
    // The built-in preset goes through a file like any other.
    const TPreset* smallest = BuiltinPreset("Kleinste Datei");
    ASSERT_NE(smallest, nullptr);
    ExpectSame(PresetFromText(PresetToText(*smallest)), *smallest);
    EXPECT_EQ(BuiltinPreset("kleinste datei"), nullptr);
    // Without a word on the colours, the metadata policy chooses as in the window.
    const std::string head = "[Kalvisto-Voreinstellung]\n";
    EXPECT_TRUE(PresetFromText(head + "Metadaten=strip\n").Settings.ConvertToSRGB);
    EXPECT_FALSE(PresetFromText(head + "Metadaten=keep\n").Settings.ConvertToSRGB);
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
        {head + "Farben=1\n", "Zeile 2: Farben: 1 liegt nicht im Bereich 2..256"},
        {head + "Suffix=a/b\n", "Zeile 2: Suffix: darf keinen Ordnertrenner enthalten"},
        {head + "Breiten=480,,960\n",
         "Zeile 2: Breiten: '' ist keine gültige Breite (1 bis 1000000 Pixel)"},
        {head + "Farbe=rot\n", "Zeile 2: unbekannter Eintrag 'Farbe'"},
        {head + "Metadaten=alles\n", "Zeile 2: Metadaten: unbekannter Wert 'alles'"},
        {head + "Farbunterabtastung=411\n", "Zeile 2: Farbunterabtastung: unbekannter Wert '411'"},
        {head + "Quantisierungstabellen=fein\n",
         "Zeile 2: Quantisierungstabellen: unbekannter Wert 'fein'"},
        {head + "Qualitaetsmodus=beste\n", "Zeile 2: Qualitaetsmodus: unbekannter Wert 'beste'"},
        {head + "ZielSSIM=1,5\n", "Zeile 2: ZielSSIM: '1,5' ist kein SSIM-Wert (0..1)"},
        {head + "ZielGroesse=0\n", "Zeile 2: ZielGroesse: '0' ist keine Dateigröße in Bytes"},
        {head + "AvifGeschwindigkeit=11\n",
         "Zeile 2: AvifGeschwindigkeit: 11 liegt nicht im Bereich 0..10"},
        {head + "Qualitaet=70\nQualitaet=80\n", "Zeile 3: Qualitaet steht doppelt in der Datei"},
        {head + "Qualitaet\n", "Zeile 2: 'Qualitaet' ist kein Eintrag Schlüssel=Wert"},
    };
    // Each case must throw EPresetError with exactly this message; any other exception escapes the
    // catch and fails the test.
    for (const Case& c : cases) {
        try {
            PresetFromText(c.text);
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const EPresetError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Missing keys keep their defaults.
    TPreset named;
    named.Name = "x";
    ExpectSame(PresetFromText(head + "Name=x\n"), named);

    const fs::path file = fs::temp_directory_path() / "kv_preset_damaged.kvpreset";
    // Loading from a file wraps the same line message with the file's path.
    std::ofstream(file) << head << "Qualitaet=300\n";
    try {
        LoadPresetFile(file.string());
        ADD_FAILURE() << "a damaged file was taken";
    } catch (const EPresetError& e) {
        EXPECT_EQ(std::string(e.what()), "Voreinstellung '" + file.string() +
                                             "' ist beschädigt: Zeile 2: Qualitaet: 300 liegt "
                                             "nicht im Bereich 0..100");
    }
    // A header followed by 70000 '#' characters is refused as well, and so is a path that no
    // longer exists; both come as EPresetError rather than another type.
    std::ofstream(file) << head << std::string(70000, '#');
    EXPECT_THROW(LoadPresetFile(file.string()), EPresetError);
    fs::remove(file);
    EXPECT_THROW(LoadPresetFile(file.string()), EPresetError);  // missing
}

}  // namespace
}  // namespace kv

/*
 * Turns a TPreset into a text of one key per line and back, and reads and writes that text as a
 * file. PresetToText writes the header and then every field in a fixed order; PresetFromText takes
 * the keys in any order, skips comments and checks each value through IntValue, BoolValue or a
 * name table, so each rejection in it leaves through Fail as an EPresetError that names the line.
 * LoadPresetFile caps the file at kMaxFileSize and puts the file name before any such error.
 * BuiltinPresets builds its list once on first use, and BuiltinPreset hands out pointers into it.
 */
#include "preset_file.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "app/number_text.h"
#include "app/report_csv.h"
#include "imaging/errors.h"

namespace kv {

namespace {

// Must equal the first line that is not blank or a comment exactly, after a trailing CR is
// dropped.
constexpr const char* kHeader = "[Kalvisto-Voreinstellung]";
// Checked after each 4096-byte chunk, so a file of exactly 64 KB passes and one byte more is
// refused.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// The reverse of WidthsFromText: "480,960" without spaces; no widths give "", which reads back as
// no widths.
std::string WidthsText(const std::vector<int>& widths) {
    std::string text;
    for (const int w : widths) text += (text.empty() ? "" : ",") + std::to_string(w);
    return text;
}

[[noreturn]] void Fail(int line, const std::string& what) {
    throw EPresetError(line > 0 ? "Zeile " + std::to_string(line) + ": " + what : what);
}

int IntValue(int line, const std::string& key, const std::string& value, int lo, int hi) {
    int v = 0;
    try {
        v = StrToInt(value);
    } catch (const std::exception&) {
        Fail(line, key + ": '" + value + "' ist keine ganze Zahl");
    }
    if (v < lo || v > hi)
        Fail(line, key + ": " + value + " liegt nicht im Bereich " + std::to_string(lo) + ".." +
                       std::to_string(hi));
    return v;
}

// Matches exactly and case-sensitively: "Ja" or " ja" is refused.
bool BoolValue(int line, const std::string& key, const std::string& value) {
    if (value == "1" || value == "ja") return true;
    if (value == "0" || value == "nein") return false;
    Fail(line, key + ": '" + value + "' ist weder ja noch nein");
}

// A mode's position here is its TQualityMode value in both directions (written by index, read back
// by a cast of the found position), so the order must follow that enum.
constexpr const char* kQualityModes[] = {"fest", "ssim", "groesse"};

// Any value other than MEDIUM and NONE is written as "420", which PresetFromText reads back as
// ioJPEG_HIGH.
const char* SubsamplingName(TIOJPEGCromaSubsampling Subsampling) {
    switch (Subsampling) {
        case TIOJPEGCromaSubsampling::ioJPEG_MEDIUM:
            return "422";
        case TIOJPEGCromaSubsampling::ioJPEG_NONE:
            return "444";
        default:
            return "420";
    }
}

}  // namespace

// PresetFromText finds formats by comparing with these names, so reading and writing share one
// spelling; an out-of-range value writes "jpeg".
const char* FormatName(TOutputFormat Format) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return "jpeg";
        case TOutputFormat::ofPng:
            return "png";
        case TOutputFormat::ofWebP:
            return "webp";
        case TOutputFormat::ofAvif:
            return "avif";
    }
    return "jpeg";
}

// s.Metadata and s.FilterIndex index MetadataPolicyList and FilterList directly, so both must be
// in range of those lists.
std::string PresetToText(const TPreset& P) {
    const TOptimizeSettings& s = P.Settings;
    const auto yesNo = [](bool b) { return b ? "ja" : "nein"; };
    // The target score with a point whatever the locale says, and no more digits than it has.
    char score[32];
    // to_chars ignores the locale and writes the shortest text that reads back to the same double:
    // 0.98 gives "0.98", never "0,98"; on failure the text falls back to "0.98".
    const auto [end, error] = std::to_chars(score, score + sizeof score, s.TargetScore);
    const std::string scoreText = error == std::errc() ? std::string(score, end) : "0.98";
    std::ostringstream out;
    out << kHeader << '\n'
        << "Name=" << P.Name << '\n'
        << "Format=" << FormatName(P.Format) << '\n'
        << "Metadaten="
        << MetadataPolicyList()[static_cast<std::size_t>(s.Metadata)].CommandLineName << '\n'
        << "InSRGB=" << yesNo(s.ConvertToSRGB) << '\n'
        << "Qualitaet=" << s.Quality << '\n'
        << "Glaettung=" << s.Smoothing << '\n'
        << "Kompression=" << s.Compression << '\n'
        << "MaxKompression=" << yesNo(s.MaxCompression) << '\n'
        << "OptimalVerlustfrei=" << yesNo(s.PngOptimize) << '\n'
        << "Farben=" << (s.Colors == kColorsAuto ? std::string("auto") : std::to_string(s.Colors))
        << '\n'
        << "Dithering=" << yesNo(s.Dither) << '\n'
        << "WebPQualitaet=" << s.WebPQuality << '\n'
        << "WebPVerlustfrei=" << yesNo(s.WebPLossless) << '\n'
        << "AvifQualitaet=" << s.AvifQuality << '\n'
        << "AvifGeschwindigkeit=" << s.AvifSpeed << '\n'
        << "MaxBreite=" << s.MaxWidth << '\n'
        << "MaxHoehe=" << s.MaxHeight << '\n'
        << "Filter=" << FilterList()[static_cast<std::size_t>(s.FilterIndex)].CommandLineName
        << '\n'
        << "Qualitaetsmodus=" << kQualityModes[static_cast<int>(s.QualityMode)] << '\n'
        << "ZielSSIM=" << scoreText << '\n'
        << "ZielGroesse=" << s.TargetBytes << '\n'
        << "Progressiv=" << yesNo(s.Progressive) << '\n'
        << "HuffmanOptimieren=" << yesNo(s.OptimizeHuffman) << '\n'
        << "Farbunterabtastung=" << SubsamplingName(s.Subsampling) << '\n'
        << "Trellis=" << yesNo(s.Trellis) << '\n'
        << "Quantisierungstabellen="
        << (s.QuantTables == TIOJPEGQuantTables::ioJPEG_TUNED_TABLES ? "tuned" : "standard") << '\n'
        << "BeschaedigteSchreiben=" << yesNo(s.AllowDamaged) << '\n'
        << "Praefix=" << P.Naming.Prefix << '\n'
        << "Suffix=" << P.Naming.Suffix << '\n'
        << "Breiten=" << WidthsText(P.Widths) << '\n'
        << "OrdnerBehalten=" << yesNo(P.KeepFolders) << '\n';
    return out.str();
}

TPreset PresetFromText(const std::string& Text) {
    std::string text = Text;
    // The three-byte UTF-8 byte order mark is dropped only at the very start.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    TPreset p;
    // Key to line number; serves the duplicate check and, after the loop, the question whether
    // InSRGB was given.
    std::map<std::string, int> seen;
    std::istringstream in(text);
    std::string line;
    // Counts every line, skipped ones included, so messages name the file's own line numbers.
    int number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Comments are skipped before the header check, so they may stand above the header.
        // Nothing is trimmed: "Qualitaet = 80" has the key "Qualitaet " and is refused as unknown.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (!header) {
            if (line != kHeader) Fail(0, "keine Kalvisto-Voreinstellung");
            header = true;
            continue;
        }
        // Split at the first '=', so a value may contain '=': "Name=a=b" names the preset "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) Fail(number, "'" + line + "' ist kein Eintrag Schlüssel=Wert");
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (seen.count(key)) Fail(number, key + " steht doppelt in der Datei");
        seen[key] = number;
        TOptimizeSettings& s = p.Settings;
        // Throws through Fail, so the lines after a call, such as the dereference of policy, never
        // run without a value.
        const auto unknownValue = [&] { Fail(number, key + ": unbekannter Wert '" + value + "'"); };
        if (key == "Name") {
            p.Name = value;
        } else if (key == "Format") {
            const TOutputFormat formats[] = {TOutputFormat::ofJpeg, TOutputFormat::ofPng,
                                             TOutputFormat::ofWebP, TOutputFormat::ofAvif};
            const auto* at = std::find_if(std::begin(formats), std::end(formats),
                                          [&](TOutputFormat f) { return value == FormatName(f); });
            if (at == std::end(formats)) Fail(number, "Format: unbekanntes Format '" + value + "'");
            p.Format = *at;
        } else if (key == "Metadaten") {
            const std::optional<TMetadataPolicy> policy = MetadataPolicyOfName(value.c_str());
            if (!policy) unknownValue();
            s.Metadata = *policy;
        } else if (key == "InSRGB") {
            s.ConvertToSRGB = BoolValue(number, key, value);
        } else if (key == "Qualitaet") {
            s.Quality = IntValue(number, key, value, 0, 100);
        } else if (key == "Glaettung") {
            s.Smoothing = IntValue(number, key, value, 0, 100);
        } else if (key == "Kompression") {
            s.Compression = IntValue(number, key, value, 0, 9);
        } else if (key == "MaxKompression") {
            s.MaxCompression = BoolValue(number, key, value);
        } else if (key == "OptimalVerlustfrei") {
            s.PngOptimize = BoolValue(number, key, value);
        } else if (key == "Farben") {
            // 0 keeps every colour.
            s.Colors = value == "auto" ? kColorsAuto : IntValue(number, key, value, 0, 256);
            if (s.Colors == 1) s.Colors = IntValue(number, key, value, 2, 256);
        } else if (key == "Dithering") {
            s.Dither = BoolValue(number, key, value);
        } else if (key == "WebPQualitaet") {
            s.WebPQuality = IntValue(number, key, value, 0, 100);
        } else if (key == "WebPVerlustfrei") {
            s.WebPLossless = BoolValue(number, key, value);
        } else if (key == "AvifQualitaet") {
            s.AvifQuality = IntValue(number, key, value, 0, 100);
        } else if (key == "AvifGeschwindigkeit") {
            s.AvifSpeed = IntValue(number, key, value, 0, 10);
        } else if (key == "MaxBreite") {
            s.MaxWidth = IntValue(number, key, value, 0, 1000000);
        } else if (key == "MaxHoehe") {
            s.MaxHeight = IntValue(number, key, value, 0, 1000000);
        } else if (key == "Filter") {
            const int index = FilterIndexOfName(value.c_str());
            if (index < 0) Fail(number, "Filter: unbekannter Filter '" + value + "'");
            s.FilterIndex = index;
        } else if (key == "Qualitaetsmodus") {
            // Compares each const char* with the std::string value by contents.
            const auto* at = std::find(std::begin(kQualityModes), std::end(kQualityModes), value);
            if (at == std::end(kQualityModes)) unknownValue();
            s.QualityMode = static_cast<TQualityMode>(at - std::begin(kQualityModes));
        } else if (key == "ZielSSIM") {
            double v = 0;
            // The whole value must parse, and !(v > 0 && v <= 1) also refuses NaN. Example: "0,98"
            // stops at the comma, end falls short, and the line is refused.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (error != std::errc() || end != value.data() + value.size() || !(v > 0 && v <= 1))
                Fail(number, key + ": '" + value + "' ist kein SSIM-Wert (0..1)");
            s.TargetScore = v;
        } else if (key == "ZielGroesse") {
            std::int64_t v = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
            // Accepts 1 to 2^50 bytes; a value too big for int64 fails in from_chars itself.
            if (error != std::errc() || end != value.data() + value.size() || v < 1 ||
                v > std::int64_t{1} << 50)
                Fail(number, key + ": '" + value + "' ist keine Dateigröße in Bytes");
            s.TargetBytes = v;
        } else if (key == "Progressiv") {
            s.Progressive = BoolValue(number, key, value);
        } else if (key == "HuffmanOptimieren") {
            s.OptimizeHuffman = BoolValue(number, key, value);
        } else if (key == "BeschaedigteSchreiben") {
            s.AllowDamaged = BoolValue(number, key, value);
        } else if (key == "Farbunterabtastung") {
            // The reverse of SubsamplingName.
            if (value == "420")
                s.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
            else if (value == "422")
                s.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_MEDIUM;
            else if (value == "444")
                s.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_NONE;
            else
                unknownValue();
        } else if (key == "Trellis") {
            s.Trellis = BoolValue(number, key, value);
        } else if (key == "Quantisierungstabellen") {
            if (value == "standard")
                s.QuantTables = TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
            else if (value == "tuned")
                s.QuantTables = TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
            else
                unknownValue();
        } else if (key == "Praefix" || key == "Suffix") {
            // Both keys get NamePartError's checks; the conditional picks which field the value is
            // assigned to.
            const std::string error = NamePartError(value);
            if (!error.empty()) Fail(number, key + ": " + error);
            (key == "Praefix" ? p.Naming.Prefix : p.Naming.Suffix) = value;
        } else if (key == "Breiten") {
            // WidthsFromText's EConvertError becomes an EPresetError that carries the line number.
            try {
                p.Widths = WidthsFromText(value);
            } catch (const std::exception& e) {
                Fail(number, key + ": " + e.what());
            }
        } else if (key == "OrdnerBehalten") {
            p.KeepFolders = BoolValue(number, key, value);
        } else {
            Fail(number, "unbekannter Eintrag '" + key + "'");
        }
    }
    // A text of only blank and comment lines has no header either.
    if (!header) Fail(0, "keine Kalvisto-Voreinstellung");
    // Without a word on the colours, the policy's own choice.
    if (!seen.count("InSRGB")) p.Settings.ConvertToSRGB = DefaultConvertToSRGB(p.Settings.Metadata);
    return p;
}

void SavePresetFile(const std::string& FileName, const TPreset& Preset) {
    // Writes every field, so a saved file reads back without relying on defaults.
    SaveTextFile(FileName, PresetToText(Preset));
}

const std::vector<TPreset>& BuiltinPresets() {
    // Built once on first call; a C++ static local is initialised once even when threads race for
    // it. Fields not set keep TOptimizeSettings defaults.
    static const std::vector<TPreset> kPresets = [] {
        TPreset smallest;
        smallest.Name = "Kleinste Datei";
        TOptimizeSettings& s = smallest.Settings;
        s.Smoothing = 0;
        s.Progressive = true;
        s.OptimizeHuffman = true;
        s.Trellis = true;
        s.QuantTables = TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
        s.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
        return std::vector<TPreset>{smallest};
    }();
    return kPresets;
}

// The pointer stays valid for the program's life since it points into the static list; names match
// exactly.
const TPreset* BuiltinPreset(const std::string& Name) {
    for (const TPreset& p : BuiltinPresets())
        if (p.Name == Name) return &p;
    return nullptr;
}

TPreset LoadPresetFile(const std::string& FileName) {
    const std::string prefix = "Voreinstellung '" + FileName + "' ";
    // Binary mode keeps CR bytes, which PresetFromText strips itself.
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EPresetError(prefix + "kann nicht gelesen werden");
    std::string text;
    char buffer[4096];
    // The last short chunk makes read fail but leaves gcount above 0, so it is still appended; the
    // loop ends when a read gets nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) throw EPresetError(prefix + "ist zu groß");
    }
    try {
        return PresetFromText(text);
    } catch (const EPresetError& e) {
        // Only EPresetError is rewrapped, giving for example "Voreinstellung 'x' ist beschädigt:
        // Zeile 3: …"; other exceptions pass unchanged.
        throw EPresetError(prefix + "ist beschädigt: " + e.what());
    }
}

}  // namespace kv

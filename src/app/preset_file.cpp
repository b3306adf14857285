#include "preset_file.h"

#include <fstream>
#include <map>
#include <sstream>

#include "app/number_text.h"
#include "app/report_csv.h"
#include "imaging/errors.h"

namespace kv {

namespace {

constexpr const char* kHeader = "[Kalvisto-Voreinstellung]";
constexpr std::size_t kMaxFileSize = 64 * 1024;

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

bool BoolValue(int line, const std::string& key, const std::string& value) {
    if (value == "1" || value == "ja") return true;
    if (value == "0" || value == "nein") return false;
    Fail(line, key + ": '" + value + "' ist weder ja noch nein");
}

}  // namespace

std::string PresetToText(const TPreset& P) {
    const TOptimizeSettings& s = P.Settings;
    std::ostringstream out;
    out << kHeader << '\n'
        << "Name=" << P.Name << '\n'
        << "Format=" << (P.Format == TOutputFormat::ofJpeg ? "jpeg" : "png") << '\n'
        << "Qualitaet=" << s.Quality << '\n'
        << "Glaettung=" << s.Smoothing << '\n'
        << "Kompression=" << s.Compression << '\n'
        << "MaxKompression=" << (s.MaxCompression ? "ja" : "nein") << '\n'
        << "MaxBreite=" << s.MaxWidth << '\n'
        << "MaxHoehe=" << s.MaxHeight << '\n'
        << "Filter=" << FilterList()[static_cast<std::size_t>(s.FilterIndex)].CommandLineName
        << '\n'
        << "MetadatenEntfernen=" << (s.StripMetadata ? "ja" : "nein") << '\n'
        << "Praefix=" << P.Naming.Prefix << '\n'
        << "Suffix=" << P.Naming.Suffix << '\n'
        << "Breiten=" << WidthsText(P.Widths) << '\n'
        << "OrdnerBehalten=" << (P.KeepFolders ? "ja" : "nein") << '\n';
    return out.str();
}

TPreset PresetFromText(const std::string& Text) {
    std::string text = Text;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    TPreset p;
    std::map<std::string, int> seen;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (!header) {
            if (line != kHeader) Fail(0, "keine Kalvisto-Voreinstellung");
            header = true;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) Fail(number, "'" + line + "' ist kein Eintrag Schlüssel=Wert");
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (seen.count(key)) Fail(number, key + " steht doppelt in der Datei");
        seen[key] = number;
        TOptimizeSettings& s = p.Settings;
        if (key == "Name") {
            p.Name = value;
        } else if (key == "Format") {
            if (value == "jpeg")
                p.Format = TOutputFormat::ofJpeg;
            else if (value == "png")
                p.Format = TOutputFormat::ofPng;
            else
                Fail(number, "Format: unbekanntes Format '" + value + "'");
        } else if (key == "Qualitaet") {
            s.Quality = IntValue(number, key, value, 0, 100);
        } else if (key == "Glaettung") {
            s.Smoothing = IntValue(number, key, value, 0, 100);
        } else if (key == "Kompression") {
            s.Compression = IntValue(number, key, value, 0, 9);
        } else if (key == "MaxKompression") {
            s.MaxCompression = BoolValue(number, key, value);
        } else if (key == "MaxBreite") {
            s.MaxWidth = IntValue(number, key, value, 0, 1000000);
        } else if (key == "MaxHoehe") {
            s.MaxHeight = IntValue(number, key, value, 0, 1000000);
        } else if (key == "Filter") {
            const int index = FilterIndexOfName(value.c_str());
            if (index < 0) Fail(number, "Filter: unbekannter Filter '" + value + "'");
            s.FilterIndex = index;
        } else if (key == "MetadatenEntfernen") {
            s.StripMetadata = BoolValue(number, key, value);
        } else if (key == "Praefix" || key == "Suffix") {
            const std::string error = NamePartError(value);
            if (!error.empty()) Fail(number, key + ": " + error);
            (key == "Praefix" ? p.Naming.Prefix : p.Naming.Suffix) = value;
        } else if (key == "Breiten") {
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
    if (!header) Fail(0, "keine Kalvisto-Voreinstellung");
    return p;
}

void SavePresetFile(const std::string& FileName, const TPreset& Preset) {
    SaveTextFile(FileName, PresetToText(Preset));
}

TPreset LoadPresetFile(const std::string& FileName) {
    const std::string prefix = "Voreinstellung '" + FileName + "' ";
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw EPresetError(prefix + "kann nicht gelesen werden");
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) throw EPresetError(prefix + "ist zu groß");
    }
    try {
        return PresetFromText(text);
    } catch (const EPresetError& e) {
        throw EPresetError(prefix + "ist beschädigt: " + e.what());
    }
}

}  // namespace kv

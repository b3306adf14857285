// kalvisto-cli: the batch run of the desktop program for scripts and servers.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_run.h"
#include "app/file_list.h"
#include "app/file_ops.h"
#include "app/optimize.h"
#include "app/output_naming.h"
#include "app/preset_file.h"
#include "app/recipe.h"
#include "app/report_csv.h"
#include "app/report_json.h"
#include "cli_system.h"
#include "imageio/format_registry.h"
#include "imaging/errors.h"
#include "imaging/stream.h"
#include "kalvisto_version.h"

namespace {

using namespace kv;

// Exit codes, as the help text states them: 0 when every file was written, 1 when any file was
// skipped or failed, and also when the run throws or the report cannot be saved, 2 for a usage
// error. The code returns 2 only after ParseArguments throws TUsageError.
constexpr int kExitOk = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Aufruf: kalvisto-cli [Optionen] -o AUSGABEORDNER EINGABE...

Optimiert Bilder für das Web: jede EINGABE (eine Bilddatei – JPEG, PNG, BMP, GIF, TIFF,
WebP, HEIF/HEIC oder AVIF – oder ein Ordner, dessen Bilddateien genommen werden) wird als
JPEG, PNG, WebP oder AVIF in den Ausgabeordner geschrieben. Vorhandene Dateien werden nie
überschrieben, sondern übersprungen.

Optionen:
  -o, --output ORDNER     Ordner für die optimierten Dateien; ein fehlender wird angelegt
      --format FORMAT     Ausgabeformat: jpeg, png, webp oder avif (Standard: jpeg)
      --quality N         Qualität 0..100 für JPEG (Standard: 70), WebP (Standard: 75)
                          und AVIF (Standard: 60)
      --smoothing N       JPEG-Glättung 0..100 (Standard: 30)
      --compression N     PNG-Kompression 0..9 (Standard: 9)
      --max-compression   PNG maximal komprimieren (libdeflate statt zlib: kleinere
                          Dateien, schneller als Stufe 9)
      --png-optimize      PNG optimal verlustfrei: die kleinste Datei mit genau denselben
                          Bildpunkten (kleinste Farbart und Bittiefe, beste Zeilenfilter,
                          libdeflate auf der stärksten Stufe)
      --colors N          PNG Farben reduzieren: eine Palettendatei mit höchstens N Farben
                          (2..256, mit Alpha); auto mit --target-ssim: die wenigsten
                          Farben, die den SSIM-Wert erreichen
      --dither            mit --colors: Dithering (Fehlerverteilung nach Floyd-Steinberg)
      --lossless          WebP verlustfrei (jede Farbe bleibt genau; --quality bestimmt
                          dann die Mühe für eine kleinere Datei)
      --speed N           AVIF-Kodiergeschwindigkeit 0..10 (Standard: 6); langsamer
                          ergibt kleinere Dateien
      --max BxH           größte Breite und Höhe in Pixel (Standard: 1024x1024);
                          größere Bilder werden verkleinert (ohne --filter mit lanczos3)
      --filter NAME       Filter zum Verkleinern: none, hermite, lanczos3, mitchell,
                          bicubic, fastlinear (Standard: none = Größe nicht ändern,
                          lanczos3 wenn --max angegeben ist)
      --target-ssim S     JPEG: die niedrigste Qualität, deren Ergebnis mindestens
                          den SSIM-Wert S (0..1, z. B. 0.98) erreicht
      --target-size N[KB|MB]
                          JPEG: die höchste Qualität, deren Datei höchstens N KB
                          (oder MB) groß ist
      --min-saving N      nur speichern, wenn mindestens N % kleiner als das Original
      --allow-damaged     beschädigte Quellen trotzdem schreiben (so weit lesbar; die
                          Zeile sagt "Quelle beschädigt"), statt sie zu überspringen
      --no-ssim           keinen SSIM-Wert berechnen (schneller; die Spalte bleibt leer,
                          außer bei --target-ssim und --target-size)
      --metadata RICHTLINIE
                          Metadaten: strip = alle entfernen (auch das Farbprofil),
                          icc = nur Farbprofil behalten (Standard), no-location =
                          alles außer Standort (GPS) und Seriennummern, keep =
                          alles behalten
      --keep-metadata     wie --metadata keep
      --srgb, --no-srgb   Bilder mit anderem Farbprofil (Adobe RGB, Display P3 ...)
                          in sRGB umwandeln oder nicht (Standard: nur bei
                          --metadata strip); geschrieben wird ein kompaktes
                          sRGB-Profil oder keines
      --progressive       JPEG progressiv speichern (sonst wie das Original)
      --optimize          JPEG mit optimierten Huffman-Tabellen (kleiner)
      --subsampling 420|422|444
                          JPEG-Farbunterabtastung (Standard: 420)
      --trellis           JPEG mit Trellis-Quantisierung (kleiner, langsamer; mit
                          optimierten Huffman-Tabellen)
      --quant-tables standard|tuned
                          JPEG-Quantisierungstabellen: die des Standards oder auf
                          Bildähnlichkeit abgestimmte (Standard: standard)
      --widths B,B,...    mehrere Breiten in einem Lauf (z. B. 480,960,1920): je Breite
                          eine Datei mit der Breite im Namen (foto-480w.jpg), in die
                          Breite eingepasst bei beliebiger Höhe; jede Datei wird nur
                          einmal gelesen
      --prefix TEXT       TEXT vor den Namen der Ausgabedateien setzen (web-foto.jpg)
      --suffix TEXT       TEXT hinter den Namen setzen, vor die Endung (foto-web.jpg)
  -r, --recursive         in Ordnern auch die Unterordner nehmen (versteckte Dateien und
                          Ordner werden übersprungen)
      --keep-folders      die Ordnerstruktur der Eingabeordner im Ausgabeordner
                          nachbilden (fehlende Ordner werden angelegt)
      --files-from DATEI  die Namen der Eingabedateien aus DATEI lesen, einen je Zeile
                          (- = Standardeingabe)
      --null              in --files-from sind die Namen durch NUL-Zeichen getrennt
                          (so schreibt find sie mit der Aktion print0)
      --base ORDNER       Namen aus --files-from sind relativ zu ORDNER; mit
                          --keep-folders wird die Struktur darunter nachgebildet
      --shard K/N         nur den Teil K von N (K = 0..N-1) bearbeiten: eine Datei gehört
                          zum Teil FNV-1a-64(Ausgabename ohne Endung) mod N, unabhängig von
                          ihrer Stelle in der Liste; N Läufe mit K = 0..N-1 schreiben
                          zusammen genau die Dateien eines einzigen Laufs
      --rows jsonl        statt der Tabelle ein JSON-Objekt je Datei (englische Schlüssel,
                          Zahlen als Zahlen), zuletzt eines mit den Summen
      --preset DATEI      eine Voreinstellung des Fensterprogramms anwenden (Format,
                          Einstellungen, Namen, Breiten); Optionen danach ändern sie;
                          "Kleinste Datei" ist eingebaut (JPEG: Trellis, abgestimmte
                          Tabellen, progressiv, Huffman optimiert, Glättung 0)
      --report DATEI.csv  die Ergebnisliste als CSV speichern (UTF-8, Zahlen im Format
                          der Spracheinstellung); eine vorhandene Datei bleibt unberührt
      --jobs N            so viele Dateien gleichzeitig (Standard: Anzahl der Kerne)
  -h, --help              diese Hilfe
      --version           Version anzeigen

Ausgabe: eine Zeile je Datei (mit --widths je geschriebener Breite) mit Originalgröße,
optimierter Größe, Reduzierung in Prozent, SSIM-Wert (Ähnlichkeit zum verkleinerten
Original, 1 = gleich) und JPEG-Qualität, danach die Summen mit dem mittleren SSIM-Wert
und der eingesparte Platz. Mit --target-ssim oder --target-size wird ein Bild, das das
Ziel nicht erreicht, mit Qualität 100 bzw. 0 geschrieben; seine Zeile sagt "Ziel nicht
erreicht". Rückgabewert: 0 wenn alle Dateien geschrieben wurden,
1 wenn Dateien übersprungen wurden oder fehlschlugen, 2 bei falschem Aufruf.

Strg+C bricht den Lauf ab: fertig geschriebene Dateien bleiben, halb geschriebene
werden nicht zurückgelassen. Ein zweites Strg+C beendet das Programm sofort.
)";

// Set by a stop request (Ctrl+C and the like, cli_system.h): the files in work stop at their next
// row and what the run has only half written is removed.
std::atomic<bool> gAbortRequested{false};

// Thrown by every parsing helper and caught only in main, which prints the message with a hint to
// --help and returns kExitUsage. It derives from nothing, so catch(const std::exception&) handlers
// never swallow it, and catch(const EConvertError&) handlers never do either.
struct TUsageError {
    std::string message;
};

// StrToInt does the conversion. Any std::exception it throws is rethrown as a usage error prefixed
// with the option. Both bounds are inclusive: ParseInt("--compression", "12", 0, 9) throws
// "--compression: 12 liegt nicht im Bereich 0..9", while "9" passes.
int ParseInt(const std::string& option, const std::string& value, int lo, int hi) {
    int v = 0;
    try {
        v = StrToInt(value);
    } catch (const std::exception& e) {
        throw TUsageError{option + ": " + e.what()};
    }
    if (v < lo || v > hi)
        throw TUsageError{option + ": " + value + " liegt nicht im Bereich " + std::to_string(lo) +
                          ".." + std::to_string(hi)};
    return v;
}

/// A decimal number, with a point or a comma as the separator.
double ParseDecimal(const std::string& option, std::string value) {
    // The comma becomes a point, so "0,98" parses as 0.98. std::from_chars ignores the locale, so
    // the setlocale call in main cannot change how a point is read.
    std::replace(value.begin(), value.end(), ',', '.');
    double v = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole string must be consumed. "0.98x" leaves characters behind and is rejected. The
    // empty string is refused explicitly. from_chars also refuses a leading '+' or whitespace.
    if (error != std::errc() || end != value.data() + value.size() || value.empty())
        throw TUsageError{option + ": '" + value + "' ist keine Zahl"};
    return v;
}

/// N, NKB or NMB (1 KB = 1024 bytes) as bytes.
std::int64_t ParseSize(const std::string& option, const std::string& value) {
    // unit starts at 1024, so a number with no suffix counts as kilobytes. "500" gives 512000
    // bytes and "1,5MB" gives 1.5 * 1048576 = 1572864 bytes.
    std::string number = value;
    double unit = 1024;
    // Matches the suffix without regard to case, so "2mb" works. It strips the suffix from number
    // only on a match. MB is tried first. KB only needs stripping, because unit already holds
    // 1024, and that is why its result is ignored.
    auto endsWith = [&](const char* suffix) {
        const std::string sfx = suffix;
        if (number.size() < sfx.size()) return false;
        std::string tail = number.substr(number.size() - sfx.size());
        for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (tail != sfx) return false;
        number.resize(number.size() - sfx.size());
        return true;
    };
    if (endsWith("MB"))
        unit = 1024.0 * 1024.0;
    else
        endsWith("KB");
    const double n = ParseDecimal(option, number);
    // !(n > 0) rejects zero, negative values and NaN. The 1e15 cap keeps the product well inside
    // std::int64_t before the cast, and the cast drops any fractional byte.
    if (!(n > 0) || n * unit > 1e15)
        throw TUsageError{option + ": " + value + " ist keine gültige Größe"};
    return static_cast<std::int64_t>(n * unit);
}

/// The image files of a folder that a reader takes by extension, no hidden files, sorted by
/// name so that scripts get a stable order; Recursive adds those of the subfolders (hidden ones
/// and links to folders left out) after the folder's own files, folder by folder.
void ImagesOfFolder(const std::string& folder, bool recursive, std::vector<std::string>& images) {
    // Subfolders are only collected inside the try. The recursion runs after it, so a listing
    // failure deeper down is reported with the name of the deeper folder. The folder's own images
    // come first, then each subfolder's, depth first. The recursive call always passes true.
    std::vector<std::string> subfolders;
    try {
        for (std::string& file : FilesOfFolder(folder))
            if (IsReadableExtension(ExtractFileExt(file))) images.push_back(std::move(file));
        if (recursive) subfolders = FoldersOfFolder(folder);
    } catch (const std::exception&) {
        throw TUsageError{"Ordner nicht lesbar: " + folder};
    }
    for (const std::string& sub : subfolders) ImagesOfFolder(sub, true, images);
}

// Only EConvertError from WidthsFromText is translated here. The TUsageError for an empty list is
// thrown inside the try but passes straight through, because it is not an EConvertError.
std::vector<int> ParseWidths(const std::string& option, const std::string& value) {
    try {
        std::vector<int> widths = WidthsFromText(value);
        if (widths.empty()) throw TUsageError{option + " braucht mindestens eine Breite"};
        return widths;
    } catch (const EConvertError& e) {
        throw TUsageError{option + ": " + e.what()};
    }
}

// NamePartError returns an empty string for acceptable text and a message otherwise. On success
// the value comes back unchanged.
std::string NamePart(const std::string& option, const std::string& value) {
    const std::string error = NamePartError(value);
    if (!error.empty()) throw TUsageError{option + ": " + error};
    return value;
}

/// The whole content of a list file, or of the standard input for "-".
std::string ReadListFile(const std::string& name) {
    // For "-", stdin is read in 64 KiB chunks until fread returns 0. ferror then tells a read
    // error apart from a normal end of input. That TUsageError is thrown outside any try, so it
    // reaches main unchanged.
    std::string text;
    if (name == "-") {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
        if (std::ferror(stdin)) throw TUsageError{"--files-from: Standardeingabe nicht lesbar"};
        return text;
    }
    try {
        TFileStream stream(name, TFileMode::fmOpenRead);
        const std::int64_t size = stream.Size();
        // Rejects a negative size, and any size the string cannot hold, before resize is
        // attempted. The catch below turns this, and any open or read failure, into the usage
        // error naming the file.
        if (size < 0 || static_cast<std::uint64_t>(size) >= text.max_size())
            throw std::length_error("list too long");
        text.resize(static_cast<std::size_t>(size));
        // An empty file skips the read and yields an empty text.
        if (size > 0) stream.ReadBuffer(text.data(), size);
    } catch (const std::exception&) {
        throw TUsageError{"--files-from: Datei nicht lesbar: " + name};
    }
    return text;
}

struct TOptions {
    // The TBatchJob that main hands to RunBatch. ParseArguments fills every field except
    // NumberFormat and ContinueOnError, which main sets afterwards.
    TBatchJob job;
    bool jsonRows = false;  ///< --rows jsonl
    std::string report;     ///< the CSV file to save the list in, or empty
    // help and version make ParseArguments return at once, with none of the later checks run.
    bool help = false;
    bool version = false;
};

// Works in three passes. A loop over args records settings and local flags. Checks follow that
// depend on the final format. Then inputs and list files are expanded into o.job.Files, with a
// parallel subFolders list, and filtered by --shard. The output folder is created last.
TOptions ParseArguments(const std::vector<std::string>& args) {
    TOptions o;
    // hardware_concurrency may return 0; the max with 1 guarantees at least one job.
    o.job.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> inputs;
    bool haveOutput = false;
    bool haveMax = false;
    bool haveFilter = false;
    bool haveSpeed = false;
    bool havePngColors = false;
    bool recursive = false;
    bool keepFolders = false;
    // --files-from may be given several times; the lists are read in the order given.
    std::vector<std::string> lists;  // --files-from
    bool nullSeparated = false;
    std::string base;
    std::optional<TShard> shard;
    // Held until the loop ends, because --format may follow --quality and decides which quality
    // field it sets.
    std::optional<int> quality;
    // Left empty unless --srgb, --no-srgb or --preset set it; when empty, the metadata policy
    // decides later.
    std::optional<bool> srgb;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        // Takes the next argument whatever it looks like, so "--prefix -x" sets the prefix to
        // "-x". It advances i, so the loop skips the value. An option given as the last argument
        // throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw TUsageError{arg + " braucht einen Wert"};
            return args[++i];
        };
        // Options before --help are still parsed and can fail: "--quality 200 --help" is a usage
        // error, while "--help --quality 200" prints the help.
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return o;
        } else if (arg == "--version") {
            o.version = true;
            return o;
        } else if (arg == "-o" || arg == "--output") {
            o.job.OutputFolder = value();
            haveOutput = true;
        } else if (arg == "--format") {
            const std::string f = value();
            if (f == "jpeg" || f == "jpg")
                o.job.Format = TOutputFormat::ofJpeg;
            else if (f == "png")
                o.job.Format = TOutputFormat::ofPng;
            else if (f == "webp")
                o.job.Format = TOutputFormat::ofWebP;
            else if (f == "avif")
                o.job.Format = TOutputFormat::ofAvif;
            else
                throw TUsageError{"--format: unbekanntes Format '" + f +
                                  "' (jpeg, png, webp oder avif)"};
        } else if (arg == "--quality") {
            // Only range-checked here; assigned to a settings field after the loop.
            quality = ParseInt(arg, value(), 0, 100);
        } else if (arg == "--smoothing") {
            o.job.Settings.Smoothing = ParseInt(arg, value(), 0, 100);
        } else if (arg == "--compression") {
            o.job.Settings.Compression = ParseInt(arg, value(), 0, 9);
        } else if (arg == "--max") {
            const std::string v = value();
            // Accepts either 'x' or 'X' as the separator, so "1920X1080" works. Both parts are
            // checked against 0..1000000.
            const std::size_t x = v.find_first_of("xX");
            if (x == std::string::npos) throw TUsageError{"--max: erwartet BxH, z. B. 1024x1024"};
            o.job.Settings.MaxWidth = ParseInt(arg, v.substr(0, x), 0, 1000000);
            o.job.Settings.MaxHeight = ParseInt(arg, v.substr(x + 1), 0, 1000000);
            haveMax = true;
        } else if (arg == "--filter") {
            const std::string f = value();
            // A negative index means the name is unknown.
            const int index = FilterIndexOfName(f.c_str());
            if (index < 0) throw TUsageError{"--filter: unbekannter Filter '" + f + "'"};
            o.job.Settings.FilterIndex = index;
            haveFilter = true;
        } else if (arg == "--max-compression") {
            o.job.Settings.MaxCompression = true;
        } else if (arg == "--png-optimize") {
            o.job.Settings.PngOptimize = true;
        } else if (arg == "--colors") {
            const std::string v = value();
            // "auto" stores the kColorsAuto sentinel instead of a count; it is valid only with
            // --target-ssim, as checked after the loop.
            o.job.Settings.Colors = v == "auto" ? kColorsAuto : ParseInt(arg, v, 2, 256);
            havePngColors = true;
        } else if (arg == "--dither") {
            o.job.Settings.Dither = true;
            // Also marks PNG colors, so --dither is refused for other formats just as --colors is.
            havePngColors = true;
        } else if (arg == "--lossless") {
            o.job.Settings.WebPLossless = true;
        } else if (arg == "--speed") {
            o.job.Settings.AvifSpeed = ParseInt(arg, value(), 0, 10);
            haveSpeed = true;
        } else if (arg == "--target-ssim") {
            const std::string v = value();
            const double score = ParseDecimal(arg, v);
            // The negated form also rejects NaN, which from_chars accepts as "nan". The range is 0
            // exclusive to 1 inclusive.
            if (!(score > 0 && score <= 1))
                throw TUsageError{arg + ": " + v + " liegt nicht im Bereich 0..1"};
            // --target-ssim and --target-size both set QualityMode, so the later of the two
            // decides the mode.
            o.job.Settings.QualityMode = TQualityMode::TargetScore;
            o.job.Settings.TargetScore = score;
        } else if (arg == "--target-size") {
            o.job.Settings.TargetBytes = ParseSize(arg, value());
            o.job.Settings.QualityMode = TQualityMode::TargetSize;
        } else if (arg == "--min-saving") {
            o.job.MinSaving = ParseInt(arg, value(), 0, 100);
        } else if (arg == "--no-ssim") {
            o.job.Score = false;
        } else if (arg == "--allow-damaged") {
            o.job.Settings.AllowDamaged = true;
        } else if (arg == "--keep-metadata") {
            // Same effect as --metadata keep; whichever of the two comes last wins.
            o.job.Settings.Metadata = TMetadataPolicy::mpKeepAll;
        } else if (arg == "--metadata") {
            const std::string m = value();
            const std::optional<TMetadataPolicy> policy = MetadataPolicyOfName(m.c_str());
            if (!policy)
                throw TUsageError{"--metadata: unbekannte Richtlinie '" + m +
                                  "' (strip, icc, no-location oder keep)"};
            o.job.Settings.Metadata = *policy;
        } else if (arg == "--srgb" || arg == "--no-srgb") {
            // The last of --srgb and --no-srgb wins; a later --preset overwrites both.
            srgb = arg == "--srgb";
        } else if (arg == "--progressive") {
            o.job.Settings.Progressive = true;
        } else if (arg == "--optimize") {
            o.job.Settings.OptimizeHuffman = true;
        } else if (arg == "--trellis") {
            o.job.Settings.Trellis = true;
        } else if (arg == "--quant-tables") {
            const std::string v = value();
            if (v == "standard")
                o.job.Settings.QuantTables = TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
            else if (v == "tuned")
                o.job.Settings.QuantTables = TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
            else
                throw TUsageError{"--quant-tables: unbekannter Wert '" + v +
                                  "' (standard oder tuned)"};
        } else if (arg == "--subsampling") {
            const std::string v = value();
            if (v == "420" || v == "4:2:0")
                o.job.Settings.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
            else if (v == "422" || v == "4:2:2")
                o.job.Settings.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_MEDIUM;
            else if (v == "444" || v == "4:4:4")
                o.job.Settings.Subsampling = TIOJPEGCromaSubsampling::ioJPEG_NONE;
            else
                throw TUsageError{"--subsampling: unbekannter Wert '" + v +
                                  "' (420, 422 oder 444)"};
        } else if (arg == "--widths") {
            o.job.Widths = ParseWidths(arg, value());
        } else if (arg == "--prefix") {
            o.job.Naming.Prefix = NamePart(arg, value());
        } else if (arg == "--suffix") {
            o.job.Naming.Suffix = NamePart(arg, value());
        } else if (arg == "-r" || arg == "--recursive") {
            recursive = true;
        } else if (arg == "--keep-folders") {
            keepFolders = true;
        } else if (arg == "--preset") {
            TPreset preset;
            const std::string name = value();
            try {
                // A built-in preset's name, unless a file of that name is there.
                const TPreset* builtin = BuiltinPreset(name);
                std::error_code error;
                preset = builtin != nullptr && !std::filesystem::exists(name, error)
                             ? *builtin
                             : LoadPresetFile(name);
            } catch (const EPresetError& e) {
                throw TUsageError{e.what()};
            }
            // Format, settings, naming, widths and keep-folders are replaced wholesale, so options
            // given before --preset are lost and options after it apply on top. Output folder,
            // jobs, min-saving, scoring, inputs and lists are kept.
            o.job.Format = preset.Format;
            o.job.Settings = preset.Settings;
            o.job.Naming = preset.Naming;
            o.job.Widths = preset.Widths;
            keepFolders = preset.KeepFolders;
            // The preset replaces what came before it, its colour choice included.
            srgb = preset.Settings.ConvertToSRGB;
            // Resetting quality keeps an earlier --quality from overwriting the preset's value
            // after the loop. Clearing haveSpeed keeps an earlier --speed from being refused
            // against the preset's format.
            quality.reset();
            haveSpeed = false;
            // The preset's filter stands; its limits count as given.
            haveFilter = true;
            haveMax = true;
        } else if (arg == "--report") {
            o.report = value();
            // An empty name is refused here, since main treats an empty report as "no report".
            if (o.report.empty()) throw TUsageError{"--report braucht einen Dateinamen"};
        } else if (arg == "--files-from") {
            lists.push_back(value());
        } else if (arg == "--null") {
            nullSeparated = true;
        } else if (arg == "--base") {
            base = value();
            // The base must already exist as a folder when the arguments are parsed.
            if (FileKindOf(base) != TFileKind::Folder)
                throw TUsageError{"--base: Ordner existiert nicht: " + base};
        } else if (arg == "--shard") {
            const std::string v = value();
            // ParseShard returns nothing for bad syntax and for K >= N; 4/4 is refused, 3/4 is the
            // last valid part.
            shard = ParseShard(v);
            if (!shard)
                throw TUsageError{"--shard: erwartet K/N mit 0 <= K < N, z. B. 0/4, nicht '" + v +
                                  "'"};
        } else if (arg == "--rows") {
            const std::string v = value();
            if (v != "jsonl") throw TUsageError{"--rows: unbekannte Art '" + v + "' (jsonl)"};
            o.jsonRows = true;
        } else if (arg == "--jobs") {
            // Overrides the core-count default with a value from 1 to 256.
            o.job.Jobs = ParseInt(arg, value(), 1, 256);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw TUsageError{"unbekannte Option: " + arg};
        } else {
            inputs.push_back(arg);
        }
    }
    // --quality may come before --format: it goes to the format chosen in the end. The switches
    // of one format refuse another, so that nobody believes a PNG was written losslessly as WebP.
    const TOutputFormat format = o.job.Format;
    // JPEG and PNG both take Settings.Quality; only WebP and AVIF have fields of their own.
    if (quality) {
        if (format == TOutputFormat::ofWebP)
            o.job.Settings.WebPQuality = *quality;
        else if (format == TOutputFormat::ofAvif)
            o.job.Settings.AvifQuality = *quality;
        else
            o.job.Settings.Quality = *quality;
    }
    // CanWriteFormat reports whether this program can write the chosen format. The message names
    // WebP for WebP and AVIF for anything else.
    if (!CanWriteFormat(format))
        throw TUsageError{"--format: dieses Programm wurde ohne " +
                          std::string(format == TOutputFormat::ofWebP ? "WebP" : "AVIF") +
                          " gebaut"};
    if (o.job.Settings.WebPLossless && format != TOutputFormat::ofWebP)
        throw TUsageError{"--lossless gilt nur für --format webp"};
    if (haveSpeed && format != TOutputFormat::ofAvif)
        throw TUsageError{"--speed gilt nur für --format avif"};
    if (havePngColors && format != TOutputFormat::ofPng)
        throw TUsageError{"--colors und --dither gelten nur für --format png"};
    // --colors auto needs the target-score mode, so a --target-size after --target-ssim also fails
    // here.
    if (o.job.Settings.Colors == kColorsAuto &&
        o.job.Settings.QualityMode != TQualityMode::TargetScore)
        throw TUsageError{"--colors auto braucht --target-ssim"};
    // An explicit --srgb or --no-srgb, or a preset's choice, wins; otherwise DefaultConvertToSRGB
    // derives it from the final metadata policy.
    o.job.Settings.ConvertToSRGB = srgb.value_or(DefaultConvertToSRGB(o.job.Settings.Metadata));
    // A size limit asks for resizing: without a filter of its own it takes Lanczos3.
    if (haveMax && !haveFilter) o.job.Settings.FilterIndex = FilterIndexOfName("lanczos3");
    if (!haveOutput) throw TUsageError{"kein Ausgabeordner angegeben (-o ORDNER)"};
    const TFileKind outputKind = FileKindOf(o.job.OutputFolder);
    // A missing folder (None) is allowed and created at the end; an existing file or other
    // non-folder is refused.
    if (outputKind != TFileKind::Folder && outputKind != TFileKind::None)
        throw TUsageError{"Ausgabeordner ist kein Ordner: " + o.job.OutputFolder};
    if (nullSeparated && lists.empty()) throw TUsageError{"--null gilt nur mit --files-from"};
    if (inputs.empty() && lists.empty()) throw TUsageError{"keine Eingabedateien angegeben"};
    // Checked now so a run never starts without a place for its report; main checks again with
    // CreateNewFile before writing.
    if (!o.report.empty() && FileKindOf(o.report) != TFileKind::None)
        throw TUsageError{"Berichtsdatei vorhanden: " + o.report};
    // One entry per file, at the same index as o.job.Files, so the shard filter below can keep
    // both lists aligned. Entries stay empty unless --keep-folders is given.
    std::vector<std::string> subFolders;
    for (const std::string& in : inputs) {
        const TFileKind kind = FileKindOf(in);
        if (kind == TFileKind::Folder) {
            std::vector<std::string> images;
            ImagesOfFolder(in, recursive, images);
            for (std::string& f : images) {
                // The file's folder relative to the input folder, which --keep-folders recreates
                // under the output folder.
                subFolders.push_back(keepFolders ? RelativeFolder(in, f) : "");
                o.job.Files.push_back(std::move(f));
            }
        } else if (kind == TFileKind::File) {
            // A file named directly lands in the output folder itself.
            subFolders.push_back("");
            o.job.Files.push_back(in);
        } else if (kind == TFileKind::Other) {
            throw TUsageError{"keine reguläre Datei: " + in};
        } else {
            throw TUsageError{"Eingabe nicht gefunden: " + in};
        }
    }
    // The names of the lists: relative ones below --base, whose folders --keep-folders
    // recreates. They go to the run as they are; a missing one is listed as not readable.
    for (const std::string& list : lists) {
        for (std::string& name : SplitNameList(ReadListFile(list), nullSeparated)) {
            // Absolute means starting with '/'. On Windows it also means starting with a
            // backslash, or a drive letter such as "C:".
            const bool absolute = name.front() == '/'
#ifdef _WIN32
                                  || name.front() == '\\' || (name.size() > 1 && name[1] == ':')
#endif
                ;
            std::string sub;
            if (absolute) {
                // An absolute name keeps an empty subfolder unless --base is set; then its folder
                // relative to the base is kept.
                if (!base.empty()) sub = RelativeFolder(base, name);
            } else {
                std::string relative;
                // A name that leaves the base, such as "../x.jpg", is refused. For "a/b/c.jpg" the
                // subfolder is "a/b". The path passed on is the name as given, joined to the base
                // with a single '/'.
                if (!NormalizeRelativeName(name, relative))
                    throw TUsageError{"--files-from: Name führt aus dem Basisordner: " + name};
                const std::size_t slash = relative.find_last_of('/');
                if (slash != std::string::npos) sub = relative.substr(0, slash);
                if (!base.empty()) name = base + (base.back() == '/' ? "" : "/") + name;
            }
            subFolders.push_back(keepFolders ? sub : "");
            o.job.Files.push_back(std::move(name));
        }
    }
    if (shard) {
        // Every process of a sharded run reads the same list and keeps its part of it.
        std::vector<std::string> files;
        std::vector<std::string> subs;
        for (std::size_t i = 0; i < o.job.Files.size(); ++i) {
            // The subfolder is part of the key only with --keep-folders, because only then is it
            // part of the output name. Without it, files of the same name in different folders
            // share a shard.
            const std::string& sub = keepFolders ? subFolders[i] : std::string();
            if (!InShard(ShardKey(sub, o.job.Files[i]), *shard)) continue;
            // Moving out of o.job.Files is fine, because the whole vector is replaced right after
            // the loop.
            files.push_back(std::move(o.job.Files[i]));
            subs.push_back(std::move(subFolders[i]));
        }
        o.job.Files = std::move(files);
        subFolders = std::move(subs);
    }
    // Without --keep-folders, SubFolders is left untouched.
    if (keepFolders) o.job.SubFolders = std::move(subFolders);
    // A missing output folder is made with the folders above it, as mkdir -p does; only once the
    // call was found sound, so that a mistyped one leaves nothing behind.
    if (outputKind == TFileKind::None) {
        try {
            CreateFolders(o.job.OutputFolder);
        } catch (const std::exception& e) {
            throw TUsageError{"Ausgabeordner kann nicht angelegt werden: " + o.job.OutputFolder +
                              " (" + e.what() + ")"};
        }
    }
    return o;
}

/// Prints the rows as they come, in input order, and a progress line on a terminal.
class TConsoleSink : public TBatchSink {
  public:
    // progress is true only when stderr is a terminal, so redirected runs get no "\r" lines.
    TConsoleSink(bool progress, bool json) : fProgress(progress), fJson(json) {}

    void Progress(int Index, int Count) override {
        if (!fProgress) return;
        // The "\r" rewrites the same line in place for each count.
        std::fprintf(stderr, "\r%d/%d", Index, Count);
        std::fflush(stderr);
    }
    void InsertRow(const TBatchRow& Row) override {
        // The progress line is erased first, so a row written to the same terminal does not mix
        // with it.
        ClearProgress();
        // Each row is kept in both output modes, so --report works together with --rows jsonl.
        fRows.push_back(Row);
        if (fJson) {
            // Flushed per row so a script reading the pipe sees each result at once.
            std::cout << JsonRow(Row) << std::flush;
            return;
        }
        // The tab-separated columns follow the header printed in main. The remark is an extra
        // column, present only when non-empty.
        std::cout << Row.FileName << '\t' << Row.Original << '\t' << Row.Optimized << '\t'
                  << Row.Reduction << '\t' << Row.Score << '\t' << Row.Quality;
        if (!Row.Remark.empty()) std::cout << '\t' << Row.Remark;
        std::cout << '\n' << std::flush;
    }
    // Running totals are ignored; main prints the final ones from the summary.
    void TotalsChanged(const TBatchTotals&) override {}
    void ClearProgress() {
        // Carriage return, then the ANSI sequence that erases to the end of the line.
        if (fProgress) std::fprintf(stderr, "\r\033[K");
    }
    const std::vector<TBatchRow>& Rows() const { return fRows; }

  private:
    bool fProgress;
    bool fJson;
    std::vector<TBatchRow> fRows;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the user's locale; NumberFormatFromLocale reads it for the numbers in the table and
    // the CSV.
    std::setlocale(LC_ALL, "");
    cli::PrepareConsole();
    TOptions options;
    try {
        // Every usage error ends the program with exit code 2, before any file is touched.
        options = ParseArguments(cli::ProgramArguments(argc, argv));
    } catch (const TUsageError& e) {
        std::cerr << "kalvisto-cli: " << e.message << "\n"
                  << "Hilfe: kalvisto-cli --help\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (options.version) {
        std::cout << "kalvisto-cli (Kalvisto) " << kProgramVersion << '\n';
        return kExitOk;
    }
    options.job.NumberFormat = NumberFormatFromLocale();
    // A failing file does not end the run; it is counted in Failed and makes the exit code 1.
    options.job.ContinueOnError = true;

    TConsoleSink sink(cli::ErrorOutputIsTerminal(), options.jsonRows);
    // The header is printed in table mode only; JSON rows need none.
    if (!options.jsonRows)
        std::cout << "Bilddatei\tOriginalgröße\toptimiert\tReduzierung %\tSSIM\tQualität\n";
    TBatchSummary summary;
    try {
        // Stop requests are tied to gAbortRequested, the same flag RunBatch receives.
        cli::CatchStopRequests(gAbortRequested);
        summary = RunBatch(options.job, gAbortRequested, sink);
    } catch (const std::exception& e) {
        sink.ClearProgress();
        std::cerr << "kalvisto-cli: " << e.what() << "\n";
        return kExitSkipped;
    }
    sink.ClearProgress();
    const TBatchTotals& t = summary.Totals;
    if (options.jsonRows) {
        // In JSON mode the totals object is always written; the table totals appear only when at
        // least one file was written.
        std::cout << JsonTotals(summary);
    } else if (summary.Written > 0) {
        std::cout << "Summe\t" << t.OrigText << '\t' << t.OptText << '\t' << t.ReductionText << '\t'
                  << t.ScoreText << "\t\n";
        std::cout << "eingespart\t" << t.SavedText << '\n';
    }
    if (!options.report.empty()) {
        try {
            // Made now, never over a file that appeared during the run.
            if (!CreateNewFile(options.report))
                throw std::runtime_error("Datei vorhanden: " + options.report);
            // Totals go into the CSV only when at least one file was written; otherwise ReportCsv
            // receives nullptr.
            SaveTextFile(options.report, ReportCsv(sink.Rows(), summary.Written > 0 ? &t : nullptr,
                                                   options.job.NumberFormat));
        } catch (const std::exception& e) {
            std::cerr << "kalvisto-cli: Bericht nicht gespeichert: " << e.what() << "\n";
            // A report that cannot be saved gives exit code 1 even when every file was written,
            // and the count line is then not printed.
            return kExitSkipped;
        }
    }
    if (!options.jsonRows)
        std::cout << summary.Written << " geschrieben, " << summary.Skipped << " übersprungen, "
                  << summary.Failed << " fehlgeschlagen\n";
    // stdout is flushed first, so every printed row is out before EndAsStopped. "abgebrochen" is
    // printed only when the run itself ended as aborted.
    if (cli::StopRequested()) {
        if (summary.End == TBatchEnd::Aborted) std::cerr << "kalvisto-cli: abgebrochen\n";
        std::cout.flush();
        cli::EndAsStopped();
    }
    // 0 only when nothing was skipped and nothing failed.
    return summary.Skipped == 0 && summary.Failed == 0 ? kExitOk : kExitSkipped;
}

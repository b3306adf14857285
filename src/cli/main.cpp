// kalvisto-cli: the batch run of the desktop program for scripts and servers.

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_run.h"
#include "app/file_ops.h"
#include "app/output_naming.h"
#include "app/recipe.h"
#include "cli_system.h"
#include "imageio/format_registry.h"
#include "kalvisto_version.h"

namespace {

using namespace kv;

constexpr int kExitOk = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Aufruf: kalvisto-cli [Optionen] -o AUSGABEORDNER EINGABE...

Optimiert Bilder für das Web: jede EINGABE (eine Bilddatei oder ein Ordner, dessen
Bilddateien genommen werden) wird als JPEG oder PNG in den Ausgabeordner geschrieben.
Vorhandene Dateien werden nie überschrieben, sondern übersprungen.

Optionen:
  -o, --output ORDNER     Ordner für die optimierten Dateien (muss existieren)
      --format jpeg|png   Ausgabeformat (Standard: jpeg)
      --quality N         JPEG-Qualität 0..100 (Standard: 70)
      --smoothing N       JPEG-Glättung 0..100 (Standard: 30)
      --compression N     PNG-Kompression 0..9 (Standard: 9)
      --max-compression   PNG maximal komprimieren (libdeflate statt zlib: kleinere
                          Dateien, schneller als Stufe 9)
      --max BxH           größte Breite und Höhe in Pixel (Standard: 1024x1024);
                          größere Bilder werden verkleinert (ohne --filter mit lanczos3)
      --filter NAME       Filter zum Verkleinern: none, hermite, lanczos3, mitchell,
                          bicubic, fastlinear (Standard: none = Größe nicht ändern,
                          lanczos3 wenn --max angegeben ist)
      --keep-metadata     EXIF-, IPTC- und XMP-Daten nicht entfernen
      --jobs N            so viele Dateien gleichzeitig (Standard: Anzahl der Kerne)
  -h, --help              diese Hilfe
      --version           Version anzeigen

Ausgabe: eine Zeile je Datei mit Originalgröße, optimierter Größe und Reduzierung in
Prozent, danach die Summen. Rückgabewert: 0 wenn alle Dateien geschrieben wurden,
1 wenn Dateien übersprungen wurden oder fehlschlugen, 2 bei falschem Aufruf.

Strg+C bricht den Lauf ab: fertig geschriebene Dateien bleiben, halb geschriebene
werden nicht zurückgelassen. Ein zweites Strg+C beendet das Programm sofort.
)";

// Set by a stop request (Ctrl+C and the like, cli_system.h): the run stops at the next file and
// removes what it has only half written.
std::atomic<bool> gAbortRequested{false};

struct TUsageError {
    std::string message;
};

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

/// The image files of a folder that a reader takes by extension: no subfolders, no hidden
/// files, sorted by name so that scripts get a stable order.
std::vector<std::string> ImagesOfFolder(const std::string& folder) {
    std::vector<std::string> images;
    try {
        for (std::string& file : FilesOfFolder(folder))
            if (IsReadableExtension(ExtractFileExt(file))) images.push_back(std::move(file));
    } catch (const std::exception&) {
        throw TUsageError{"Ordner nicht lesbar: " + folder};
    }
    return images;
}

struct TOptions {
    TBatchJob job;
    bool help = false;
    bool version = false;
};

TOptions ParseArguments(const std::vector<std::string>& args) {
    TOptions o;
    o.job.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> inputs;
    bool haveOutput = false;
    bool haveMax = false;
    bool haveFilter = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw TUsageError{arg + " braucht einen Wert"};
            return args[++i];
        };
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
            else
                throw TUsageError{"--format: unbekanntes Format '" + f + "' (jpeg oder png)"};
        } else if (arg == "--quality") {
            o.job.Settings.Quality = ParseInt(arg, value(), 0, 100);
        } else if (arg == "--smoothing") {
            o.job.Settings.Smoothing = ParseInt(arg, value(), 0, 100);
        } else if (arg == "--compression") {
            o.job.Settings.Compression = ParseInt(arg, value(), 0, 9);
        } else if (arg == "--max") {
            const std::string v = value();
            const std::size_t x = v.find_first_of("xX");
            if (x == std::string::npos) throw TUsageError{"--max: erwartet BxH, z. B. 1024x1024"};
            o.job.Settings.MaxWidth = ParseInt(arg, v.substr(0, x), 0, 1000000);
            o.job.Settings.MaxHeight = ParseInt(arg, v.substr(x + 1), 0, 1000000);
            haveMax = true;
        } else if (arg == "--filter") {
            const std::string f = value();
            const int index = FilterIndexOfName(f.c_str());
            if (index < 0) throw TUsageError{"--filter: unbekannter Filter '" + f + "'"};
            o.job.Settings.FilterIndex = index;
            haveFilter = true;
        } else if (arg == "--max-compression") {
            o.job.Settings.MaxCompression = true;
        } else if (arg == "--keep-metadata") {
            o.job.Settings.StripMetadata = false;
        } else if (arg == "--jobs") {
            o.job.Jobs = ParseInt(arg, value(), 1, 256);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw TUsageError{"unbekannte Option: " + arg};
        } else {
            inputs.push_back(arg);
        }
    }
    // A size limit asks for resizing: without a filter of its own it takes Lanczos3.
    if (haveMax && !haveFilter) o.job.Settings.FilterIndex = FilterIndexOfName("lanczos3");
    if (!haveOutput) throw TUsageError{"kein Ausgabeordner angegeben (-o ORDNER)"};
    if (FileKindOf(o.job.OutputFolder) != TFileKind::Folder)
        throw TUsageError{"Ausgabeordner existiert nicht: " + o.job.OutputFolder};
    if (inputs.empty()) throw TUsageError{"keine Eingabedateien angegeben"};
    for (const std::string& in : inputs) {
        const TFileKind kind = FileKindOf(in);
        if (kind == TFileKind::Folder) {
            for (std::string& f : ImagesOfFolder(in)) o.job.Files.push_back(std::move(f));
        } else if (kind == TFileKind::File) {
            o.job.Files.push_back(in);
        } else if (kind == TFileKind::Other) {
            throw TUsageError{"keine reguläre Datei: " + in};
        } else {
            throw TUsageError{"Eingabe nicht gefunden: " + in};
        }
    }
    return o;
}

/// Prints the rows as they come, in input order, and a progress line on a terminal.
class TConsoleSink : public TBatchSink {
  public:
    explicit TConsoleSink(bool progress) : fProgress(progress) {}

    void Progress(int Index, int Count) override {
        if (!fProgress) return;
        std::fprintf(stderr, "\r%d/%d", Index, Count);
        std::fflush(stderr);
    }
    void InsertRow(const TBatchRow& Row) override {
        ClearProgress();
        std::cout << Row.FileName << '\t' << Row.Original << '\t' << Row.Optimized << '\t'
                  << Row.Reduction << '\n'
                  << std::flush;
    }
    void TotalsChanged(const TBatchTotals&) override {}
    void ClearProgress() {
        if (fProgress) std::fprintf(stderr, "\r\033[K");
    }

  private:
    bool fProgress;
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    cli::PrepareConsole();
    TOptions options;
    try {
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
    options.job.ContinueOnError = true;

    TConsoleSink sink(cli::ErrorOutputIsTerminal());
    std::cout << "Bilddatei\tOriginalgröße\toptimiert\tReduzierung %\n";
    TBatchSummary summary;
    try {
        cli::CatchStopRequests(gAbortRequested);
        summary = RunBatch(options.job, gAbortRequested, sink);
    } catch (const std::exception& e) {
        sink.ClearProgress();
        std::cerr << "kalvisto-cli: " << e.what() << "\n";
        return kExitSkipped;
    }
    sink.ClearProgress();
    const TBatchTotals& t = summary.Totals;
    if (summary.Written > 0) {
        std::cout << "Summe\t" << t.OrigText << '\t' << t.OptText << '\t' << t.ReductionText
                  << '\n';
    }
    std::cout << summary.Written << " geschrieben, " << summary.Skipped << " übersprungen, "
              << summary.Failed << " fehlgeschlagen\n";
    if (cli::StopRequested()) {
        if (summary.End == TBatchEnd::Aborted) std::cerr << "kalvisto-cli: abgebrochen\n";
        std::cout.flush();
        cli::EndAsStopped();
    }
    return summary.Skipped == 0 && summary.Failed == 0 ? kExitOk : kExitSkipped;
}

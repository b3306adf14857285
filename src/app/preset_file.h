// Named presets: a run's settings under a name ("Blog 1200 px"), as a small UTF-8 text file
// that the window exports and imports and the command line runs (--preset).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/output_naming.h"
#include "app/recipe.h"

namespace kv {

/// Everything a preset holds.
struct TPreset {
    std::string Name;
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TOptimizeSettings Settings;
    TOutputNaming Naming;
    std::vector<int> Widths;   ///< empty: one output per source
    bool KeepFolders = false;  ///< recreate the source folders below the output folder
};

/// A preset file that cannot be taken: its German text names the file's problem and line.
class EPresetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A format's name in preset files and the window's settings: jpeg, png, webp, avif.
const char* FormatName(TOutputFormat Format);

/// The file's text: the first line "[Kalvisto-Voreinstellung]", then one "Schlüssel=Wert" line
/// per field (Name, Format, Metadaten, InSRGB, Qualitaet, Glaettung, Kompression, MaxKompression,
/// WebPQualitaet, WebPVerlustfrei, AvifQualitaet, AvifGeschwindigkeit, MaxBreite, MaxHoehe,
/// Filter, Qualitaetsmodus, ZielSSIM, ZielGroesse, Progressiv, HuffmanOptimieren,
/// Farbunterabtastung, Trellis, Quantisierungstabellen, Praefix, Suffix, Breiten,
/// OrdnerBehalten). Names and numbers are those of the command line (Metadaten=no-location,
/// Filter=lanczos3, Farbunterabtastung=444, Quantisierungstabellen=tuned).
std::string PresetToText(const TPreset& Preset);

/// Reads PresetToText's text back. Lines may end in CR LF, blank lines and lines starting with
/// '#' or ';' are skipped, a byte order mark is allowed. Missing keys keep their defaults; an
/// unknown key, a repeated key, a value out of range or a text that is no preset raises
/// EPresetError.
TPreset PresetFromText(const std::string& Text);

/// The presets that come with the program, for every format's defaults but the named fields:
/// "Kleinste Datei" (JPEG: smoothing 0, progressive, optimised Huffman tables, trellis
/// quantisation, tuned tables, 4:2:0).
const std::vector<TPreset>& BuiltinPresets();
/// The built-in preset of that name, or nullptr.
const TPreset* BuiltinPreset(const std::string& Name);

/// PresetToText into a file (replacing it). Raises EFCreateError or EOSError.
void SavePresetFile(const std::string& FileName, const TPreset& Preset);
/// PresetFromText of a file; a file that cannot be read, is larger than 64 KB or is damaged
/// raises EPresetError "Voreinstellung '<file>' ...".
TPreset LoadPresetFile(const std::string& FileName);

}  // namespace kv

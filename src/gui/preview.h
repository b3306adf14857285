// The work of one preview pass, free of widgets, so that it can run on a worker thread: load the
// source, copy its bitmap, apply the recipe, write the scratch file, read it back, measure both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/file_ops.h"
#include "app/number_text.h"
#include "app/output_naming.h"
#include "app/recipe.h"

namespace kv {

class TImageIO;

/// What the GUI thread reads from the controls when a pass is requested.
struct TPreviewRequest {
    bool NeuLaden = false;           ///< load the source image afresh into the left image
    std::vector<std::string> Files;  ///< the selected files in grid order; the first is shown
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TOptimizeSettings Settings;
    /// Not empty when the settings could not be read (a limit that is not a whole number): the
    /// pass fails with this text where it would use them.
    std::string SettingsError;
    std::string ScratchFolder;
};

/// What the pass measured, for the GUI thread to show.
struct TPreviewOutcome {
    bool Measured = false;  ///< the pass got through to the sizes
    std::int64_t Orig = 0;  ///< bytes of the source file
    std::int64_t Opt = 0;   ///< bytes of the scratch file
    int OrigWidth = 0, OrigHeight = 0;
    int OptWidth = 0, OptHeight = 0;  ///< of the scratch file as read back
    std::string Error;                ///< the text of the error that ended the pass, if any
};

/// The pass's work on the left (source) and right (result) image objects. Only the bitmap of the
/// left image is copied; the right image keeps its parameter block from the previous pass. Any
/// error is caught and returned in Error. Runs on whatever thread calls it; the caller makes sure
/// that no other thread uses either image object meanwhile.
TPreviewOutcome RunPreviewWork(const TPreviewRequest& Request, TImageIO& Left, TImageIO& Right);

/// The texts and numbers the settings page shows for a measured pass.
struct TPreviewTexts {
    std::string Label1;   ///< size text of the source, " (", w, "x", h, ") Pixel"
    std::string Label2;   ///< size text of the scratch file, the percentage and its pixel size
    int BarPosition = 0;  ///< rounded percentage, within 0..100
    std::string Label6;   ///< rounded percentage, " %"
    std::string BarHint;  ///< "Dateigröße um ", the rounded reduction, " % reduziert"
};

TPreviewTexts PreviewTexts(const TPreviewOutcome& Outcome, const TNumberFormat& Format);

}  // namespace kv

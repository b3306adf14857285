/*
 * Runs one preview pass and turns what it measured into the page's texts. RunPreviewWork may
 * reload the source into the left image, copies its bitmap to the right one and applies the
 * settings. It then saves the right image as JPEG for the JPEG format, and as PNG for any other,
 * and reads it back. Sizes come from both files on disk. PreviewTexts derives the labels, bar
 * position and hint from that outcome.
 */
#include "preview.h"

#include <algorithm>

#include "imageio/image_io.h"
#include "imaging/errors.h"

namespace kv {

TPreviewOutcome RunPreviewWork(const TPreviewRequest& Request, TImageIO& Left, TImageIO& Right) {
    TPreviewOutcome outcome;
    // With no files selected, the outcome stays empty: Measured is false and Error is empty.
    if (Request.Files.empty()) return outcome;
    try {
        const std::string& source = Request.Files.front();
        // Without NeuLaden, the image already held in Left from an earlier pass is used.
        if (Request.NeuLaden) Left.LoadFromFile(source, true);
        Right.Bitmap()->Assign(*Left.Bitmap());
        // Thrown after the copy, so the catch below ends the pass with Measured still false.
        if (!Request.SettingsError.empty()) throw EConvertError(Request.SettingsError);
        ApplyOptimization(Right, Request.Settings, Request.Format, false);

        const std::string scratch = ScratchFileName(Request.ScratchFolder, Request.Format);
        if (Request.Format == TOutputFormat::ofJpeg)
            Right.SaveToFile(scratch, 0);
        else
            Right.SaveToFilePNG(scratch);
        // The file is read back so that the right image and OptWidth/OptHeight show what the saved
        // file holds.
        Right.LoadFromFile(scratch, true);

        outcome.Orig = FileSizeOf(source);
        outcome.Opt = FileSizeOf(scratch);
        outcome.OrigWidth = Left.Bitmap()->Width();
        outcome.OrigHeight = Left.Bitmap()->Height();
        outcome.OptWidth = Right.Bitmap()->Width();
        outcome.OptHeight = Right.Bitmap()->Height();
        outcome.Measured = true;
    } catch (const std::exception& e) {
        outcome.Error = e.what();
    }
    return outcome;
}

TPreviewTexts PreviewTexts(const TPreviewOutcome& Outcome, const TNumberFormat& Format) {
    // An empty source file has no meaningful ratio; it reads as 0 percent.
    const double x = Outcome.Orig > 0 ? static_cast<double>(Outcome.Opt) /
                                            static_cast<double>(Outcome.Orig) * 100.0
                                      : 0.0;
    // Example: Orig 200000 and Opt 50000 give x = 25, a bar at 25, "25 %" and a reduction of 75. A
    // larger result, such as 130 percent, puts the bar at 100 and reports a reduction of -30.
    const std::int64_t rounded = RoundHalfEven(x);
    TPreviewTexts t;
    t.Label1 = FormatKB(Outcome.Orig, Format) + " (" + std::to_string(Outcome.OrigWidth) + "x" +
               std::to_string(Outcome.OrigHeight) + ") Pixel";
    t.Label2 = FormatKB(Outcome.Opt, Format) + " (" + FormatFloat(x, 2, false, Format) +
               " Prozent) (" + std::to_string(Outcome.OptWidth) + "x" +
               std::to_string(Outcome.OptHeight) + ") Pixel";
    // The bar cannot show more than full or less than empty.
    t.BarPosition = static_cast<int>(std::clamp<std::int64_t>(rounded, 0, 100));
    t.Label6 = std::to_string(rounded) + " %";
    t.BarHint = "Dateigröße um " + std::to_string(RoundHalfEven(100.0 - x)) + " % reduziert";
    return t;
}

}  // namespace kv

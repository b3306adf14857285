// What an output file holds. The batch run and the preview both go through these two steps, so
// that the preview's bytes are the bytes the batch writes for the same source and settings.
#pragma once

#include <atomic>
#include <string>

#include "app/recipe.h"

namespace kv {

class TImageIO;
class TStream;

/// The file-format code of the writer of an output format.
int FileFormatOf(TOutputFormat Format);

/// True when this build has the writer of an output format (WebP and AVIF are build options).
bool CanWriteFormat(TOutputFormat Format);

/// Loads a source as the batch does: the reader by extension, then by content, and photos
/// turned upright by their recorded orientation. False when no reader could decode it; a file
/// that cannot be opened raises EFOpenError. Runs on the calling thread.
bool LoadSource(TImageIO& Image, const std::string& FileName);

/// LoadSource for a batch file: when the recipe will shrink the image with a filter, the image
/// is fitted as it is decoded where its format allows, so the whole decoded image is never held;
/// the recipe then finds it within its limits. OptimizeToStream writes the same bytes as after
/// LoadSource.
bool LoadSourceFitted(TImageIO& Image, const std::string& FileName,
                      const TOptimizeSettings& Settings);

/// Applies the recipe to a source that LoadSource has just loaded into Image and encodes the
/// result into Output at its position. Image's bitmap and parameter block are changed in place.
/// Image.Aborting() is set afterwards when the writer stopped early (a short write, or an abort
/// raised through Image.OnProgress); Output then holds an incomplete file. Writer errors raise.
/// Progress of the resampler and the writer goes to Image.OnProgress. Cancel (may be null) stops
/// the resampler at its next row (ApplyOptimization).
void OptimizeToStream(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                      TStream& Output, const std::atomic<bool>* Cancel = nullptr);

}  // namespace kv

// Process-wide image defaults. The program never changes them; tests may, on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "image_types.h"

namespace kv {

struct TImageGlobalSettings {
    // JPEG defaults of a new parameter block.
    int DefaultJPEGQuality = 80;
    TIOJPEGDctMethod DefaultJPEGDCTMethod = TIOJPEGDctMethod::ioJPEG_ISLOW;
    TIOJPEGScale DefaultJPEGScale = TIOJPEGScale::ioJPEG_FULLSIZE;
    bool EnableAdjustOrientation = false;

    /// Resolution used when a file gives none, dots per inch.
    int DefaultDPIX = 300;
    int DefaultDPIY = 300;

    /// Colour management of loaded images.
    bool EnableCMS = false;
    /// CMYK <-> RGB through a CMYK profile when one can be opened.
    bool UseCMYKProfile = true;
    TInteroperabilityIndexUsage EXIFInteroperabilityIndexUsage =
        TInteroperabilityIndexUsage::iiApplyAndReset;

    /// Gray = (r * Red + g * Green + b * Blue) div 100.
    int RedToGrayCoef = 21;
    int GreenToGrayCoef = 71;
    int BlueToGrayCoef = 8;

    // Resampler.
    TResampleFilter DefaultResampleFilter = TResampleFilter::rfFastLinear;
    int ImageProcMaxThreads = 4;          ///< never below 1
    int ImageProcThreadsMinSize = 65536;  ///< pixels of the source

    // Palette quantizer: -1 = automatic.
    int ColorReductionAlgorithm = -1;
    int ColorReductionQuality = -1;

    /// Largest pixel block, in bytes, that a reader allocates for a decoded image; a file that
    /// declares a larger image is refused before anything is allocated.
    std::int64_t MaxImageBytes = std::int64_t{4} << 30;

    /// Extensions handled by platform codecs; none on this platform.
    std::string WICFileTypes;
};

/// The one settings object of the process.
TImageGlobalSettings& ImageGlobalSettings();

}  // namespace kv

/*
 * Maps each pixel format to its bits per pixel and its channel count through exhaustive switches
 * over TPixelFormat.
 */
#include "image_types.h"

namespace kv {

int BitCountOf(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pfnull:
            return 0;
        case TPixelFormat::pf1g:
            return 1;
        case TPixelFormat::pf8p:
        case TPixelFormat::pf8g:
            return 8;
        case TPixelFormat::pf16g:
            return 16;
        case TPixelFormat::pf24RGB:
        case TPixelFormat::pfCIELab:
            return 24;
        case TPixelFormat::pf32f:
        case TPixelFormat::pfCMYK:
        case TPixelFormat::pf32RGB:
            return 32;
        case TPixelFormat::pf48RGB:
            return 48;
    }
    // Reached only for a value outside the enumerators, such as a byte cast to TPixelFormat; it
    // counts as no image, like pfnull.
    return 0;
}

int ChannelCountOf(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pfnull:
            return 0;
        case TPixelFormat::pf1g:
        case TPixelFormat::pf8p:
        case TPixelFormat::pf8g:
        case TPixelFormat::pf16g:
        // Float gray is one 32-bit channel, while pfCMYK and pf32RGB spread the same 32 bits over
        // four 8-bit channels.
        case TPixelFormat::pf32f:
            return 1;
        case TPixelFormat::pf24RGB:
        case TPixelFormat::pf48RGB:
        case TPixelFormat::pfCIELab:
            return 3;
        case TPixelFormat::pfCMYK:
        case TPixelFormat::pf32RGB:
            return 4;
    }
    return 0;
}

}  // namespace kv

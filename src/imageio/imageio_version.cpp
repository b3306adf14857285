/*
 * Stops the build unless jpeglib.h declares the libjpeg 6.2 API.
 */
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

static_assert(JPEG_LIB_VERSION == 62, "Kalvisto is built on the libjpeg 6.2 API");

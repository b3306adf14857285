/*
 * Writes generated images to disk with the program's own TImageIO writer, for tests that need real
 * files to load, preview and batch. WriteTestImage fills a 24-bit RGB bitmap and, for any
 * orientation other than 1, adds an EXIF block. WriteGreyJpeg fills a one-channel bitmap and
 * forces a greyscale JPEG. Both throw std::runtime_error when the bitmap cannot be allocated, and
 * both save through ToWorkflowName.
 */
#include "gui_test_support.h"

#include <QFile>
#include <stdexcept>

#include "file_names.h"
#include "imageio/image_io.h"

namespace kv {

void WriteTestImage(const QString& FileName, int Width, int Height, int Orientation) {
    TImageIO io;
    TImgBitmap& bitmap = *io.Bitmap();
    if (!bitmap.Allocate(Width, Height, TPixelFormat::pf24RGB))
        throw std::runtime_error("cannot allocate the test image");
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            bitmap.Pixels_ie24RGB(x, y) = CreateRGB(static_cast<std::uint8_t>(x * 255 / Width),
                                                    static_cast<std::uint8_t>(y * 255 / Height),
                                                    static_cast<std::uint8_t>((x * y) % 251));
    io.Params().JPEG_Quality = 95;
    if (Orientation != 1) {
        io.Params().EXIF_HasEXIFData = true;
        io.Params().SetEXIF_Orientation(Orientation);
        io.Params().SetEXIF_Make("Kalvisto Test Camera");
    }
    // A format of 0 leaves the choice of JPEG or PNG to the file name's extension.
    io.SaveToFile(ToWorkflowName(FileName), 0);
}

void WriteGreyJpeg(const QString& FileName, int Width, int Height) {
    TImageIO io;
    TImgBitmap& bitmap = *io.Bitmap();
    if (!bitmap.Allocate(Width, Height, TPixelFormat::pf8g))
        throw std::runtime_error("cannot allocate the test image");
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            bitmap.Pixels_ie8(x, y) = static_cast<std::uint8_t>((x * 255 / Width + y) & 0xFF);
    io.Params().JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
    // Passing ioJPEG forces a JPEG whatever the extension, so a ".png" name can hold JPEG data.
    io.SaveToFile(ToWorkflowName(FileName), ioJPEG);
}

}  // namespace kv

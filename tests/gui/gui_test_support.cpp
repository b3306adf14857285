#include "gui_test_support.h"

#include <QFile>
#include <stdexcept>

#include "imageio/image_io.h"

namespace kv {

void WriteTestImage(const QString& FileName, int Width, int Height) {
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
    io.SaveToFile(QFile::encodeName(FileName).toStdString(), 0);
}

}  // namespace kv

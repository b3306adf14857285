/*
 * Turns the imaging layer's bitmaps into QImages, builds an amplified difference of two images,
 * and implements TImageView, a scroll area that draws one image at a zoom. SetImage, Fit and
 * SetZoom store the image or the zoom. UpdateScrollBars then sizes the scroll ranges from the
 * scaled image, and paintEvent draws from fShown, fZoom and the scroll values. While fFitted is
 * set, ApplyFit recomputes the zoom for each new image and each resize. A split image, when set,
 * is painted over the part of the same target rectangle left of a divider, which mouse presses and
 * drags move.
 */
#include "image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/bitmap.h"

namespace kv {

namespace {

// The temporary QImage points straight at the bitmap's memory, with Rowlen as the bytes per line,
// so padded rows are read correctly. The copy gives the result its own pixels, so it stays valid
// after the bitmap changes or is destroyed.
QImage WrapRows(const TImgBitmap& b, QImage::Format format) {
    // Wrap the bitmap's rows without copying, then copy once; QImage accepts any row stride.
    return QImage(b.ScanLine(0), b.Width(), b.Height(), static_cast<qsizetype>(b.Rowlen()), format)
        .copy();
}

// Picks the QImage format whose memory layout matches the bitmap's pixel format, so the rows can
// be taken over byte for byte. Only the default case converts the pixels first.
QImage ColourPart(const TImgBitmap& b) {
    switch (b.PixelFormat()) {
        // Format_BGR888 reads each 24-bit pixel as blue, green and red bytes in that order.
        case TPixelFormat::pf24RGB:
            return WrapRows(b, QImage::Format_BGR888);
        case TPixelFormat::pf8g:
            return WrapRows(b, QImage::Format_Grayscale8);
        case TPixelFormat::pf32RGB:
            // Blue, green, red, unused in memory: Qt's RGB32 on a little-endian machine.
            return WrapRows(b, QImage::Format_RGB32);
        // Format_Mono takes the most significant bit of each byte as the leftmost pixel; the table
        // set here maps bit 0 to black and bit 1 to white.
        case TPixelFormat::pf1g: {
            QImage img = WrapRows(b, QImage::Format_Mono);
            img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
            return img;
        }
        case TPixelFormat::pf8p: {
            QImage img = WrapRows(b, QImage::Format_Indexed8);
            QList<QRgb> table;
            for (const TRGB& c : b.Palette()) table.append(qRgb(c.r, c.g, c.b));
            while (table.size() < 256) table.append(qRgb(0, 0, 0));
            img.setColorTable(table);
            return img;
        }
        default: {
            TImgBitmap rgb(b.Width(), b.Height(), TPixelFormat::pf24RGB);
            // The fresh pf24RGB bitmap could not be allocated, so a null image is returned.
            if (rgb.IsEmpty()) return {};
            rgb.CopyAndConvertFormat(b);
            return WrapRows(rgb, QImage::Format_BGR888);
        }
    }
}

}  // namespace

// An empty bitmap gives a null image before any format work. Alpha is applied only when a channel
// exists, is not empty, is not fully opaque (Full) and matches the colour part's size exactly.
// Otherwise the colour part is returned as it is, without alpha.
QImage BitmapToQImage(const TImgBitmap& Bitmap) {
    if (Bitmap.IsEmpty()) return {};
    QImage img = ColourPart(Bitmap);
    const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    if (!img.isNull() && alpha != nullptr && !alpha->IsEmpty() && !alpha->Full() &&
        alpha->Width() == Bitmap.Width() && alpha->Height() == Bitmap.Height()) {
        // setAlphaChannel needs a format with alpha, so the colour part is converted to ARGB32
        // first. The alpha bitmap's 8-bit rows then become the alpha of each pixel.
        img = img.convertToFormat(QImage::Format_ARGB32);
        img.setAlphaChannel(WrapRows(*alpha, QImage::Format_Grayscale8));
    }
    return img;
}

namespace {

// Flattens onto white so both inputs of the difference share one alpha-free format. An image
// without alpha is only converted.
QImage OpaqueRgb32(const QImage& Image) {
    if (!Image.hasAlphaChannel()) return Image.convertToFormat(QImage::Format_RGB32);
    QImage out(Image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, Image);
    return out;
}

}  // namespace

// Both images are flattened to RGB32 first, so every scan line can be read as QRgb words whatever
// their original formats were. Each channel difference is multiplied by kDifferenceGain and capped
// at 255. For example, red 100 against 103 gives 3 * 8 = 24, and any difference of 32 or more
// reaches the cap.
QImage DifferenceImage(const QImage& A, const QImage& B) {
    if (A.isNull() || A.size() != B.size()) return {};
    const QImage a = OpaqueRgb32(A);
    const QImage b = OpaqueRgb32(B);
    QImage d(a.size(), QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* pd = reinterpret_cast<QRgb*>(d.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            auto amp = [](int u, int v) {
                return std::min(255, std::abs(u - v) * kDifferenceGain);
            };
            pd[x] = qRgb(amp(qRed(pa[x]), qRed(pb[x])), amp(qGreen(pa[x]), qGreen(pb[x])),
                         amp(qBlue(pa[x]), qBlue(pb[x])));
        }
    }
    return d;
}

// The viewport fills itself with the Button palette colour, which shows around a smaller image and
// behind a view with nothing to draw.
TImageView::TImageView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Button);
    viewport()->setAutoFillBackground(true);
}

void TImageView::SetImage(const QImage& Image) {
    fShown = Image;
    // The scroll ranges are recomputed after the fit because they depend on the zoom the fit sets.
    if (fFitted) ApplyFit();
    UpdateScrollBars();
    viewport()->update();
}

void TImageView::Blank() {
    QImage blank(1, 1, QImage::Format_RGB32);
    blank.fill(Qt::white);
    SetImage(blank);
}

void TImageView::Fit() {
    fFitted = true;
    ApplyFit();
    UpdateScrollBars();
    viewport()->update();
}

// The smaller of the two ratios makes the whole image fit. A 2000 x 1000 image in an 800 x 600
// viewport gives zx 40 and zy 60, so the zoom is 40 %. Small images are enlarged by the same rule.
// The result is never below 0.
void TImageView::ApplyFit() {
    if (fShown.isNull()) return;
    const QSize area = viewport()->size();
    const double zx = 100.0 * area.width() / fShown.width();
    const double zy = 100.0 * area.height() / fShown.height();
    fZoom = std::max(0.0, std::min(zx, zy));
}

void TImageView::SetZoom(double Percent) {
    fFitted = false;
    fZoom = Percent;
    UpdateScrollBars();
    viewport()->update();
}

// Each range runs from 0 to how far the scaled image overhangs the viewport. At 40 %, a
// 2000-pixel-wide image is 800 wide, so a 600-wide viewport gets a horizontal range of 0..200. A
// scaled image no larger than the viewport gets range 0, and paintEvent centres it.
void TImageView::UpdateScrollBars() {
    const QSize scaled = (QSizeF(fShown.size()) * (fZoom / 100.0)).toSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, scaled.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, scaled.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void TImageView::SetSplitImage(const QImage& Left) {
    fSplitLeft = Left;
    viewport()->update();
}

void TImageView::SetSplitPosition(double Share) {
    fSplitPosition = std::clamp(Share, 0.0, 1.0);
    viewport()->update();
}

void TImageView::wheelEvent(QWheelEvent* Event) {
    // One wheel notch reports 120, so smaller deltas from fine-grained devices give 0 steps, are
    // ignored and are not accepted. The view does not zoom itself; it emits the new zoom. For
    // example, two notches up from 100 % ask for 100 * 1.25^2 = 156.25 %.
    const int steps = Event->angleDelta().y() / 120;
    if (steps == 0 || fShown.isNull()) return;
    // A quarter larger or smaller per notch, between 1 % and 1600 %.
    emit ZoomRequested(std::clamp(fZoom * std::pow(1.25, steps), 1.0, 1600.0));
    Event->accept();
}

void TImageView::mousePressEvent(QMouseEvent* Event) {
    // In split mode a left-button press moves the divider at once to the pressed x, as a share of
    // the viewport width. The max with 1 keeps a zero-width viewport from dividing by zero.
    if (Split() && Event->button() == Qt::LeftButton) {
        fDragging = true;
        SetSplitPosition(Event->position().x() / std::max(1, viewport()->width()));
        return;
    }
    QAbstractScrollArea::mousePressEvent(Event);
}

void TImageView::mouseMoveEvent(QMouseEvent* Event) {
    if (fDragging) {
        SetSplitPosition(Event->position().x() / std::max(1, viewport()->width()));
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(Event);
}

void TImageView::mouseReleaseEvent(QMouseEvent* Event) {
    // Ends any divider drag, even when the press did not start one.
    fDragging = false;
    QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TImageView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // A fitted view refits before the scroll ranges are taken from the new zoom.
    if (fFitted) ApplyFit();
    UpdateScrollBars();
}

void TImageView::paintEvent(QPaintEvent*) {
    // A null image or a zoom of 0 or less draws nothing, so only the auto-filled background
    // remains.
    if (fShown.isNull() || fZoom <= 0) return;
    QPainter painter(viewport());
    const QSizeF scaled = QSizeF(fShown.size()) * (fZoom / 100.0);
    const QSize area = viewport()->size();
    // Centred when smaller than the view, scrolled when larger.
    const double x = scaled.width() < area.width() ? (area.width() - scaled.width()) / 2
                                                   : -horizontalScrollBar()->value();
    const double y = scaled.height() < area.height() ? (area.height() - scaled.height()) / 2
                                                     : -verticalScrollBar()->value();
    const QRectF target(QPointF(x, y), scaled);
    // The tile is two squares on each side, light grey at top-left and bottom-right. The brush
    // transform moves the tile's origin to the image's rounded corner, so the pattern scrolls with
    // the image. Only the visible part of the target is filled.
    if (fShown.hasAlphaChannel()) {
        // Transparency shows as the usual light checkerboard, anchored at the image's corner.
        QImage tile(2 * kCheckerSize, 2 * kCheckerSize, QImage::Format_RGB32);
        tile.fill(QColor(0xFF, 0xFF, 0xFF));
        QPainter tilePainter(&tile);
        tilePainter.fillRect(0, 0, kCheckerSize, kCheckerSize, QColor(0xCC, 0xCC, 0xCC));
        tilePainter.fillRect(kCheckerSize, kCheckerSize, kCheckerSize, kCheckerSize,
                             QColor(0xCC, 0xCC, 0xCC));
        tilePainter.end();
        QBrush checker(tile);
        checker.setTransform(QTransform::fromTranslate(std::round(x), std::round(y)));
        painter.fillRect(target.intersected(QRectF(viewport()->rect())), checker);
    }
    // Smooth scaling is used only when shrinking. At 100 % and above, each image pixel is drawn as
    // a plain block, so single pixels stay visible.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, fZoom < 100);
    painter.drawImage(target, fShown);
    // The strip left of the divider is first filled with the button colour, so transparent or
    // smaller parts of the left image do not let the shown image through. The left image then goes
    // into the same target rectangle, clipped there. At share 0.5 in an 800-wide viewport, the
    // divider sits at x 400. restore removes the clip before the divider line is drawn.
    if (Split()) {
        const int divider = static_cast<int>(std::lround(fSplitPosition * area.width()));
        painter.save();
        painter.setClipRect(QRect(0, 0, divider, area.height()));
        painter.fillRect(QRect(0, 0, divider, area.height()), palette().button());
        painter.drawImage(target, fSplitLeft);
        painter.restore();
        painter.setPen(QPen(palette().highlight().color(), 2));
        painter.drawLine(divider, 0, divider, area.height());
    }
}

}  // namespace kv

#include "image_view.h"

#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <cstring>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace kv {

namespace {

QImage WrapRows(const TImgBitmap& b, QImage::Format format) {
    // Wrap the bitmap's rows without copying, then copy once; QImage accepts any row stride.
    return QImage(b.ScanLine(0), b.Width(), b.Height(), static_cast<qsizetype>(b.Rowlen()), format)
        .copy();
}

QImage ColourPart(const TImgBitmap& b) {
    switch (b.PixelFormat()) {
        case TPixelFormat::pf24RGB:
            return WrapRows(b, QImage::Format_BGR888);
        case TPixelFormat::pf8g:
            return WrapRows(b, QImage::Format_Grayscale8);
        case TPixelFormat::pf32RGB:
            // Blue, green, red, unused in memory: Qt's RGB32 on a little-endian machine.
            return WrapRows(b, QImage::Format_RGB32);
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
            if (rgb.IsEmpty()) return {};
            rgb.CopyAndConvertFormat(b);
            return WrapRows(rgb, QImage::Format_BGR888);
        }
    }
}

}  // namespace

QImage BitmapToQImage(const TImgBitmap& Bitmap) {
    if (Bitmap.IsEmpty()) return {};
    QImage img = ColourPart(Bitmap);
    const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    if (!img.isNull() && alpha != nullptr && !alpha->IsEmpty() && !alpha->Full() &&
        alpha->Width() == Bitmap.Width() && alpha->Height() == Bitmap.Height()) {
        img = img.convertToFormat(QImage::Format_ARGB32);
        img.setAlphaChannel(WrapRows(*alpha, QImage::Format_Grayscale8));
    }
    return img;
}

TImageView::TImageView(QWidget* Parent)
    : QAbstractScrollArea(Parent), fBitmap(std::make_unique<TImgBitmap>()) {
    fIO = std::make_unique<TImageIO>(fBitmap.get());
    fIO->OnProgress = [this](const void*, int percent) { ReportProgress(percent); };
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Button);
    viewport()->setAutoFillBackground(true);
}

TImageView::~TImageView() { fIO->OnProgress = nullptr; }

TImgBitmap& TImageView::Bitmap() { return *fBitmap; }

TImageIO& TImageView::IO() { return *fIO; }

void TImageView::ReportProgress(int Percent) {
    if (QThread::currentThread() == thread()) {
        emit Progress(Percent);
        return;
    }
    // Reports from workers are coalesced: only the latest one is delivered.
    fLatestProgress = Percent;
    if (fProgressPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            fProgressPosted = false;
            emit Progress(fLatestProgress.load());
        },
        Qt::QueuedConnection);
}

void TImageView::Blank() {
    fBitmap->RemoveAlphaChannel();
    if (fBitmap->Allocate(1, 1, TPixelFormat::pf24RGB))
        fBitmap->Pixels_ie24RGB(0, 0) = CreateRGB(255, 255, 255);
    ImageChanged();
}

void TImageView::ImageChanged() {
    fImageSize = QSize(fBitmap->Width(), fBitmap->Height());
    if (!PaintLocked()) TakeSnapshot();
}

void TImageView::TakeSnapshot() {
    fShown = BitmapToQImage(*fBitmap);
    fImageSize = QSize(fBitmap->Width(), fBitmap->Height());
    UpdateScrollBars();
    viewport()->update();
}

void TImageView::LockPaint() { ++fLockCount; }

void TImageView::UnlockPaint() {
    if (fLockCount == 0) return;
    if (--fLockCount == 0) TakeSnapshot();
}

void TImageView::Fit() {
    if (fImageSize.isEmpty()) return;
    const QSize area = viewport()->size();
    const double zx = 100.0 * area.width() / fImageSize.width();
    const double zy = 100.0 * area.height() / fImageSize.height();
    SetZoom(std::max(0.0, std::min(zx, zy)));
}

void TImageView::SetZoom(double Percent) {
    fZoom = Percent;
    UpdateScrollBars();
    viewport()->update();
}

void TImageView::UpdateScrollBars() {
    const QSize scaled = (QSizeF(fShown.size()) * (fZoom / 100.0)).toSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, scaled.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, scaled.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void TImageView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

void TImageView::paintEvent(QPaintEvent*) {
    if (fShown.isNull() || fZoom <= 0) return;
    QPainter painter(viewport());
    const QSizeF scaled = QSizeF(fShown.size()) * (fZoom / 100.0);
    const QSize area = viewport()->size();
    // Centred when smaller than the view, scrolled when larger.
    const double x = scaled.width() < area.width() ? (area.width() - scaled.width()) / 2
                                                   : -horizontalScrollBar()->value();
    const double y = scaled.height() < area.height() ? (area.height() - scaled.height()) / 2
                                                     : -verticalScrollBar()->value();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, fZoom < 100);
    painter.drawImage(QRectF(QPointF(x, y), scaled), fShown);
}

}  // namespace kv

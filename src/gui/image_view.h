// TImageView: a widget that shows one image, fitted or zoomed.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>

namespace kv {

class TImgBitmap;

/// The bitmap as a QImage (a deep copy). pf24RGB, pf8g, pf8p, pf1g and pf32RGB are copied row by
/// row; other formats go through a pf24RGB copy. An alpha channel that is not fully opaque
/// becomes the QImage's alpha. An empty bitmap gives a null QImage. Any thread.
QImage BitmapToQImage(const TImgBitmap& Bitmap);

/// The per-channel difference of two images of one size, amplified (times kDifferenceGain) so
/// that small errors show; black where they agree. Transparent parts count as white. A null
/// image when the sizes differ. Any thread.
inline constexpr int kDifferenceGain = 8;
QImage DifferenceImage(const QImage& A, const QImage& B);

/// Shows an image, fitted to the view or at a zoom, and scrolls when it is larger than the view.
/// Transparent parts are drawn over a checkerboard. The view keeps showing its image until it
/// is given another one. GUI thread only.
class TImageView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    /// Side of one square of the checkerboard, in screen pixels.
    static constexpr int kCheckerSize = 8;

    explicit TImageView(QWidget* Parent = nullptr);

    /// Shows Image (a null image shows nothing). A fitted view fits the new image.
    void SetImage(const QImage& Image);
    /// Shows a blank white 1 x 1 image.
    void Blank();
    /// The image being shown.
    const QImage& Shown() const { return fShown; }
    /// Zooms so that the whole image fits, enlarging small images, and keeps it fitted when the
    /// view or the image changes until SetZoom is called.
    void Fit();
    bool Fitted() const { return fFitted; }
    /// Zoom in percent (100 = one image pixel per screen pixel); the view is no longer fitted.
    void SetZoom(double Percent);
    double Zoom() const { return fZoom; }

    /// Split view: Left (drawn over the shown image's place, at the same zoom and scroll) shows
    /// left of a divider that the mouse drags, the shown image right of it. A null image ends the
    /// split.
    void SetSplitImage(const QImage& Left);
    bool Split() const { return !fSplitLeft.isNull(); }
    /// The divider's place, a share 0..1 of the view's width.
    double SplitPosition() const { return fSplitPosition; }
    void SetSplitPosition(double Share);

  signals:
    /// The mouse wheel asks for this zoom (the caller zooms every view that moves with this one).
    void ZoomRequested(double Percent);

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

  private:
    void ApplyFit();
    void UpdateScrollBars();

    QImage fShown;
    double fZoom = 100;
    bool fFitted = true;
    QImage fSplitLeft;
    double fSplitPosition = 0.5;
    bool fDragging = false;
};

}  // namespace kv

// TImageView: a widget that shows the bitmap of its own image object.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <atomic>
#include <memory>

namespace kv {

class TImageIO;
class TImgBitmap;

/// The bitmap as a QImage (a deep copy). pf24RGB, pf8g, pf8p, pf1g and pf32RGB are copied row by
/// row; other formats go through a pf24RGB copy. An alpha channel that is not fully opaque
/// becomes the QImage's alpha. An empty bitmap gives a null QImage.
QImage BitmapToQImage(const TImgBitmap& Bitmap);

/// Shows one image object's bitmap, fitted or zoomed, and scrolls when it is larger than the
/// view. The image object (bitmap, TImageIO, parameter block) lives as long as the view.
///
/// The view paints a snapshot of the bitmap taken on the GUI thread, never the bitmap itself, so
/// another thread may work on the bitmap while the view is on screen, as long as the owner calls
/// ImageChanged, Fit and UnlockPaint only when that work is done. All methods: GUI thread only.
class TImageView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit TImageView(QWidget* Parent = nullptr);
    ~TImageView() override;

    TImgBitmap& Bitmap();
    /// The image object's I/O; its OnProgress is connected to Progress().
    TImageIO& IO();

    /// Makes the image a blank 1 x 1 image without an alpha channel.
    void Blank();
    /// The bitmap has changed: takes its size and, unless painting is locked, a new snapshot.
    void ImageChanged();
    /// Stops painting new contents; nests.
    void LockPaint();
    /// Ends one LockPaint; the last one takes a new snapshot and repaints.
    void UnlockPaint();
    bool PaintLocked() const { return fLockCount > 0; }
    /// Zooms so that the whole image fits, enlarging small images.
    void Fit();
    /// Zoom in percent (100 = one image pixel per screen pixel).
    void SetZoom(double Percent);
    double Zoom() const { return fZoom; }
    /// The snapshot being painted (for tests and screenshots).
    const QImage& Shown() const { return fShown; }

  signals:
    /// Progress of the image object's current operation, 0..100, delivered on the GUI thread.
    /// A report may be dropped when a newer one arrives before it is delivered.
    void Progress(int Percent);

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

  private:
    void TakeSnapshot();
    void UpdateScrollBars();
    void ReportProgress(int Percent);  // any thread

    std::unique_ptr<TImgBitmap> fBitmap;
    std::unique_ptr<TImageIO> fIO;
    QImage fShown;
    QSize fImageSize;
    double fZoom = 100;
    int fLockCount = 0;
    std::atomic<int> fLatestProgress{0};
    std::atomic<bool> fProgressPosted{false};
};

}  // namespace kv

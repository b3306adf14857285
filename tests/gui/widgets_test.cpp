// The desktop program's own widgets: bitmap conversion and the image view, the numeric edit with
// its pop-up slider, and the thumbnail grid with a loader that the test controls.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "folder_thumb_view.h"
#include "image_view.h"
#include "imaging/bitmap.h"
#include "slider_edit.h"
#include "style.h"

using namespace kv;

namespace {

/// Thumbnails of one colour per file, counting the loads.
class TCountingLoader : public TThumbnailLoader {
  public:
    QImage Load(const QString& FileName, int Size) override {
        QMutexLocker lock(&fMutex);
        fLoads.append(QFileInfo(FileName).fileName());
        QImage image(Size, Size / 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    }
    QStringList Loads() {
        QMutexLocker lock(&fMutex);
        return fLoads;
    }

  private:
    QMutex fMutex;
    QStringList fLoads;
};

void Touch(const QString& FileName) {
    QFile file(FileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

class TWidgetsTest : public QObject {
    Q_OBJECT
  private slots:
    void BitmapConversion_data();
    void BitmapConversion();
    void AlphaChannelBecomesQImageAlpha();
    void ViewFitsAndEnlargesSmallImages();
    void LockedViewKeepsItsPictureUntilUnlocked();
    void SliderEditReportsEveryChange();
    void SliderEditShowsPresetMenuAndRange();
    void GridListsReadableImagesOnly();
    void GridSelectionIsInGridOrder();
    void GridLoadsEachThumbnailOnceOffTheGuiThread();
};

void TWidgetsTest::BitmapConversion_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QRgb>("pixel10");  // pixel (1, 0) after conversion
    // (1,0) is set to a known value below for every format.
    QTest::newRow("pf24RGB keeps blue-green-red order")
        << int(TPixelFormat::pf24RGB) << qRgb(200, 100, 50);
    QTest::newRow("pf8g") << int(TPixelFormat::pf8g) << qRgb(77, 77, 77);
    QTest::newRow("pf1g: 1 is white") << int(TPixelFormat::pf1g) << qRgb(255, 255, 255);
    QTest::newRow("pf8p through the palette") << int(TPixelFormat::pf8p) << qRgb(10, 20, 30);
    QTest::newRow("pf32RGB") << int(TPixelFormat::pf32RGB) << qRgb(200, 100, 50);
    QTest::newRow("pf48RGB through a 24-bit copy")
        << int(TPixelFormat::pf48RGB) << qRgb(200, 100, 50);
}

void TWidgetsTest::BitmapConversion() {
    QFETCH(int, format);
    QFETCH(QRgb, pixel10);
    // Width 5 makes the rows padded to 4 bytes in every format, so a wrong stride shows.
    TImgBitmap b(5, 3, static_cast<TPixelFormat>(format));
    QVERIFY(!b.IsEmpty());
    for (int y = 0; y < 3; ++y) std::memset(b.ScanLine(y), 0, static_cast<size_t>(b.Rowlen()));
    switch (static_cast<TPixelFormat>(format)) {
        case TPixelFormat::pf24RGB:
            b.Pixels_ie24RGB(1, 0) = CreateRGB(200, 100, 50);
            b.Pixels_ie24RGB(4, 2) = CreateRGB(1, 2, 3);
            break;
        case TPixelFormat::pf8g:
            b.Pixels_ie8(1, 0) = 77;
            break;
        case TPixelFormat::pf1g:
            b.SetPixels_ie1g(1, 0, true);
            break;
        case TPixelFormat::pf8p:
            b.Palette().resize(256);
            b.Palette()[7] = CreateRGB(10, 20, 30);
            b.Pixels_ie8(1, 0) = 7;
            break;
        case TPixelFormat::pf32RGB:
            b.Pixels_ie32RGB(1, 0) = TRGBA{50, 100, 200, 0};
            break;
        case TPixelFormat::pf48RGB:
            b.Pixels_ie48RGB(1, 0) = TRGB48{200 * 257, 100 * 257, 50 * 257};
            break;
        default:
            QFAIL("format not in the table");
    }
    const QImage image = BitmapToQImage(b);
    QCOMPARE(image.size(), QSize(5, 3));
    QCOMPARE(image.pixel(1, 0) | 0xFF000000u, pixel10);
    QCOMPARE(qRed(image.pixel(0, 0)), 0);
    if (format == int(TPixelFormat::pf24RGB)) QCOMPARE(image.pixel(4, 2), qRgb(1, 2, 3));
    // A deep copy: the bitmap may change or go away afterwards.
    b.ReleaseImage();
    QCOMPARE(image.pixel(1, 0) | 0xFF000000u, pixel10);
}

void TWidgetsTest::AlphaChannelBecomesQImageAlpha() {
    TImgBitmap b(2, 1, TPixelFormat::pf24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(255, 0, 0);
    b.Pixels_ie24RGB(1, 0) = CreateRGB(0, 0, 255);
    TImgBitmap& alpha = b.AlphaChannel();
    alpha.Pixels_ie8(0, 0) = 0;
    alpha.Pixels_ie8(1, 0) = 255;
    alpha.SyncFull();
    const QImage image = BitmapToQImage(b);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(image.pixel(1, 0), qRgba(0, 0, 255, 255));
    QVERIFY(BitmapToQImage(TImgBitmap()).isNull());
}

void TWidgetsTest::ViewFitsAndEnlargesSmallImages() {
    TImageView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Wider than the view's shape: the width limits the zoom.
    view.Bitmap().Allocate(20, 5, TPixelFormat::pf24RGB);
    view.ImageChanged();
    view.Fit();
    QCOMPARE(view.Zoom(), 100.0 * view.viewport()->width() / 20);
    view.Bitmap().Allocate(10, 20, TPixelFormat::pf24RGB);
    view.ImageChanged();
    view.Fit();
    QCOMPARE(view.Zoom(), 100.0 * view.viewport()->height() / 20);
    QVERIFY(view.Zoom() > 100);

    view.Blank();
    QCOMPARE(view.Shown().size(), QSize(1, 1));
    QCOMPARE(view.Shown().pixel(0, 0), qRgb(255, 255, 255));
    QVERIFY(!view.Bitmap().HasAlphaChannel());
}

void TWidgetsTest::LockedViewKeepsItsPictureUntilUnlocked() {
    TImageView view;
    view.Blank();
    view.LockPaint();
    view.LockPaint();
    view.Bitmap().Allocate(4, 4, TPixelFormat::pf24RGB);
    view.ImageChanged();
    QCOMPARE(view.Shown().size(), QSize(1, 1));
    view.UnlockPaint();
    QCOMPARE(view.Shown().size(), QSize(1, 1));
    view.UnlockPaint();
    QCOMPARE(view.Shown().size(), QSize(4, 4));
    QVERIFY(!view.PaintLocked());
}

void TWidgetsTest::SliderEditReportsEveryChange() {
    TSliderEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy changed(&edit, &TSliderEdit::Changed);
    edit.SetText(QStringLiteral("1024"));
    QCOMPARE(changed.count(), 1);
    // Typing: one change per key, and the field takes any text.
    edit.Edit()->clear();
    changed.clear();
    QTest::keyClicks(edit.Edit(), QStringLiteral("12a"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(edit.Text(), QStringLiteral("12a"));
    // The slider writes its position as the text.
    edit.SetText(QStringLiteral("300"));
    edit.ShowSlider();
    QCOMPARE(edit.Slider()->value(), 300);
    changed.clear();
    edit.Slider()->setValue(4321);
    QCOMPARE(edit.Text(), QStringLiteral("4321"));
    QCOMPARE(changed.count(), 1);
}

void TWidgetsTest::SliderEditShowsPresetMenuAndRange() {
    TSliderEdit edit;
    QCOMPARE(edit.Minimum(), 0);
    QCOMPARE(edit.Maximum(), 10000);
    QCOMPARE(edit.Slider()->singleStep(), 1);
    QMenu menu;
    menu.addAction(QStringLiteral("100x100"));
    edit.SetContextMenu(&menu);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy shown(&menu, &QMenu::aboutToShow);
    emit edit.Edit()->customContextMenuRequested(QPoint(2, 2));
    QCOMPARE(shown.count(), 1);
    menu.hide();
}

void TWidgetsTest::GridListsReadableImagesOnly() {
    QTemporaryDir dir;
    for (const char* name :
         {"b.jpg", "a.PNG", "c.JPEG", "notes.txt", ".hidden.jpg", "d.bmp", "e.gif", "f.pcx"})
        Touch(dir.filePath(QString::fromLatin1(name)));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.jpg")));
    Touch(dir.filePath(QStringLiteral("sub.jpg/inner.jpg")));

    TFolderThumbView grid(std::make_shared<TCountingLoader>());
    grid.SetFolder(dir.path());
    QStringList names;
    for (const QString& file : grid.Files()) names.append(QFileInfo(file).fileName());
    // The folder's own order is whatever the file system lists; compare as sets.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.PNG"), QStringLiteral("b.jpg"),
                                 QStringLiteral("c.JPEG"), QStringLiteral("d.bmp"),
                                 QStringLiteral("e.gif")}));
    QVERIFY(ReadableExtensions().contains(QStringLiteral("JPG")));
    QVERIFY(ReadableExtensions().contains(QStringLiteral("PNG")));
}

void TWidgetsTest::GridSelectionIsInGridOrder() {
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i) Touch(dir.filePath(QStringLiteral("img%1.jpg").arg(i)));
    TFolderThumbView grid(std::make_shared<TCountingLoader>());
    grid.resize(800, 600);
    grid.SetFolder(dir.path());
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy changed(&grid, &TFolderThumbView::SelectionChanged);
    const QStringList files = grid.Files();
    auto clickRow = [&](int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        const QRect rect = grid.visualRect(grid.model()->index(row, 0));
        QTest::mouseClick(grid.viewport(), button, modifiers, rect.center());
    };
    clickRow(2, Qt::LeftButton, {});
    QCOMPARE(grid.SelectedCount(), 1);
    clickRow(0, Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(grid.SelectedFiles(), (QStringList{files[0], files[2]}));
    clickRow(4, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(grid.SelectedCount(), 5);
    QVERIFY(changed.count() >= 3);
    // A right click selects too.
    grid.DeselectAll();
    clickRow(3, Qt::RightButton, {});
    QCOMPARE(grid.SelectedFiles(), QStringList{files[3]});
    grid.SelectAllImages();
    QCOMPARE(grid.SelectedFiles(), files);
    // A new folder starts without a selection.
    grid.SetFolder(dir.path());
    QCOMPARE(grid.SelectedCount(), 0);
}

void TWidgetsTest::GridLoadsEachThumbnailOnceOffTheGuiThread() {
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i) Touch(dir.filePath(QStringLiteral("p%1.jpg").arg(i)));
    auto loader = std::make_shared<TCountingLoader>();
    TFolderThumbView grid(loader);
    grid.SetFolder(dir.path());
    QSignalSpy ready(&grid, &TFolderThumbView::ThumbnailReady);
    QVERIFY(grid.Thumbnail(1).isNull());  // requested, not there yet
    QVERIFY(grid.Thumbnail(1).isNull());  // no second request while the first one runs
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toInt(), 1);
    QCOMPARE(grid.Thumbnail(1).size(),
             QSize(TFolderThumbView::kThumbSize, TFolderThumbView::kThumbSize / 2));
    QCOMPARE(loader->Loads(), QStringList{QStringLiteral("p1.jpg")});
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ApplyVisualStyle(app);
    TWidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "widgets_test.moc"

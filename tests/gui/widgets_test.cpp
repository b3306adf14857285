// The desktop program's own widgets: bitmap conversion and the image view, the numeric edit with
// its pop-up slider, the folder tree, the thumbnail grid with a loader that the test controls,
// and Qt's own dialogs in German.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "dialogs.h"
#include "folder_thumb_view.h"
#include "gui_test_support.h"
#include "image_view.h"
#include "imaging/bitmap.h"
#include "slider_edit.h"
#include "style.h"

using namespace kv;

namespace {

/// Thumbnails of one colour per file, counting the loads.
class TCountingLoader : public TThumbnailLoader {
  public:
    // Each load records the file name and returns a red image Size wide and Size/2 high, so a
    // requested size of 130 yields 130 x 65. Load and Loads both lock fMutex, so the list can be
    // appended to and read from different threads.
    QImage Load(const QString& FileName, int Size) override {
        QMutexLocker lock(&fMutex);
        fLoads.append(QFileInfo(FileName).fileName());
        QImage image(Size, Size / 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    }
    // Returns a copy made under the lock, so the test can compare it without holding the mutex
    // while loads go on.
    QStringList Loads() {
        QMutexLocker lock(&fMutex);
        return fLoads;
    }

  private:
    QMutex fMutex;
    QStringList fLoads;
};

// Creates an empty file, or truncates one that exists. On failure QVERIFY returns only from this
// helper: the failure is recorded, but the calling test goes on.
void Touch(const QString& FileName) {
    QFile file(FileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

}  // namespace

// QTest::qExec in main runs each private slot as a test. BitmapConversion_data supplies the rows
// that BitmapConversion runs once each.
class TWidgetsTest : public QObject {
    Q_OBJECT
  private slots:
    void BitmapConversion_data();
    void BitmapConversion();
    void AlphaChannelBecomesQImageAlpha();
    void ViewFitsAndEnlargesSmallImages();
    void TransparencyShowsOverACheckerboard();
    void SliderEditReportsEveryChange();
    void SliderEditShowsPresetMenuAndRange();
    void GridListsReadableImagesOnly();
    void GridSelectionIsInGridOrder();
    void GridLoadsEachThumbnailOnceOffTheGuiThread();
    void GridKeepsEveryVisibleThumbnailWhenZoomedOut();
    void ThumbnailsAreUpright();
    void FolderTreeKeepsTheChosenFolderInView();
    void QtDialogsSpeakGerman();
    void TextDialogShowsItsWholeTitle();
    void GridMarksUnreadableFilesAndSaysWhenThereAreNone();
    void GridShowsProgressWhileThumbnailsLoad();
};

void TWidgetsTest::BitmapConversion_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QRgb>("pixel10");  // pixel (1, 0) after conversion
    // (1,0) is set to a known value below for every format.
    QTest::newRow("pf24RGB keeps blue-green-red order")
        << int(TPixelFormat::pf24RGB) << qRgb(200, 100, 50);
    // For pf8g the grey value 77 becomes equal red, green and blue. For pf1g a set bit becomes
    // white.
    QTest::newRow("pf8g") << int(TPixelFormat::pf8g) << qRgb(77, 77, 77);
    QTest::newRow("pf1g: 1 is white") << int(TPixelFormat::pf1g) << qRgb(255, 255, 255);
    QTest::newRow("pf8p through the palette") << int(TPixelFormat::pf8p) << qRgb(10, 20, 30);
    QTest::newRow("pf32RGB") << int(TPixelFormat::pf32RGB) << qRgb(200, 100, 50);
    QTest::newRow("pf48RGB through a 24-bit copy")
        << int(TPixelFormat::pf48RGB) << qRgb(200, 100, 50);
}

// Each row writes pixel (1,0) in its own format and checks the converted RGB. With width 5, a
// pf24RGB row holds 15 bytes of pixels padded to 16, and a pf8g row holds 5 padded to 8.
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
            // The last pixel of the last row ends up in the wrong place if the conversion steps
            // rows by width times 3 instead of by the padded row length.
            b.Pixels_ie24RGB(4, 2) = CreateRGB(1, 2, 3);
            break;
        case TPixelFormat::pf8g:
            b.Pixels_ie8(1, 0) = 77;
            break;
        case TPixelFormat::pf1g:
            b.SetPixels_ie1g(1, 0, true);
            break;
        case TPixelFormat::pf8p:
            // The palette gets all 256 entries so that index 7 exists. Index 7 is given the colour
            // that the table expects.
            b.Palette().resize(256);
            b.Palette()[7] = CreateRGB(10, 20, 30);
            b.Pixels_ie8(1, 0) = 7;
            break;
        case TPixelFormat::pf32RGB:
            b.Pixels_ie32RGB(1, 0) = TRGBA{50, 100, 200, 0};
            break;
        case TPixelFormat::pf48RGB:
            // The 16-bit channels are the 8-bit values times 257; for example 200 * 257 = 51400,
            // whose high byte is 200 again.
            b.Pixels_ie48RGB(1, 0) = TRGB48{200 * 257, 100 * 257, 50 * 257};
            break;
        default:
            // A row added to the table without a case here fails instead of comparing an all-zero
            // bitmap.
            QFAIL("format not in the table");
    }
    const QImage image = BitmapToQImage(b);
    QCOMPARE(image.size(), QSize(5, 3));
    // ORing in 0xFF000000 forces alpha to 255, so only the colour is compared, even for formats
    // whose QImage carries alpha.
    QCOMPARE(image.pixel(1, 0) | 0xFF000000u, pixel10);
    QCOMPARE(qRed(image.pixel(0, 0)), 0);
    if (format == int(TPixelFormat::pf24RGB)) QCOMPARE(image.pixel(4, 2), qRgb(1, 2, 3));
    // A deep copy: the bitmap may change or go away afterwards.
    b.ReleaseImage();
    QCOMPARE(image.pixel(1, 0) | 0xFF000000u, pixel10);
}

// The 8-bit alpha bitmap makes pixel 0 fully transparent and pixel 1 opaque. For the transparent
// pixel only alpha is checked; the opaque one must keep pure blue with alpha 255.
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
    // An empty bitmap converts to a null QImage instead of failing.
    QVERIFY(BitmapToQImage(TImgBitmap()).isNull());
}

// The expected zoom is worked out from the viewport rather than the widget, since the frame takes
// some of the 400 x 200. A 20 x 5 image is wider than the viewport's shape, so the width sets the
// zoom: about 100 * 400 / 20. A 10 x 20 image is taller, so the height sets it: about 100 * 200 /
// 20, far above 100 %.
void TWidgetsTest::ViewFitsAndEnlargesSmallImages() {
    TImageView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Wider than the view's shape: the width limits the zoom.
    view.SetImage(QImage(20, 5, QImage::Format_RGB32));
    QVERIFY(view.Fitted());
    QCOMPARE(view.Zoom(), 100.0 * view.viewport()->width() / 20);
    view.SetImage(QImage(10, 20, QImage::Format_RGB32));
    QCOMPARE(view.Zoom(), 100.0 * view.viewport()->height() / 20);
    QVERIFY(view.Zoom() > 100);
    // A fitted view follows its size; a zoom set by hand stays.
    view.resize(400, 100);
    // QTRY is needed because a shown widget's resize arrives through events. The fitted zoom then
    // follows the new height of about 100.
    QTRY_COMPARE(view.Zoom(), 100.0 * view.viewport()->height() / 20);
    view.SetZoom(50);
    view.resize(400, 300);
    // Waits until the resize has reached the viewport before checking that the zoom set by hand
    // (50) survived it.
    QTRY_COMPARE(view.viewport()->height(), 300);
    QCOMPARE(view.Zoom(), 50.0);
    QVERIFY(!view.Fitted());

    // Blank shows a 1 x 1 white image instead of keeping the last picture.
    view.Blank();
    QCOMPARE(view.Shown().size(), QSize(1, 1));
    QCOMPARE(view.Shown().pixel(0, 0), qRgb(255, 255, 255));
}

void TWidgetsTest::TransparencyShowsOverACheckerboard() {
    // Left half transparent, right half opaque red, shown at 100 %.
    QImage image(64, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
    TImageView view;
    view.resize(64, 32);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.SetImage(image);
    view.SetZoom(100);
    const QImage screen = view.viewport()->grab().toImage();
    // The samples at x = 1, k + 1 and 2k + 1 on row 1 fall in three neighbouring squares. The
    // sample at (1, k + 1) lies below the first square and must match the second.
    const int k = TImageView::kCheckerSize;
    // Neighbouring squares differ, squares two apart are alike, and none is the background.
    const QRgb a = screen.pixel(1, 1), b = screen.pixel(k + 1, 1), c = screen.pixel(2 * k + 1, 1);
    QVERIFY(a != b);
    QCOMPARE(a, c);
    QCOMPARE(screen.pixel(1, k + 1), b);
    QVERIFY(a != view.viewport()->palette().color(QPalette::Button).rgb());
    // (40, 10) lies in the opaque red half, which is drawn as it is, without the checkerboard.
    QCOMPARE(screen.pixel(40, 10), qRgb(255, 0, 0));
    // An opaque image has no checkerboard: a white image stays white.
    QImage opaque(64, 32, QImage::Format_RGB32);
    opaque.fill(Qt::white);
    view.SetImage(opaque);
    const QImage plain = view.viewport()->grab().toImage();
    QCOMPARE(plain.pixel(1, 1), qRgb(255, 255, 255));
    QCOMPARE(plain.pixel(k + 1, 1), qRgb(255, 255, 255));
}

// SetText emits Changed once. Typing "12a" emits once per key, three in all, and keeps the
// non-numeric text. ShowSlider moves the slider to the text's value of 300, and setting the slider
// to 4321 writes "4321" back with a single Changed.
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

// The default range is 0 to 10000 in steps of 1. Emitting customContextMenuRequested directly,
// instead of right-clicking, checks that SetContextMenu ties the edit's request to showing the
// given menu. The menu is hidden before it is destroyed.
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

// Of the eight files, the five with image extensions are listed: the match ignores case (a.PNG,
// c.JPEG). notes.txt, .hidden.jpg and f.pcx are left out. The folder sub.jpg is not listed despite
// its name, and its inner.jpg is not listed either, so the listing does not descend into
// subfolders.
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
    // Sorted by name as a file manager lists them, whatever the file system's order.
    QCOMPARE(names, (QStringList{QStringLiteral("a.PNG"), QStringLiteral("b.jpg"),
                                 QStringLiteral("c.JPEG"), QStringLiteral("d.bmp"),
                                 QStringLiteral("e.gif")}));
    // ReadableExtensions holds upper-case entries.
    QVERIFY(ReadableExtensions().contains(QStringLiteral("JPG")));
    QVERIFY(ReadableExtensions().contains(QStringLiteral("PNG")));
}

// Clicking row 2, then Ctrl-clicking row 0, yields files 0 and 2 in grid order, not in click
// order. The Shift-click on row 4 extends from row 0, the last clicked row, so rows 0 to 4 are
// selected: 5 files.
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
    // Each click emits SelectionChanged at least once; the exact number is not fixed.
    QVERIFY(changed.count() >= 3);
    // A right click selects too.
    grid.DeselectAll();
    // A right click replaces the selection with the clicked row instead of opening a menu on the
    // old selection.
    clickRow(3, Qt::RightButton, {});
    QCOMPARE(grid.SelectedFiles(), QStringList{files[3]});
    grid.SelectAllImages();
    QCOMPARE(grid.SelectedFiles(), files);
    // A new folder starts without a selection.
    grid.SetFolder(dir.path());
    QCOMPARE(grid.SelectedCount(), 0);
}

// Thumbnail returns null at once and starts a load. A second call while the load runs does not
// start another, which the single entry in Loads proves. ThumbnailReady carries the row, 1.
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
    // The loader is asked for kThumbSize and the grid keeps the image unscaled: kThumbSize by
    // kThumbSize / 2, as TCountingLoader makes it.
    QCOMPARE(grid.Thumbnail(1).size(),
             QSize(TFolderThumbView::kThumbSize, TFolderThumbView::kThumbSize / 2));
    QCOMPARE(loader->Loads(), QStringList{QStringLiteral("p1.jpg")});
}

void TWidgetsTest::GridKeepsEveryVisibleThumbnailWhenZoomedOut() {
    // More files than the cache's 100, all on screen once the thumbnails are small.
    QTemporaryDir dir;
    for (int i = 0; i < 160; ++i)
        Touch(dir.filePath(QStringLiteral("t%1.jpg").arg(i, 3, 10, QChar('0'))));
    auto loader = std::make_shared<TCountingLoader>();
    TFolderThumbView grid(loader);
    grid.resize(1600, 1200);
    grid.SetFolder(dir.path());
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    for (int i = 0; i < 10; ++i) {
        // Each event is one notch downward (angle delta -120) with Ctrl held. sendEvent delivers
        // it synchronously to the viewport, so after ten notches the display size is 60.
        QWheelEvent zoomOut(QPointF(10, 10), grid.mapToGlobal(QPointF(10, 10)), QPoint(),
                            QPoint(0, -120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                            false);
        QApplication::sendEvent(grid.viewport(), &zoomOut);
    }
    QCOMPARE(grid.DisplaySize(), 60);
    // Every thumbnail is loaded once; repainting loads nothing again.
    QTRY_COMPARE(loader->Loads().size(), 160);
    for (int i = 0; i < 5; ++i) {
        grid.viewport()->repaint();
        grid.WaitForThumbnails();
    }
    QCOMPARE(loader->Loads().size(), 160);
    for (int row = 0; row < 160; ++row) QVERIFY(!grid.Thumbnail(row).isNull());
}

void TWidgetsTest::ThumbnailsAreUpright() {
    // A photo stored sideways (300 x 200) with EXIF orientation 6.
    QTemporaryDir dir;
    // With orientation 6 the 300 x 200 image is shown upright as 200 x 300. Fitting it into 130
    // makes the long side 130 and the short side 200 * 130 / 300 = 86.7, rounded to 87.
    WriteTestImage(dir.filePath(QStringLiteral("sideways.jpg")), 300, 200, 6);
    TImageIOThumbnailLoader loader;
    const QImage thumb = loader.Load(dir.filePath(QStringLiteral("sideways.jpg")), 130);
    QCOMPARE(thumb.size(), QSize(87, 130));
}

void TWidgetsTest::FolderTreeKeepsTheChosenFolderInView() {
    // The chosen folder comes after many others in its parent, which the tree lists only after
    // it has first scrolled.
    QTemporaryDir dir;
    // The folders a000 to a119, plus zz, make 121 rows in the parent; zz sorts last, at row 120.
    for (int i = 0; i < 120; ++i)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a%1").arg(i, 3, 10, QChar('0'))));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("zz/Bilder")));
    TFolderTree tree;
    tree.resize(300, 400);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.SetPath(dir.filePath(QStringLiteral("zz/Bilder")));
    auto* model = qobject_cast<QFileSystemModel*>(tree.model());
    const QModelIndex parent = model->index(dir.path());
    QTRY_COMPARE(model->rowCount(parent), 121);
    // The model sorts what it listed a moment later, which moves the chosen folder to the end.
    const QString chosen = dir.filePath(QStringLiteral("zz/Bilder"));
    QTRY_COMPARE(model->index(chosen).parent().row(), 120);
    const QModelIndex target = model->index(chosen);
    // The chosen folder is already current once the sorting has settled; what follows waits for it
    // to come into view.
    QCOMPARE(tree.currentIndex(), target);
    // Once every row is listed, the tree scrolls back to the chosen folder.
    QTRY_VERIFY2_WITH_TIMEOUT(tree.viewport()->rect().contains(tree.visualRect(target)),
                              qPrintable(QStringLiteral("%1 %2")
                                             .arg(tree.visualRect(target).y())
                                             .arg(tree.viewport()->height())),
                              10000);
}

// InstallQtTranslations must report success. The non-native dialog is built from Qt's own widgets,
// so their texts can be read. The German cancel and choose texts must appear, the choose text with
// or without its mnemonic ampersand, and the English "Look in:" label must not.
void TWidgetsTest::QtDialogsSpeakGerman() {
    QVERIFY(InstallQtTranslations(*qApp));
    QFileDialog dialog(nullptr, QStringLiteral("Ordner"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        texts.append(button->text());
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts.append(label->text());
    QVERIFY2(texts.contains(QStringLiteral("Abbrechen")), qPrintable(texts.join('|')));
    QVERIFY2(
        texts.contains(QStringLiteral("&Auswählen")) || texts.contains(QStringLiteral("Auswählen")),
        qPrintable(texts.join('|')));
    QVERIFY2(!texts.contains(QStringLiteral("Look in:")), qPrintable(texts.join('|')));
}

void TWidgetsTest::TextDialogShowsItsWholeTitle() {
    // The preset names are asked for with a short label under a long title, to which the
    // desktop adds the program's name.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kalvisto"));
    // Both titles used for presets are checked, the save title and the rename title.
    for (const QString& title : {QStringLiteral("Voreinstellung speichern"),
                                 QStringLiteral("Voreinstellung umbenennen")}) {
        const std::unique_ptr<QInputDialog> dialog =
            MakeTextDialog(nullptr, title, QStringLiteral("Neuer Name:"), QStringLiteral("x"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The title's text, an icon and the title bar's three buttons.
        const QString shown = title + QStringLiteral(" \u2014 Kalvisto");
        // The title is measured in bold with the program's name appended, then 3 * 24 is added for
        // the buttons and 24 for the icon. windowTitle itself stays without the name, which only
        // the desktop adds.
        QVERIFY2(dialog->width() >= QFontMetrics(bold).horizontalAdvance(shown) + 3 * 24 + 24,
                 qPrintable(QString::number(dialog->width())));
        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->textValue(), QStringLiteral("x"));
    }
}

void TWidgetsTest::GridMarksUnreadableFilesAndSaysWhenThereAreNone() {
    QTemporaryDir dir;
    // a.png is a real 20 x 10 image and b.png holds text, so only row 1 can fail to load.
    WriteTestImage(dir.filePath(QStringLiteral("a.png")), 20, 10);
    {
        QFile broken(dir.filePath(QStringLiteral("b.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("no image at all");
    }
    TFolderThumbView grid(std::make_shared<TImageIOThumbnailLoader>());
    grid.resize(600, 400);
    grid.SetFolder(dir.path());
    // A folder with images shows no notice, even before anything has loaded.
    QCOMPARE(grid.Notice(), QString());
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Requesting both rows and waiting makes the failed load produce its problem text.
    for (int row = 0; row < 2; ++row) grid.Thumbnail(row);
    grid.WaitForThumbnails();
    QTRY_VERIFY(!grid.Problem(1).isEmpty());
    // The reason in the tooltip under the name; a readable file has none.
    const QString tip = grid.model()->index(1, 0).data(Qt::ToolTipRole).toString();
    QCOMPARE(tip, QStringLiteral("b.png\n") + grid.Problem(1));
    QCOMPARE(grid.Problem(0), QString());
    QVERIFY(!grid.Thumbnail(0).isNull());
    QCOMPARE(grid.model()->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("a.png"));
    // The cell is marked: the mark's red is drawn where the thumbnail would be.
    const QImage cell = grid.viewport()->grab(grid.visualRect(grid.model()->index(1, 0))).toImage();
    bool red = false;
    // Searches the grabbed cell for any strongly red pixel; the thresholds allow for antialiasing
    // and the style's shading.
    for (int y = 0; y < cell.height() && !red; ++y)
        for (int x = 0; x < cell.width() && !red; ++x) {
            const QColor c = cell.pixelColor(x, y);
            red = c.red() > 150 && c.green() < 60 && c.blue() < 80;
        }
    QVERIFY(red);

    // A folder without images says so; a new folder forgets the old problems.
    QTemporaryDir empty;
    Touch(empty.filePath(QStringLiteral("notes.txt")));
    grid.SetFolder(empty.path());
    // Only notes.txt is present, so the folder counts as having no images. An empty path then
    // clears the notice again.
    QCOMPARE(grid.Notice(), QStringLiteral("Keine Bilder in diesem Ordner"));
    grid.SetFolder(QString());
    QCOMPARE(grid.Notice(), QString());
}

void TWidgetsTest::GridShowsProgressWhileThumbnailsLoad() {
    // Loads that wait until the test lets them go.
    class TGatedLoader : public TThumbnailLoader {
      public:
        // Each Load blocks on Gate until the test releases it, so the test decides how many loads
        // finish.
        QSemaphore Gate;
        QImage Load(const QString&, int Size) override {
            Gate.acquire();
            QImage image(Size, Size, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return image;
        }
    };
    QTemporaryDir dir;
    for (int i = 0; i < 4; ++i) Touch(dir.filePath(QStringLiteral("p%1.jpg").arg(i)));
    auto loader = std::make_shared<TGatedLoader>();
    TFolderThumbView grid(loader);
    grid.resize(800, 600);
    grid.SetFolder(dir.path());
    QSignalSpy progress(&grid, &TFolderThumbView::LoadProgressChanged);
    for (int row = 0; row < 4; ++row) grid.Thumbnail(row);
    QTRY_VERIFY(!progress.isEmpty());
    // Four requests, none finished, give progress (0, 4).
    QCOMPARE(progress.last(), (QList<QVariant>{0, 4}));
    loader->Gate.release(2);
    // Releasing two loads lets exactly two finish, and progress reports (2, 4).
    QTRY_COMPARE(grid.ThumbnailsMade(), 2);
    QCOMPARE(progress.last(), (QList<QVariant>{2, 4}));
    loader->Gate.release(2);
    grid.WaitForThumbnails();
    // Once all four are done, progress falls back to (0, 0) and ThumbnailsAsked to 0, so the
    // counters start afresh for the next batch.
    QTRY_COMPARE(progress.last(), (QList<QVariant>{0, 0}));
    QCOMPARE(grid.ThumbnailsAsked(), 0);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The tests run under the program's own visual style.
    ApplyVisualStyle(app);
    TWidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "widgets_test.moc"

// The main window end to end, offscreen: defaults, selection, presets and their wiring, layout
// rules and resizing, the live preview over generated images (upright, the batch's numbers, the
// newest settings), and the batch run with skip, abort, errors and closing, with the dialogs
// answered by the test.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

#include "app/optimize.h"
#include "app/preset_file.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "gui_test_support.h"
#include "image_view.h"
#include "imageio/image_io.h"
#include "main_window.h"
#include "slider_edit.h"
#include "style.h"

using namespace kv;

namespace {

// The caption the selection page shows when nothing is selected, as after a fresh start, "Button4"
// or "weitere Dateien optimieren".
const QString kCaption0 =
    QStringLiteral("Bitte wählen Sie die zu optimierenden Bilder (0 gewählt)");

/// The darkest grey level of a control as drawn: its text's colour.
int DarkestGrey(QWidget* widget) {
    // grab() renders the widget as it is drawn now, so a disabled label's lighter text shows in
    // the pixels.
    const QImage image = widget->grab().toImage();
    // Starts at white, so an image with no pixels reports 255.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

/// A size text "1.234,56 KB" read back as kilobytes.
double ParseKB(const QString& text) {
    QString number = text;
    // Worked: "1.234,56 KB" loses " KB", then its grouping dot, then the comma becomes a point:
    // "1234.56", read as 1234.56.
    number.remove(QStringLiteral(" KB")).remove('.').replace(',', '.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    // -1 marks a text that is not a number; no real size is negative, so any comparison with a
    // measured size then fails.
    return ok ? value : -1;
}

}  // namespace

// Each slot runs against a new main window built in init() and destroyed in cleanup(). The three
// source images in fSources are written once for the whole run and shared by every test, while the
// settings and scratch data (fData) and the output folder (fOut) are new for each test.
class TMainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void FreshStartShowsDefaults();
    void ScratchFolderFailureIsShownAndStartGoesOn();
    void SelectionCountsInCaption();
    void WeiterWithoutSelectionStays();
    void GridListsNamesAsAFileManagerDoes();
    void SizePresetSetsTheVisibleTabOnly();
    void LimitChangeStartsPassOnlyWithFilter();
    void MetadataPolicyFollowsItsShortcutAndSetsTheColourDefault();
    void JpegOptionsReachTheSettingsAndThePreviewSize();
    void LayoutRulesShareWidthAndAlignEndButtons();
    void WindowShrinksAndGrowsWithoutCropping();
    void FormatTabsFitTheirRowsAndFollowTheWindow();
    void PreviewSaysWhenTheMinimumSavingSkipsTheFile();
    void PreviewShowsRealSizesAndPercentage();
    void DoubleClickStartsPreviewOfThatImage();
    void PreviewOnWorkerResizesAndSwitchesFormat();
    void PreviewErrorsClearBusyAndShowOnlyFromWeiter();
    void SidewaysPhotoIsUprightAndPreviewMatchesTheBatch();
    void NewestSettingsWinAndOldNumbersAreGreyed();
    void SlowPassShowsProgressAndANewerSettingCancelsIt();
    void WebPAndAvifTabsPreviewWhatTheBatchWrites();
    void PngMaxCompressionIsPreviewedAndWritten();
    void BatchWritesListsNewestFirstAndSkipsExisting();
    void BatchFilesDoNotInheritSettings();
    void TargetModesShowTheChosenQuality();
    void CompareModesZoomAndPanInStep();
    void BatchAbort_data();
    void BatchAbort();
    void BatchCancelledDialogWritesNothing();
    void BatchErrorShowsMessageAndEndButtons();
    void BatchListsAFailedFileAndGoesOn();
    void BatchNamesWidthsAndSavesTheListAsCsv();
    void BatchKeepsNamesOutsideAscii();
    void BatchRefusesBadNamePartsAndWidths();
    void DropsSelectOrReplaceAndNeverMove();
    void WindowRemembersSettingsFoldersAndGeometry();
    void DamagedSettingsGiveDefaultsAndAMessage();
    void NamedPresetsSaveChooseRenameDeleteExportImport();
    void SmallestFilePresetSetsTheJpegTab();
    void ClosingDuringBatchStopsAfterCurrentFile_data();
    void ClosingDuringBatchStopsAfterCurrentFile();
    void PreviewStepsThroughTheSelectionInClickOrder();
    void OriginalIsShownBeforeTheResult();
    void NothingLiesOverTheViews();

  private:
    // Finds a control by its object name anywhere under the window. A missing name ends the whole
    // run with qFatal instead of handing a null pointer to the test.
    template <class T>
    T* Child(const char* name) {
        T* child = fForm->findChild<T*>(QString::fromLatin1(name));
        if (child == nullptr) qFatal("no control %s", name);
        return child;
    }
    // The selection page's thumbnail grid; its row order is the order that Files() returns.
    TFolderThumbView* Grid() { return Child<TFolderThumbView>("FolderThumbView1"); }
    QLabel* Caption() { return Child<QLabel>("Panel5"); }
    // The outer pages: 0 the selection, 1 the settings with the preview, 2 the results of a run.
    QTabWidget* Pages() { return Child<QTabWidget>("PageControl2"); }
    void ShowSources();
    void SelectRows(const QList<int>& rows);
    void ShowPreview();
    void ClickAndWaitForRun(const char* button);
    int RowOf(const QString& name);
    QStringList ListRows(int column);
    /// A new window in place of this one, as in the next session.
    void Reopen();
    void Trigger(const char* action) { Child<QAction>(action)->trigger(); }

    // Lives for the whole test case; initTestCase writes alpha.jpg (300x200), beta.jpg (240x160)
    // and gamma.png (120x90) into it.
    QTemporaryDir fSources;
    std::unique_ptr<QTemporaryDir> fData;
    std::unique_ptr<QTemporaryDir> fOut;
    // Shared with the window, which calls it instead of showing real dialogs; tests set its
    // answers before the window asks.
    std::shared_ptr<TFakeDialogs> fDialogs;
    std::unique_ptr<TForm1> fForm;
};

// The sources are written once; a test that deletes one must put it back so that later tests still
// find all three.
void TMainWindowTest::initTestCase() {
    QVERIFY(fSources.isValid());
    WriteTestImage(fSources.filePath(QStringLiteral("alpha.jpg")), 300, 200);
    WriteTestImage(fSources.filePath(QStringLiteral("beta.jpg")), 240, 160);
    WriteTestImage(fSources.filePath(QStringLiteral("gamma.png")), 120, 90);
}

void TMainWindowTest::init() {
    // Assigning new folders deletes the previous test's folders, so no settings, scratch file or
    // output carries over between tests.
    fData = std::make_unique<QTemporaryDir>();
    fOut = std::make_unique<QTemporaryDir>();
    // Both XDG variables point into fData before the window is built, so the window's scratch
    // folder and settings file land there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(fData->filePath(QStringLiteral("share"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fData->filePath(QStringLiteral("config"))));
    fDialogs = std::make_shared<TFakeDialogs>();
    // By default the folder dialog answers with the output folder, so a batch run writes into
    // fOut.
    fDialogs->Folder = fOut->path();
    fForm = std::make_unique<TForm1>(fDialogs, std::make_shared<TImageIOThumbnailLoader>());
    fForm->show();
    // Waits until the window is really on screen, since layout and sizes are checked right after.
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
}

void TMainWindowTest::Reopen() {
    // The old window is destroyed first, so the new one reads the settings file under fData as the
    // next session would.
    fForm.reset();
    fForm = std::make_unique<TForm1>(fDialogs, std::make_shared<TImageIOThumbnailLoader>());
    fForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
}

void TMainWindowTest::cleanup() {
    // The window goes before the dialogs; the temporary folders stay until the next init()
    // replaces them.
    fForm.reset();
    fDialogs.reset();
}

void TMainWindowTest::ShowSources() {
    fForm->ShowFolder(fSources.path());
    // All three sources must be there; a test that left one deleted would make every later test
    // fail here.
    QCOMPARE(Grid()->Files().size(), 3);
}

/// "Weiter" with the selection as it is, and the preview's result.
void TMainWindowTest::ShowPreview() {
    // Starts the preview as "Weiter" would, with the selection as it stands.
    fForm->Vorschau(true);
    QCOMPARE(Pages()->currentIndex(), 1);
    // A pass can take long on slow machines, hence the minute's timeout instead of QTRY's default.
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
}

/// A start button, and the end of the run it starts.
void TMainWindowTest::ClickAndWaitForRun(const char* button) {
    // click() returns before the run ends; the wait is on BatchRunning() turning false.
    Child<QPushButton>(button)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->BatchRunning(), 60000);
}

int TMainWindowTest::RowOf(const QString& name) {
    // The full path in fSources, not the bare name, is looked up; a name that is not listed gives
    // -1.
    return static_cast<int>(Grid()->Files().indexOf(fSources.filePath(name)));
}

void TMainWindowTest::SelectRows(const QList<int>& rows) {
    // Ctrl-clicks in the list's own order after clearing the selection, so the list also sets the
    // click order.
    Grid()->DeselectAll();
    for (int row : rows) {
        // The cell's centre is where a user would click; visualRect gives it in viewport
        // coordinates.
        const QRect rect = Grid()->visualRect(Grid()->model()->index(row, 0));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    }
}

QStringList TMainWindowTest::ListRows(int column) {
    // The results list. Its columns, as the CSV header names them: 0 file, 1 original size, 2
    // optimised size, 3 reduction, 4 SSIM, 5 quality, 6 note.
    auto* list = Child<QTreeWidget>("ListView1");
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.append(list->topLevelItem(i)->text(column));
    return texts;
}

void TMainWindowTest::MetadataPolicyFollowsItsShortcutAndSetsTheColourDefault() {
    // A default-built settings value supplies the expected defaults, so the test follows them if
    // they change.
    const TOptimizeSettings defaults;
    // The JPEG and PNG tabs have their own controls, named with 1 and 2, and each is checked the
    // same way.
    for (TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        const bool jpeg = format == TOutputFormat::ofJpeg;
        auto* strip = Child<QCheckBox>(jpeg ? "CheckBox1" : "CheckBox2");
        auto* policy = Child<QComboBox>(jpeg ? "MetadataBox1" : "MetadataBox2");
        auto* srgb = Child<QCheckBox>(jpeg ? "SRGBCheckBox1" : "SRGBCheckBox2");
        // Four policies, with "nur Farbprofil behalten" as the start.
        QCOMPARE(policy->count(), 4);
        QCOMPARE(policy->currentText(), QStringLiteral("nur Farbprofil behalten"));
        QCOMPARE(fForm->ReadSettings(format).Metadata, defaults.Metadata);
        QCOMPARE(fForm->ReadSettings(format).ConvertToSRGB, defaults.ConvertToSRGB);
        QCOMPARE(srgb->text(), QStringLiteral("in sRGB umwandeln"));

        // Unticking the shortcut keeps everything; ticking it keeps only the profile.
        strip->click();
        QCOMPARE(policy->currentText(), QStringLiteral("alles behalten"));
        QCOMPARE(fForm->ReadSettings(format).Metadata, TMetadataPolicy::mpKeepAll);
        strip->click();
        QCOMPARE(fForm->ReadSettings(format).Metadata, TMetadataPolicy::mpKeepICC);

        // "alle entfernen" drops the profile: the colours then go to sRGB unless the user says no.
        struct Step {
            const char* caption;
            TMetadataPolicy policy;
            bool shortcut, convert;
        };
        const Step steps[] = {
            // Everything removed: the EXIF data too, so the box shows ticked.
            {"alle entfernen", TMetadataPolicy::mpStripAll, true, true},
            {"alles außer Standort und Seriennummern", TMetadataPolicy::mpNoLocation, false, false},
            {"nur Farbprofil behalten", TMetadataPolicy::mpKeepICC, true, false},
        };
        for (const Step& step : steps) {
            // The policy is chosen by its caption, as a user picks it from the list.
            policy->setCurrentText(QString::fromUtf8(step.caption));
            QCOMPARE(policy->currentText(), QString::fromUtf8(step.caption));
            QCOMPARE(strip->isChecked(), step.shortcut);
            QCOMPARE(srgb->isChecked(), step.convert);
            const TOptimizeSettings s = fForm->ReadSettings(format);
            QCOMPARE(s.Metadata, step.policy);
            QCOMPARE(s.ConvertToSRGB, step.convert);
        }
        // After the last step sRGB conversion is off; ticking it by hand must turn it on again in
        // the settings.
        srgb->click();
        QVERIFY(fForm->ReadSettings(format).ConvertToSRGB);
    }
    // The tabs keep their own policy.
    Child<QComboBox>("MetadataBox1")->setCurrentIndex(0);
    // The PNG tab still holds mpKeepICC from its own last step.
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofPng).Metadata, TMetadataPolicy::mpKeepICC);
}

void TMainWindowTest::JpegOptionsReachTheSettingsAndThePreviewSize() {
    auto* progressive = Child<QCheckBox>("ProgressiveBox");
    auto* huffman = Child<QCheckBox>("HuffmanBox");
    auto* subsampling = Child<QComboBox>("SubsamplingBox");
    // The group of extra JPEG options sits on the JPEG tab itself.
    QCOMPARE(Child<QWidget>("GroupBox1")->parentWidget(), Child<QWidget>("TabSheet1"));
    QVERIFY(!progressive->isChecked());
    QVERIFY(!huffman->isChecked());
    QCOMPARE(subsampling->currentText(), QStringLiteral("4:2:0"));
    const TOptimizeSettings defaults;
    TOptimizeSettings s = fForm->ReadSettings(TOutputFormat::ofJpeg);
    QCOMPARE(s.Progressive, defaults.Progressive);
    QCOMPARE(s.OptimizeHuffman, defaults.OptimizeHuffman);
    // The controls start from the same values as a default-built settings value.
    QCOMPARE(s.Subsampling, defaults.Subsampling);

    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    // The preview writes each JPEG pass to this scratch file, so its size is the size the preview
    // reports.
    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // The size of the preview's file once the pass for the newest settings is shown.
    auto previewSize = [&] {
        // On a timeout the lambda returns -1, which fails every size comparison that follows.
        if (!QTest::qWaitFor([&] { return !fForm->PreviewBusy(); }, 60000)) return qint64{-1};
        return QFileInfo(scratch).size();
    };
    // The size at the default 4:2:0 subsampling, the reference for every option below.
    const qint64 baseline = previewSize();
    QVERIFY(baseline > 0);
    const QString baselineText = Child<QLabel>("Label2")->text();

    // Full colour resolution costs bytes, fitted tables save some: the preview shows both.
    subsampling->setCurrentText(QStringLiteral("4:4:4"));
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofJpeg).Subsampling,
             TIOJPEGCromaSubsampling::ioJPEG_NONE);
    const qint64 full = previewSize();
    QVERIFY2(full > baseline, qPrintable(QStringLiteral("%1 %2").arg(full).arg(baseline)));
    // The size text in Label2 changes with the new file.
    QVERIFY(Child<QLabel>("Label2")->text() != baselineText);
    subsampling->setCurrentText(QStringLiteral("4:2:2"));
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofJpeg).Subsampling,
             TIOJPEGCromaSubsampling::ioJPEG_MEDIUM);
    const qint64 half = previewSize();
    // 4:2:2 keeps half the colour detail, so its size lies between 4:2:0 and 4:4:4.
    QVERIFY(half > baseline && half < full);
    subsampling->setCurrentText(QStringLiteral("4:2:0"));
    // Back to 4:2:0 gives the very same byte count: the same settings give the same file.
    QCOMPARE(previewSize(), baseline);

    huffman->click();
    QVERIFY(fForm->ReadSettings(TOutputFormat::ofJpeg).OptimizeHuffman);
    const qint64 optimized = previewSize();
    // Optimised Huffman tables give a smaller file than the baseline.
    QVERIFY(optimized < baseline);

    progressive->click();
    QVERIFY(fForm->ReadSettings(TOutputFormat::ofJpeg).Progressive);
    const qint64 progressiveSize = previewSize();
    // Progressive coding changes the size; which way is not asserted.
    QVERIFY(progressiveSize != optimized);
    QFile file(scratch);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(QByteArray("\xFF\xC2", 2)));  // a progressive frame
}

void TMainWindowTest::FreshStartShowsDefaults() {
    QCOMPARE(fForm->windowTitle(), QStringLiteral("Kalvisto"));
    QCOMPARE(Pages()->currentIndex(), 0);
    // The tab bar is hidden: pages change only through the window's own buttons.
    QVERIFY(!Pages()->tabBar()->isVisible());
    QCOMPARE(Caption()->text(), kCaption0);
    // All four limit fields, the JPEG and the PNG tab's width and height, start at 1024.
    for (const char* name : {"SliderEdit1", "SliderEdit2", "SliderEdit3", "SliderEdit4"})
        QCOMPARE(Child<TSliderEdit>(name)->Text(), QStringLiteral("1024"));
    QCOMPARE(Child<QSlider>("TrackBar1")->value(), 70);
    QCOMPARE(Child<QSlider>("TrackBar4")->value(), 30);
    // The PNG level starts at its maximum, 9.
    QCOMPARE(Child<QSlider>("TrackBar3")->value(), 9);
    QCOMPARE(Child<QSlider>("TrackBar3")->maximum(), 9);
    QCOMPARE(Child<QSlider>("TrackBar2")->maximum(), 300);
    // Every slider of the format tabs shows its number, and follows it.
    const struct {
        const char* slider;
        const char* value;
        const char* shown;
    } numbers[] = {
        {"TrackBar1", "QualityValue", "70"},       {"TrackBar4", "SmoothingValue", "30"},
        {"TrackBar3", "CompressionValue", "9"},    {"WebPQuality", "WebPQualityValue", "75"},
        {"AvifQuality", "AvifQualityValue", "60"}, {"AvifSpeed", "AvifSpeedValue", "6"}};
    // Each slider's number label follows a change at once; every slider here is set to 3 for the
    // check.
    for (const auto& n : numbers) {
        auto* value = Child<QLabel>(n.value);
        QCOMPARE(value->text(), QString::fromLatin1(n.shown));
        Child<QSlider>(n.slider)->setValue(3);
        QCOMPARE(value->text(), QStringLiteral("3"));
        // Beside the slider's caption, on the same tab.
        QCOMPARE(value->parentWidget(), Child<QSlider>(n.slider)->parentWidget());
    }
    QCOMPARE(Child<QComboBox>("ComboBox1")->itemText(3), QStringLiteral("Mitchell"));
    for (const char* name : {"ComboBox1", "ComboBox2"}) {
        QCOMPARE(Child<QComboBox>(name)->currentText(), QStringLiteral("keine Änderung"));
        // Each filter list offers six entries and starts at "keine Änderung".
        QCOMPARE(Child<QComboBox>(name)->count(), 6);
    }
    QVERIFY(Child<QCheckBox>("CheckBox1")->isChecked());
    QVERIFY(Child<QCheckBox>("CheckBox2")->isChecked());
    QCOMPARE(Child<QTabWidget>("PageControl1")->currentIndex(), 0);
    QCOMPARE(Child<QTabWidget>("PageControl1")->tabText(0), QStringLiteral("Ausgabe als JPG"));
    QCOMPARE(fForm->ActiveFormat(), TOutputFormat::ofJpeg);
    // The saving bar starts full before any preview.
    QCOMPARE(Child<QProgressBar>("ProgressBar1")->value(), 100);
    QVERIFY(Child<QLabel>("Label1")->text().isEmpty());
    QVERIFY(Child<QLabel>("Label2")->text().isEmpty());
    // The end buttons stay hidden until a run ends or is cancelled.
    QVERIFY(Child<QPushButton>("Button9")->isHidden());
    QVERIFY(Child<QPushButton>("Button10")->isHidden());
    auto* header = Child<QTreeWidget>("ListView1")->headerItem();
    QCOMPARE(header->text(1), QStringLiteral("Originalgröße"));
    QCOMPARE(header->text(3), QStringLiteral("Reduzierung %"));
    QCOMPARE(Child<QAction>("Morvanede1")->text(), QString::fromLatin1(kMakerAddress));
    // The scratch folder and its parent were created.
    QCOMPARE(fForm->ScratchFolder(), fData->filePath(QStringLiteral("share/Morvane/Kalvisto")));
    QVERIFY(QDir(fForm->ScratchFolder()).exists());
    QVERIFY(fDialogs->Errors.isEmpty());

    // Every control can be found by its component name.
    QStringList names = {QStringLiteral("PNG"),       QStringLiteral("StatusBar1"),
                         QStringLiteral("MainMenu1"), QStringLiteral("PopupMenu1"),
                         QStringLiteral("Beenden1"),  QStringLiteral("FolderTree1")};
    // Numbered component names: Label1 to Label18, Button1 to Button10, and for i = 1..4 names
    // such as SliderEdit1 and TabSheet4.
    for (int i = 1; i <= 18; ++i) names.append(QStringLiteral("Label%1").arg(i));
    for (int i = 1; i <= 10; ++i) names.append(QStringLiteral("Button%1").arg(i));
    for (int i = 1; i <= 4; ++i)
        for (const char* kind : {"SliderEdit", "ProgressBar", "TrackBar", "TabSheet"})
            names.append(QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(i));
    // i * 10 + 1 for i = 1..5 gives N11, N21, N31, N41 and N51.
    for (int i = 1; i <= 5; ++i) names.append(QStringLiteral("N%1").arg(i * 10 + 1));
    for (const char* name :
         {"ImageView1", "ImageView2", "ImageView3", "ListView1", "Panel1", "Panel2", "Panel4",
          "Panel5", "Panel6", "PageControl1", "ComboBox1", "ComboBox2", "CheckBox1", "CheckBox2"})
        names.append(QString::fromLatin1(name));
    // Only existence is checked; the type of each control is left to the tests that use it.
    for (const QString& name : names)
        QVERIFY2(fForm->findChild<QObject*>(name) != nullptr, qPrintable(name));
}

void TMainWindowTest::ScratchFolderFailureIsShownAndStartGoesOn() {
    // A file where the data folder should be: the folder cannot be created.
    const QString blocker = fData->filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The data folder's path now names a file. The variable stays so until the next init() sets it
    // again.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
    auto dialogs = std::make_shared<TFakeDialogs>();
    // A second window with its own dialogs, so that the error it reports is not mixed with
    // fForm's.
    TForm1 form(dialogs, std::make_shared<TImageIOThumbnailLoader>());
    form.show();
    // The error is reported once, while the window is built and shown, and the window still opens.
    QCOMPARE(dialogs->Errors.size(), 1);
    QVERIFY(dialogs->Errors[0].contains(QStringLiteral("Morvane")));
    QVERIFY(form.isVisible());
}

void TMainWindowTest::SelectionCountsInCaption() {
    ShowSources();
    const QRect first = Grid()->visualRect(Grid()->model()->index(0, 0));
    // A plain click selects just that cell.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, first.center());
    QVERIFY(Caption()->text().endsWith(QStringLiteral("(1 gewählt)")));
    for (int row : {1, 2}) {
        const QRect rect = Grid()->visualRect(Grid()->model()->index(row, 0));
        // Ctrl-clicks add the other two rows to the selection.
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    }
    QVERIFY(Caption()->text().endsWith(QStringLiteral("(3 gewählt)")));
    // "Button4" empties the selection and "Button3" selects all three, as the captions show.
    QTest::mouseClick(Child<QPushButton>("Button4"), Qt::LeftButton);
    QCOMPARE(Caption()->text(), kCaption0);
    QTest::mouseClick(Child<QPushButton>("Button3"), Qt::LeftButton);
    QCOMPARE(Caption()->text(),
             QStringLiteral("Bitte wählen Sie die zu optimierenden Bilder (3 gewählt)"));
}

void TMainWindowTest::WeiterWithoutSelectionStays() {
    ShowSources();
    // Clicking "Weiter" with nothing selected leaves the page, the preview and the error list as
    // they were.
    QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(Pages()->currentIndex(), 0);
    QVERIFY(!fForm->PreviewBusy());
    QVERIFY(fDialogs->Errors.isEmpty());
    // The caption says why nothing happened, until something is selected.
    QCOMPARE(Caption()->text(),
             QStringLiteral("Kein Bild gewählt: bitte wählen Sie mindestens ein Bild aus"));
    // Any selection replaces the hint with the usual count.
    SelectRows({0});
    QVERIFY(Caption()->text().endsWith(QStringLiteral("(1 gewählt)")));
}

void TMainWindowTest::GridListsNamesAsAFileManagerDoes() {
    QTemporaryDir dir;
    // Names that test natural, case-insensitive ordering: digits by value, upper and lower case
    // mixed, and an umlaut.
    for (const char* name : {"Bild 10.png", "Zebra.png", "äpfel.png", "Bild 2.png", "apfel.png"})
        WriteTestImage(dir.filePath(QString::fromUtf8(name)), 8, 8);
    fForm->ShowFolder(dir.path());
    QStringList names;
    for (const QString& file : Grid()->Files()) names.append(QFileInfo(file).fileName());
    // Expected order: "apfel" before "äpfel" before "Bild", "Bild 2" before "Bild 10", and "Zebra"
    // last, unlike a plain byte order.
    QCOMPARE(names, (QStringList{QStringLiteral("apfel.png"), QStringLiteral("äpfel.png"),
                                 QStringLiteral("Bild 2.png"), QStringLiteral("Bild 10.png"),
                                 QStringLiteral("Zebra.png")}));
    // The selection, and so the run, in the grid's order, whatever the order of the clicks.
    SelectRows({3, 0, 2});
    QCOMPARE(Grid()->SelectedFiles(),
             (QStringList{Grid()->Files()[0], Grid()->Files()[2], Grid()->Files()[3]}));
}

void TMainWindowTest::SizePresetSetsTheVisibleTabOnly() {
    // A size preset from a limit field's menu sets the visible tab only, as typing does.
    Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    QTRY_VERIFY(!fForm->PreviewBusy());
    // N31 sets 500 on the PNG tab's width and height only.
    Child<QAction>("N31")->trigger();
    for (const char* name : {"SliderEdit1", "SliderEdit2"})
        QCOMPARE(Child<TSliderEdit>(name)->Text(), QStringLiteral("500"));
    // The JPEG, WebP and AVIF limits keep 1024.
    for (const char* name : {"SliderEdit3", "SliderEdit4", "WebPMaxWidth", "AvifMaxHeight"})
        QCOMPARE(Child<TSliderEdit>(name)->Text(), QStringLiteral("1024"));
    Child<QTabWidget>("PageControl1")->setCurrentIndex(0);
    // On the JPEG tab, N51 sets 1500.
    Child<QAction>("N51")->trigger();
    QCOMPARE(Child<TSliderEdit>("SliderEdit3")->Text(), QStringLiteral("1500"));
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofJpeg).MaxHeight, 1500);
    // Each tab's settings keep their own height: 1500 for JPEG, 500 for PNG.
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofPng).MaxHeight, 500);
}

void TMainWindowTest::LimitChangeStartsPassOnlyWithFilter() {
    ShowSources();
    SelectRows({0});
    ShowPreview();
    // A request marks the preview busy at once, so the flag shows whether a pass was asked for.
    Child<TSliderEdit>("SliderEdit3")->SetText(QStringLiteral("800"));
    // With the JPEG filter at "keine Änderung" the limits have no effect, so no pass is asked for.
    QVERIFY(!fForm->PreviewBusy());
    // Index 2 chooses a filter, which makes the limits count and asks for a pass.
    Child<QComboBox>("ComboBox1")->setCurrentIndex(2);
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY(!fForm->PreviewBusy());
    // With a filter chosen, each limit change asks for a pass.
    Child<TSliderEdit>("SliderEdit3")->SetText(QStringLiteral("700"));
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY(!fForm->PreviewBusy());
    // The PNG limits follow the PNG filter, which is still at "keine Änderung".
    Child<TSliderEdit>("SliderEdit1")->SetText(QStringLiteral("700"));
    QVERIFY(!fForm->PreviewBusy());
}

void TMainWindowTest::LayoutRulesShareWidthAndAlignEndButtons() {
    auto* left = Child<TImageView>("ImageView1");
    auto* right = Child<TImageView>("ImageView2");
    auto* bar = Child<QProgressBar>("ProgressBar2");
    // The original view's width before the window grows.
    const int before = left->width();
    fForm->resize(fForm->width() + 200, fForm->height() + 40);
    // The 200 extra pixels are shared by the two views: each becomes 100 wider.
    QTRY_COMPARE(left->width(), before + 100);
    QCOMPARE(right->width(), left->width());
    QCOMPARE(Child<QLabel>("Label2")->width(), right->width());
    const int w = fForm->frameGeometry().width();
    // The bar is centred in the window's frame. Worked: a frame 1000 wide and a bar 301 wide give
    // RoundHalfEven(500) - RoundHalfEven(150.5) = 500 - 150 = 350.
    QCOMPARE(bar->x(),
             static_cast<int>(RoundHalfEven(w / 2.0) - RoundHalfEven(bar->width() / 2.0)));
    // The end buttons line up with the bar's left and right edges.
    QCOMPARE(Child<QPushButton>("Button9")->x(), bar->x());
    QCOMPARE(Child<QPushButton>("Button10")->geometry().right(), bar->geometry().right());
    // The abort button's left edge lies 40 pixels left of the bar's centre, using the same
    // rounding of half its width.
    QCOMPARE(Child<QPushButton>("Button6")->x(),
             bar->x() + static_cast<int>(RoundHalfEven(bar->width() / 2.0)) - 40);
    auto* next = Child<QPushButton>("Button2");
    // "Weiter" keeps 130 pixels between its bottom edge and the frame's bottom edge.
    QCOMPARE(next->y(), fForm->frameGeometry().height() - next->height() - 130);
}

void TMainWindowTest::FormatTabsFitTheirRowsAndFollowTheWindow() {
    ShowSources();
    SelectRows({0});
    ShowPreview();
    // The "Erweitert" frame runs around its row: every control inside the frame's contents.
    auto* box = Child<QGroupBox>("GroupBox1");
    // The option is filled as the style would fill it for painting, so the contents rectangle
    // matches the drawn frame.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // SC_GroupBoxContents is the area inside the frame and below its title.
    const QRect inside = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxContents, box);
    // Only direct children count: controls nested deeper are positioned by their own parents.
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(inside.contains(child->geometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, the frame's inside %6,%7 %8x%9")
                                .arg(child->objectName())
                                .arg(child->x())
                                .arg(child->y())
                                .arg(child->width())
                                .arg(child->height())
                                .arg(inside.x())
                                .arg(inside.y())
                                .arg(inside.width())
                                .arg(inside.height())));
    // The group ends above the Edit1 field.
    QVERIFY(box->geometry().bottom() < Child<QLineEdit>("Edit1")->geometry().top());
    // No control of a format tab lies on another one (controls of different features were
    // placed on the same spot before).
    QTabWidget* tabs = nullptr;
    // Whichever tab widget holds TabSheet1 is taken as the format tabs.
    for (QTabWidget* candidate : fForm->findChildren<QTabWidget*>())
        if (candidate->indexOf(Child<QWidget>("TabSheet1")) >= 0) tabs = candidate;
    QVERIFY(tabs != nullptr);
    // Every pair of shown controls on each tab is checked; hidden ones may share a place.
    for (int page = 0; page < tabs->count(); ++page) {
        QWidget* tab = tabs->widget(page);
        QList<QWidget*> shown;
        for (QWidget* child : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(tab)) shown.append(child);
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                         qPrintable(QStringLiteral("%1 on %2 (%3): %4 %5, %6 %7")
                                        .arg(shown[i]->objectName(), shown[j]->objectName(),
                                             tabs->tabText(page))
                                        .arg(shown[i]->y())
                                        .arg(shown[i]->height())
                                        .arg(shown[j]->y())
                                        .arg(shown[j]->height())));
    }
    // The quality mode sits beside the sliders, not under "<< Zurück".
    const QRect back = Child<QPushButton>("Button8")->geometry();
    QVERIFY(Child<QComboBox>("QualityModeBox")->geometry().bottom() < back.top());

    // A wider window takes the right-hand controls along to its right edge.
    auto* start = Child<QPushButton>("Button1");
    // The space between the start button's right edge and its parent's right edge.
    const auto gap = [start] { return start->parentWidget()->width() - start->geometry().right(); };
    const int defaultGap = gap();
    const int defaultLeft = start->x();
    fForm->resize(1500, fForm->height());
    // The parent must follow the new width before the gap is measured.
    QTRY_VERIFY(start->parentWidget()->width() > 1400);
    QCOMPARE(gap(), defaultGap);
    QVERIFY(start->x() > defaultLeft + 500);
    // right() is the last pixel of "<< Zurück", so + 1 is the first free column; a further 23
    // pixels separate it from the start button.
    QCOMPARE(Child<QPushButton>("Button8")->geometry().right() + 1 + 23, start->x());
    fForm->resize(862, fForm->height());
    // Narrowed to 862 pixels, the start button returns to its first position.
    QTRY_COMPARE(start->x(), defaultLeft);
}

void TMainWindowTest::PreviewSaysWhenTheMinimumSavingSkipsTheFile() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    auto* note = Child<QLabel>("SkipNoteLabel");
    // With no minimum saving set, the note stays hidden.
    QVERIFY(note->isHidden());
    // No JPEG of this photo is 99 % smaller: the run would skip it, and the page says so at once.
    Child<QSpinBox>("MinSavingBox1")->setValue(99);
    Child<QCheckBox>("MinSavingCheck1")->setChecked(true);
    QVERIFY(!note->isHidden());
    // Either wording may appear, with two decimals and the German comma, followed by the minimum
    // asked for.
    QVERIFY2(QRegularExpression(QStringLiteral("^Diese Datei wird nicht gespeichert: (nur "
                                               "\\d+,\\d\\d % kleiner|\\d+,\\d\\d % "
                                               "größer) \\(mindestens 99 %\\)$"))
                 .match(note->text())
                 .hasMatch(),
             qPrintable(note->text()));
    // A minimum of 1 % is reached, so the note goes away without a new pass.
    Child<QSpinBox>("MinSavingBox1")->setValue(1);
    QVERIFY(note->isHidden());
    Child<QSpinBox>("MinSavingBox1")->setValue(99);
    QVERIFY(!note->isHidden());
    // Unticked, the minimum no longer applies and the note hides.
    Child<QCheckBox>("MinSavingCheck1")->setChecked(false);
    QVERIFY(note->isHidden());
}

void TMainWindowTest::WindowShrinksAndGrowsWithoutCropping() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // After the run, page 2's work view has an image whose fitting is checked below.
    ClickAndWaitForRun("Button1");  // the results page then shows an image
    const QSize start = fForm->size();
    const QSize minimum = fForm->minimumSize();
    // The minimum is positive and not larger than the window as it opened.
    QVERIFY(minimum.width() <= start.width() && minimum.height() <= start.height());
    QVERIFY(minimum.width() > 0 && minimum.height() > 0);

    auto* left = Child<TImageView>("ImageView1");
    auto* right = Child<TImageView>("ImageView2");
    auto* work = Child<TImageView>("ImageView3");
    // Wide and small in turn, on each page: the minimum stays, the views follow the width, and
    // nothing is cropped.
    for (int page : {1, 2, 0, 1}) {
        Pages()->setCurrentIndex(page);
        // 600x300 lies under the minimum; the window is then held at the minimum in that
        // dimension.
        for (const QSize size : {QSize(1500, 950), QSize(600, 300), QSize(1100, 700), start}) {
            fForm->resize(size);
            // expandedTo takes the larger of each dimension: with a minimum of 800x500, say,
            // 600x300 ends at 800x500.
            QTRY_COMPARE(fForm->size(), size.expandedTo(minimum));
            QCOMPARE(fForm->minimumSize(), minimum);
            QWidget* current = Pages()->currentWidget();
            // The page's own minimum fits the space it gets, so nothing on it is cut.
            QVERIFY(current->minimumSizeHint().width() <= current->width());
            QVERIFY(current->minimumSizeHint().height() <= current->height());
            if (page == 1) {
                const int w = fForm->frameGeometry().width();
                QCOMPARE(left->width(),
                         static_cast<int>(RoundHalfEven((w - (41 + 45 + 25)) / 2.0)));
                QCOMPARE(right->width(), left->width());
                QVERIFY(right->geometry().right() <= current->width());
                // The format tab's controls fit into it.
                QWidget* tab = Child<QTabWidget>("PageControl1")->currentWidget();
                QVERIFY(tab->childrenRect().right() < tab->width());
                QVERIFY(tab->childrenRect().bottom() < tab->height());
            }
            if (page == 2) {
                // The image being shown fits its view, whatever the window's height.
                QVERIFY(work->Fitted());
                QVERIFY(!work->Shown().isNull());
                // Zoom() is a percentage, so the image's size times Zoom / 100 is its size on
                // screen.
                const QSizeF shown = QSizeF(work->Shown().size()) * (work->Zoom() / 100.0);
                QVERIFY(shown.width() <= work->viewport()->width() + 0.5);
                QVERIFY(shown.height() <= work->viewport()->height() + 0.5);
                // Fitted means at least one dimension fills the view, within one pixel of
                // rounding.
                QVERIFY(shown.width() >= work->viewport()->width() - 1 ||
                        shown.height() >= work->viewport()->height() - 1);
            }
        }
    }

    // Maximised and back: the window returns to the size it had.
    Pages()->setCurrentIndex(1);
    const QRect before = fForm->geometry();
    // Maximising makes the window larger only because main() sets up a 1600x1000 offscreen screen.
    fForm->showMaximized();
    QTRY_VERIFY(fForm->width() > before.width());
    fForm->showNormal();
    // showNormal must bring back the exact geometry, and the minimum must stay.
    QTRY_COMPARE(fForm->geometry(), before);
    QCOMPARE(fForm->minimumSize(), minimum);
}

void TMainWindowTest::PreviewShowsRealSizesAndPercentage() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(Pages()->currentIndex(), 1);
    // This time the real "Weiter" button starts the pass.
    QTRY_VERIFY(!fForm->PreviewBusy());
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));

    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    QVERIFY(QFile::exists(scratch));
    // The source's size on disk is what Label1 must show.
    const qint64 orig = QFileInfo(fSources.filePath(QStringLiteral("alpha.jpg"))).size();
    const qint64 opt = QFileInfo(scratch).size();

    // German number format (LC_ALL is set in main).
    const QRegularExpression label1(QStringLiteral("^([\\d.]+,\\d\\d KB) \\(300x200\\) Pixel$"));
    const auto m1 = label1.match(Child<QLabel>("Label1")->text());
    QVERIFY2(m1.hasMatch(), qPrintable(Child<QLabel>("Label1")->text()));
    // Two decimals are shown, so rounding leaves at most 0.005 KB of difference; 0.006 allows for
    // that.
    QVERIFY(qAbs(ParseKB(m1.captured(1)) - orig / 1024.0) < 0.006);

    // The saving in words, as on the results page.
    const QRegularExpression label2(QStringLiteral(
        "^([\\d.]+,\\d\\d KB) \\((\\d+),(\\d\\d) % (kleiner|größer)\\) \\(300x200\\) Pixel$"));
    const auto m2 = label2.match(Child<QLabel>("Label2")->text());
    QVERIFY2(m2.hasMatch(), qPrintable(Child<QLabel>("Label2")->text()));
    QVERIFY(qAbs(ParseKB(m2.captured(1)) - opt / 1024.0) < 0.006);
    // The reduction in percent. Worked: 20000 bytes down to 15000 gives 100 - 75 = 25.
    const double r = 100.0 - 100.0 * static_cast<double>(opt) / static_cast<double>(orig);
    const double shown = (m2.captured(2) + '.' + m2.captured(3)).toDouble();
    // "größer" shows the magnitude of a growth, so it is negated before comparing with r.
    QVERIFY(qAbs((m2.captured(4) == QStringLiteral("größer") ? -shown : shown) - r) < 0.006);

    // The label and the bar take the rounded reduction, with half rounded to even.
    const auto rounded = RoundHalfEven(r);
    QCOMPARE(Child<QLabel>("Label6")->text(), rounded < 0
                                                  ? QStringLiteral("%1 % größer").arg(-rounded)
                                                  : QStringLiteral("%1 % kleiner").arg(rounded));
    QCOMPARE(Child<QLabel>("Label6")->parentWidget(), Child<QProgressBar>("ProgressBar1"));
    // The bar shows the saving, as the results page's bar does.
    QCOMPARE(Child<QProgressBar>("ProgressBar1")->value(),
             static_cast<int>(std::clamp<std::int64_t>(rounded, 0, 100)));
    QCOMPARE(Child<QProgressBar>("ProgressBar1")->toolTip(),
             QStringLiteral("Dateigröße um %1 % reduziert").arg(rounded));
    // Both start buttons, JPEG and PNG, name the selection's count, here the singular "1 Datei".
    QCOMPARE(Child<QPushButton>("Button1")->text(),
             QStringLiteral("Optimierung für 1 Datei starten"));
    QCOMPARE(Child<QPushButton>("Button5")->text(),
             QStringLiteral("Optimierung für 1 Datei starten"));
    // Both views show their images, fitted; the numbers are current, not greyed.
    for (const char* name : {"ImageView1", "ImageView2"}) {
        auto* view = Child<TImageView>(name);
        // Both views show the image at its full 300x200, shrunk to fit by the view only.
        QCOMPARE(view->Shown().size(), QSize(300, 200));
        QVERIFY(view->Fitted());
    }
    for (const char* name : {"Label1", "Label2", "Label6"})
        QVERIFY(Child<QLabel>(name)->isEnabled());
    // The score beside the sizes, with the German decimal comma.
    auto* score = Child<QLabel>("ScoreLabel");
    // SSIM with three decimals, the German comma, and an integer part of 0 or 1.
    QVERIFY2(QRegularExpression(QStringLiteral("^Qualität \\(SSIM\\) [01],\\d\\d\\d$"))
                 .match(score->text())
                 .hasMatch(),
             qPrintable(score->text()));
    QVERIFY(score->isVisible() && score->isEnabled());
    // ProgressBar3, the pass's progress, ends at 100.
    QCOMPARE(Child<QProgressBar>("ProgressBar3")->value(), 100);

    // "<< Zurück" keeps the selection.
    QTest::mouseClick(Child<QPushButton>("Button8"), Qt::LeftButton);
    QCOMPARE(Pages()->currentIndex(), 0);
    QVERIFY(Caption()->text().endsWith(QStringLiteral("(1 gewählt)")));
}

void TMainWindowTest::DoubleClickStartsPreviewOfThatImage() {
    ShowSources();
    const int row = RowOf(QStringLiteral("beta.jpg"));
    const QPoint centre = Grid()->visualRect(Grid()->model()->index(row, 0)).center();
    // A double-click arrives as a click followed by the double-click event.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, centre);
    // Only the file double-clicked is selected, and the preview page opens for it.
    QCOMPARE(Grid()->SelectedFiles(), QStringList{fSources.filePath(QStringLiteral("beta.jpg"))});
    QCOMPARE(Pages()->currentIndex(), 1);
    // Label1 changes once the pass for beta.jpg has ended.
    QTRY_VERIFY(Child<QLabel>("Label1")->text().endsWith(QStringLiteral("(240x160) Pixel")));
}

void TMainWindowTest::PreviewOnWorkerResizesAndSwitchesFormat() {
    ShowSources();
    // Whatever the grid's order, the preview shows the image clicked first.
    SelectRows({RowOf(QStringLiteral("beta.jpg")), RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    // beta.jpg was clicked first, so its 240x160 is shown although alpha.jpg comes first in the
    // grid.
    QVERIFY(Child<QLabel>("Label1")->text().endsWith(QStringLiteral("(240x160) Pixel")));
    const QString label1 = Child<QLabel>("Label1")->text();

    // Both sources are 3:2, so 150 x 150 gives 150 x 100 whichever of them comes first.
    Child<TSliderEdit>("SliderEdit3")->SetText(QStringLiteral("150"));
    Child<TSliderEdit>("SliderEdit4")->SetText(QStringLiteral("150"));
    // Index 5 chooses a filter, so the 150 limits take effect.
    Child<QComboBox>("ComboBox1")->setCurrentIndex(5);
    QTRY_VERIFY(!fForm->PreviewBusy());
    // Worked: 240x160 into 150x150 scales by 150 / 240, giving 150x100.
    QVERIFY2(Child<QLabel>("Label2")->text().endsWith(QStringLiteral("(150x100) Pixel")),
             qPrintable(Child<QLabel>("Label2")->text()));
    // Label1 is unchanged, so only the result was recomputed and the original was not read again.
    QCOMPARE(Child<QLabel>("Label1")->text(), label1);  // no reload
    QCOMPARE(Child<TImageView>("ImageView2")->Shown().size(), QSize(150, 100));

    // The PNG tab redoes the pass as PNG; the JPEG scratch file stays.
    Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    QTRY_VERIFY(!fForm->PreviewBusy());
    // Switching to the PNG tab writes test.png beside the JPEG's scratch file, which stays.
    QVERIFY(QFile::exists(fForm->ScratchFolder() + QStringLiteral("/test.png")));
    QVERIFY(QFile::exists(fForm->ScratchFolder() + QStringLiteral("/test.jpg")));
    // The PNG filter is at "keine Änderung": full size.
    QVERIFY(Child<QLabel>("Label2")->text().endsWith(label1.mid(label1.indexOf('('))));
}

void TMainWindowTest::PreviewErrorsClearBusyAndShowOnlyFromWeiter() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    QVERIFY(fDialogs->Errors.isEmpty());

    // A limit that is not a whole number ends a pass for a setting change silently; the last
    // result stays on screen, greyed, since it no longer shows the settings.
    Child<QComboBox>("ComboBox1")->setCurrentIndex(1);
    QTRY_VERIFY(!fForm->PreviewBusy());
    Child<TSliderEdit>("SliderEdit3")->SetText(QStringLiteral("abc"));
    QTRY_VERIFY(!fForm->PreviewBusy());
    QVERIFY(fDialogs->Errors.isEmpty());
    // The 300x200 result of the earlier pass stays shown, since the limits exceed the image.
    QCOMPARE(Child<TImageView>("ImageView2")->Shown().size(), QSize(300, 200));
    QVERIFY(!Child<QLabel>("Label2")->isEnabled());

    // The same error from "Weiter" is shown; later passes still run.
    fForm->Vorschau(true);
    // From the preview's start, the same error reaches the error dialog, word for word.
    QTRY_COMPARE(fDialogs->Errors,
                 QStringList{QStringLiteral("'abc' ist kein gültiger Integerwert")});
    QVERIFY(!fForm->PreviewBusy());
    // Once the limit is a number again, a pass runs and the label turns current again.
    Child<TSliderEdit>("SliderEdit3")->SetText(QStringLiteral("50"));
    QTRY_VERIFY(!fForm->PreviewBusy());
    // Worked: 300x200 at a width of 50 gives 200 * 50 / 300 = 33.3, shown as 33.
    QVERIFY2(Child<QLabel>("Label2")->text().endsWith(QStringLiteral("(50x33) Pixel")),
             qPrintable(Child<QLabel>("Label2")->text()));
    QVERIFY(Child<QLabel>("Label2")->isEnabled());

    // A source that vanished is an error of the pass as well.
    QTemporaryDir dir;
    const QString doomed = dir.filePath(QStringLiteral("doomed.jpg"));
    WriteTestImage(doomed, 10, 10);
    // A folder holding only the file that will be deleted, so the selection contains nothing else.
    fForm->ShowFolder(dir.path());
    Grid()->SelectAllImages();
    // The file goes after it was selected and before the pass reads it.
    QVERIFY(QFile::remove(doomed));
    fForm->Vorschau(true);
    // The second error of this test, from the vanished source.
    QTRY_COMPARE(fDialogs->Errors.size(), 2);
    QVERIFY(!fForm->PreviewBusy());
}

void TMainWindowTest::SidewaysPhotoIsUprightAndPreviewMatchesTheBatch() {
    // A photo stored sideways (300 x 200) with EXIF orientation 6: upright it is 200 x 300.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("sideways.jpg"));
    WriteTestImage(photo, 300, 200, 6);
    fForm->ShowFolder(dir.path());
    QTRY_VERIFY(!Grid()->Thumbnail(0).isNull());
    // The thumbnail is upright: 200x300 fitted into a height of 130 gives 200 * 130 / 300 = 86.7,
    // that is 87x130.
    QCOMPARE(Grid()->Thumbnail(0).size(), QSize(87, 130));

    Grid()->SelectAllImages();
    // Metadata kept, so that the file the preview measures carries it as the batch's does.
    Child<QCheckBox>("CheckBox1")->setChecked(false);
    ShowPreview();
    // Both the original and the result report the upright 200x300.
    QVERIFY2(Child<QLabel>("Label1")->text().endsWith(QStringLiteral("(200x300) Pixel")),
             qPrintable(Child<QLabel>("Label1")->text()));
    QVERIFY2(Child<QLabel>("Label2")->text().endsWith(QStringLiteral("(200x300) Pixel")),
             qPrintable(Child<QLabel>("Label2")->text()));
    QCOMPARE(Child<TImageView>("ImageView1")->Shown().size(), QSize(200, 300));
    QCOMPARE(Child<TImageView>("ImageView2")->Shown().size(), QSize(200, 300));

    ClickAndWaitForRun("Button1");
    const QString written = fOut->filePath(QStringLiteral("sideways.jpg"));
    QFile output(written), scratch(fForm->ScratchFolder() + QStringLiteral("/test.jpg"));
    QVERIFY(output.open(QIODevice::ReadOnly));
    QVERIFY(scratch.open(QIODevice::ReadOnly));
    // The preview's scratch file and the batch's output have the same bytes, so the preview shows
    // what the run writes.
    QCOMPARE(scratch.readAll(), output.readAll());
    const QString label2 = Child<QLabel>("Label2")->text();
    // Everything in Label2 before " (" is the written file's size; FormatKB gets "," and "." as
    // its two separators, as in "1.234,56 KB".
    QCOMPARE(label2.left(label2.indexOf(QStringLiteral(" ("))),
             QString::fromStdString(FormatKB(QFileInfo(written).size(), {",", "."})));
}

void TMainWindowTest::NewestSettingsWinAndOldNumbersAreGreyed() {
    QTemporaryDir dir;
    // A larger image makes a pass slow enough that the state during it can be checked.
    WriteTestImage(dir.filePath(QStringLiteral("large.png")), 1200, 800);
    fForm->ShowFolder(dir.path());
    Grid()->SelectAllImages();
    ShowPreview();
    auto* label2 = Child<QLabel>("Label2");
    auto* right = Child<TImageView>("ImageView2");

    // A preset writes four fields; every write asks for a pass, and the last one wins.
    Child<QComboBox>("ComboBox1")->setCurrentIndex(2);
    Child<QComboBox>("ComboBox2")->setCurrentIndex(2);
    // N31 sets 500 in the fields of the tab shown, each write asking for a pass.
    Child<QAction>("N31")->trigger();
    // Until the result is there, the numbers are greyed and the views keep their images.
    QVERIFY(fForm->PreviewBusy());
    QVERIFY(!label2->isEnabled());
    QVERIFY(!Child<QLabel>("Label6")->isEnabled());
    QVERIFY(!label2->text().isEmpty());
    // Disabled text is drawn lighter: its darkest grey stays above 100.
    QVERIFY2(DarkestGrey(label2) > 100, qPrintable(QString::number(DarkestGrey(label2))));
    // Until the new result is in, the right view keeps the old full-size image.
    QCOMPARE(right->Shown().size(), QSize(1200, 800));
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    // Worked: 1200x800 with the JPEG tab's 500 limit gives 500x333.
    QVERIFY2(label2->text().endsWith(QStringLiteral("(500x333) Pixel")),
             qPrintable(label2->text()));
    QVERIFY(label2->isEnabled());
    // Enabled again, the text is drawn dark, below 60.
    QVERIFY2(DarkestGrey(label2) < 60, qPrintable(QString::number(DarkestGrey(label2))));
    // N41 sets 1000: 1200x800 becomes 1000x667.
    Child<QAction>("N41")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY2(label2->text().endsWith(QStringLiteral("(1000x667) Pixel")),
             qPrintable(label2->text()));
    QCOMPARE(right->Shown().size(), QSize(1000, 667));

    // A tab switch while a slow PNG pass runs: the numbers shown are the JPEG tab's.
    auto* tabs = Child<QTabWidget>("PageControl1");
    // The PNG filter at "keine Änderung" makes the PNG pass work on the full 1200x800.
    Child<QComboBox>("ComboBox2")->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    QVERIFY(fForm->PreviewBusy());
    // Back to the JPEG tab before the PNG pass ends.
    tabs->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    const QString jpeg = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // Label2 starts with the JPEG scratch file's size, so the late PNG result was not shown.
    QVERIFY(label2->text().startsWith(
        QString::fromStdString(FormatKB(QFileInfo(jpeg).size(), {",", "."})) + " ("));
    QVERIFY2(label2->text().endsWith(QStringLiteral("(1000x667) Pixel")),
             qPrintable(label2->text()));
}

void TMainWindowTest::SlowPassShowsProgressAndANewerSettingCancelsIt() {
    QTemporaryDir dir;
    // 2400x1600 at full size makes the PNG pass slow enough to show progress.
    WriteTestImage(dir.filePath(QStringLiteral("large.png")), 2400, 1600);
    fForm->ShowFolder(dir.path());
    Grid()->SelectAllImages();
    ShowPreview();
    auto* bar = Child<QProgressBar>("ProgressBar3");
    auto* tabs = Child<QTabWidget>("PageControl1");
    auto* label2 = Child<QLabel>("Label2");
    const QString png = fForm->ScratchFolder() + QStringLiteral("/test.png");
    const QString jpeg = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // The start of Label2 that a given scratch file's size produces.
    auto sizeText = [](const QString& file) {
        return QString::fromStdString(FormatKB(QFileInfo(file).size(), {",", "."})) + " (";
    };

    // The PNG tab at full size and the highest compression is the slow case. While its encoder
    // is still in the first half of its work, the user goes back to the JPEG tab: the PNG pass
    // stops without writing its scratch file, and the JPEG tab's numbers are shown.
    QList<int> values;
    bool switched = false;
    // connect returns the connection, kept so the lambda can be disconnected before the locals it
    // captures go out of scope.
    auto watch = connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        // Values before the pass or after the switch are not of interest and are not recorded.
        if (!fForm->PreviewBusy() || switched) return;
        values.append(value);
        if (value > 0 && value < 45) {
            switched = true;
            // Switching from inside the progress handler cancels the PNG pass while it runs.
            tabs->setCurrentIndex(0);
        }
    });
    tabs->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    disconnect(watch);
    // If no value between 0 and 45 came, the switch never happened; the count of values seen is
    // printed.
    QVERIFY2(switched, qPrintable(QString::number(values.size())));
    // The scratch folder is new for each test, so the PNG file could only come from the cancelled
    // pass.
    QVERIFY(!QFile::exists(png));
    QVERIFY2(label2->text().startsWith(sizeText(jpeg)), qPrintable(label2->text()));
    QVERIFY(label2->isEnabled());
    // The progress bar is full again after the cancel.
    QCOMPARE(bar->value(), 100);

    // Left alone, the same pass shows its progress rising to its end.
    values.clear();
    // This time every value during the pass is kept, and no switch happens.
    watch = connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        if (fForm->PreviewBusy()) values.append(value);
    });
    tabs->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    disconnect(watch);
    QCOMPARE(bar->value(), 100);
    // At least one value lies strictly between 0 and 100: the progress is shown in steps, not only
    // at the end.
    QVERIFY2(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }),
             qPrintable(QString::number(values.size())));
    // The first recorded value is left out; from the second on the values must not fall.
    QVERIFY(std::is_sorted(values.begin() + 1, values.end()));
    QVERIFY2(label2->text().startsWith(sizeText(png)), qPrintable(label2->text()));
}

void TMainWindowTest::WebPAndAvifTabsPreviewWhatTheBatchWrites() {
    auto* tabs = Child<QTabWidget>("PageControl1");
    // The WebP and AVIF tabs exist whether or not this build can write those formats.
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(2), QStringLiteral("Ausgabe als WebP"));
    QCOMPARE(tabs->tabText(3), QStringLiteral("Ausgabe als AVIF"));
    // The rest needs both encoders, so it is skipped as a whole when either is missing.
    if (!CanWriteFormat(TOutputFormat::ofWebP) || !CanWriteFormat(TOutputFormat::ofAvif))
        QSKIP("this build writes no WebP or no AVIF");
    QCOMPARE(Child<QSlider>("WebPQuality")->value(), 75);
    QVERIFY(!Child<QCheckBox>("WebPLossless")->isChecked());
    QCOMPARE(Child<QSlider>("AvifQuality")->value(), 60);
    QCOMPARE(Child<QSlider>("AvifSpeed")->value(), 6);
    // The AVIF speed runs up to 10, starting at 6.
    QCOMPARE(Child<QSlider>("AvifSpeed")->maximum(), 10);
    for (const char* name : {"WebPStrip", "AvifStrip"})
        QVERIFY(Child<QCheckBox>(name)->isChecked());
    for (const char* name : {"WebPFilter", "AvifFilter"})
        QCOMPARE(Child<QComboBox>(name)->count(), 6);
    // The size presets reach the new tabs' limits too, each tab its own.
    const char* limits[] = {"WebPMaxWidth", "WebPMaxHeight", "AvifMaxWidth", "AvifMaxHeight"};
    for (const char* name : limits)
        QCOMPARE(Child<TSliderEdit>(name)->Text(), QStringLiteral("1024"));
    // On the WebP tab, N21 sets 250 for WebP only; the AVIF limits, entries 2 and 3, stay at 1024.
    Child<QTabWidget>("PageControl1")->setCurrentIndex(2);
    Child<QAction>("N21")->trigger();
    for (int i : {2, 3}) QCOMPARE(Child<TSliderEdit>(limits[i])->Text(), QStringLiteral("1024"));
    Child<QTabWidget>("PageControl1")->setCurrentIndex(3);
    // On the AVIF tab, N21 reaches the AVIF limits; all four now read 250.
    Child<QAction>("N21")->trigger();
    for (const char* name : limits)
        QCOMPARE(Child<TSliderEdit>(name)->Text(), QStringLiteral("250"));
    Child<QTabWidget>("PageControl1")->setCurrentIndex(0);

    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    struct Case {
        int tab;
        TOutputFormat format;
        const char* filter;
        const char* start;
        const char* extension;
    };
    const Case cases[] = {
        {2, TOutputFormat::ofWebP, "WebPFilter", "WebPStart", "webp"},
        {3, TOutputFormat::ofAvif, "AvifFilter", "AvifStart", "avif"},
    };
    for (const Case& c : cases) {
        // Each tab's own controls: shrink with its filter, and a quality of its own.
        tabs->setCurrentIndex(c.tab);
        QCOMPARE(fForm->ActiveFormat(), c.format);
        // Index 2 chooses the filter, so the 250 limits apply.
        Child<QComboBox>(c.filter)->setCurrentIndex(2);
        if (c.format == TOutputFormat::ofWebP) {
            Child<QSlider>("WebPQuality")->setValue(55);
            Child<QCheckBox>("WebPLossless")->setChecked(true);
        } else {
            Child<QSlider>("AvifQuality")->setValue(40);
            Child<QSlider>("AvifSpeed")->setValue(9);
        }
        // Each change asks for a pass at once.
        QVERIFY(fForm->PreviewBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
        const TOptimizeSettings settings = fForm->ReadSettings(c.format);
        QCOMPARE(settings.MaxWidth, 250);
        QCOMPARE(settings.FilterIndex, 2);
        if (c.format == TOutputFormat::ofWebP) {
            QCOMPARE(settings.WebPQuality, 55);
            QVERIFY(settings.WebPLossless);
        } else {
            QCOMPARE(settings.AvifQuality, 40);
            QCOMPARE(settings.AvifSpeed, 9);
        }
        const QString label2 = Child<QLabel>("Label2")->text();
        // Worked: 300x200 at a width of 250 gives 200 * 250 / 300 = 166.7, shown as 167.
        QVERIFY2(label2.endsWith(QStringLiteral("(250x167) Pixel")), qPrintable(label2));

        // Each tab has its own start button.
        ClickAndWaitForRun(c.start);
        QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
        const QString written = fOut->filePath(QStringLiteral("alpha.") + c.extension);
        QFile output(written);
        QFile scratch(fForm->ScratchFolder() + QStringLiteral("/test.") + c.extension);
        QVERIFY(output.open(QIODevice::ReadOnly));
        QVERIFY(scratch.open(QIODevice::ReadOnly));
        // Byte for byte, the scratch file is the file the run wrote.
        QCOMPARE(scratch.readAll(), output.readAll());
        QCOMPARE(label2.left(label2.indexOf(QStringLiteral(" ("))),
                 QString::fromStdString(FormatKB(QFileInfo(written).size(), {",", "."})));
        // The results page lists the file with its written size.
        QCOMPARE(ListRows(0), QStringList{QStringLiteral("alpha.jpg")});
        // The results list's column 2 holds the written size.
        QVERIFY(qAbs(ParseKB(ListRows(2).at(0)) - QFileInfo(written).size() / 1024.0) < 0.006);
        // Back to the settings page for the next tab.
        Pages()->setCurrentIndex(1);
    }
}

void TMainWindowTest::PngMaxCompressionIsPreviewedAndWritten() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    auto* tabs = Child<QTabWidget>("PageControl1");
    tabs->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.png");
    // The size at level 9 without the option, the reference for it.
    const qint64 zlibSize = QFileInfo(scratch).size();

    auto* box = Child<QCheckBox>("MaxCompressionBox");
    QCOMPARE(box->text(), QStringLiteral("maximal komprimieren"));
    QVERIFY(!box->isChecked());
    QVERIFY(Child<QSlider>("TrackBar3")->isEnabled());
    // Ticking the box asks for a pass at once.
    box->setChecked(true);
    QVERIFY(!Child<QSlider>("TrackBar3")->isEnabled());  // the level has no effect then
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY(fForm->ReadSettings(TOutputFormat::ofPng).MaxCompression);
    // The same scratch name is rewritten with the new settings.
    const qint64 strongSize = QFileInfo(scratch).size();
    // The preview shows the option's own size (libdeflate's stream is not zlib's).
    QVERIFY2(strongSize != zlibSize, qPrintable(QString::number(strongSize)));
    const QString label2 = Child<QLabel>("Label2")->text();
    QVERIFY2(label2.startsWith(QString::fromStdString(FormatKB(strongSize, {",", "."}))),
             qPrintable(label2));

    // Button5 starts the PNG run.
    ClickAndWaitForRun("Button5");
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    QFile output(fOut->filePath(QStringLiteral("alpha.png")));
    QFile shown(scratch);
    QVERIFY(output.open(QIODevice::ReadOnly));
    QVERIFY(shown.open(QIODevice::ReadOnly));
    // The run's file has the same bytes as the preview's.
    QCOMPARE(output.readAll(), shown.readAll());

    // "optimal verlustfrei" leaves neither the level nor "maximal komprimieren" a say, and the
    // preview shows its smaller file.
    Pages()->setCurrentIndex(1);
    auto* optimize = Child<QCheckBox>("PngOptimizeBox");
    QCOMPARE(optimize->text(), QStringLiteral("optimal verlustfrei"));
    optimize->setChecked(true);
    // "optimal verlustfrei" also disables "maximal komprimieren".
    QVERIFY(!box->isEnabled());
    QVERIFY(!Child<QSlider>("TrackBar3")->isEnabled());
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY(fForm->ReadSettings(TOutputFormat::ofPng).PngOptimize);
    const qint64 optimizedSize = QFileInfo(scratch).size();
    // The optimised file is smaller than the maximal-compression one.
    QVERIFY2(optimizedSize < strongSize, qPrintable(QString::number(optimizedSize)));
    optimize->setChecked(false);
    QVERIFY(box->isEnabled());
    QVERIFY(!Child<QSlider>("TrackBar3")->isEnabled());  // "maximal komprimieren" is still on

    // "Farben reduzieren": the preview shows a palette file of the chosen number of colours.
    auto* colours = Child<QCheckBox>("ReduceColorsBox");
    auto* count = Child<QSpinBox>("ColorCountBox");
    auto* dither = Child<QCheckBox>("DitherBox");
    QCOMPARE(colours->text(), QStringLiteral("Farben reduzieren"));
    QCOMPARE(dither->text(), QStringLiteral("Dithering"));
    QVERIFY(!count->isEnabled() && !dither->isEnabled());
    // The count is set while its box is still disabled; it takes effect once the colours box is
    // ticked.
    count->setValue(16);
    colours->setChecked(true);
    // Colour reduction enables its own count and dithering and disables "maximal komprimieren".
    QVERIFY(count->isEnabled() && dither->isEnabled() && !box->isEnabled());
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofPng).Colors, 16);
    QFile palette(scratch);
    QVERIFY(palette.open(QIODevice::ReadOnly));
    const QByteArray bytes = palette.readAll();
    QCOMPARE(int(bytes.at(25)), 3);  // IHDR colour type: palette
    // The 16-colour palette file is smaller than the optimised full-colour one.
    QVERIFY2(bytes.size() < optimizedSize, qPrintable(QString::number(bytes.size())));
    dither->setChecked(true);
    QVERIFY(fForm->PreviewBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY(fForm->ReadSettings(TOutputFormat::ofPng).Dither);
    colours->setChecked(false);
    // Unticked, the count no longer reaches the settings: 0.
    QCOMPARE(fForm->ReadSettings(TOutputFormat::ofPng).Colors, 0);
    QVERIFY(box->isEnabled());

    // The PNG run's reduction starts with the colour count, and the header says so.
    QCOMPARE(Child<QTreeWidget>("ListView1")->headerItem()->text(3),
             QStringLiteral("Farben / Reduzierung %"));
    // The cell holds a count, a blank, then a reduction with two decimals that may be negative.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ -?\\d+,\\d\\d$"))
                 .match(ListRows(3).at(0))
                 .hasMatch(),
             qPrintable(ListRows(3).at(0)));
    // The number of the level is shown beside its slider, greyed with it.
    auto* level = Child<QLabel>("CompressionValue");
    QCOMPARE(level->text(), QStringLiteral("9"));
    // The level is still disabled, as "maximal komprimieren" is on, and its number is greyed with
    // it.
    QVERIFY(!level->isEnabled());
    box->setChecked(false);
    // With the box off the slider works again and its number follows.
    Child<QSlider>("TrackBar3")->setValue(4);
    QCOMPARE(level->text(), QStringLiteral("4"));
    QVERIFY(level->isEnabled());
}

void TMainWindowTest::TargetModesShowTheChosenQuality() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    auto* mode = Child<QComboBox>("QualityModeBox");
    // Index 0 is a fixed quality: the slider decides and no JPEG quality is named beside the
    // score.
    QCOMPARE(mode->currentIndex(), 0);
    QVERIFY(Child<QSlider>("TrackBar1")->isEnabled());
    QVERIFY(!Child<QLabel>("ScoreLabel")->text().contains(QStringLiteral("JPG-Qualität")));

    // Target size: the slider gives way to the size, and the quality found is shown.
    mode->setCurrentIndex(2);
    QVERIFY(!Child<QSlider>("TrackBar1")->isEnabled());
    QVERIFY(Child<QSpinBox>("TargetSizeBox")->isVisible());
    QVERIFY(!Child<QDoubleSpinBox>("TargetScoreBox")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // The file the pass wrote meets 100 × 1024 bytes.
    QVERIFY(QFileInfo(scratch).size() <= 100 * 1024);
    // The quality found is named at the end of the score label.
    QVERIFY2(QRegularExpression(QStringLiteral(", JPG-Qualität \\d+$"))
                 .match(Child<QLabel>("ScoreLabel")->text())
                 .hasMatch(),
             qPrintable(Child<QLabel>("ScoreLabel")->text()));

    // A size no file fits: written at the lowest quality, and said so.
    Child<QSpinBox>("TargetSizeBox")->setValue(1);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY2(Child<QLabel>("ScoreLabel")
                 ->text()
                 .endsWith(QStringLiteral(", JPG-Qualität 0 (Ziel nicht erreicht)")),
             qPrintable(Child<QLabel>("ScoreLabel")->text()));

    // Target quality: the score shown reaches it.
    mode->setCurrentIndex(1);
    Child<QDoubleSpinBox>("TargetScoreBox")->setValue(0.9);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    const auto m =
        QRegularExpression(QStringLiteral("^Qualität \\(SSIM\\) (\\d),(\\d+), JPG-Qualität \\d+$"))
            .match(Child<QLabel>("ScoreLabel")->text());
    QVERIFY2(m.hasMatch(), qPrintable(Child<QLabel>("ScoreLabel")->text()));
    // The integer and fraction captured around the German comma are joined with a point to read
    // the score.
    QVERIFY((m.captured(1) + '.' + m.captured(2)).toDouble() >= 0.9);
}

void TMainWindowTest::CompareModesZoomAndPanInStep() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    auto* original = Child<TImageView>("ImageView1");
    auto* result = Child<TImageView>("ImageView2");
    auto* mode = Child<QComboBox>("CompareModeBox");
    const QImage output = result->Shown();
    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // The scratch file's time shows later whether anything was encoded again.
    const QDateTime written = QFileInfo(scratch).lastModified();

    // 1:1, then the wheel over either view: both zoom together, and pan together.
    fForm->resize(900, 500);
    // 1:1 sets both views to 100 %, as the original and the result have the same pixel size.
    Child<QPushButton>("ActualButton")->click();
    QCOMPARE(result->Zoom(), 100.0);
    QCOMPARE(original->Zoom(), 100.0);  // no resize: the same pixels
    // An angle delta of 120 is one notch of a mouse wheel; one notch takes both views from 100 to
    // 125 %.
    QWheelEvent wheel(QPointF(10, 10), original->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event goes to the original's viewport, and the result's zoom follows.
    QApplication::sendEvent(original->viewport(), &wheel);
    QCOMPARE(result->Zoom(), 125.0);
    QCOMPARE(original->Zoom(), 125.0);
    QVERIFY(result->verticalScrollBar()->maximum() > 0);
    result->verticalScrollBar()->setValue(result->verticalScrollBar()->maximum());
    // Scrolling either view moves the other to the same position, both ways.
    QCOMPARE(original->verticalScrollBar()->value(), original->verticalScrollBar()->maximum());
    original->verticalScrollBar()->setValue(3);
    QCOMPARE(result->verticalScrollBar()->value(), 3);

    // Split: one view over both halves, the original left of the divider.
    mode->setCurrentIndex(1);
    QVERIFY(!fForm->PreviewBusy());
    QVERIFY(original->isHidden());
    QVERIFY(result->Split());
    QVERIFY(result->width() > original->width());
    QTest::mouseClick(result->viewport(), Qt::LeftButton, {},
                      QPoint(result->viewport()->width() / 4, 20));
    // A click at a quarter of the width puts the divider there, within 0.02.
    QVERIFY(qAbs(result->SplitPosition() - 0.25) < 0.02);

    // Blink: the button toggles between the result and the original at the result's size.
    mode->setCurrentIndex(2);
    QVERIFY(!result->Split());
    auto* blink = Child<QPushButton>("BlinkButton");
    QVERIFY(blink->isVisible());
    QCOMPARE(result->Shown(), output);
    blink->click();
    QVERIFY(result->Shown() != output);
    // The original is shown at the result's size, so blinking does not jump.
    QCOMPARE(result->Shown().size(), output.size());
    blink->click();
    QCOMPARE(result->Shown(), output);

    // Difference: small JPEG errors, amplified, on black.
    mode->setCurrentIndex(3);
    const QImage difference = result->Shown();
    QCOMPARE(difference.size(), output.size());
    QVERIFY(difference != output);
    qint64 sum = 0;
    for (int y = 0; y < difference.height(); ++y)
        for (int x = 0; x < difference.width(); ++x) sum += qGray(difference.pixel(x, y));
    const double mean = static_cast<double>(sum) / (difference.width() * difference.height());
    // A mean grey above 0 shows there are differences; below 100 shows they are small, even
    // amplified.
    QVERIFY2(mean > 0 && mean < 100, qPrintable(QString::number(mean)));
    // Switching modes encoded nothing.
    QVERIFY(!fForm->PreviewBusy());
    // An unchanged file time shows that no mode change wrote the scratch file.
    QCOMPARE(QFileInfo(scratch).lastModified(), written);

    // A new setting re-encodes; the mode and the zoom stay.
    Child<QSlider>("TrackBar1")->setValue(30);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QCOMPARE(mode->currentIndex(), 3);
    QCOMPARE(result->Zoom(), 125.0);
    // The difference of the new result differs from the old one.
    QVERIFY(result->Shown() != difference);
    mode->setCurrentIndex(0);
    QVERIFY(original->isVisible());
    QCOMPARE(original->Zoom(), 125.0);
}

void TMainWindowTest::BatchWritesListsNewestFirstAndSkipsExisting() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // An output that exists already is never overwritten.
    const QString existing = fOut->filePath(QStringLiteral("beta.jpg"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // The run goes on after the click returns, so its state during the run can be seen.
    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    // During the run neither start button can start another one.
    QVERIFY(fForm->BatchRunning());
    QVERIFY(!Child<QPushButton>("Button1")->isEnabled());
    QVERIFY(!Child<QPushButton>("Button5")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->BatchRunning(), 60000);
    QVERIFY(Child<QPushButton>("Button1")->isEnabled());

    // Exactly one dialog was asked: the folder for the run.
    QCOMPARE(fDialogs->Titles, QStringList{QStringLiteral("Ordner für optimierte Dateien wählen")});
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    QVERIFY(fDialogs->Messages.isEmpty());
    QCOMPARE(Pages()->currentIndex(), 2);
    QCOMPARE(fForm->OutputFolder(), fOut->path());
    QVERIFY(QFile::exists(fOut->filePath(QStringLiteral("alpha.jpg"))));
    QVERIFY(QFile::exists(fOut->filePath(QStringLiteral("gamma.jpg"))));
    // The four bytes written above are still there: the existing file was skipped.
    QCOMPARE(QFileInfo(existing).size(), 4);

    // Newest first: the reverse of the grid order.
    QStringList expected;
    // Prepending reverses the grid order, giving newest first.
    for (const QString& file : Grid()->SelectedFiles())
        expected.prepend(QFileInfo(file).fileName());
    QCOMPARE(ListRows(0), expected);
    const int betaRow = static_cast<int>(expected.indexOf(QStringLiteral("beta.jpg")));
    // A skipped row keeps the source's size in its column and the reason in its own, whole.
    QVERIFY(qAbs(ParseKB(ListRows(1).at(betaRow)) -
                 QFileInfo(fSources.filePath(QStringLiteral("beta.jpg"))).size() / 1024.0) < 0.006);
    // A skipped row has no optimised size and no reduction.
    QCOMPARE(ListRows(2).at(betaRow), QString());
    QCOMPARE(ListRows(3).at(betaRow), QString());
    QCOMPARE(ListRows(6).at(betaRow), QStringLiteral("Datei vorhanden"));
    QCOMPARE(Child<QTreeWidget>("ListView1")->topLevelItem(betaRow)->toolTip(0),
             QStringLiteral("Datei vorhanden"));
    // The other rows have no note; index 0 or 1 is one row other than beta's.
    QCOMPARE(ListRows(6).at(betaRow == 0 ? 1 : 0), QString());
    QCOMPARE(Child<QTreeWidget>("ListView1")->headerItem()->text(3),
             QStringLiteral("Reduzierung %"));
    // The totals leave out the skipped file.
    qint64 origTotal = 0, optTotal = 0;
    for (int row = 0; row < 3; ++row) {
        if (row == betaRow) continue;
        const QString name = ListRows(0).at(row);
        const qint64 orig = QFileInfo(fSources.filePath(name)).size();
        // The output takes the source's base name with ".jpg": gamma.png becomes gamma.jpg.
        const qint64 opt =
            QFileInfo(fOut->filePath(QFileInfo(name).completeBaseName() + ".jpg")).size();
        origTotal += orig;
        optTotal += opt;
        QVERIFY(qAbs(ParseKB(ListRows(1).at(row)) - orig / 1024.0) < 0.006);
        QVERIFY(qAbs(ParseKB(ListRows(2).at(row)) - opt / 1024.0) < 0.006);
        // "%.2f" with no percent sign and no blank: the header carries the unit.
        QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+,\\d\\d$"))
                     .match(ListRows(3).at(row))
                     .hasMatch(),
                 qPrintable(ListRows(3).at(row)));
    }
    // The total reduction over all written files, rounded half to even.
    const auto r = RoundHalfEven(100.0 - 100.0 * static_cast<double>(optTotal) /
                                             static_cast<double>(origTotal));
    // Label7 shows the total original size.
    QVERIFY(qAbs(ParseKB(Child<QLabel>("Label7")->text()) - origTotal / 1024.0) < 0.006);
    QVERIFY(r > 0);
    QVERIFY(Child<QLabel>("Label8")->text().endsWith(QStringLiteral(" (%1 % kleiner)").arg(r)));
    QCOMPARE(Child<QLabel>("Label9")->text(), QStringLiteral("%1 % kleiner").arg(r));
    QCOMPARE(Child<QLabel>("Label9")->parentWidget(), Child<QProgressBar>("ProgressBar4"));
    QCOMPARE(Child<QProgressBar>("ProgressBar4")->value(),
             static_cast<int>(std::clamp<std::int64_t>(r, 0, 100)));
    // All three selected files are counted as done, the skipped one included.
    QCOMPARE(Child<QLabel>("Label10")->text(), QStringLiteral("3/3"));
    // Score and quality columns; the mean score under the totals.
    QCOMPARE(Child<QTreeWidget>("ListView1")->headerItem()->text(4), QStringLiteral("SSIM"));
    // A written row shows the quality used, the slider's default of 70.
    QCOMPARE(ListRows(5).at(betaRow == 0 ? 1 : 0), QStringLiteral("70"));
    QVERIFY2(QRegularExpression(QStringLiteral("^[01],\\d\\d\\d$"))
                 .match(ListRows(4).at(betaRow == 0 ? 1 : 0))
                 .hasMatch(),
             qPrintable(ListRows(4).join('|')));
    QVERIFY2(
        Child<QLabel>("ScoreTotalLabel")->text().startsWith(QStringLiteral("Qualität (SSIM) Ø ")),
        qPrintable(Child<QLabel>("ScoreTotalLabel")->text()));
    // The working view shows the last image written.
    QVERIFY(!Child<TImageView>("ImageView3")->Shown().isNull());
    // After the run the abort button is gone and the two end buttons are shown.
    QVERIFY(!Child<QPushButton>("Button6")->isVisible());
    QVERIFY(Child<QPushButton>("Button9")->isVisible());
    QVERIFY(Child<QPushButton>("Button10")->isVisible());
    QVERIFY(!fForm->BatchRunning());

    // "weitere Dateien optimieren": nothing selected, back to the first page.
    QTest::mouseClick(Child<QPushButton>("Button9"), Qt::LeftButton);
    QCOMPARE(Pages()->currentIndex(), 0);
    QCOMPARE(Caption()->text(), kCaption0);
}

void TMainWindowTest::BatchFilesDoNotInheritSettings() {
    // A grey JPEG followed by a colour image: the colour one is written in colour.
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("x.png"));
    const QString second = dir.filePath(QStringLiteral("y.png"));
    WriteTestImage(first, 40, 30);
    WriteTestImage(second, 40, 30);
    fForm->ShowFolder(dir.path());
    // The grid's order tells which file the run takes first.
    const QStringList order = Grid()->Files();
    QCOMPARE(order.size(), 2);
    // The first in the grid's order becomes a grey JPEG (read by its content).
    WriteGreyJpeg(order[0], 40, 30);
    Grid()->SelectAllImages();
    ShowPreview();
    ClickAndWaitForRun("Button1");
    TImageIO colour;
    // The second file's output is read back to see how it was written.
    QVERIFY(colour.LoadFromFile(
        ToWorkflowName(fOut->filePath(QFileInfo(order[1]).completeBaseName() + ".jpg")), true));
    // A colour JPEG, not the greyscale of the file before it.
    QCOMPARE(colour.Params().JPEG_ColorSpace, TIOJPEGColorspace::ioJPEG_YCbCr);
    QCOMPARE(colour.Bitmap()->PixelFormat(), TPixelFormat::pf24RGB);
}

void TMainWindowTest::BatchAbort_data() {
    QTest::addColumn<bool>("png");
    QTest::newRow("JPEG") << false;
    QTest::newRow("PNG") << true;
}

void TMainWindowTest::BatchAbort() {
    QFETCH(bool, png);
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    auto* abortButton = Child<QPushButton>("Button6");
    // "Abbruch" before the first file: the run stops without writing anything. The page says
    // at once that the run is ending, and the button cannot be clicked again.
    QString labelAfterClick;
    bool enabledAfterClick = true;
    // OnPick runs while the folder dialog is open, so the abort comes before the run writes its
    // first file.
    fDialogs->OnPick = [&, abortButton] {
        abortButton->click();
        // The label and the button's state are read right after the click, while the dialog is
        // still open.
        labelAfterClick = Child<QLabel>("Label10")->text();
        enabledAfterClick = abortButton->isEnabled();
    };
    ClickAndWaitForRun(png ? "Button5" : "Button1");
    QCOMPARE(labelAfterClick, QStringLiteral("wird abgebrochen …"));
    QVERIFY(!enabledAfterClick);
    // Once the run has ended the abort button is enabled again.
    QVERIFY(abortButton->isEnabled());  // for the next run
    QVERIFY(Child<QLabel>("Label10")->text().isEmpty());
    // Hidden files are listed too, so no temporary file may be left either.
    QCOMPARE(QDir(fOut->path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    // Exactly one message says that the run was cancelled.
    QCOMPARE(fDialogs->Messages, QStringList{QStringLiteral("Verarbeitung abgebrochen")});
    QCOMPARE(ListRows(0).size(), 0);
    QVERIFY(!abortButton->isVisible());
    QVERIFY(Child<QPushButton>("Button9")->isVisible());
    QVERIFY(Child<QPushButton>("Button10")->isVisible());

    // The next run starts with the flag cleared and does all files.
    fDialogs->OnPick = nullptr;
    QTemporaryDir second;
    // A new empty folder, so the second run's three files can be counted.
    fDialogs->Folder = second.path();
    // Back to the settings page, where the start buttons are.
    Pages()->setCurrentIndex(1);
    ClickAndWaitForRun(png ? "Button5" : "Button1");
    QCOMPARE(QDir(second.path()).entryList(QDir::Files).size(), 3);
    QCOMPARE(ListRows(0).size(), 3);
    // Still one message: the complete second run adds none.
    QCOMPARE(fDialogs->Messages.size(), 1);
}

void TMainWindowTest::BatchCancelledDialogWritesNothing() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // No folder: the dialog is cancelled.
    fDialogs->Folder.reset();
    Child<QPushButton>("Button1")->click();
    QCOMPARE(Pages()->currentIndex(), 1);
    QVERIFY(QDir(fOut->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(fForm->OutputFolder().isEmpty());
    // The results page is not showing: ask for the buttons' own state.
    QVERIFY(Child<QPushButton>("Button6")->isHidden());
    QVERIFY(!Child<QPushButton>("Button9")->isHidden());
    QVERIFY(!Child<QPushButton>("Button10")->isHidden());
    QVERIFY(!fForm->BatchRunning());
}

void TMainWindowTest::BatchErrorShowsMessageAndEndButtons() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // A limit that is no number is named on the settings page before any dialog; the page and
    // the selection stay.
    Child<TSliderEdit>("SliderEdit1")->SetText(QString());
    Child<QPushButton>("Button5")->click();
    auto* problem = Child<QLabel>("SettingsProblemLabel");
    // The problem is named on the settings page before any folder is asked for.
    QCOMPARE(problem->text(), QStringLiteral("Maximale Breite: '' ist kein gültiger Integerwert"));
    QVERIFY(problem->isVisible());
    QVERIFY(fDialogs->Titles.isEmpty());
    QVERIFY(fDialogs->Errors.isEmpty());
    QCOMPARE(Pages()->currentIndex(), 1);
    QCOMPARE(Grid()->SelectedCount(), 3);
    // The cursor goes to the field to mend.
    QCOMPARE(fForm->focusWidget(), Child<TSliderEdit>("SliderEdit1")->Edit());
    QVERIFY(QDir(fOut->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(!fForm->BatchRunning());
    QVERIFY(Child<QPushButton>("Button5")->isEnabled());
    // Mended, the line goes; the run then starts in the folder of the sources.
    Child<TSliderEdit>("SliderEdit1")->SetText(QStringLiteral("1024"));
    QVERIFY(problem->isHidden());
    ClickAndWaitForRun("Button5");
    // The first folder dialog opens in the sources' folder.
    QCOMPARE(fDialogs->StartFolders, QStringList{fSources.path()});
    QCOMPARE(Pages()->currentIndex(), 2);
    // The next run opens the dialog in the output folder just used.
    Child<QPushButton>("Button9")->click();
    Grid()->SelectAllImages();
    ShowPreview();
    ClickAndWaitForRun("Button5");
    // The second dialog opens where the last run wrote.
    QCOMPARE(fDialogs->StartFolders.last(), fOut->path());
}

void TMainWindowTest::BatchListsAFailedFileAndGoesOn() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // A source that vanished after it was chosen fails; the files after it are still written.
    const QString beta = fSources.filePath(QStringLiteral("beta.jpg"));
    // beta.jpg is deleted after the selection and before the run.
    QVERIFY(QFile::remove(beta));
    ClickAndWaitForRun("Button1");
    // Put back at once, since fSources is shared by the tests that follow.
    WriteTestImage(beta, 240, 160);
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    QCOMPARE(ListRows(0).size(), 3);
    const int betaRow = static_cast<int>(ListRows(0).indexOf(QStringLiteral("beta.jpg")));
    // No source file means no size in the original's column.
    QCOMPARE(ListRows(1).at(betaRow), QString());  // no file, no size
    // The reason is kept in the note column.
    QVERIFY2(ListRows(6).at(betaRow).startsWith(QStringLiteral("Cannot open file")),
             qPrintable(ListRows(6).at(betaRow)));
    QVERIFY(QFile::exists(fOut->filePath(QStringLiteral("alpha.jpg"))));
    QVERIFY(QFile::exists(fOut->filePath(QStringLiteral("gamma.jpg"))));
    // The failed file counts as done: 3 of 3.
    QCOMPARE(Child<QLabel>("Label10")->text(), QStringLiteral("3/3"));
    QVERIFY(Child<QPushButton>("Button9")->isVisible());
    QVERIFY(!fForm->BatchRunning());
}

void TMainWindowTest::BatchNamesWidthsAndSavesTheListAsCsv() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // A name part "-web" and two widths, written as "150, 60" with a blank.
    Child<QLineEdit>("Edit2")->setText(QStringLiteral("-web"));
    Child<QLineEdit>("Edit3")->setText(QStringLiteral("150, 60"));
    ClickAndWaitForRun("Button1");
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    // One file per width, narrower images not enlarged; one row per output.
    const QStringList names = QDir(fOut->path()).entryList(QDir::Files, QDir::Name);
    // Each output is named base, name part, then the width with "w"; sorted by name here.
    QCOMPARE(names, (QStringList{"alpha-web-150w.jpg", "alpha-web-60w.jpg", "beta-web-150w.jpg",
                                 "beta-web-60w.jpg", "gamma-web-150w.jpg", "gamma-web-60w.jpg"}));
    TImageIO written;
    QVERIFY(written.LoadFromFile(fOut->filePath("alpha-web-60w.jpg").toStdString(), true));
    QCOMPARE(written.Bitmap()->Width(), 60);
    QVERIFY(written.LoadFromFile(fOut->filePath("gamma-web-150w.jpg").toStdString(), true));
    // gamma.png is 120 wide, narrower than 150: it is written at 120, not enlarged.
    QCOMPARE(written.Bitmap()->Width(), 120);
    QCOMPARE(ListRows(0).size(), 6);
    // A row for an output of several names the width after the source's name.
    QVERIFY(ListRows(0).contains(QStringLiteral("alpha.jpg (60w)")));
    QVERIFY(Child<QLabel>("SavedLabel")->text().startsWith(QStringLiteral("eingespart: ")));

    // "Liste speichern": the rows in the order of the run, then the totals.
    QVERIFY(Child<QPushButton>("Button11")->isVisible());
    const QString csv = fOut->filePath(QStringLiteral("liste.csv"));
    fDialogs->SaveFile = csv;
    Child<QPushButton>("Button11")->click();
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    // The save dialog proposes a CSV name inside the output folder.
    QCOMPARE(fDialogs->SaveStartNames,
             QStringList{QDir(fOut->path()).filePath(QStringLiteral("kalvisto-bericht.csv"))});
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file opens with the three-byte UTF-8 byte order mark.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // Lines end in CR LF; an empty piece after the last one is dropped.
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Nine lines: the header, six rows, the sum and the saving.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[0], QStringLiteral("Bilddatei;Originalgröße (KB);optimiert (KB);Reduzierung %;"
                                      "SSIM;Qualität;Hinweis"));
    // Plain numbers, as the list shows them without unit and grouping, in the run's order.
    for (int row = 0; row < 6; ++row) {
        const QStringList fields = lines[row + 1].split(QLatin1Char(';'));
        QCOMPARE(fields.size(), 7);
        // The list is newest first and the CSV in run order, so CSV row r is list row 5 - r.
        QCOMPARE(fields[0], ListRows(0).at(5 - row));
        for (int c : {1, 2})
            QCOMPARE(fields[c], QString(ListRows(c).at(5 - row))
                                    .remove(QStringLiteral(" KB"))
                                    .remove(QLatin1Char('.')));
        for (int c : {3, 4, 5}) QCOMPARE(fields[c], ListRows(c).at(5 - row));
        QCOMPARE(fields[6], QString());
    }
    // The sum line: both totals, a whole-number reduction, the mean SSIM, and empty quality and
    // note fields.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Summe;\\d+,\\d\\d;\\d+,\\d\\d;-?\\d+;[01],\\d{3};;$"))
            .match(lines[7])
            .hasMatch(),
        qPrintable(lines[7]));
    // The last line says "eingespart" or "mehr", with one size.
    QVERIFY2(QRegularExpression(QStringLiteral("^(eingespart|mehr);\\d+,\\d\\d;;;;;$"))
                 .match(lines[8])
                 .hasMatch(),
             qPrintable(lines[8]));
}

/// Names reach the workflow and come back as UTF-8, whatever the system's 8-bit code page: a
/// source folder, a file, an output folder and a name part with letters outside Latin-1.
void TMainWindowTest::BatchKeepsNamesOutsideAscii() {
    // Folder and file names with letters outside Latin-1 and a symbol.
    const QString folder = fOut->filePath(QStringLiteral("Łódź Ω"));
    QVERIFY(QDir().mkpath(folder));
    WriteTestImage(QDir(folder).filePath(QStringLiteral("Żółw €.jpg")), 80, 60);
    const QDir output(fOut->filePath(QStringLiteral("Ausgabe ÄΣ")));
    QVERIFY(QDir().mkpath(output.path()));
    // The run writes into a folder whose name also lies outside ASCII.
    fDialogs->Folder = output.path();
    fForm->ShowFolder(folder);
    QCOMPARE(Grid()->Files().size(), 1);
    Grid()->SelectAllImages();
    ShowPreview();
    // The name part adds a symbol outside Latin-1.
    Child<QLineEdit>("Edit2")->setText(QStringLiteral("-größe✓"));
    ClickAndWaitForRun("Button1");
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    // The output's name joins the source's name and the name part as given.
    QCOMPARE(output.entryList(QDir::Files), QStringList{QStringLiteral("Żółw €-größe✓.jpg")});
    QCOMPARE(ListRows(0), QStringList{QStringLiteral("Żółw €.jpg")});
    TImageIO written;
    // The file is read back through ToWorkflowName, as the workflow sees names.
    QVERIFY(written.LoadFromFile(
        ToWorkflowName(output.filePath(QStringLiteral("Żółw €-größe✓.jpg"))), true));
    QCOMPARE(written.Bitmap()->Width(), 80);
}

void TMainWindowTest::BatchRefusesBadNamePartsAndWidths() {
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    auto* problem = Child<QLabel>("SettingsProblemLabel");
    // A name part with a slash is refused with the reason.
    Child<QLineEdit>("Edit4")->setText(QStringLiteral("web/"));
    Child<QPushButton>("Button5")->click();
    QVERIFY2(problem->text().startsWith(QStringLiteral("Text vor dem Namen: 'web/': ")) &&
                 problem->text().contains(QStringLiteral("Ordnertrenner")),
             qPrintable(problem->text()));
    Child<QLineEdit>("Edit4")->clear();
    // The second width "x" is not a number.
    Child<QLineEdit>("Edit6")->setText(QStringLiteral("480,x"));
    Child<QPushButton>("Button5")->click();
    QCOMPARE(problem->text(),
             QStringLiteral("Breiten: 'x' ist keine gültige Breite (1 bis 1000000 Pixel)"));
    // The cursor goes to the widths field.
    QCOMPARE(fForm->focusWidget(), Child<QLineEdit>("Edit6"));
    // Nothing was asked, nothing written, and the user is still on the settings page.
    QVERIFY(fDialogs->Titles.isEmpty());
    QVERIFY(fDialogs->Errors.isEmpty());
    QCOMPARE(Pages()->currentIndex(), 1);
    QCOMPARE(Grid()->SelectedCount(), 3);
    QVERIFY(QDir(fOut->path()).entryList(QDir::Files).isEmpty());
}

void TMainWindowTest::DropsSelectOrReplaceAndNeverMove() {
    // A file manager offers every action and proposes a move.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Sends a drag enter and then a drop at the same point with the given actions; an empty name
    // stands for the sources' folder itself.
    auto drop = [&](const QStringList& names, Qt::DropActions actions = {}) {
        if (!actions) actions = offered;
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(
                QUrl::fromLocalFile(name.isEmpty() ? fSources.path() : fSources.filePath(name)));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 60), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fForm.get(), &enter);
        QDropEvent event(QPointF(20, 60), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fForm.get(), &event);
        // The event is read after sendEvent, so accepted and dropAction are what the window
        // decided.
        return std::make_pair(event.isAccepted(), event.dropAction());
    };
    auto selectedNames = [&] {
        QStringList names;
        for (const QString& file : Grid()->SelectedFiles())
            names.append(QFileInfo(file).fileName());
        names.sort();
        return names;
    };
    const QStringList before = QDir(fSources.path()).entryList(QDir::Files, QDir::Name);

    // On the selection page: the files are selected and their folder shown, as a link.
    auto [accepted, action] = drop({"alpha.jpg", "gamma.png"});
    QVERIFY(accepted);
    // With a link on offer, the window takes the drop as a link.
    QCOMPARE(action, Qt::LinkAction);
    QCOMPARE(Grid()->Files().size(), 3);
    QCOMPARE(selectedNames(), (QStringList{"alpha.jpg", "gamma.png"}));
    QCOMPARE(Caption()->text(),
             QStringLiteral("Bitte wählen Sie die zu optimierenden Bilder (2 gewählt)"));
    // Without a link on offer a drop is a copy, never a move.
    std::tie(accepted, action) = drop({"beta.jpg"}, Qt::CopyAction | Qt::MoveAction);
    // Without a link, copy is taken even though move is offered too.
    QCOMPARE(action, Qt::CopyAction);
    QCOMPARE(selectedNames(), QStringList{"beta.jpg"});
    // Move alone is refused.
    std::tie(accepted, action) = drop({"beta.jpg"}, Qt::MoveAction);
    QVERIFY(!accepted);
    // A folder alone: all of its images.
    drop({QString()});
    QCOMPARE(selectedNames(), (QStringList{"alpha.jpg", "beta.jpg", "gamma.png"}));

    // On the settings page the drop replaces the selection and the preview follows it.
    ShowPreview();
    // On page 1 the drop replaces the selection and a new pass starts for gamma.png.
    drop({"gamma.png"});
    QCOMPARE(selectedNames(), QStringList{"gamma.png"});
    QCOMPARE(Pages()->currentIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    QVERIFY(Child<QLabel>("Label1")->text().endsWith(QStringLiteral("(120x90) Pixel")));

    // The results page takes no drops; no source was ever moved, copied or removed.
    Pages()->setCurrentIndex(2);
    std::tie(accepted, action) = drop({"alpha.jpg"});
    QVERIFY(!accepted);
    QCOMPARE(selectedNames(), QStringList{"gamma.png"});
    // The sources folder lists the same files as before any drop.
    QCOMPARE(QDir(fSources.path()).entryList(QDir::Files, QDir::Name), before);
}

void TMainWindowTest::WindowRemembersSettingsFoldersAndGeometry() {
    // A session: settings on two tabs, a run into the output folder, a size, the PNG tab last.
    ShowSources();
    SelectRows({RowOf(QStringLiteral("gamma.png"))});
    ShowPreview();
    Child<QSlider>("TrackBar1")->setValue(55);
    Child<QComboBox>("SubsamplingBox")->setCurrentIndex(2);
    // The enum's value serves as the list index.
    Child<QComboBox>("MetadataBox2")
        ->setCurrentIndex(static_cast<int>(TMetadataPolicy::mpNoLocation));
    Child<QCheckBox>("MaxCompressionBox")->setChecked(true);
    Child<QLineEdit>("Edit4")->setText(QStringLiteral("web-"));
    Child<QLineEdit>("Edit6")->setText(QStringLiteral("960,480"));
    Child<QCheckBox>("KeepFolders2")->setChecked(true);
    Child<QCheckBox>("DamagedCheckBox2")->setChecked(true);
    Child<QCheckBox>("MinSavingCheck2")->setChecked(true);
    Child<QSpinBox>("MinSavingBox2")->setValue(25);
    Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    // The PNG run uses the PNG tab's settings: the prefix, the widths and keeping folders.
    ClickAndWaitForRun("Button5");
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    // Kept folders: the output lies in a folder named after the source's folder.
    const QString sourceFolder = QFileInfo(fSources.path()).fileName();
    // 480 is kept for the 120-wide source, so the file's name carries 480w though nothing is
    // enlarged.
    QVERIFY(
        QFileInfo::exists(fOut->filePath(sourceFolder + QStringLiteral("/web-gamma-480w.png"))));
    // The size is set after the run and read back, as the window may adjust it.
    fForm->resize(905, 610);
    const QSize size = fForm->size();
    const std::string jpeg = PresetToText(fForm->CurrentPreset(TOutputFormat::ofJpeg));
    const std::string png = PresetToText(fForm->CurrentPreset(TOutputFormat::ofPng));
    // The preset text stores each PNG choice; the JPEG tab keeps its own "nein" for damaged files.
    QVERIFY(png.find("OrdnerBehalten=ja") != std::string::npos);
    QVERIFY(png.find("BeschaedigteSchreiben=ja") != std::string::npos);
    QVERIFY(jpeg.find("BeschaedigteSchreiben=nein") != std::string::npos);
    // close() must succeed, with no run to hold it.
    QVERIFY(fForm->close());

    // The next session starts where this one ended.
    Reopen();
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
    QCOMPARE(fForm->size(), size);
    QCOMPARE(Child<QTabWidget>("PageControl1")->currentIndex(), 1);
    // Canonical paths are compared, as a temporary folder's path may run through a link.
    QCOMPARE(QFileInfo(Grid()->Folder()).canonicalFilePath(),
             QFileInfo(fSources.path()).canonicalFilePath());
    QCOMPARE(fForm->OutputFolder(), fOut->path());
    QCOMPARE(PresetToText(fForm->CurrentPreset(TOutputFormat::ofJpeg)), jpeg);
    QCOMPARE(PresetToText(fForm->CurrentPreset(TOutputFormat::ofPng)), png);
    QVERIFY(Child<QCheckBox>("MinSavingCheck2")->isChecked());
    QCOMPARE(Child<QSpinBox>("MinSavingBox2")->value(), 25);
    QVERIFY(!Child<QCheckBox>("MinSavingCheck1")->isChecked());
    QVERIFY(Child<QCheckBox>("DamagedCheckBox2")->isChecked());
    QVERIFY(!Child<QCheckBox>("DamagedCheckBox1")->isChecked());
}

void TMainWindowTest::DamagedSettingsGiveDefaultsAndAMessage() {
    // The settings file's path follows XDG_CONFIG_HOME, set in init().
    const QString file = TForm1::SettingsFile();
    // The window goes first, so it cannot write the file again after the test.
    fForm.reset();
    {
        // One tab's entry and one preset damaged, the JPG tab's entry sound.
        TPreset jpeg;
        jpeg.Settings.Quality = 40;
        // The inner scope ends QSettings, which writes the file before the window reopens.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Einstellungen/jpeg"),
                          QString::fromStdString(PresetToText(jpeg)));
        // Level 12 lies outside 0..9: the PNG entry is damaged.
        settings.setValue(QStringLiteral("Einstellungen/png"),
                          QStringLiteral("[Kalvisto-Voreinstellung]\nKompression=12\n"));
        // A preset list entry that no preset text can be read from.
        settings.setValue(QStringLiteral("Voreinstellungen/Liste"),
                          QStringList{QStringLiteral("kaputt")});
    }
    Reopen();
    // All problems come in one message.
    QCOMPARE(fDialogs->Errors.size(), 1);
    QVERIFY2(fDialogs->Errors[0].contains(QStringLiteral(
                 "Ausgabe als PNG: Zeile 2: Kompression: 12 liegt nicht im Bereich 0..9")),
             qPrintable(fDialogs->Errors[0]));
    QVERIFY(fDialogs->Errors[0].contains(QStringLiteral("keine Kalvisto-Voreinstellung")));
    // The sound JPEG entry is used: quality 40.
    QCOMPARE(Child<QSlider>("TrackBar1")->value(), 40);
    // The damaged PNG entry gives the default level 9.
    QCOMPARE(Child<QSlider>("TrackBar3")->value(), 9);
    QVERIFY(fForm->Presets().empty());

    // A file that cannot be read at all is put aside; everything starts from the defaults.
    fForm.reset();
    fDialogs->Errors.clear();
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // A section header without its closing bracket and control bytes: a file that cannot be
        // read.
        damaged.write("[Einstellungen\njpeg=\x01\x02\n");
    }
    Reopen();
    QCOMPARE(fDialogs->Errors.size(), 1);
    QVERIFY2(fDialogs->Errors[0].contains(QStringLiteral("beiseitegelegt")),
             qPrintable(fDialogs->Errors[0]));
    // The file is kept under a new name beside the settings file, not deleted.
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".beschädigt")));
    QCOMPARE(Child<QSlider>("TrackBar1")->value(), 70);
    // The session's settings are written afresh and read without a word.
    QVERIFY(fForm->close());
    fDialogs->Errors.clear();
    Reopen();
    QVERIFY2(fDialogs->Errors.isEmpty(), qPrintable(fDialogs->Errors.join('\n')));
}

void TMainWindowTest::SmallestFilePresetSetsTheJpegTab() {
    auto* tabs = Child<QTabWidget>("PageControl1");
    // Starting from the PNG tab shows that the preset switches to the JPEG tab.
    tabs->setCurrentIndex(1);
    QCOMPARE(Child<QAction>("BuiltinPreset0")->text(), QStringLiteral("Kleinste Datei"));
    Trigger("BuiltinPreset0");
    QCOMPARE(tabs->currentIndex(), 0);
    // The preset sets TrackBar2 to 0.
    QCOMPARE(Child<QSlider>("TrackBar2")->value(), 0);
    for (const char* box : {"ProgressiveBox", "HuffmanBox", "TrellisBox", "TunedTablesBox"})
        QVERIFY2(Child<QCheckBox>(box)->isChecked(), box);
    // What the preview and the run take.
    const TOptimizeSettings s = fForm->ReadSettings(TOutputFormat::ofJpeg);
    QVERIFY(s.Trellis);
    QCOMPARE(s.QuantTables, TIOJPEGQuantTables::ioJPEG_TUNED_TABLES);
    QCOMPARE(s.Smoothing, 0);
    QVERIFY(s.Progressive && s.OptimizeHuffman);
    // Each option can still be changed after the preset.
    Child<QCheckBox>("TrellisBox")->setChecked(false);
    QVERIFY(!fForm->ReadSettings(TOutputFormat::ofJpeg).Trellis);
}

void TMainWindowTest::NamedPresetsSaveChooseRenameDeleteExportImport() {
    auto* tabs = Child<QTabWidget>("PageControl1");
    auto* level = Child<QSlider>("TrackBar3");
    auto* suffix = Child<QLineEdit>("Edit5");
    tabs->setCurrentIndex(1);
    level->setValue(4);
    suffix->setText(QStringLiteral("-klein"));
    // Blanks around the name are trimmed when the preset is saved.
    fDialogs->Text = QStringLiteral("  Vorschau 300 px ");
    Trigger("SavePresetAction");
    QCOMPARE(fForm->Presets().size(), 1u);
    QCOMPARE(fForm->Presets()[0].Name, std::string("Vorschau 300 px"));

    // Chosen again, the preset brings back its tab and its settings.
    level->setValue(9);
    suffix->clear();
    tabs->setCurrentIndex(0);
    Trigger("ChoosePreset0");
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(level->value(), 4);
    QCOMPARE(suffix->text(), QStringLiteral("-klein"));

    // A second name adds a preset; a name taken is refused on renaming.
    tabs->setCurrentIndex(0);
    fDialogs->Text = QStringLiteral("Blog 1200 px");
    Trigger("SavePresetAction");
    QCOMPARE(fForm->Presets().size(), 2u);
    // The second preset takes the JPEG tab, which is shown.
    QCOMPARE(fForm->Presets()[1].Format, TOutputFormat::ofJpeg);
    // Text still holds "Blog 1200 px", a name already taken: the rename is refused.
    Trigger("RenamePreset0");
    QCOMPARE(fDialogs->Errors.size(), 1);
    QCOMPARE(fForm->Presets()[0].Name, std::string("Vorschau 300 px"));
    fDialogs->Text = QStringLiteral("Klein & fein");
    Trigger("RenamePreset0");
    // The rename dialog starts with the preset's current name.
    QCOMPARE(fDialogs->TextInitials.last(), QStringLiteral("Vorschau 300 px"));
    QCOMPARE(fForm->Presets()[0].Name, std::string("Klein & fein"));
    // A '&' in a name is shown, not taken as the entry's key.
    QCOMPARE(Child<QAction>("ChoosePreset0")->text(), QStringLiteral("Klein && fein"));
    fDialogs->Text = QStringLiteral("Klein");
    // A rename to "Klein", starting from the name with '&'.
    Trigger("RenamePreset0");
    QCOMPARE(fDialogs->TextInitials.last(), QStringLiteral("Klein & fein"));

    // Exported, deleted, imported: the same preset comes back.
    const QString exported = fOut->filePath(QStringLiteral("klein.kvpreset"));
    fDialogs->SaveFile = exported;
    Trigger("ExportPreset0");
    // The save dialog proposes the preset's name with ".kvpreset".
    QVERIFY2(fDialogs->SaveStartNames.last().endsWith(QStringLiteral("/Klein.kvpreset")),
             qPrintable(fDialogs->SaveStartNames.last()));
    // The preset's text before deleting it, to compare with the import.
    const std::string text = PresetToText(fForm->Presets()[0]);
    Trigger("DeletePreset0");
    QCOMPARE(fForm->Presets().size(), 1u);
    QCOMPARE(fForm->Presets()[0].Name, std::string("Blog 1200 px"));
    fDialogs->OpenFile = exported;
    Trigger("ImportPresetAction");
    QCOMPARE(fForm->Presets().size(), 2u);
    // The imported preset comes at the end of the list, with the same text.
    QCOMPARE(PresetToText(fForm->Presets()[1]), text);

    // A damaged file is refused with its reason; the list stays as it is.
    const QString damaged = fOut->filePath(QStringLiteral("kaputt.kvpreset"));
    {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A level that is no number.
        f.write("[Kalvisto-Voreinstellung]\nKompression=zehn\n");
    }
    fDialogs->OpenFile = damaged;
    Trigger("ImportPresetAction");
    QVERIFY2(fDialogs->Errors.last().contains(
                 QStringLiteral("ist beschädigt: Zeile 2: Kompression: 'zehn'")),
             qPrintable(fDialogs->Errors.last()));
    // The list keeps its two presets.
    QCOMPARE(fForm->Presets().size(), 2u);

    // The presets outlive the window.
    Reopen();
    QCOMPARE(fForm->Presets().size(), 2u);
    // After the reopen, "Klein" is second, after "Blog 1200 px".
    QCOMPARE(Child<QAction>("ChoosePreset1")->text(), QStringLiteral("Klein"));
    Trigger("ChoosePreset1");
    QCOMPARE(Child<QSlider>("TrackBar3")->value(), 4);
}

void TMainWindowTest::ClosingDuringBatchStopsAfterCurrentFile_data() {
    QTest::addColumn<bool>("inDialog");
    QTest::newRow("during the run") << false;
    QTest::newRow("while the folder dialog is open, then cancelled") << true;
}

void TMainWindowTest::ClosingDuringBatchStopsAfterCurrentFile() {
    QFETCH(bool, inDialog);
    ShowSources();
    Grid()->SelectAllImages();
    ShowPreview();
    // A raw pointer for the lambdas, which run while fForm still owns the window.
    TForm1* form = fForm.get();
    if (inDialog) {
        // The dialog is cancelled, and the window is closed while it is open.
        fDialogs->Folder.reset();
        fDialogs->OnPick = [form] { form->close(); };
    } else {
        fDialogs->OnPick = [form] {
            // The close is queued, so it comes after the dialog returns and the run has started.
            QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
        };
    }
    Child<QPushButton>("Button1")->click();
    // The window closes once the run has ended, without a message.
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->isVisible(), 60000);
    QVERIFY(!fForm->BatchRunning());
    QVERIFY(fDialogs->Messages.isEmpty());
    // What the run wrote before it stopped is whole and listed; nothing half-written is left.
    const QStringList written = QDir(fOut->path()).entryList(QDir::Files | QDir::Hidden);
    // With the dialog cancelled nothing may be written.
    if (inDialog) QVERIFY(written.isEmpty());
    // Every file on disk is listed, and each must load as a whole image.
    QCOMPARE(written.size(), ListRows(0).size());
    for (const QString& name : written) {
        TImageIO io;
        QVERIFY2(io.LoadFromFile(ToWorkflowName(fOut->filePath(name)), true), qPrintable(name));
    }
}

// Sets the locale and the offscreen screen before QApplication is built, since both are read only
// then.
int main(int argc, char** argv) {
    // German number format for the size texts; Qt takes the system locale from the environment.
    qputenv("LC_ALL", "de_DE.UTF-8");
    // Offscreen, a screen larger than the window, so that maximising makes it larger.
    QTemporaryDir config;
    // Only on the offscreen platform, where a screen size can be given in a file.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QString file = config.filePath(QStringLiteral("screens.json"));
        QFile json(file);
        if (json.open(QIODevice::WriteOnly)) {
            // One screen of 1600x1000 at 96 DPI and a device pixel ratio of 1.
            json.write(R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1600,
                "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})");
            json.close();
            // The platform is given again with the file's path, so the application reads it when
            // it starts.
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(file));
        }
    }
    QApplication app(argc, argv);
    // The program's own style, so sizes and colours match the real program.
    ApplyVisualStyle(app);
    TMainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

void TMainWindowTest::PreviewStepsThroughTheSelectionInClickOrder() {
    ShowSources();
    // The image clicked first is shown first, even when the grid lists it later.
    QList<int> rows = {RowOf(QStringLiteral("alpha.jpg")), RowOf(QStringLiteral("gamma.png")),
                       RowOf(QStringLiteral("beta.jpg"))};
    // Descending order, so the click order is the reverse of the grid order.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    SelectRows(rows);
    // The rows' files in the order they were clicked.
    const QString first = Grid()->Files().at(rows[0]);
    const QString second = Grid()->Files().at(rows[1]);
    const QString third = Grid()->Files().at(rows[2]);
    QCOMPARE(Grid()->SelectedFilesInClickOrder(), (QStringList{first, second, third}));
    // A file clicked away leaves the order; "alle wählen" adds the others after the clicked ones.
    const QRect firstCell = Grid()->visualRect(Grid()->model()->index(rows[0], 0));
    // Ctrl-clicking the first again deselects it, and it leaves the click order.
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, firstCell.center());
    QCOMPARE(Grid()->SelectedFilesInClickOrder(), (QStringList{second, third}));
    Grid()->SelectAllImages();
    // Selecting all adds the file not clicked after the two clicked ones.
    QCOMPARE(Grid()->SelectedFilesInClickOrder(), (QStringList{second, third, first}));
    // The three again, in the same order.
    SelectRows(rows);
    // The source sizes written in initTestCase.
    auto sizeOf = [](const QString& file) {
        const QString name = QFileInfo(file).fileName();
        return name == QLatin1String("alpha.jpg")  ? QSize(300, 200)
               : name == QLatin1String("beta.jpg") ? QSize(240, 160)
                                                   : QSize(120, 90);
    };
    auto* original = Child<TImageView>("ImageView1");
    auto* label1 = Child<QLabel>("Label1");
    auto* step = Child<QLabel>("ImageStepLabel");
    auto* previous = Child<QPushButton>("PrevImageButton");
    auto* next = Child<QPushButton>("NextImageButton");
    // A variable, not a constant, because the last part checks a single image.
    int count = 3;
    // Waits for the pass, then checks the image, the step text and which buttons can be clicked.
    auto shows = [&](const QString& file, int index) {
        const QSize size = sizeOf(file);
        const QString pixels = QStringLiteral("(%1x%2) Pixel").arg(size.width()).arg(size.height());
        QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
        QVERIFY2(label1->text().endsWith(pixels), qPrintable(label1->text()));
        QTRY_COMPARE(original->Shown().size(), size);
        QCOMPARE(step->text(), QStringLiteral("Bild %1 von %2").arg(index).arg(count));
        // "Previous" works only after the first image, "next" only before the last.
        QCOMPARE(previous->isEnabled(), index > 1);
        QCOMPARE(next->isEnabled(), index < count);
    };
    fForm->Vorschau(true);
    QVERIFY(step->isVisible());
    shows(first, 1);
    // The buttons step, and Bild ab / Bild auf with them (QTest cannot drive a window
    // shortcut on the offscreen platform; xdotool under X does); at either end nothing changes.
    QCOMPARE(next->shortcut(), QKeySequence(Qt::Key_PageDown));
    QCOMPARE(previous->shortcut(), QKeySequence(Qt::Key_PageUp));
    next->click();
    shows(second, 2);
    next->click();
    shows(third, 3);
    // A click at the last image changes nothing.
    next->click();
    shows(third, 3);
    previous->click();
    shows(second, 2);
    previous->click();
    shows(first, 1);
    // And at the first image nothing changes either.
    previous->click();
    shows(first, 1);
    // What the preview shows is what the batch writes for that file.
    const QString scratch = fForm->ScratchFolder() + QStringLiteral("/test.jpg");
    // The JPEG filter is off, so the scratch file keeps the first image's size.
    QCOMPARE(QImage(scratch).size(), sizeOf(first));

    // One image: nothing to step through.
    SelectRows({rows[1]});
    count = 1;
    fForm->Vorschau(true);
    // With one image the step text and the buttons are hidden.
    QVERIFY(step->isHidden() && previous->isHidden() && next->isHidden());
    shows(second, 1);
}

void TMainWindowTest::OriginalIsShownBeforeTheResult() {
    // A photo at full size on the PNG tab at level 9: the slow pass.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    // 1600x1200 at full size on the PNG tab gives a pass slow enough to watch.
    WriteTestImage(photo, 1600, 1200);
    fForm->ShowFolder(dir.path());
    QCOMPARE(Grid()->Files().size(), 1);
    Child<QTabWidget>("PageControl1")->setCurrentIndex(1);
    // The PNG filter at "keine Änderung" keeps the full size.
    Child<QComboBox>("ComboBox2")->setCurrentIndex(0);
    // Asks for the thumbnail, which arrives in the background.
    Grid()->Thumbnail(0);
    QTRY_VERIFY_WITH_TIMEOUT(!Grid()->CachedThumbnail(photo).isNull(), 30000);
    // The tab switch may start a pass, which is waited out first.
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 60000);
    SelectRows({0});

    auto* original = Child<TImageView>("ImageView1");
    auto* result = Child<TImageView>("ImageView2");
    auto* progress = Child<QProgressBar>("ResultProgress");
    QList<int> values;
    // Every value of the result's progress bar is recorded.
    connect(progress, &QProgressBar::valueChanged, this, [&](int value) { values.append(value); });
    fForm->Vorschau(true);
    // At once: the thumbnail, scaled by the view, and an empty result with its progress.
    QCOMPARE(original->Shown(), Grid()->CachedThumbnail(photo));
    QVERIFY(result->Shown().isNull());
    QVERIFY(progress->isVisible());
    // The picture of the photo itself comes while the pass still runs.
    QVERIFY(QTest::qWaitFor([&] { return original->Shown().width() >= 400; }, 60000));
    QVERIFY(fForm->PreviewBusy());
    QVERIFY(progress->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->PreviewBusy(), 120000);
    QVERIFY(progress->isHidden());
    // At the end both views show the photo at its full size.
    QCOMPARE(result->Shown().size(), QSize(1600, 1200));
    QCOMPARE(original->Shown().size(), QSize(1600, 1200));
    // The progress moved while the pass ran.
    QVERIFY2(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }),
             qPrintable(QString::number(values.size())));
}

void TMainWindowTest::NothingLiesOverTheViews() {
    ShowSources();
    SelectRows({RowOf(QStringLiteral("alpha.jpg"))});
    ShowPreview();
    auto* mode = Child<QComboBox>("CompareModeBox");
    auto* score = Child<QLabel>("ScoreLabel");
    QVERIFY(!score->text().isEmpty());
    // A control's rectangle in the window's coordinates, so controls on different parents can be
    // compared.
    auto inWindow = [this](const QWidget* w) {
        return QRect(w->mapTo(fForm.get(), QPoint(0, 0)), w->size());
    };
    // The smallest window and a large one.
    for (const QSize size : {QSize(kMinimumWidth, kMinimumHeight), QSize(1300, 900)}) {
        fForm->resize(size);
        for (int m = 0; m < 4; ++m) {
            mode->setCurrentIndex(m);
            // Pending layout work runs, so the geometries are those of the mode just chosen.
            QCoreApplication::processEvents();
            const QString where =
                QStringLiteral("%1x%2, mode %3").arg(size.width()).arg(size.height()).arg(m);
            QVERIFY2(score->isVisible(), qPrintable(where));
            QList<const QWidget*> views;
            for (const char* name : {"ImageView1", "ImageView2"})
                if (Child<QWidget>(name)->isVisible()) views.append(Child<QWidget>(name));
            // Mode 0 shows both views; the other modes show one.
            QCOMPARE(views.size(), m == 0 ? 2 : 1);
            QVERIFY(Child<QWidget>("ResultProgress")->isHidden());
            for (const char* name :
                 {"ScoreLabel", "Label1", "Label2", "ProgressBar3", "CompareModeBox", "FitButton",
                  "ActualButton", "BlinkButton", "BlinkLabel", "PrevImageButton", "NextImageButton",
                  "ImageStepLabel", "TrackBar2", "ProgressBar1"}) {
                const QWidget* control = Child<QWidget>(name);
                // A control that is hidden cannot cover a view.
                if (!control->isVisible()) continue;
                for (const QWidget* view : views)
                    QVERIFY2(!inWindow(view).intersects(inWindow(control)),
                             qPrintable(where + QStringLiteral(": ") + QLatin1String(name) +
                                        QStringLiteral(" over ") + view->objectName()));
                // Every shown control lies inside the window.
                QVERIFY2(fForm->rect().contains(inWindow(control)),
                         qPrintable(where + QStringLiteral(": ") + QLatin1String(name)));
            }
        }
    }

    // Blink says which image it shows.
    mode->setCurrentIndex(2);
    auto* caption = Child<QLabel>("BlinkLabel");
    auto* result = Child<TImageView>("ImageView2");
    QVERIFY(caption->isVisible());
    // Blink starts on the result.
    QCOMPARE(caption->text(), QStringLiteral("Ergebnis"));
    const QImage output = result->Shown();
    Child<QPushButton>("BlinkButton")->click();
    QCOMPARE(caption->text(), QStringLiteral("Original"));
    QVERIFY(result->Shown() != output);
    Child<QPushButton>("BlinkButton")->click();
    QCOMPARE(caption->text(), QStringLiteral("Ergebnis"));
    QCOMPARE(result->Shown(), output);
    mode->setCurrentIndex(0);
    // Outside blink mode the caption hides.
    QVERIFY(caption->isHidden());
}

#include "main_window_test.moc"

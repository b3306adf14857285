/*
 * Builds the main window, TForm1, with three pages: the selection page with folder tree and
 * thumbnail grid, the settings page with per-format tabs and the preview, and the results page.
 * The constructor builds the menus and pages before WireEvents connects them, because the wiring
 * needs those widgets. A TPreviewScheduler runs preview passes on its own thread, and their
 * results and progress return as queued calls. Controls that change the output call
 * Vorschau(false). Window settings are loaded in the constructor and saved on a close that goes
 * through. The remembered tab settings are applied on the first show, over the defaults.
 */
#include "main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/output_naming.h"
#include "batch_reporter.h"
#include "controls.h"
#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "kalvisto_version.h"
#include "slider_edit.h"

namespace kv {

namespace {

/// The user's number format: decimal point and group separator of the system locale.
TNumberFormat SystemNumberFormat() {
    // The separators are converted to UTF-8 strings because a locale's separator may take more
    // than one byte, such as a non-breaking space.
    const QLocale locale = QLocale::system();
    TNumberFormat format;
    format.DecimalSeparator = locale.decimalPoint().toStdString();
    format.ThousandSeparator = locale.groupSeparator().toStdString();
    return format;
}

}  // namespace

TForm1::TForm1(std::shared_ptr<TDialogs> Dialogs, std::shared_ptr<TThumbnailLoader> Loader,
               QWidget* Parent)
    : QMainWindow(Parent),
      fDialogs(std::move(Dialogs)),
      fLoader(std::move(Loader)),
      fNumberFormat(SystemNumberFormat()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kalvisto"));

    BuildMenus();
    fPages = Named(new QTabWidget(this), "PageControl2");
    // Page indices follow this order: 0 is the selection page, 1 the settings page and 2 the
    // results page. ShowSelectionPage and the drag handlers test these numbers.
    fPages->addTab(BuildSelectionPage(), QString());
    fPages->addTab(BuildSettingsPage(), QString());
    fPages->addTab(BuildResultsPage(), QString());
    BuildPreviewControls();
    fPages->setDocumentMode(true);
    setCentralWidget(fPages);
    auto* status = Named(new QStatusBar(this), "StatusBar1");
    status->setFixedHeight(19);
    setStatusBar(status);

    // WireEvents connects to widgets that the Build functions create, so it must come after them.
    WireEvents();

    // Passes run on the scheduler's thread; their results come back as queued calls.
    auto pass = std::make_shared<TPreviewPass>();
    // Only the run callback holds the pass object, so the pass lives as long as the scheduler
    // keeps that callback.
    fPreview = std::make_unique<TPreviewScheduler>(
        [pass](const TPreviewRequest& request, const TPassControl& control) {
            return pass->Run(request, control);
        },
        [this](TPreviewResult result) { DeliverPreview(std::move(result)); },
        [this](std::uint64_t generation, int percent) {
            // Generation and percent travel as one 64-bit value: the percent in the low 8 bits,
            // the generation above them. For example, generation 3 at 45 % gives 3 << 8 | 45 =
            // 813. Only the report that finds fProgressPosted clear posts ShowPreviewProgress;
            // later reports only overwrite the value until that call runs.
            fLatestProgress = generation << 8 | static_cast<std::uint64_t>(percent & 0xFF);
            if (fProgressPosted.exchange(true)) return;
            QMetaObject::invokeMethod(this, &TForm1::ShowPreviewProgress, Qt::QueuedConnection);
        });

    // Client area 862 x 521 under the menu bar, centred on the screen. It may shrink to a fixed
    // minimum at which every page still fits, and grow without limit.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAcceptDrops(true);
    // The menu bar's height is added so the client area under it is 521 pixels high.
    resize(862, 521 + menuBar()->sizeHint().height());
    // Without a primary screen, the window keeps the position the system gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    CreateScratchFolder();

    // The grid starts at the folder of the last session, or at the user's pictures folder.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // When no pictures folder is defined or it does not exist, the home folder is used.
    // LoadWindowSettings gets this as the folder to fall back on.
    if (pictures.isEmpty() || !QDir(pictures).exists()) pictures = QDir::homePath();
    LoadWindowSettings(pictures);
}

TForm1::~TForm1() {
    // Both threads post to this window: they end before it goes, as do the quick decodes.
    fPreview.reset();
    fDisplayPool->clear();
    fDisplayPool->waitForDone();
    if (fBatchThread.joinable()) {
        fAbortRequested = true;
        fBatchThread.join();
    }
}

// The scratch folder lies inside the generic data location, and its path passes through the
// workflow-name conversions. If the folder cannot be created, the user is told and the window
// still opens.
void TForm1::CreateScratchFolder() {
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fScratchFolder = FromWorkflowName(ScratchFolderIn(ToWorkflowName(appData)));
    if (!QDir().mkpath(fScratchFolder)) {
        fDialogs->ShowError(this, QStringLiteral("Der Ordner \"%1\" kann nicht erstellt werden.")
                                      .arg(QDir::toNativeSeparators(fScratchFolder)));
    }
}

void TForm1::BuildMenus() {
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    fFileMenu = menuBar()->addMenu(QStringLiteral("Datei"));
    fMakerAction = Named(fFileMenu->addAction(QString::fromLatin1(kMakerAddress)), "Morvanede1");
    fFileMenu->addSeparator();
    fQuitAction = Named(fFileMenu->addAction(QStringLiteral("Beenden")), "Beenden1");
    fPresetsMenu = Named(menuBar()->addMenu(QStringLiteral("Voreinstellungen")), "PresetsMenu");
    fHelpMenu = Named(menuBar()->addMenu(QStringLiteral("Hilfe")), "Hilfe1");
    fAboutAction = Named(fHelpMenu->addAction(QStringLiteral("Über Kalvisto")), "UeberKalvisto1");

    fPresetMenu = Named(new QMenu(this), "PopupMenu1");
    const struct {
        const char* name;
        const char* caption;
        const char* value;
    } presets[] = {{"N11", "100x100", "100"},
                   {"N21", "250x250", "250"},
                   {"N31", "500x500", "500"},
                   {"N41", "1000x1000", "1000"},
                   {"N51", "1500x1500", "1500"}};
    // Each preset writes one number to both limits of the format tab. The caption shows the
    // square, and value holds its side.
    for (const auto& preset : presets) {
        QAction* action =
            Named(fPresetMenu->addAction(QString::fromLatin1(preset.caption)), preset.name);
        const QString value = QString::fromLatin1(preset.value);
        // The visible tab only: the other tabs keep their own limits, as typed values do.
        connect(action, &QAction::triggered, this, [this, value] {
            for (TSliderEdit* edit : {Tab(ActiveFormat()).MaxWidth, Tab(ActiveFormat()).MaxHeight})
                edit->SetText(value);
        });
    }
}

void TForm1::WireEvents() {
    connect(fFolderTree, &TFolderTree::PathChanged, fThumbView, &TFolderThumbView::SetFolder);
    connect(fThumbView, &TFolderThumbView::SelectionChanged, this, &TForm1::UpdateCaption);
    connect(fThumbView, &TFolderThumbView::ImageDoubleClicked, this, &TForm1::Weiter);
    connect(fNextButton, &QPushButton::clicked, this, &TForm1::Weiter);
    // UpdateCaption follows each change so the count shown matches the new selection.
    connect(fSelectAllButton, &QPushButton::clicked, this, [this] {
        fThumbView->SelectAllImages();
        UpdateCaption();
    });
    connect(fSelectNoneButton, &QPushButton::clicked, this, [this] {
        fThumbView->DeselectAll();
        UpdateCaption();
    });

    connect(fZoomBar, &QSlider::valueChanged, this,
            [this](int percent) { SetPreviewZoom(percent); });
    // Both views zoom and pan together; the mouse wheel zooms.
    for (auto [from, to] :
         {std::pair{fOriginalView, fOptimizedView}, std::pair{fOptimizedView, fOriginalView}}) {
        // A request from the original view is converted to the result's pixels. With the original
        // at 50 % and the result at 25 %, a wheel request of 62.5 % becomes 62.5 * 25 / 50 = 31.25
        // %. A zero original zoom passes the value through, so there is no division by zero.
        connect(from, &TImageView::ZoomRequested, this, [this, from](double percent) {
            // The original's zoom is scaled to the result's pixels.
            SetPreviewZoom(from == fOptimizedView || fOriginalView->Zoom() <= 0
                               ? percent
                               : percent * fOptimizedView->Zoom() / fOriginalView->Zoom());
        });
        for (auto bar :
             {&QAbstractScrollArea::horizontalScrollBar, &QAbstractScrollArea::verticalScrollBar}) {
            QScrollBar* a = (from->*bar)();
            QScrollBar* b = (to->*bar)();
            // Positions are mapped by share of the range: value 100 of a 400 range moves a partner
            // with a 200 range to 50. A source range of 0 sends the partner to 0. QScrollBar emits
            // valueChanged only on a change, so the echo from b back to a stops once the mapped
            // value equals a's current one.
            connect(a, &QScrollBar::valueChanged, b, [a, b](int value) {
                // The same share of the way, whatever the two images' sizes.
                b->setValue(a->maximum() > 0
                                ? static_cast<int>(std::lround(static_cast<double>(value) *
                                                               b->maximum() / a->maximum()))
                                : 0);
            });
        }
    }
    // The layout is redone before the mode is applied, because side by side and the single view
    // place the views differently.
    connect(fCompareMode, &QComboBox::currentIndexChanged, this, [this] {
        LayOutPreviewArea();
        ApplyCompareMode();
    });
    connect(fFitButton, &QPushButton::clicked, this, [this] {
        fOriginalView->Fit();
        fOptimizedView->Fit();
    });
    connect(fActualButton, &QPushButton::clicked, this, [this] { SetPreviewZoom(100); });
    connect(fBlinkButton, &QPushButton::clicked, this, [this] {
        fBlinkOriginal = !fBlinkOriginal;
        ApplyCompareMode();
    });
    // Every setting that changes the output asks for a pass; the newest one wins.
    auto startPass = [this] { Vorschau(false); };
    connect(fFormatTabs, &QTabWidget::currentChanged, this, startPass);
    for (QSlider* bar :
         {fQuality, fSmoothing, fCompression, fWebPQuality, fAvifQuality, fAvifSpeed})
        connect(bar, &QSlider::valueChanged, this, startPass);
    for (QCheckBox* box : {fWebPLossless, fMaxCompression, fPngOptimize, fReduceColors, fDither})
        connect(box, &QCheckBox::toggled, this, startPass);
    connect(fColorCount, &QSpinBox::valueChanged, this, startPass);
    connect(fQualityMode, &QComboBox::currentIndexChanged, this, [this] {
        ShowQualityMode();
        Vorschau(false);
    });
    connect(fTargetScore, &QDoubleSpinBox::valueChanged, this, startPass);
    connect(fTargetSize, &QSpinBox::valueChanged, this, startPass);
    for (QCheckBox* box : {fProgressive, fOptimizeHuffman, fTrellis, fTunedTables})
        connect(box, &QCheckBox::toggled, this, startPass);
    connect(fSubsampling, &QComboBox::currentIndexChanged, this, startPass);
    for (const TFormatTab& tab : fTabs) {
        // The check box moves the policy list, which asks for the pass.
        connect(tab.Metadata, &QComboBox::currentIndexChanged, this, startPass);
        connect(tab.SRGB, &QCheckBox::toggled, this, startPass);
        connect(tab.Filter, &QComboBox::currentIndexChanged, this, startPass);
        // A limit matters only when a filter is chosen.
        QComboBox* filter = tab.Filter;
        // Filter index 0 leaves the size unchanged, so a limit edit under it starts no pass.
        for (TSliderEdit* edit : {tab.MaxWidth, tab.MaxHeight})
            connect(edit, &TSliderEdit::Changed, this, [this, filter] {
                if (filter->currentIndex() != 0) Vorschau(false);
            });
        // The format is captured by value, so each tab's Start button runs that tab's format.
        const TOutputFormat format = tab.Format;
        connect(tab.Start, &QPushButton::clicked, this, [this, format] { RunBatch(format); });
        // The note on the shown file follows the guard at once.
        connect(tab.MinSavingOn, &QCheckBox::toggled, this, [this] { ShowSkipNote(nullptr); });
        connect(tab.MinSaving, &QSpinBox::valueChanged, this, [this] { ShowSkipNote(nullptr); });
        // A fault shown for a run goes away as soon as it is mended.
        const auto recheck = [this, format] {
            if (!fSettingsProblem->isHidden()) ShowSettingsProblem(SettingsProblem(format, false));
        };
        for (TSliderEdit* edit : {tab.MaxWidth, tab.MaxHeight})
            connect(edit, &TSliderEdit::Changed, this, recheck);
        for (QLineEdit* edit : {tab.Prefix, tab.Suffix, tab.Widths})
            connect(edit, &QLineEdit::textChanged, this, recheck);
        connect(tab.Back, &QPushButton::clicked, this, &TForm1::ShowSelectionPage);
    }
    connect(fAbortButton, &QPushButton::clicked, this, &TForm1::AbortRun);
    // Goes back to the selection page with nothing selected.
    connect(fMoreButton, &QPushButton::clicked, this, [this] {
        fThumbView->DeselectAll();
        UpdateCaption();
        ShowSelectionPage();
    });
    connect(fQuitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(fSaveButton, &QPushButton::clicked, this, &TForm1::SaveResultList);
    connect(fMakerAction, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerAddress))); });
    connect(fQuitAction, &QAction::triggered, this, &QWidget::close);
    connect(fAboutAction, &QAction::triggered, this,
            [this] { fDialogs->ShowMessage(this, AboutText()); });
}

// A new preview result passes itself in, and its sizes and format are recorded. A change to the
// guard passes nullptr and reuses the recorded values. A result that is not Done or has no output
// records -1, so no note appears. The note shows only while the recorded format's tab is the
// active one and its minimum-saving box is checked.
void TForm1::ShowSkipNote(const TPreviewResult* Shown) {
    if (Shown != nullptr) {
        const bool done = Shown->Outcome == TPreviewOutcome::Done && Shown->Output;
        fShownSourceBytes = done ? Shown->SourceBytes : -1;
        fShownOutputBytes = done ? static_cast<std::int64_t>(Shown->Output->size()) : -1;
        fShownFormat = Shown->Format;
    }
    const TFormatTab& tab = Tab(fShownFormat);
    std::string problem;
    if (fShownSourceBytes >= 0 && fShownFormat == ActiveFormat() && tab.MinSavingOn->isChecked())
        problem = MinSavingProblem(SavingPercent(fShownSourceBytes, fShownOutputBytes),
                                   tab.MinSaving->value(), fNumberFormat);
    // "nicht gespeichert: nur 4,12 % kleiner ..." said of this file in the run to come.
    if (!problem.empty()) problem = "Diese Datei wird " + problem;
    fSkipNote->setText(QString::fromStdString(problem));
    fSkipNote->setVisible(!problem.empty());
}

void TForm1::UpdateCaption() {
    fSelectionCaption->setText(
        QStringLiteral("Bitte wählen Sie die zu optimierenden Bilder (%1 gewählt)")
            .arg(fThumbView->SelectedCount()));
}

// With at least one file selected, Weiter moves on through Vorschau(true).
void TForm1::Weiter() {
    if (fThumbView->SelectedCount() >= 1) {
        Vorschau(true);
        return;
    }
    // Until the selection changes, the caption says why nothing happens.
    fSelectionCaption->setText(
        QStringLiteral("Kein Bild gewählt: bitte wählen Sie mindestens ein Bild aus"));
}

void TForm1::ShowSelectionPage() { fPages->setCurrentIndex(0); }

// When SetPath makes the tree report the folder, the grid already shows it. The cleaned-path
// comparison then keeps the grid and its selection from being reset a second time.
void TForm1::ShowFolder(const QString& Folder) {
    fFolderTree->SetPath(Folder);
    // The tree reports the folder only when it can select it; the grid follows in any case.
    if (fThumbView->Folder() != QDir::cleanPath(Folder))
        fThumbView->SetFolder(QDir::cleanPath(Folder));
}

// The first existing path chooses the folder: the folder itself, or a file's folder. Later paths
// count only as files in that folder, or as that folder again. Missing paths and paths from
// anywhere else go to notShown. For example, a/x.jpg, b/y.jpg and a give folder a, files
// [a/x.jpg], and b/y.jpg not shown.
QStringList TForm1::OpenPaths(const QStringList& Paths) {
    QString folder;
    QStringList files;
    QStringList notShown;
    for (const QString& path : Paths) {
        const QFileInfo info(path);
        const QString absolute = QDir::cleanPath(info.absoluteFilePath());
        if (!info.exists()) {
            notShown.append(path);
        } else if (folder.isEmpty()) {
            folder = info.isDir() ? absolute : QDir::cleanPath(info.absolutePath());
            if (!info.isDir()) files.append(absolute);
        } else if (info.isDir() && absolute == folder) {
            // The shown folder named once more.
        } else if (!info.isDir() && QDir::cleanPath(info.absolutePath()) == folder) {
            files.append(absolute);
        } else {
            notShown.append(path);
        }
    }
    // No path exists, so nothing is shown and every path is returned.
    if (folder.isEmpty()) return notShown;
    ShowFolder(folder);
    fThumbView->SelectFiles(files);
    // Files of the folder that the grid does not list (no readable image, hidden) are not shown.
    const QStringList selected = fThumbView->SelectedFiles();
    QStringList result;
    // The result keeps the caller's spelling and order. It lists missing or foreign paths, plus
    // files of the folder that did not end up selected.
    for (const QString& path : Paths) {
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (notShown.contains(path) || (files.contains(absolute) && !selected.contains(absolute)))
            result.append(path);
    }
    return result;
}

namespace {

/// The local paths of a drag's URLs; empty when it carries none.
QStringList DroppedPaths(const QMimeData* Data) {
    // Non-local URLs are skipped, so a drag that carries only those counts as empty.
    QStringList paths;
    if (Data == nullptr || !Data->hasUrls()) return paths;
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

/// Takes a drop as a link or a copy, never as a move (after which the source would delete its
/// files). False when the drag offers neither.
bool AcceptAsReference(QDropEvent* Event) {
    if (Event->possibleActions() & Qt::LinkAction)
        Event->setDropAction(Qt::LinkAction);
    else if (Event->possibleActions() & Qt::CopyAction)
        Event->setDropAction(Qt::CopyAction);
    else
        return false;
    Event->accept();
    return true;
}

}  // namespace

// Drags are refused while a batch runs or the results page (index 2) is shown. An event that is
// not accepted leaves the drag rejected.
void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (fBatchRunning || fPages->currentIndex() == 2 || DroppedPaths(Event->mimeData()).isEmpty())
        return;
    AcceptAsReference(Event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* Event) {
    // The same test is repeated on each move, because the state may change while the drag hovers.
    if (fBatchRunning || fPages->currentIndex() == 2 || DroppedPaths(Event->mimeData()).isEmpty())
        return;
    AcceptAsReference(Event);
}

// The old selection is cleared first, so the dropped files become the whole selection. On the
// settings page (index 1), a drop restarts the preview with the new files, or returns to the
// selection page when none of them could be selected.
void TForm1::dropEvent(QDropEvent* Event) {
    const QStringList paths = DroppedPaths(Event->mimeData());
    if (fBatchRunning || fPages->currentIndex() == 2 || paths.isEmpty()) return;
    if (!AcceptAsReference(Event)) return;
    const bool onSettings = fPages->currentIndex() == 1;
    fThumbView->DeselectAll();
    OpenPaths(paths);
    // A folder alone: all of its images.
    if (fThumbView->SelectedCount() == 0 && QFileInfo(paths.first()).isDir())
        fThumbView->SelectAllImages();
    UpdateCaption();
    if (!onSettings) return;
    if (fThumbView->SelectedCount() > 0)
        Vorschau(true);
    else
        ShowSelectionPage();
}

QString TForm1::AboutText() const {
    return QStringLiteral("Kalvisto %1\n\nBilder für das Web verkleinern.\n\n%2")
        .arg(QString::fromLatin1(kProgramVersion), QString::fromLatin1(kMakerAddress));
}

void TForm1::SetLimits(const QString& Text) {
    // Writes the same text to every field in fLimitFields.
    for (TSliderEdit* edit : fLimitFields) edit->SetText(Text);
}

// A format without a tab counts as impossible here, so callers may pass only formats whose tabs
// were built.
const TForm1::TFormatTab& TForm1::Tab(TOutputFormat Format) const {
    for (const TFormatTab& tab : fTabs)
        if (tab.Format == Format) return tab;
    Q_UNREACHABLE();
}

TOutputFormat TForm1::ActiveFormat() const {
    // The current tab index is used directly as an index into fTabs. An index out of range, such
    // as -1 when no tab is current, falls back to JPEG.
    const int index = fFormatTabs->currentIndex();
    return index >= 0 && index < static_cast<int>(fTabs.size())
               ? fTabs[static_cast<std::size_t>(index)].Format
               : TOutputFormat::ofJpeg;
}

// The metadata, sRGB, damaged, limit and filter settings come from the tab of Format. The codec
// settings come from shared controls whatever the format. Reduce-colours unchecked sends Colors 0.
TOptimizeSettings TForm1::ReadSettings(TOutputFormat Format) const {
    const TFormatTab& tab = Tab(Format);
    TOptimizeSettings s;
    s.Metadata = static_cast<TMetadataPolicy>(tab.Metadata->currentIndex());
    s.ConvertToSRGB = tab.SRGB->isChecked();
    s.AllowDamaged = tab.Damaged->isChecked();
    s.Quality = fQuality->value();
    s.Smoothing = fSmoothing->value();
    s.Compression = fCompression->value();
    s.MaxCompression = fMaxCompression->isChecked();
    s.PngOptimize = fPngOptimize->isChecked();
    s.Colors = fReduceColors->isChecked() ? fColorCount->value() : 0;
    s.Dither = fDither->isChecked();
    s.WebPQuality = fWebPQuality->value();
    s.WebPLossless = fWebPLossless->isChecked();
    s.AvifQuality = fAvifQuality->value();
    s.AvifSpeed = fAvifSpeed->value();
    s.MaxWidth = StrToInt(tab.MaxWidth->Text().toStdString());
    s.MaxHeight = StrToInt(tab.MaxHeight->Text().toStdString());
    s.FilterIndex = tab.Filter->currentIndex();
    // Quality mode and targets are read for JPEG only; other formats keep the defaults of
    // TOptimizeSettings. The target size is in KiB, so 150 gives 153600 bytes.
    if (Format == TOutputFormat::ofJpeg) {
        s.QualityMode = static_cast<TQualityMode>(fQualityMode->currentIndex());
        s.TargetScore = fTargetScore->value();
        s.TargetBytes = static_cast<std::int64_t>(fTargetSize->value()) * 1024;
    }
    s.Progressive = fProgressive->isChecked();
    s.OptimizeHuffman = fOptimizeHuffman->isChecked();
    constexpr TIOJPEGCromaSubsampling kSubsampling[] = {TIOJPEGCromaSubsampling::ioJPEG_HIGH,
                                                        TIOJPEGCromaSubsampling::ioJPEG_MEDIUM,
                                                        TIOJPEGCromaSubsampling::ioJPEG_NONE};
    // Combo index 0, 1 and 2 map to high, medium and none. The clamp keeps index -1 (no
    // selection), or any larger index, inside the table.
    s.Subsampling = kSubsampling[std::clamp(fSubsampling->currentIndex(), 0, 2)];
    s.Trellis = fTrellis->isChecked();
    s.QuantTables = fTunedTables->isChecked() ? TIOJPEGQuantTables::ioJPEG_TUNED_TABLES
                                              : TIOJPEGQuantTables::ioJPEG_STANDARD_TABLES;
    return s;
}

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // The setup below runs on the first show only. The page tab bar is hidden, so pages are
    // switched only from code.
    if (fShownOnce) return;
    fShownOnce = true;
    fPages->tabBar()->hide();
    fFormatTabs->setCurrentIndex(0);
    fPages->setCurrentIndex(0);
    fOrigSizeLabel->clear();
    fOptSizeLabel->clear();
    ApplyLayoutRules(false);
    // The filters are at "keine Änderung" now, so these writes start no preview pass.
    SetLimits(QStringLiteral("1024"));
    // Then the settings of the last session, over these defaults.
    for (const TPreset& preset : fRememberedTabs) SetTabSettings(preset);
    // Clearing the list keeps any later show from applying the remembered settings again.
    fRememberedTabs.clear();
    fFormatTabs->setCurrentIndex(fRememberedTab);
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    // Every resize refits both preview views, which replaces any zoom the user chose.
    ApplyLayoutRules(true);
    fOriginalView->Fit();
    fOptimizedView->Fit();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    // A widget carrying kAnchorProperty is placed again by PlaceAnchored whenever it resizes. A
    // slider listed in fSliderValues passes its enabled state to its value label. The event then
    // goes on to the base class.
    if (Event->type() == QEvent::Resize && Watched->property(kAnchorProperty).isValid() &&
        Watched->isWidgetType())
        PlaceAnchored(static_cast<QWidget*>(Watched));
    if (Event->type() == QEvent::EnabledChange) {
        if (QLabel* value = fSliderValues.value(Watched))
            value->setEnabled(static_cast<QWidget*>(Watched)->isEnabled());
    }
    // The preview area is laid out when it gets its size, which a hidden page gets late.
    if (Watched == fPreviewArea &&
        (Event->type() == QEvent::Resize || Event->type() == QEvent::Show))
        LayOutPreviewArea();
    return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::LayOutPreviewArea() {
    constexpr int kZoomBarWidth = 45;
    constexpr int kPercentBarWidth = 41;
    // The row of the compare controls and the stepping above the views, never over them.
    constexpr int kToolRowHeight = 30;
    // The two views share the window's frame width less the zoom bar, the percentage bar and a
    // 25-pixel margin, halved and rounded half to even. At 862 wide, (862 - 111) / 2 = 375.5,
    // which rounds to 376.
    const int w = frameGeometry().width();
    const int viewWidth = std::max<int>(
        0, static_cast<int>(RoundHalfEven((w - (kPercentBarWidth + kZoomBarWidth + 25)) / 2.0)));
    const int top = kToolRowHeight;
    const int h = std::max(0, fPreviewArea->height() - top);
    // The views side by side from the left edge of their panel, the zoom bar between them, the
    // percentage bar after them.
    const int optimizedLeft = viewWidth + kZoomBarWidth;
    // In single-view mode the original view is hidden, and the result view gets both halves, 752
    // wide in the example above.
    const bool sideBySide = fCompareMode->currentIndex() == 0;
    fOriginalView->setVisible(sideBySide);
    if (sideBySide) {
        fOriginalView->setGeometry(0, top, viewWidth, h);
        fZoomBar->setGeometry(viewWidth, top, kZoomBarWidth, h);
        fOptimizedView->setGeometry(optimizedLeft, top, viewWidth, h);
    } else {
        // One view over both halves, the zoom bar before it.
        fZoomBar->setGeometry(0, top, kZoomBarWidth, h);
        fOptimizedView->setGeometry(kZoomBarWidth, top, 2 * viewWidth, h);
    }
    auto placeInRow = [top](QWidget* control, int x) {
        control->adjustSize();
        control->move(x, std::max(0, (top - control->height()) / 2));
    };
    int x = (sideBySide ? 0 : kZoomBarWidth) + 4;
    for (QWidget* control :
         {static_cast<QWidget*>(fCompareMode), static_cast<QWidget*>(fFitButton),
          static_cast<QWidget*>(fActualButton), static_cast<QWidget*>(fBlinkButton),
          static_cast<QWidget*>(fBlinkLabel)}) {
        placeInRow(control, x);
        // Hidden controls are still placed but take no room, so the row closes up behind them.
        if (!control->isHidden()) x += control->width() + 4;
    }
    // The stepping at the row's right end, above the result.
    int right = optimizedLeft + viewWidth;
    // The stepping controls are placed from the result view's right edge leftwards, next first, so
    // they read previous, label, next from left to right.
    for (QWidget* control :
         {static_cast<QWidget*>(fNextImageButton), static_cast<QWidget*>(fImageStepLabel),
          static_cast<QWidget*>(fPrevImageButton)}) {
        control->adjustSize();
        right -= control->width();
        placeInRow(control, right);
        right -= 4;
    }
    fPercentBar->setGeometry(optimizedLeft + viewWidth, top, kPercentBarWidth, h);
    // The label fills the bar only while it sits inside it.
    if (fPercentLabel->parentWidget() == fPercentBar)
        fPercentLabel->setGeometry(fPercentBar->contentsRect());
    const QRect result = fOptimizedView->geometry();
    // The progress bar is at most 240 wide and 20 high and is centred on the result view. raise
    // keeps it above the view.
    const int progressWidth = std::min(240, std::max(0, result.width() - 20));
    fResultProgress->setGeometry(result.center().x() - progressWidth / 2, result.center().y() - 10,
                                 progressWidth, 20);
    fResultProgress->raise();
    // The strip below: the sizes, the pass's progress, and the score on a line of its own.
    fOrigSizeLabel->setGeometry(0, 2, viewWidth, 18);
    fOptSizeLabel->setGeometry(optimizedLeft, 2, viewWidth, 18);
    fWorkBar->setGeometry(optimizedLeft, 21, viewWidth, 5);
    fScoreLabel->setGeometry(optimizedLeft, 27, viewWidth, 18);
}

// The preview area is laid out on every call. The result page's controls move only on a resize,
// relative to a centred file bar. At w 862 with a 400-wide bar, barLeft = 431 - 200 = 231, and the
// abort button sits at 231 + 200 - 40 = 391.
void TForm1::ApplyLayoutRules(bool OnResize) {
    const int w = frameGeometry().width();
    const int h = frameGeometry().height();
    LayOutPreviewArea();
    if (!OnResize) return;

    // The next button keeps its x and sits 130 pixels above the bottom of the window's frame.
    fNextButton->move(fNextButton->x(), h - fNextButton->height() - 130);
    // The list is right-aligned before the reduction bar; its page may not be laid out yet.
    fOrigTotalLabel->move(width() - fReductionBar->width() - fResultList->width(),
                          fOrigTotalLabel->y());
    fOptTotalLabel->move(w - fOptTotalLabel->width() - 30, fOptTotalLabel->y());
    fSavedLabel->move(w - fSavedLabel->width() - 30, fSavedLabel->y());
    fScoreTotalLabel->move(w - fScoreTotalLabel->width() - 30, fScoreTotalLabel->y());
    const int barLeft =
        static_cast<int>(RoundHalfEven(w / 2.0) - RoundHalfEven(fFileBar->width() / 2.0));
    fFileBar->move(barLeft, fFileBar->y());
    fAbortButton->move(static_cast<int>(RoundHalfEven(fFileBar->width() / 2.0)) + barLeft - 40,
                       fAbortButton->y());
    fMoreButton->move(barLeft, fMoreButton->y());
    fQuitButton->move(barLeft + fFileBar->width() - fMoreButton->width(), fQuitButton->y());
    fSaveButton->move(barLeft + fMoreButton->width() + 5, fSaveButton->y());
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (fBatchRunning) {
        // The run stops at its next abort test; its end closes the window.
        fCloseAfterRun = true;
        fAbortRequested = true;
        Event->ignore();
        return;
    }
    // Settings are saved only on a close that goes through, not on one refused during a run.
    SaveWindowSettings();
    QMainWindow::closeEvent(Event);
}

}  // namespace kv

#include "main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "dialogs.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "slider_edit.h"

namespace kv {

namespace {

template <class T>
T* Named(T* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QLabel* AddLabel(QWidget* Parent, const char* Name, const QString& Text, int X, int Y) {
    auto* label = Named(new QLabel(Text, Parent), Name);
    label->move(X, Y);
    label->adjustSize();
    return label;
}

QFont BoldFont(const QWidget* Widget, int PixelHeight) {
    QFont font = Widget->font();
    font.setBold(true);
    font.setPixelSize(PixelHeight);
    return font;
}

/// Shows the slider's position in a tool tip under its handle while it is dragged.
void AttachPositionTip(QSlider* Slider) {
    QObject::connect(Slider, &QSlider::sliderMoved, Slider, [Slider](int value) {
        const QPoint below =
            Slider->orientation() == Qt::Horizontal
                ? QPoint(Slider->width() * (value - Slider->minimum()) /
                             std::max(1, Slider->maximum() - Slider->minimum()),
                         Slider->height())
                : QPoint(Slider->width(), Slider->height() * (value - Slider->minimum()) /
                                              std::max(1, Slider->maximum() - Slider->minimum()));
        QToolTip::showText(Slider->mapToGlobal(below), QString::number(value), Slider);
    });
}

QSlider* MakeTrackBar(QWidget* Parent, const char* Name, Qt::Orientation Orientation, int Max,
                      int Position, int TickInterval, QSlider::TickPosition Ticks) {
    auto* bar = Named(new QSlider(Orientation, Parent), Name);
    bar->setRange(0, Max);
    bar->setValue(Position);
    bar->setSingleStep(1);
    bar->setTickInterval(TickInterval);
    bar->setTickPosition(Ticks);
    AttachPositionTip(bar);
    return bar;
}

QComboBox* MakeFilterBox(QWidget* Parent, const char* Name) {
    auto* box = Named(new QComboBox(Parent), Name);
    for (const TFilterChoice& choice : FilterList())
        box->addItem(QString::fromUtf8(choice.Caption));
    box->setCurrentIndex(0);
    return box;
}

QProgressBar* MakeVerticalBar(QWidget* Parent, const char* Name, int Position) {
    auto* bar = Named(new QProgressBar(Parent), Name);
    bar->setOrientation(Qt::Vertical);
    bar->setRange(0, 100);
    bar->setValue(Position);
    bar->setTextVisible(false);
    return bar;
}

/// The user's number format: decimal point and group separator of the system locale.
TNumberFormat SystemNumberFormat() {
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
    fPages->addTab(BuildSelectionPage(), QString());
    fPages->addTab(BuildSettingsPage(), QString());
    fPages->addTab(BuildResultsPage(), QString());
    fPages->setDocumentMode(true);
    setCentralWidget(fPages);
    auto* status = Named(new QStatusBar(this), "StatusBar1");
    status->setFixedHeight(19);
    setStatusBar(status);

    WireEvents();

    // Client area 862 x 521 under the menu bar, centred on the screen.
    resize(862, 521 + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    CreateScratchFolder();

    // The grid starts at the user's pictures folder.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty() || !QDir(pictures).exists()) pictures = QDir::homePath();
    ShowFolder(pictures);
}

TForm1::~TForm1() {
    // A preview pass on a worker works on this window's image views.
    QThreadPool::globalInstance()->waitForDone();
}

void TForm1::CreateScratchFolder() {
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fScratchFolder = QFile::decodeName(
        QByteArray::fromStdString(ScratchFolderIn(QFile::encodeName(appData).toStdString())));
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
    for (const auto& preset : presets) {
        QAction* action =
            Named(fPresetMenu->addAction(QString::fromLatin1(preset.caption)), preset.name);
        const QString value = QString::fromLatin1(preset.value);
        connect(action, &QAction::triggered, this, [this, value] { SetLimits(value); });
    }
}

QWidget* TForm1::BuildSelectionPage() {
    auto* page = Named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    fSelectionCaption = Named(new QLabel(page), "Panel5");
    fSelectionCaption->setFixedHeight(35);
    fSelectionCaption->setAlignment(Qt::AlignCenter);
    column->addWidget(fSelectionCaption);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fFolderTree = Named(new TFolderTree(page), "FolderTree1");
    fFolderTree->setFixedWidth(305);
    fThumbView = Named(new TFolderThumbView(fLoader, page), "FolderThumbView1");
    fButtonPanel = Named(new QWidget(page), "Panel2");
    fButtonPanel->setFixedWidth(98);
    fSelectAllButton =
        Named(new QPushButton(QStringLiteral("alle wählen"), fButtonPanel), "Button3");
    fSelectAllButton->setGeometry(6, 6, 83, 25);
    fSelectNoneButton =
        Named(new QPushButton(QStringLiteral("keinen wählen"), fButtonPanel), "Button4");
    fSelectNoneButton->setGeometry(6, 55, 83, 25);
    fNextButton = Named(new QPushButton(QStringLiteral("Weiter"), fButtonPanel), "Button2");
    fNextButton->setGeometry(6, 332, 83, 89);
    row->addWidget(fFolderTree);
    row->addWidget(fThumbView, 1);
    row->addWidget(fButtonPanel);
    column->addLayout(row, 1);
    UpdateCaption();
    return page;
}

QWidget* TForm1::BuildSettingsPage() {
    auto* page = Named(new QWidget, "TabSheet3");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* previewArea = Named(new QWidget(page), "Panel1");
    auto* row = new QHBoxLayout(previewArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fOriginalView = Named(new TImageView(previewArea), "ImageView1");
    fOriginalView->setToolTip(QStringLiteral("Original"));
    fOriginalView->setFixedWidth(393);
    fZoomBar =
        MakeTrackBar(previewArea, "TrackBar2", Qt::Vertical, 300, 0, 10, QSlider::TicksBothSides);
    fZoomBar->setFixedWidth(45);
    fZoomBar->setToolTip(QStringLiteral("Zoom"));
    fOptimizedView = Named(new TImageView(previewArea), "ImageView2");
    fOptimizedView->setToolTip(QStringLiteral("Optimiertes Bild"));
    fOptimizedView->setFixedWidth(370);
    fPercentBar = MakeVerticalBar(previewArea, "ProgressBar1", 100);
    fPercentBar->setFixedWidth(41);
    fPercentLabel = Named(new QLabel(previewArea), "Label6");
    fPercentLabel->hide();
    row->addWidget(fOriginalView);
    row->addWidget(fZoomBar);
    row->addWidget(fOptimizedView);
    row->addWidget(fPercentBar);
    row->addStretch(1);
    column->addWidget(previewArea, 1);

    auto* strip = Named(new QWidget(page), "Panel4");
    strip->setFixedHeight(26);
    fOrigSizeLabel = Named(new QLabel(strip), "Label1");
    fOptSizeLabel = Named(new QLabel(strip), "Label2");
    for (QLabel* label : {fOrigSizeLabel, fOptSizeLabel}) {
        label->setFont(BoldFont(this, 13));
        label->setAlignment(Qt::AlignCenter);
    }
    fWorkBar = Named(new QProgressBar(strip), "ProgressBar3");
    fWorkBar->setRange(0, 100);
    fWorkBar->setValue(0);
    fWorkBar->setTextVisible(false);
    column->addWidget(strip);

    fFormatTabs = Named(new QTabWidget(page), "PageControl1");
    fFormatTabs->setFixedHeight(217);
    fFormatTabs->addTab(BuildJpegTab(), QStringLiteral("Ausgabe als JPG"));
    fFormatTabs->addTab(BuildPngTab(), QStringLiteral("Ausgabe als PNG"));
    column->addWidget(fFormatTabs);
    return page;
}

QWidget* TForm1::BuildJpegTab() {
    auto* tab = Named(new QWidget, "TabSheet1");
    fJpegStrip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), tab), "CheckBox1");
    fJpegStrip->move(19, 20);
    fJpegStrip->setChecked(true);
    AddLabel(tab, "Label3", QStringLiteral("JPEG Qualität:"), 19, 51);
    AddLabel(tab, "Label18", QStringLiteral("Glättung:"), 248, 51);
    AddLabel(tab, "Label16", QStringLiteral("minimal"), 19, 75);
    fQuality = MakeTrackBar(tab, "TrackBar1", Qt::Horizontal, 100, 70, 5, QSlider::TicksBelow);
    fQuality->setGeometry(59, 70, 158, 31);
    fQuality->setToolTip(QStringLiteral(
        "Wählen Sie die gewünsche Qualität. Niedrige Qualität = maximale  Komprimierung"));
    fSmoothing = MakeTrackBar(tab, "TrackBar4", Qt::Horizontal, 100, 30, 5, QSlider::TicksBelow);
    fSmoothing->setGeometry(239, 70, 162, 31);
    fSmoothing->setToolTip(
        QStringLiteral("Wählen Sie die Glättung. Eine hohe Glättung verringert die Dateigröße. "));
    AddLabel(tab, "Label17", QStringLiteral("maximal"), 417, 75);
    AddLabel(tab, "Label4", QStringLiteral("Bildgröße reduzieren auf maximal: "), 19, 107);
    fJpegMaxWidth = Named(new TSliderEdit(tab), "SliderEdit3");
    fJpegMaxWidth->setGeometry(19, 126, 121, 21);
    fJpegMaxHeight = Named(new TSliderEdit(tab), "SliderEdit4");
    fJpegMaxHeight->setGeometry(152, 126, 121, 21);
    AddLabel(tab, "Label5", QStringLiteral("Pixel "), 279, 130);
    fJpegFilter = MakeFilterBox(tab, "ComboBox1");
    fJpegFilter->setGeometry(310, 126, 145, 21);
    fJpegFilter->setToolTip(QStringLiteral(
        "Sofern die Größe verringert werden soll, wählen Sie hier einenn mathematischen Filter "
        "zur Optimierung."));
    fJpegBack = Named(new QPushButton(QStringLiteral("<< Zurück"), tab), "Button8");
    fJpegBack->setGeometry(512, 80, 89, 70);
    fJpegStart = Named(new QPushButton(QStringLiteral("Optimierung starten"), tab), "Button1");
    fJpegStart->setGeometry(624, 80, 200, 70);
    return tab;
}

QWidget* TForm1::BuildPngTab() {
    auto* tab = Named(new QWidget, "PNG");
    fPngStrip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), tab), "CheckBox2");
    fPngStrip->move(19, 20);
    fPngStrip->setChecked(true);
    AddLabel(tab, "Label13", QStringLiteral("PNG Kompression"), 19, 51);
    AddLabel(tab, "Label14", QStringLiteral("minimal"), 19, 75);
    fCompression = MakeTrackBar(tab, "TrackBar3", Qt::Horizontal, 9, 9, 1, QSlider::TicksBelow);
    fCompression->setGeometry(59, 70, 352, 31);
    AddLabel(tab, "Label15", QStringLiteral("maximal"), 417, 75);
    AddLabel(tab, "Label11", QStringLiteral("Bildgröße reduzieren auf maximal: "), 19, 107);
    fPngMaxWidth = Named(new TSliderEdit(tab), "SliderEdit1");
    fPngMaxWidth->setGeometry(19, 126, 121, 21);
    fPngMaxHeight = Named(new TSliderEdit(tab), "SliderEdit2");
    fPngMaxHeight->setGeometry(152, 126, 121, 21);
    AddLabel(tab, "Label12", QStringLiteral("Pixel "), 279, 131);
    fPngFilter = MakeFilterBox(tab, "ComboBox2");
    fPngFilter->setGeometry(310, 126, 145, 21);
    fPngBack = Named(new QPushButton(QStringLiteral("<< Zurück"), tab), "Button7");
    fPngBack->setGeometry(512, 80, 89, 70);
    fPngStart = Named(new QPushButton(QStringLiteral("Optimierung starten"), tab), "Button5");
    fPngStart->setGeometry(624, 80, 200, 70);
    for (TSliderEdit* edit : {fJpegMaxWidth, fJpegMaxHeight, fPngMaxWidth, fPngMaxHeight})
        edit->SetContextMenu(fPresetMenu);
    return tab;
}

QWidget* TForm1::BuildResultsPage() {
    auto* page = Named(new QWidget, "TabSheet4");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fWorkView = Named(new TImageView(page), "ImageView3");
    fResultList = Named(new QTreeWidget(page), "ListView1");
    fResultList->setFixedWidth(493);
    fResultList->setColumnCount(4);
    fResultList->setHeaderLabels({QStringLiteral("Bilddatei"), QStringLiteral("Originalgröße"),
                                  QStringLiteral("optimiert"), QStringLiteral("Reduzierung %")});
    const int widths[] = {150, 100, 100, 100};
    for (int c = 0; c < 4; ++c) {
        fResultList->setColumnWidth(c, widths[c]);
        if (c > 0)
            fResultList->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    fResultList->setRootIsDecorated(false);
    fResultList->setUniformRowHeights(true);
    fResultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fResultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fResultList->header()->setStretchLastSection(false);
    fReductionBar = MakeVerticalBar(page, "ProgressBar4", 100);
    fReductionBar->setFixedWidth(41);
    fReductionBar->setToolTip(QStringLiteral("Dateigröße reduziert um.."));
    fReductionLabel = Named(new QLabel(page), "Label9");
    fReductionLabel->hide();
    row->addWidget(fWorkView, 1);
    row->addWidget(fResultList);
    row->addWidget(fReductionBar);
    column->addLayout(row, 1);

    auto* bottom = Named(new QWidget(page), "Panel6");
    bottom->setFixedHeight(115);
    QPalette highlight = palette();
    highlight.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    fOrigTotalLabel = Named(new QLabel(bottom), "Label7");
    fOrigTotalLabel->setGeometry(326, 6, 300, 22);
    fOptTotalLabel = Named(new QLabel(bottom), "Label8");
    fOptTotalLabel->setGeometry(753, 6, 300, 22);
    fOptTotalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {fOrigTotalLabel, fOptTotalLabel}) {
        label->setFont(BoldFont(this, 16));
        label->setPalette(highlight);
    }
    fFileBar = Named(new QProgressBar(bottom), "ProgressBar2");
    fFileBar->setGeometry(184, 41, 441, 17);
    fFileBar->setTextVisible(false);
    fFileBar->setRange(0, 1);
    fFileBar->setValue(0);
    fFileLabel = Named(new QLabel(bottom), "Label10");
    fFileLabel->move(366, 78);
    fFileLabel->setFont(BoldFont(this, 11));
    fMoreButton =
        Named(new QPushButton(QStringLiteral("weitere Dateien optimieren"), bottom), "Button9");
    fMoreButton->setGeometry(184, 64, 153, 25);
    fMoreButton->hide();
    fQuitButton = Named(new QPushButton(QStringLiteral("Programm beenden"), bottom), "Button10");
    fQuitButton->setGeometry(424, 64, 153, 25);
    fQuitButton->hide();
    fAbortButton = Named(new QPushButton(QStringLiteral("Abbruch"), bottom), "Button6");
    fAbortButton->setGeometry(616, 64, 80, 25);
    column->addWidget(bottom);
    return page;
}

void TForm1::WireEvents() {
    connect(fFolderTree, &TFolderTree::PathChanged, fThumbView, &TFolderThumbView::SetFolder);
    connect(fThumbView, &TFolderThumbView::SelectionChanged, this, &TForm1::UpdateCaption);
    connect(fThumbView, &TFolderThumbView::ImageDoubleClicked, this, &TForm1::Weiter);
    connect(fNextButton, &QPushButton::clicked, this, &TForm1::Weiter);
    connect(fSelectAllButton, &QPushButton::clicked, this, [this] {
        fThumbView->SelectAllImages();
        UpdateCaption();
    });
    connect(fSelectNoneButton, &QPushButton::clicked, this, [this] {
        fThumbView->DeselectAll();
        UpdateCaption();
    });

    connect(fOptimizedView, &TImageView::Progress, fWorkBar, &QProgressBar::setValue);
    connect(fZoomBar, &QSlider::valueChanged, this, [this](int percent) {
        fOriginalView->SetZoom(percent);
        fOptimizedView->SetZoom(percent);
    });
    auto startPass = [this] { StarteVorschau(false); };
    connect(fFormatTabs, &QTabWidget::currentChanged, this, startPass);
    connect(fJpegStrip, &QCheckBox::clicked, this, startPass);
    connect(fPngStrip, &QCheckBox::clicked, this, startPass);
    for (QSlider* bar : {fQuality, fSmoothing, fCompression})
        connect(bar, &QSlider::valueChanged, this, startPass);
    for (QComboBox* box : {fJpegFilter, fPngFilter})
        connect(box, &QComboBox::currentIndexChanged, this, startPass);
    // A limit matters only when a filter is chosen.
    for (TSliderEdit* edit : {fJpegMaxWidth, fJpegMaxHeight})
        connect(edit, &TSliderEdit::Changed, this, [this] { LimitChanged(fJpegFilter); });
    for (TSliderEdit* edit : {fPngMaxWidth, fPngMaxHeight})
        connect(edit, &TSliderEdit::Changed, this, [this] { LimitChanged(fPngFilter); });

    connect(fJpegStart, &QPushButton::clicked, this, [this] { RunBatch(TOutputFormat::ofJpeg); });
    connect(fPngStart, &QPushButton::clicked, this, [this] { RunBatch(TOutputFormat::ofPng); });
    connect(fJpegBack, &QPushButton::clicked, this, &TForm1::ShowSelectionPage);
    connect(fPngBack, &QPushButton::clicked, this, &TForm1::ShowSelectionPage);
    connect(fAbortButton, &QPushButton::clicked, this, [this] { fAbortRequested = true; });
    connect(fMoreButton, &QPushButton::clicked, this, [this] {
        fThumbView->DeselectAll();
        UpdateCaption();
        ShowSelectionPage();
    });
    connect(fQuitButton, &QPushButton::clicked, this, &QWidget::close);
    connect(fMakerAction, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerAddress))); });
    connect(fQuitAction, &QAction::triggered, this, &QWidget::close);
}

void TForm1::LimitChanged(QComboBox* Filter) {
    if (Filter->currentIndex() != 0) StarteVorschau(false);
}

void TForm1::UpdateCaption() {
    fSelectionCaption->setText(
        QStringLiteral("Bitte wählen Sie die zu optimierenden Bilder (%1 gewählt)")
            .arg(fThumbView->SelectedCount()));
}

void TForm1::Weiter() {
    if (fThumbView->SelectedCount() >= 1) Vorschau(true);
}

void TForm1::ShowSelectionPage() { fPages->setCurrentIndex(0); }

void TForm1::ShowFolder(const QString& Folder) {
    fFolderTree->SetPath(Folder);
    // The tree reports the folder only when it can select it; the grid follows in any case.
    if (fThumbView->Folder() != QDir::cleanPath(Folder))
        fThumbView->SetFolder(QDir::cleanPath(Folder));
}

void TForm1::SetLimits(const QString& Text) {
    for (TSliderEdit* edit : {fPngMaxWidth, fPngMaxHeight, fJpegMaxWidth, fJpegMaxHeight})
        edit->SetText(Text);
}

TOutputFormat TForm1::ActiveFormat() const {
    return fFormatTabs->currentIndex() == 1 ? TOutputFormat::ofPng : TOutputFormat::ofJpeg;
}

TOptimizeSettings TForm1::ReadSettings(TOutputFormat Format) const {
    TOptimizeSettings s;
    const bool jpeg = Format == TOutputFormat::ofJpeg;
    s.StripMetadata = (jpeg ? fJpegStrip : fPngStrip)->isChecked();
    s.Quality = fQuality->value();
    s.Smoothing = fSmoothing->value();
    s.Compression = fCompression->value();
    s.MaxWidth = StrToInt((jpeg ? fJpegMaxWidth : fPngMaxWidth)->Text().toStdString());
    s.MaxHeight = StrToInt((jpeg ? fJpegMaxHeight : fPngMaxHeight)->Text().toStdString());
    s.FilterIndex = (jpeg ? fJpegFilter : fPngFilter)->currentIndex();
    return s;
}

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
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
}

void TForm1::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    ApplyLayoutRules(true);
    fOriginalView->Fit();
    fOptimizedView->Fit();
}

void TForm1::ApplyLayoutRules(bool OnResize) {
    const int w = frameGeometry().width();
    const int h = frameGeometry().height();

    const int viewWidth = std::max<int>(
        0, static_cast<int>(
               RoundHalfEven((w - (fPercentBar->width() + fZoomBar->width() + 25)) / 2.0)));
    fOriginalView->setFixedWidth(viewWidth);
    fOptimizedView->setFixedWidth(viewWidth);
    // The views sit side by side from the left edge of their panel, the zoom bar between them.
    const int optimizedLeft = viewWidth + fZoomBar->width();
    fOrigSizeLabel->setGeometry(0, 2, viewWidth, 18);
    fOptSizeLabel->setGeometry(optimizedLeft, 2, viewWidth, 18);
    fWorkBar->setGeometry(optimizedLeft, 21, viewWidth, 5);
    if (!OnResize) return;

    fNextButton->move(fNextButton->x(), h - fNextButton->height() - 130);
    // The list is right-aligned before the reduction bar; its page may not be laid out yet.
    fOrigTotalLabel->move(width() - fReductionBar->width() - fResultList->width(),
                          fOrigTotalLabel->y());
    fOptTotalLabel->move(w - fOptTotalLabel->width() - 30, fOptTotalLabel->y());
    const int barLeft =
        static_cast<int>(RoundHalfEven(w / 2.0) - RoundHalfEven(fFileBar->width() / 2.0));
    fFileBar->move(barLeft, fFileBar->y());
    fAbortButton->move(static_cast<int>(RoundHalfEven(fFileBar->width() / 2.0)) + barLeft - 40,
                       fAbortButton->y());
    fMoreButton->move(barLeft, fMoreButton->y());
    fQuitButton->move(barLeft + fFileBar->width() - fMoreButton->width(), fQuitButton->y());
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (fBatchRunning) {
        // The run is inside its round of events; it stops after the current file and then
        // closes the window.
        fCloseAfterRun = true;
        fAbortRequested = true;
        Event->ignore();
        return;
    }
    QMainWindow::closeEvent(Event);
}

}  // namespace kv

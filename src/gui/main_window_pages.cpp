// The three pages of the main window and the format tabs: their controls, texts, ranges,
// initial values and places.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/optimize.h"
#include "controls.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "slider_edit.h"

namespace kv {

namespace {

// Every format tab ends in a row for the output names and widths, below its other controls.
constexpr int kNameRowTop = 202;
// Added to the tab control's base height on the settings page, so that every format tab has room
// for its name row at kNameRowTop, below its other controls.
constexpr int kNameRowHeight = 28;

}  // namespace

// Stacks a caption over one row. The row holds the folder tree at a fixed 305 pixels, the
// thumbnail grid taking all spare width (stretch 1), and a 98-pixel button panel whose buttons sit
// at absolute positions rather than in a layout. The page is created without a parent and handed
// back to the caller to place.
QWidget* TForm1::BuildSelectionPage() {
    auto* page = Named(new QWidget, "TabSheet2");
    auto* column = new QVBoxLayout(page);
    // No margins and no spacing, so the caption and the row meet edge to edge; the settings and
    // results pages are set up the same way.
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
    // While the grid makes thumbnails, a small bar under the buttons says how far it is.
    fThumbnailProgress = Named(new QProgressBar(fButtonPanel), "ThumbnailProgress");
    fThumbnailProgress->setGeometry(6, 100, 83, 10);
    fThumbnailProgress->setTextVisible(false);
    fThumbnailProgress->setToolTip(QStringLiteral("Vorschaubilder werden geladen"));
    fThumbnailProgress->hide();
    // The bar is the connection's context object, so the connection goes away with the bar; the
    // lambda captures the bar pointer by value rather than this.
    connect(fThumbView, &TFolderThumbView::LoadProgressChanged, fThumbnailProgress,
            [bar = fThumbnailProgress](int Made, int Asked) {
                // max(1, Asked) keeps the range from being 0 to 0, which a QProgressBar shows as a
                // busy indicator. For example, 3 made of 12 asked fills a quarter of the bar, and
                // 0 asked gives a range of 0 to 1 while the bar is hidden.
                bar->setRange(0, std::max(1, Asked));
                bar->setValue(Made);
                bar->setVisible(Asked > 0);
            });
    fNextButton = Named(new QPushButton(QStringLiteral("Weiter"), fButtonPanel), "Button2");
    fNextButton->setGeometry(6, 332, 83, 89);
    row->addWidget(fFolderTree);
    row->addWidget(fThumbView, 1);
    row->addWidget(fButtonPanel);
    // The row gets stretch 1, so all the height below the fixed caption goes to it.
    column->addLayout(row, 1);
    // Called only after every widget of the page has been created.
    UpdateCaption();
    return page;
}

// Builds the settings page from top to bottom: the preview panel taking all spare height, a
// 26-pixel strip with the two size labels and the work bar, the format tabs at a fixed height, and
// two hidden message labels under them. The four Build*Tab calls also fill fTabs and the member
// pointers of their controls, which later lines here read through Tab(format).
QWidget* TForm1::BuildSettingsPage() {
    auto* page = Named(new QWidget, "TabSheet3");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The views share the width by the window's layout rules (LayOutPreviewArea), which place
    // the four controls of this panel; the panel asks for no width of its own.
    fPreviewArea = Named(new QWidget(page), "Panel1");
    // The panel's events pass through the window's eventFilter, which is where its children get
    // their places.
    fPreviewArea->installEventFilter(this);
    fOriginalView = Named(new TImageView(fPreviewArea), "ImageView1");
    fOriginalView->setToolTip(QStringLiteral("Original"));
    fZoomBar =
        MakeTrackBar(fPreviewArea, "TrackBar2", Qt::Vertical, 300, 0, 10, QSlider::TicksBothSides);
    fZoomBar->setToolTip(QStringLiteral("Zoom"));
    fOptimizedView = Named(new TImageView(fPreviewArea), "ImageView2");
    fOptimizedView->setToolTip(QStringLiteral("Optimiertes Bild"));
    fPercentBar = MakeVerticalBar(fPreviewArea, "ProgressBar1", 100);
    fPercentLabel = Named(new QLabel(fPreviewArea), "Label6");
    fPercentLabel->hide();
    // The score of the shown result, over the lower edge of the optimized view.
    fScoreLabel = Named(new QLabel(fPreviewArea), "ScoreLabel");
    // Hidden until a result has a score to show; it is bold at 11 points over a filled background,
    // so it stands out on top of the image.
    fScoreLabel->setAlignment(Qt::AlignCenter);
    fScoreLabel->setAutoFillBackground(true);
    fScoreLabel->setFont(BoldFont(this, 11));
    fScoreLabel->hide();
    // How the original and the result are compared, and the zoom both follow.
    fCompareMode = Named(new QComboBox(fPreviewArea), "CompareModeBox");
    fCompareMode->addItems({QStringLiteral("nebeneinander"), QStringLiteral("geteilt"),
                            QStringLiteral("blinken"), QStringLiteral("Differenz")});
    fCompareMode->setToolTip(QStringLiteral("Vergleich von Original und optimiertem Bild"));
    fFitButton = Named(new QPushButton(QStringLiteral("Einpassen"), fPreviewArea), "FitButton");
    fActualButton = Named(new QPushButton(QStringLiteral("1:1"), fPreviewArea), "ActualButton");
    fActualButton->setToolTip(QStringLiteral("Originalgröße: ein Bildpunkt je Bildschirmpunkt"));
    fBlinkButton =
        Named(new QPushButton(QStringLiteral("Umschalten"), fPreviewArea), "BlinkButton");
    fBlinkButton->setShortcut(QKeySequence(Qt::Key_B));
    fBlinkButton->setToolTip(QStringLiteral("Original und optimiertes Bild abwechselnd (B)"));
    fBlinkButton->hide();
    column->addWidget(fPreviewArea, 1);

    auto* strip = Named(new QWidget(page), "Panel4");
    strip->setFixedHeight(26);
    fOrigSizeLabel = Named(new QLabel(strip), "Label1");
    fOptSizeLabel = Named(new QLabel(strip), "Label2");
    for (QLabel* label : {fOrigSizeLabel, fOptSizeLabel}) {
        label->setFont(BoldFont(this, 13));
        label->setAlignment(Qt::AlignCenter);
    }
    fWorkBar = Named(new QProgressBar(strip), "ProgressBar3");
    // A 0 to 100 bar without text, empty at the start.
    fWorkBar->setRange(0, 100);
    fWorkBar->setValue(0);
    fWorkBar->setTextVisible(false);
    column->addWidget(strip);

    fFormatTabs = Named(new QTabWidget(page), "PageControl1");
    // 231 pixels for the tab controls plus one name row, so the edits that AddOutputNameRow places
    // at kNameRowTop stay inside the tab.
    fFormatTabs->setFixedHeight(231 + kNameRowHeight);
    // The tabs are added in the order JPG, PNG, WebP, AVIF, and each Build*Tab pushes its
    // TFormatTab onto fTabs in the same order. So fTabs[i] is the entry of tab index i, which the
    // loop below relies on.
    fFormatTabs->addTab(BuildJpegTab(), QStringLiteral("Ausgabe als JPG"));
    fFormatTabs->addTab(BuildPngTab(), QStringLiteral("Ausgabe als PNG"));
    fFormatTabs->addTab(BuildWebPTab(), QStringLiteral("Ausgabe als WebP"));
    fFormatTabs->addTab(BuildAvifTab(), QStringLiteral("Ausgabe als AVIF"));
    // A build without a writer shows no tab for it.
    for (std::size_t i = 0; i < fTabs.size(); ++i)
        fFormatTabs->setTabVisible(static_cast<int>(i), CanWriteFormat(fTabs[i].Format));
    // A preset writes the PNG limits first, then the JPEG ones, then those of the newer tabs.
    for (const TOutputFormat format : {TOutputFormat::ofPng, TOutputFormat::ofJpeg,
                                       TOutputFormat::ofWebP, TOutputFormat::ofAvif}) {
        fLimitFields.push_back(Tab(format).MaxWidth);
        fLimitFields.push_back(Tab(format).MaxHeight);
    }
    // All eight fields share the one preset menu.
    for (TSliderEdit* edit : fLimitFields) edit->SetContextMenu(fPresetMenu);
    column->addWidget(fFormatTabs);
    fSettingsProblem = Named(new QLabel(page), "SettingsProblemLabel");
    // The same dark red as the note column of a result row, set on WindowText so that only the
    // text is coloured.
    QPalette warning = fSettingsProblem->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
    fSettingsProblem->setPalette(warning);
    fSettingsProblem->setFont(BoldFont(this, 12));
    fSettingsProblem->setContentsMargins(8, 2, 8, 4);
    fSettingsProblem->setWordWrap(true);
    // Hidden until ShowSettingsProblem gets a non-empty text; an empty text hides it again.
    fSettingsProblem->hide();
    column->addWidget(fSettingsProblem);
    // When the file shown would not be written under "nur speichern, wenn mindestens N %".
    fSkipNote = Named(new QLabel(page), "SkipNoteLabel");
    fSkipNote->setContentsMargins(8, 2, 8, 4);
    fSkipNote->setWordWrap(true);
    // Starts hidden like the problem label; hidden widgets take no room in the column's layout.
    fSkipNote->hide();
    column->addWidget(fSkipNote);
    return page;
}

// Begins a format tab's record with its format, its abort test and the strip check box, ticked, at
// the top left. The record is returned by value; the Build*Tab caller fills in the remaining
// controls and only then appends it to fTabs.
TForm1::TFormatTab TForm1::StartFormatTab(QWidget* Tab, TOutputFormat Format, TAbortTest AbortTest,
                                          const TTabNames& Names) {
    TFormatTab t;
    t.Format = Format;
    t.AbortTest = AbortTest;
    t.Strip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), Tab), Names.Strip);
    t.Strip->adjustSize();
    t.Strip->move(19, 20);
    // The tick agrees with the policy mpKeepICC that AddMetadataControls selects next. The link
    // between the two controls is connected only after both are set, so nothing fires here.
    t.Strip->setChecked(true);
    return t;
}

// Adds the controls that every tab shares below its own: the size limits at y 126 with the filter
// box, the back and start buttons on the right, and the name row. It must run before the tab's
// record is pushed onto fTabs, because the name row is numbered from the count of tabs already
// there.
void TForm1::FinishFormatTab(QWidget* Tab, TFormatTab& T, const TTabNames& Names,
                             int PixelLabelTop) {
    AddLabel(Tab, Names.SizeLabel, QStringLiteral("Bildgröße reduzieren auf maximal: "), 19, 107);
    T.MaxWidth = Named(new TSliderEdit(Tab), Names.MaxWidth);
    T.MaxWidth->setGeometry(19, 126, 121, 21);
    T.MaxHeight = Named(new TSliderEdit(Tab), Names.MaxHeight);
    T.MaxHeight->setGeometry(152, 126, 121, 21);
    AddLabel(Tab, Names.PixelLabel, QStringLiteral("Pixel "), 279, PixelLabelTop);
    T.Filter = MakeFilterBox(Tab, Names.Filter);
    T.Filter->setGeometry(310, 126, 145, 21);
    T.Back = Named(new QPushButton(QStringLiteral("<< Zurück"), Tab), Names.Back);
    T.Back->setGeometry(512, 80, 89, 70);
    T.Start = Named(new QPushButton(QStringLiteral("Optimierung starten"), Tab), Names.Start);
    T.Start->setGeometry(624, 80, 200, 70);
    // Back and Start keep their design x until the page is wider than kTabDesignWidth; then
    // PlaceAnchored moves them to the right.
    AnchorRight({T.Back, T.Start});
    // The name row of the first tab is Edit1 to Edit3, of the next Edit4 to Edit6, and so on.
    AddOutputNameRow(Tab, T, 1 + 3 * static_cast<int>(fTabs.size()));
}

// Adds a band of horizontal sliders with "minimal" and "maximal" at its ends. Each row gets a
// caption, a slider stored into the member that row.Field points to, and a bold label that follows
// the slider's value. Each slider is registered in fSliderValues together with its label.
void TForm1::AddSliderRows(QWidget* Tab, const char* MinName, const char* MaxName,
                           std::initializer_list<TSliderRow> Rows) {
    // Every slider of a tab lies in one band between "minimal" and "maximal"; its caption is
    // above it, and the number it is set to follows the caption.
    constexpr int kCaptionTop = 51;
    constexpr int kSliderTop = 70;
    AddLabel(Tab, MinName, QStringLiteral("minimal"), 19, 75);
    AddLabel(Tab, MaxName, QStringLiteral("maximal"), 417, 75);
    for (const TSliderRow& row : Rows) {
        QLabel* caption = AddLabel(Tab, row.CaptionName, QString::fromUtf8(row.Caption),
                                   row.CaptionLeft, kCaptionTop);
        QSlider* slider = MakeTrackBar(Tab, row.Name, Qt::Horizontal, row.Max, row.Position,
                                       row.Tick, QSlider::TicksBelow);
        slider->setGeometry(row.SliderLeft, kSliderTop, row.SliderWidth, 31);
        if (row.ToolTip != nullptr) slider->setToolTip(QString::fromUtf8(row.ToolTip));
        // row.Field is a pointer to a QSlider* member of TForm1, so this line writes the new
        // slider into a member such as fQuality or fAvifSpeed.
        this->*row.Field = slider;
        auto* value = Named(new QLabel(Tab), row.ValueName);
        QFont bold = caption->font();
        bold.setBold(true);
        value->setFont(bold);
        // Room for the largest number, so that the caption row does not move while dragging.
        value->setText(QString::number(row.Max));
        value->adjustSize();
        value->setMinimumWidth(value->width());
        // Placed 4 pixels after the caption's right edge, on the caption's row.
        value->move(caption->x() + caption->width() + 4, kCaptionTop);
        value->setNum(row.Position);
        // qOverload picks setNum(int) out of QLabel's int and double overloads, so the label
        // tracks the slider's integer value.
        connect(slider, &QSlider::valueChanged, value, qOverload<int>(&QLabel::setNum));
        // Greyed with its slider (the PNG level under "maximal komprimieren", the quality in
        // a target mode): see eventFilter.
        slider->installEventFilter(this);
        // The slider-to-label map is how a slider's value label is found again later.
        fSliderValues.insert(slider, value);
    }
}

// Builds the JPEG tab in an order that later calls depend on: AddSliderRows sets fQuality, which
// ShowQualityMode reads at the end, and FinishFormatTab runs before the record joins fTabs.
// Besides the shared controls, the tab has quality and smoothing sliders, an advanced group, two
// encoder switches in the top right corner, the quality mode with its two target boxes, and the
// saving guard.
QWidget* TForm1::BuildJpegTab() {
    auto* tab = Named(new QWidget, "TabSheet1");
    // Object names for the tab's shared controls, passed to StartFormatTab and FinishFormatTab.
    static constexpr TTabNames kNames{"CheckBox1", "Label4",    "SliderEdit3", "SliderEdit4",
                                      "Label5",    "ComboBox1", "Button8",     "Button1"};
    // "Abbruch" is looked at before the next file's progress report; the file in work stops at
    // its next row.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofJpeg, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "MetadataBox1", "SRGBCheckBox1");
    AddSliderRows(
        tab, "Label16", "Label17",
        {{"Label3", "JPEG Qualität:", "QualityValue", "TrackBar1", &TForm1::fQuality, 19, 59, 158,
          100, 70, 5,
          "Wählen Sie die gewünsche Qualität. Niedrige Qualität = maximale  Komprimierung"},
         {"Label18", "Glättung:", "SmoothingValue", "TrackBar4", &TForm1::fSmoothing, 248, 239, 162,
          100, 30, 5, "Wählen Sie die Glättung. Eine hohe Glättung verringert die Dateigröße. "}});
    FinishFormatTab(tab, t, kNames, 130);
    t.Filter->setToolTip(QStringLiteral(
        "Sofern die Größe verringert werden soll, wählen Sie hier einenn mathematischen Filter "
        "zur Optimierung."));
    AddJpegAdvanced(tab);
    AddJpegSmallest(tab);
    // The encoder's own switches take the corner beside "in sRGB umwandeln": the damage switch
    // goes to the right-hand column, under the saving guard.
    t.Damaged->move(512, 179);
    AnchorRight({t.Damaged});
    // How the quality is chosen: the slider, or a search for a target.
    fQualityMode = Named(new QComboBox(tab), "QualityModeBox");
    fQualityMode->addItems({QStringLiteral("feste Qualität"), QStringLiteral("Zielqualität (SSIM)"),
                            QStringLiteral("Zielgröße")});
    // Beside the quality slider that it stands for, not under the page's buttons.
    fQualityMode->setGeometry(512, 50, 170, 21);
    fQualityMode->setToolTip(QStringLiteral(
        "Zielqualität: die kleinste Datei, die noch mindestens diesen SSIM-Wert erreicht. "
        "Zielgröße: die beste Qualität, die in diese Dateigröße passt."));
    fTargetScore = Named(new QDoubleSpinBox(tab), "TargetScoreBox");
    // The spin box takes the window's locale, so its decimal separator follows that locale, for
    // example a comma in a German one.
    fTargetScore->setLocale(locale());
    fTargetScore->setDecimals(3);
    // Scores run from 0.5 to 1.0 in steps of 0.005, with three decimals, starting at 0.98.
    fTargetScore->setRange(0.5, 1.0);
    fTargetScore->setSingleStep(0.005);
    fTargetScore->setValue(0.98);
    fTargetScore->setGeometry(688, 50, 90, 21);
    fTargetSize = Named(new QSpinBox(tab), "TargetSizeBox");
    // Target sizes run from 1 KB to 1000000 KB, starting at 100 KB.
    fTargetSize->setRange(1, 1000000);
    fTargetSize->setValue(100);
    fTargetSize->setSuffix(QStringLiteral(" KB"));
    // Same place as the score box: ShowQualityMode shows at most one of the two.
    fTargetSize->setGeometry(688, 50, 90, 21);
    AnchorRight({fQualityMode, fTargetScore, fTargetSize});
    // On this tab the guard goes at y 156; the other tabs put it at y 52, which here is the row of
    // the quality mode.
    AddMinSaving(tab, t, 512, 156);
    fTabs.push_back(t);
    // A new combo with items sits at index 0, so this call enables the quality slider and hides
    // both target boxes.
    ShowQualityMode();
    return tab;
}

// Adds the name row: a prefix edit, a suffix edit and a widths edit with their labels, and the
// keep-folders box. Object names count on from FirstEdit. For FirstEdit 4 (the PNG tab) the edits
// are Edit4 to Edit6, the labels Label23 to Label25, and the box KeepFolders2, from 1 + 4 / 3 in
// integer division.
void TForm1::AddOutputNameRow(QWidget* Tab, TFormatTab& T, int FirstEdit) {
    auto edit = [&](int offset, int x, int w) {
        // name owns the Latin-1 bytes while Named is called with their pointer.
        const QByteArray name = QStringLiteral("Edit%1").arg(FirstEdit + offset).toLatin1();
        auto* e = Named(new QLineEdit(Tab), name.constData());
        e->setGeometry(x, kNameRowTop, w, 21);
        return e;
    };
    auto label = [&](int offset, const QString& text, int x) {
        // Labels are numbered 19 above their edits: Label20 stands beside Edit1.
        const QByteArray name = QStringLiteral("Label%1").arg(19 + FirstEdit + offset).toLatin1();
        AddLabel(Tab, name.constData(), text, x, kNameRowTop + 4);
    };
    label(0, QStringLiteral("Dateiname:"), 19);
    T.Prefix = edit(0, 90, 70);
    T.Prefix->setToolTip(QStringLiteral("Text vor dem Namen der Ausgabedatei, z. B. web-"));
    label(1, QStringLiteral("+ Name +"), 166);
    T.Suffix = edit(1, 228, 70);
    T.Suffix->setToolTip(
        QStringLiteral("Text hinter dem Namen der Ausgabedatei, z. B. -web für foto-web.jpg"));
    label(2, QStringLiteral("Breiten:"), 310);
    T.Widths = edit(2, 362, 140);
    T.Widths->setPlaceholderText(QStringLiteral("z. B. 480,960,1920"));
    T.Widths->setToolTip(QStringLiteral(
        "Mehrere Breiten in einem Lauf: je Breite eine Datei mit der Breite im Namen "
        "(foto-480w.jpg). Leer: eine Datei in der eingestellten Größe."));
    // Named with setObjectName from the tab's number: FirstEdit 1, 4, 7 and 10 give KeepFolders1
    // to KeepFolders4.
    T.KeepFolders = new QCheckBox(QStringLiteral("Quellordner beibehalten"), Tab);
    T.KeepFolders->setObjectName(QStringLiteral("KeepFolders%1").arg(1 + FirstEdit / 3));
    T.KeepFolders->adjustSize();
    // One pixel below the edits' top, on their row.
    T.KeepFolders->move(512, kNameRowTop + 1);
    AnchorRight({T.KeepFolders});
    T.KeepFolders->setToolTip(QStringLiteral(
        "Die optimierten Bilder kommen im Ausgabeordner in einen Ordner mit dem Namen ihres "
        "Quellordners (fehlende Ordner werden angelegt)."));
}

namespace {

// The object names of a tab's re-compression guard: "MinSavingCheck1" on the JPG tab, "...2" on
// the PNG tab, "WebP..." and "Avif..." on the others.
QString GuardName(TOutputFormat Format, const char* Base) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return QString::fromLatin1(Base) + QLatin1Char('1');
        case TOutputFormat::ofPng:
            return QString::fromLatin1(Base) + QLatin1Char('2');
        case TOutputFormat::ofWebP:
            return QStringLiteral("WebP") + QString::fromLatin1(Base);
        case TOutputFormat::ofAvif:
            return QStringLiteral("Avif") + QString::fromLatin1(Base);
    }
    // Reached only for a Format value outside the four cases, which then keeps the bare base name.
    return QString::fromLatin1(Base);
}

}  // namespace

// Adds the saving guard: a check box at X, Y, a percent box just after it, and a "% kleiner"
// label. RunBatch reads the box's value only while the check box is ticked and passes 0 otherwise.
// Because the range starts at 1, a ticked guard can never mean "no guard".
void TForm1::AddMinSaving(QWidget* Tab, TFormatTab& T, int X, int Y) {
    T.MinSavingOn = new QCheckBox(QStringLiteral("nur speichern, wenn mindestens"), Tab);
    T.MinSavingOn->setObjectName(GuardName(T.Format, "MinSavingCheck"));
    T.MinSavingOn->setToolTip(
        QStringLiteral("Eine Ausgabe, die weniger spart, wird nicht geschrieben. Das Original "
                       "bleibt immer unverändert."));
    // Sized to its text before its width is read for the box's place below; without this, the box
    // would be placed by the check box's default size.
    T.MinSavingOn->adjustSize();
    T.MinSavingOn->move(X, Y);
    T.MinSaving = new QSpinBox(Tab);
    T.MinSaving->setObjectName(GuardName(T.Format, "MinSavingBox"));
    T.MinSaving->setRange(1, 99);
    T.MinSaving->setValue(10);
    // The box starts 4 pixels after the check box. For a check box 200 pixels wide at X 512, the
    // box sits at 716 and the label at 716 + 56 = 772, which is 6 pixels after the 50-pixel box.
    const int boxLeft = X + T.MinSavingOn->width() + 4;
    T.MinSaving->setGeometry(boxLeft, Y, 50, 21);
    auto* label = new QLabel(QStringLiteral("% kleiner"), Tab);
    label->adjustSize();
    label->move(boxLeft + 56, Y + 3);
    // All three are anchored, so they move together when the page widens.
    AnchorRight({T.MinSavingOn, T.MinSaving, label});
}

// Records each widget's present x under kAnchorProperty as its design place, so it must be called
// after the widget's final move. The first anchored widget on a page also marks the page with the
// same property and puts the window's event filter on it. Later calls for that page find the mark
// and skip the filter.
void TForm1::AnchorRight(std::initializer_list<QWidget*> Widgets) {
    for (QWidget* widget : Widgets) {
        widget->setProperty(kAnchorProperty, widget->x());
        QWidget* page = widget->parentWidget();
        // The page moves its right-hand controls when it is resized (eventFilter).
        if (!page->property(kAnchorProperty).isValid()) {
            page->setProperty(kAnchorProperty, true);
            page->installEventFilter(this);
        }
    }
}

// Moves each direct child that carries an anchor x to that x plus the page's extra width. For a
// page 120 pixels wider than kTabDesignWidth, the start button recorded at 624 goes to 744. A page
// at or below that width gives a shift of 0, so the design places return. Widgets inside a child
// container are not children of the page and stay where they are.
void TForm1::PlaceAnchored(QWidget* Page) {
    // Laid out for a page of kTabDesignWidth; a wider page takes its right-hand controls along
    // to its right edge, so that the settings fill the page.
    const int shift = std::max(0, Page->width() - kTabDesignWidth);
    for (QObject* child : Page->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        const QVariant left = widget->property(kAnchorProperty);
        if (left.isValid()) widget->move(left.toInt() + shift, widget->y());
    }
}

// Index 0 enables the quality slider and hides both target boxes; 1 greys the slider and shows the
// score box; 2 greys it and shows the size box. With no current index (-1), the slider is greyed
// and both boxes are hidden.
void TForm1::ShowQualityMode() {
    const int mode = fQualityMode->currentIndex();
    fQuality->setEnabled(mode == 0);
    fTargetScore->setVisible(mode == 1);
    fTargetSize->setVisible(mode == 2);
}

// Adds the metadata policy combo, the sRGB box and the damaged-sources box, and links the policy
// combo with the tab's strip box. The combo's index and the TMetadataPolicy value stand for one
// another here, so MetadataPolicyList must list the policies in the enum's order.
void TForm1::AddMetadataControls(QWidget* Page, TFormatTab& Tab, const char* PolicyName,
                                 const char* SRGBName) {
    Tab.Metadata = Named(new QComboBox(Page), PolicyName);
    for (const TMetadataPolicyChoice& choice : MetadataPolicyList())
        Tab.Metadata->addItem(QString::fromUtf8(choice.Caption));
    Tab.Metadata->setCurrentIndex(static_cast<int>(TMetadataPolicy::mpKeepICC));
    Tab.Metadata->setGeometry(170, 17, 260, 22);
    Tab.Metadata->setToolTip(QStringLiteral(
        "Welche Metadaten in die optimierten Bilder übernommen werden. \"EXIF Daten entfernen\" "
        "behält nur das Farbprofil."));
    Tab.SRGB = Named(new QCheckBox(QStringLiteral("in sRGB umwandeln"), Page), SRGBName);
    Tab.SRGB->adjustSize();
    Tab.SRGB->move(445, 20);
    // The same DefaultConvertToSRGB call that the policy handler below makes, so the start state
    // agrees with a later choice of the same policy.
    Tab.SRGB->setChecked(DefaultConvertToSRGB(TMetadataPolicy::mpKeepICC));
    Tab.SRGB->setToolTip(QStringLiteral(
        "Bilder mit einem anderen Farbprofil (Adobe RGB, Display P3 ...) werden in sRGB "
        "umgewandelt und mit einem kompakten sRGB-Profil oder ohne Profil gespeichert."));
    Tab.Damaged = new QCheckBox(QStringLiteral("beschädigte Quellen trotzdem schreiben"), Page);
    // The name follows from the sRGB box's name: SRGBCheckBox1 gives DamagedCheckBox1, and
    // WebPSRGBCheckBox gives WebPDamagedCheckBox.
    Tab.Damaged->setObjectName(
        QString::fromLatin1(SRGBName).replace(QStringLiteral("SRGB"), QStringLiteral("Damaged")));
    Tab.Damaged->adjustSize();
    // The JPEG tab overrides this place and moves the box to its right-hand column.
    Tab.Damaged->move(585, 20);
    Tab.Damaged->setToolTip(QStringLiteral(
        "Quellen, in denen Daten fehlen oder fehlerhaft sind (etwa abgeschnittene Dateien), "
        "werden so weit geschrieben, wie sie sich lesen lassen, statt übersprungen zu werden. "
        "Die Ergebnisliste nennt sie."));
    // The check box is the shortcut to "nur Farbprofil behalten"; unticked, everything stays.
    // It shows ticked whenever the EXIF data goes, with "alle entfernen" too.
    QCheckBox* strip = Tab.Strip;
    QComboBox* policy = Tab.Metadata;
    QCheckBox* srgb = Tab.SRGB;
    // clicked fires only for the user's clicks, not for setChecked, so the handler below that
    // ticks the box does not lead back here. Ticking selects mpKeepICC; unticking selects
    // mpKeepAll.
    connect(strip, &QCheckBox::clicked, policy, [policy](bool Checked) {
        policy->setCurrentIndex(
            static_cast<int>(Checked ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll));
    });
    // Runs for every index change, whether made by the user or by the handler above. The strip box
    // shows ticked for mpKeepICC and mpStripAll and unticked otherwise. The sRGB box is reset to
    // the policy's default each time, so a change of policy overrides an sRGB choice made before
    // it.
    connect(policy, &QComboBox::currentIndexChanged, strip, [strip, srgb](int Index) {
        const auto chosen = static_cast<TMetadataPolicy>(Index);
        strip->setChecked(chosen == TMetadataPolicy::mpKeepICC ||
                          chosen == TMetadataPolicy::mpStripAll);
        srgb->setChecked(DefaultConvertToSRGB(chosen));
    });
}

// The group holds one row of three controls, placed in the group's own coordinates at kRowTop.
void TForm1::AddJpegAdvanced(QWidget* Page) {
    auto* box = Named(new QGroupBox(QStringLiteral("Erweitert"), Page), "GroupBox1");
    // Tall enough that its frame runs around its row, not through it.
    box->setGeometry(12, 149, 490, 50);
    constexpr int kRowTop = 24;
    fProgressive = Named(new QCheckBox(QStringLiteral("progressiv"), box), "ProgressiveBox");
    fProgressive->move(8, kRowTop);
    fProgressive->setToolTip(QStringLiteral(
        "Das Bild baut sich beim Laden schrittweise auf. Ohne Haken behält ein JPEG seine "
        "Codierung."));
    fOptimizeHuffman =
        Named(new QCheckBox(QStringLiteral("Huffman optimieren"), box), "HuffmanBox");
    fOptimizeHuffman->move(110, kRowTop);
    fOptimizeHuffman->setToolTip(
        QStringLiteral("Für das Bild berechnete Huffman-Tabellen: etwas kleiner, gleiches Bild."));
    AddLabel(box, "Label19", QStringLiteral("Farbunterabtastung:"), 265, kRowTop + 2);
    fSubsampling = Named(new QComboBox(box), "SubsamplingBox");
    fSubsampling->addItems(
        {QStringLiteral("4:2:0"), QStringLiteral("4:2:2"), QStringLiteral("4:4:4")});
    fSubsampling->setGeometry(390, kRowTop, 90, 20);
    fSubsampling->setToolTip(QStringLiteral(
        "4:4:4 behält die volle Farbauflösung (größere Dateien, schärfere farbige Kanten)."));
}

// Two encoder switches stacked at x 590 near the top of the tab. They are not anchored, so they
// keep x 590 when the page widens.
void TForm1::AddJpegSmallest(QWidget* Page) {
    fTrellis =
        Named(new QCheckBox(QStringLiteral("Trellis-Quantisierung (kleiner, langsamer)"), Page),
              "TrellisBox");
    fTrellis->adjustSize();
    fTrellis->move(590, 4);
    fTrellis->setToolTip(
        QStringLiteral("Wählt jeden Koeffizienten nach Bildfehler und Bits: deutlich kleinere "
                       "Dateien bei fast gleichem Bild, mit optimierten Huffman-Tabellen."));
    fTunedTables =
        Named(new QCheckBox(QStringLiteral("abgestimmte Tabellen"), Page), "TunedTablesBox");
    fTunedTables->adjustSize();
    fTunedTables->move(590, 27);
    fTunedTables->setToolTip(
        QStringLiteral("Auf Bildähnlichkeit abgestimmte Quantisierungstabellen statt der des "
                       "JPEG-Standards."));
}

// Builds the PNG tab: the compression slider and three check boxes that grey one another. The
// slider is usable only with none of "maximal komprimieren", "optimal verlustfrei" and "Farben
// reduzieren" ticked, and "maximal komprimieren" only with neither of the other two. The colour
// count and dithering are usable only with "Farben reduzieren" ticked.
QWidget* TForm1::BuildPngTab() {
    auto* tab = Named(new QWidget, "PNG");
    static constexpr TTabNames kNames{"CheckBox2", "Label11",   "SliderEdit1", "SliderEdit2",
                                      "Label12",   "ComboBox2", "Button7",     "Button5"};
    // The file shown when "Abbruch" was clicked is not started.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofPng, TAbortTest::BeforeLoad, kNames);
    AddMetadataControls(tab, t, "MetadataBox2", "SRGBCheckBox2");
    AddSliderRows(tab, "Label14", "Label15",
                  {{"Label13", "PNG Kompression", "CompressionValue", "TrackBar3",
                    &TForm1::fCompression, 19, 59, 352, 9, 9, 1, nullptr}});
    fMaxCompression =
        Named(new QCheckBox(QStringLiteral("maximal komprimieren"), tab), "MaxCompressionBox");
    fMaxCompression->adjustSize();
    fMaxCompression->move(248, 46);
    fMaxCompression->setToolTip(
        QStringLiteral("Komprimiert die Bilddaten mit libdeflate auf der stärksten Stufe: "
                       "kleinere Dateien in kürzerer Zeit, dieselben Bildpunkte."));
    // The handlers read fPngOptimize and fReduceColors, which are made further down; they run only
    // when a box is toggled. Each handler recomputes the enabled states from all three boxes, not
    // from its own box alone.
    connect(fMaxCompression, &QCheckBox::toggled, fCompression, [this](bool Checked) {
        fCompression->setEnabled(!Checked && !fPngOptimize->isChecked() &&
                                 !fReduceColors->isChecked());
    });
    fPngOptimize =
        Named(new QCheckBox(QStringLiteral("optimal verlustfrei"), tab), "PngOptimizeBox");
    fPngOptimize->adjustSize();
    fPngOptimize->move(19, 168);
    fPngOptimize->setToolTip(
        QStringLiteral("Sucht die kleinste Datei mit genau denselben Bildpunkten: kleinste "
                       "Farbart und Bittiefe, beste Zeilenfilter, libdeflate auf der stärksten "
                       "Stufe. Braucht mehr Zeit."));
    // Ticking this box greys both of the others. Unticking it while "maximal komprimieren" is
    // still ticked enables that box again but leaves the slider grey.
    connect(fPngOptimize, &QCheckBox::toggled, this, [this](bool Checked) {
        fMaxCompression->setEnabled(!Checked && !fReduceColors->isChecked());
        fCompression->setEnabled(!Checked && !fMaxCompression->isChecked() &&
                                 !fReduceColors->isChecked());
    });
    // "Farben reduzieren" writes as "optimal verlustfrei" does, with a palette of the colours.
    fReduceColors =
        Named(new QCheckBox(QStringLiteral("Farben reduzieren"), tab), "ReduceColorsBox");
    fReduceColors->adjustSize();
    fReduceColors->move(160, 168);
    fReduceColors->setToolTip(
        QStringLiteral("Schreibt eine Palettendatei mit höchstens so vielen Farben (mit Alpha). "
                       "Hat das Bild nicht mehr Farben, bleibt jedes Pixel erhalten."));
    fColorCount = Named(new QSpinBox(tab), "ColorCountBox");
    fColorCount->setRange(2, 256);
    fColorCount->setValue(256);
    fColorCount->setGeometry(290, 166, 56, 21);
    // Both start greyed, matching the unticked "Farben reduzieren", whose handler enables them.
    fColorCount->setEnabled(false);
    fDither = Named(new QCheckBox(QStringLiteral("Dithering"), tab), "DitherBox");
    fDither->adjustSize();
    fDither->move(358, 168);
    fDither->setEnabled(false);
    fDither->setToolTip(
        QStringLiteral("Verteilt den Farbfehler auf die Nachbarpixel: weichere "
                       "Verläufe, meist etwas größere Dateien."));
    connect(fReduceColors, &QCheckBox::toggled, this, [this](bool Checked) {
        fColorCount->setEnabled(Checked);
        fDither->setEnabled(Checked);
        fMaxCompression->setEnabled(!Checked && !fPngOptimize->isChecked());
        fCompression->setEnabled(!Checked && !fPngOptimize->isChecked() &&
                                 !fMaxCompression->isChecked());
    });
    FinishFormatTab(tab, t, kNames, 131);
    // On the tabs without a quality mode row, the guard sits at y 52.
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    return tab;
}

// Builds the WebP tab: the shared controls, a lossless box in the spot where PNG has "maximal
// komprimieren", and one quality slider.
QWidget* TForm1::BuildWebPTab() {
    auto* tab = Named(new QWidget, "WebP");
    static constexpr TTabNames kNames{"WebPStrip",     "WebPSizeLabel",  "WebPMaxWidth",
                                      "WebPMaxHeight", "WebPPixelLabel", "WebPFilter",
                                      "WebPBack",      "WebPStart"};
    // "Abbruch" is looked at before the next file's progress report; the file in work stops at
    // its next row.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofWebP, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "WebPMetadataBox", "WebPSRGBCheckBox");
    fWebPLossless = Named(new QCheckBox(QStringLiteral("verlustfrei"), tab), "WebPLossless");
    fWebPLossless->adjustSize();
    fWebPLossless->move(248, 46);
    fWebPLossless->setToolTip(QStringLiteral(
        "Verlustfrei behält jede Farbe genau; die Qualität bestimmt dann, wie viel Mühe auf eine "
        "kleinere Datei verwandt wird."));
    AddSliderRows(tab, "WebPMinLabel", "WebPMaxLabel",
                  {{"WebPQualityLabel", "WebP Qualität:", "WebPQualityValue", "WebPQuality",
                    &TForm1::fWebPQuality, 19, 59, 352, 100, 75, 5,
                    "Wählen Sie die gewünschte Qualität. Niedrige Qualität = maximale "
                    "Komprimierung"}});
    FinishFormatTab(tab, t, kNames, 130);
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    return tab;
}

// Builds the AVIF tab: the shared controls and two sliders, quality on the left and encoder speed
// on the right.
QWidget* TForm1::BuildAvifTab() {
    auto* tab = Named(new QWidget, "AVIF");
    static constexpr TTabNames kNames{"AvifStrip",     "AvifSizeLabel",  "AvifMaxWidth",
                                      "AvifMaxHeight", "AvifPixelLabel", "AvifFilter",
                                      "AvifBack",      "AvifStart"};
    // "Abbruch" is looked at before the next file's progress report; the file in work stops at
    // its next row.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofAvif, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "AvifMetadataBox", "AvifSRGBCheckBox");
    AddSliderRows(
        tab, "AvifMinLabel", "AvifMaxLabel",
        {{"AvifQualityLabel", "AVIF Qualität:", "AvifQualityValue", "AvifQuality",
          &TForm1::fAvifQuality, 19, 59, 158, 100, 60, 5,
          "Wählen Sie die gewünschte Qualität. Niedrige Qualität = maximale Komprimierung"},
         {"AvifSpeedLabel", "Geschwindigkeit:", "AvifSpeedValue", "AvifSpeed", &TForm1::fAvifSpeed,
          248, 239, 162, 10, 6, 1,
          "Wählen Sie die Geschwindigkeit des Encoders. Langsamer ergibt kleinere Dateien."}});
    FinishFormatTab(tab, t, kNames, 130);
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    return tab;
}

// Builds the results page: a row with the work view taking the spare width, the result list at a
// fixed 643 pixels and the reduction bar. Below it is a 115-pixel panel with the totals, the file
// bar and the end buttons at absolute places. Only the abort button starts visible; RunBatch and
// FinishRun switch between it and the end buttons.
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
    fResultList->setFixedWidth(643);
    fResultList->setColumnCount(kResultColumns);
    fResultList->setHeaderLabels({QStringLiteral("Bilddatei"), QStringLiteral("Originalgröße"),
                                  QStringLiteral("optimiert"), QStringLiteral("Reduzierung %"),
                                  QStringLiteral("SSIM"), QStringLiteral("Qualität"),
                                  QStringLiteral("Hinweis")});
    // The reason of a skipped row takes the room that is left, and its tooltip shows it whole.
    const int widths[kResultColumns] = {130, 85, 85, 130, 50, 60, 100};
    for (int c = 0; c < kResultColumns; ++c) {
        fResultList->setColumnWidth(c, widths[c]);
        // The number columns, 1 to kResultColumns - 2, are right-aligned in the header, as
        // ResultItem aligns them in each row; the file name and the note stay left-aligned.
        if (c > 0 && c < kResultColumns - 1)
            fResultList->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    fResultList->setRootIsDecorated(false);
    fResultList->setUniformRowHeights(true);
    fResultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fResultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fResultList->header()->setStretchLastSection(true);
    fReductionBar = MakeVerticalBar(page, "ProgressBar4", 100);
    fReductionBar->setFixedWidth(41);
    fReductionBar->setToolTip(QStringLiteral("Dateigröße reduziert um.."));
    fReductionLabel = Named(new QLabel(page), "Label9");
    // Hidden here; RunBatch passes it together with the bar to PlaceOverlay at the start of each
    // run.
    fReductionLabel->hide();
    row->addWidget(fWorkView, 1);
    row->addWidget(fResultList);
    row->addWidget(fReductionBar);
    column->addLayout(row, 1);

    auto* bottom = Named(new QWidget(page), "Panel6");
    bottom->setFixedHeight(115);
    // A copy of the window's palette with the highlight colour as its text colour, for the two
    // totals labels.
    QPalette highlight = palette();
    highlight.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    fOrigTotalLabel = Named(new QLabel(bottom), "Label7");
    fOrigTotalLabel->setGeometry(326, 6, 300, 22);
    fOptTotalLabel = Named(new QLabel(bottom), "Label8");
    fOptTotalLabel->setGeometry(753, 6, 300, 22);
    fOptTotalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fScoreTotalLabel = Named(new QLabel(bottom), "ScoreTotalLabel");
    fScoreTotalLabel->setGeometry(753, 28, 300, 16);
    fScoreTotalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* label : {fOrigTotalLabel, fOptTotalLabel}) {
        label->setFont(BoldFont(this, 16));
        label->setPalette(highlight);
    }
    fFileBar = Named(new QProgressBar(bottom), "ProgressBar2");
    fFileBar->setGeometry(184, 41, 441, 17);
    fFileBar->setTextVisible(false);
    // A range of 0 to 1 rather than 0 to 0 keeps the bar empty instead of busy; RunBatch later
    // sets it to the file count, with a minimum of 1.
    fFileBar->setRange(0, 1);
    fFileBar->setValue(0);
    fFileLabel = Named(new QLabel(bottom), "Label10");
    fFileLabel->move(366, 78);
    fFileLabel->setFont(BoldFont(this, 11));
    fMoreButton =
        Named(new QPushButton(QStringLiteral("weitere Dateien optimieren"), bottom), "Button9");
    fMoreButton->setGeometry(184, 64, 153, 25);
    // The more, quit and save buttons start hidden; FinishRun shows them when a run ends, and
    // shows the save button only if the list has rows.
    fMoreButton->hide();
    fQuitButton = Named(new QPushButton(QStringLiteral("Programm beenden"), bottom), "Button10");
    fQuitButton->setGeometry(424, 64, 153, 25);
    fQuitButton->hide();
    // Left visible here; FinishRun hides it, and RunBatch shows it again.
    fAbortButton = Named(new QPushButton(QStringLiteral("Abbruch"), bottom), "Button6");
    fAbortButton->setGeometry(616, 64, 80, 25);
    fSaveButton = Named(new QPushButton(QStringLiteral("Liste speichern"), bottom), "Button11");
    fSaveButton->setGeometry(342, 64, 125, 25);
    fSaveButton->setToolTip(QStringLiteral("Die Ergebnisliste als CSV-Datei speichern"));
    fSaveButton->hide();
    // Gets its "eingespart" or "mehr" text from the run's totals.
    fSavedLabel = Named(new QLabel(bottom), "SavedLabel");
    fSavedLabel->setGeometry(753, 90, 300, 20);
    fSavedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(bottom);
    return page;
}

}  // namespace kv

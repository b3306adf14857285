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
constexpr int kNameRowTop = 188;
constexpr int kNameRowHeight = 28;

}  // namespace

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

    // The views share the width by the window's layout rules (LayOutPreviewArea), which place
    // the four controls of this panel; the panel asks for no width of its own.
    fPreviewArea = Named(new QWidget(page), "Panel1");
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
    fWorkBar->setRange(0, 100);
    fWorkBar->setValue(0);
    fWorkBar->setTextVisible(false);
    column->addWidget(strip);

    fFormatTabs = Named(new QTabWidget(page), "PageControl1");
    fFormatTabs->setFixedHeight(217 + kNameRowHeight);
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
    for (TSliderEdit* edit : fLimitFields) edit->SetContextMenu(fPresetMenu);
    column->addWidget(fFormatTabs);
    return page;
}

TForm1::TFormatTab TForm1::StartFormatTab(QWidget* Tab, TOutputFormat Format, TAbortTest AbortTest,
                                          const TTabNames& Names) {
    TFormatTab t;
    t.Format = Format;
    t.AbortTest = AbortTest;
    t.Strip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), Tab), Names.Strip);
    t.Strip->move(19, 20);
    t.Strip->setChecked(true);
    return t;
}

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
    // The name row of the first tab is Edit1 to Edit3, of the next Edit4 to Edit6, and so on.
    AddOutputNameRow(Tab, T, 1 + 3 * static_cast<int>(fTabs.size()));
}

QWidget* TForm1::BuildJpegTab() {
    auto* tab = Named(new QWidget, "TabSheet1");
    static constexpr TTabNames kNames{"CheckBox1", "Label4",    "SliderEdit3", "SliderEdit4",
                                      "Label5",    "ComboBox1", "Button8",     "Button1"};
    // The file shown when "Abbruch" was clicked is finished.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofJpeg, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "MetadataBox1", "SRGBCheckBox1");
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
    FinishFormatTab(tab, t, kNames, 130);
    t.Filter->setToolTip(QStringLiteral(
        "Sofern die Größe verringert werden soll, wählen Sie hier einenn mathematischen Filter "
        "zur Optimierung."));
    AddJpegAdvanced(tab);
    // How the quality is chosen: the slider, or a search for a target.
    fQualityMode = Named(new QComboBox(tab), "QualityModeBox");
    fQualityMode->addItems({QStringLiteral("feste Qualität"), QStringLiteral("Zielqualität (SSIM)"),
                            QStringLiteral("Zielgröße")});
    fQualityMode->setGeometry(512, 158, 170, 21);
    fQualityMode->setToolTip(QStringLiteral(
        "Zielqualität: die kleinste Datei, die noch mindestens diesen SSIM-Wert erreicht. "
        "Zielgröße: die beste Qualität, die in diese Dateigröße passt."));
    fTargetScore = Named(new QDoubleSpinBox(tab), "TargetScoreBox");
    fTargetScore->setLocale(locale());
    fTargetScore->setDecimals(3);
    fTargetScore->setRange(0.5, 1.0);
    fTargetScore->setSingleStep(0.005);
    fTargetScore->setValue(0.98);
    fTargetScore->setGeometry(688, 158, 90, 21);
    fTargetSize = Named(new QSpinBox(tab), "TargetSizeBox");
    fTargetSize->setRange(1, 1000000);
    fTargetSize->setValue(100);
    fTargetSize->setSuffix(QStringLiteral(" KB"));
    fTargetSize->setGeometry(688, 158, 90, 21);
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    ShowQualityMode();
    return tab;
}

void TForm1::AddOutputNameRow(QWidget* Tab, TFormatTab& T, int FirstEdit) {
    auto edit = [&](int offset, int x, int w) {
        const QByteArray name = QStringLiteral("Edit%1").arg(FirstEdit + offset).toLatin1();
        auto* e = Named(new QLineEdit(Tab), name.constData());
        e->setGeometry(x, kNameRowTop, w, 21);
        return e;
    };
    auto label = [&](int offset, const QString& text, int x) {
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
    T.KeepFolders = new QCheckBox(QStringLiteral("Quellordner beibehalten"), Tab);
    T.KeepFolders->setObjectName(QStringLiteral("KeepFolders%1").arg(1 + FirstEdit / 3));
    T.KeepFolders->move(512, kNameRowTop + 1);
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
    return QString::fromLatin1(Base);
}

}  // namespace

void TForm1::AddMinSaving(QWidget* Tab, TFormatTab& T, int X, int Y) {
    T.MinSavingOn = new QCheckBox(QStringLiteral("nur speichern, wenn mindestens"), Tab);
    T.MinSavingOn->setObjectName(GuardName(T.Format, "MinSavingCheck"));
    T.MinSavingOn->setToolTip(
        QStringLiteral("Eine Ausgabe, die weniger spart, wird nicht geschrieben. Das Original "
                       "bleibt immer unverändert."));
    T.MinSavingOn->adjustSize();
    T.MinSavingOn->move(X, Y);
    T.MinSaving = new QSpinBox(Tab);
    T.MinSaving->setObjectName(GuardName(T.Format, "MinSavingBox"));
    T.MinSaving->setRange(1, 99);
    T.MinSaving->setValue(10);
    const int boxLeft = X + T.MinSavingOn->width() + 4;
    T.MinSaving->setGeometry(boxLeft, Y, 50, 21);
    auto* label = new QLabel(QStringLiteral("% kleiner"), Tab);
    label->move(boxLeft + 56, Y + 3);
}

void TForm1::ShowQualityMode() {
    const int mode = fQualityMode->currentIndex();
    fQuality->setEnabled(mode == 0);
    fTargetScore->setVisible(mode == 1);
    fTargetSize->setVisible(mode == 2);
}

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
    Tab.SRGB->move(445, 20);
    Tab.SRGB->setChecked(DefaultConvertToSRGB(TMetadataPolicy::mpKeepICC));
    Tab.SRGB->setToolTip(QStringLiteral(
        "Bilder mit einem anderen Farbprofil (Adobe RGB, Display P3 ...) werden in sRGB "
        "umgewandelt und mit einem kompakten sRGB-Profil oder ohne Profil gespeichert."));
    // The check box is the shortcut to "nur Farbprofil behalten"; unticked, everything stays.
    QCheckBox* strip = Tab.Strip;
    QComboBox* policy = Tab.Metadata;
    QCheckBox* srgb = Tab.SRGB;
    connect(strip, &QCheckBox::clicked, policy, [policy](bool Checked) {
        policy->setCurrentIndex(
            static_cast<int>(Checked ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll));
    });
    connect(policy, &QComboBox::currentIndexChanged, strip, [strip, srgb](int Index) {
        const auto chosen = static_cast<TMetadataPolicy>(Index);
        strip->setChecked(chosen == TMetadataPolicy::mpKeepICC);
        srgb->setChecked(DefaultConvertToSRGB(chosen));
    });
}

void TForm1::AddJpegAdvanced(QWidget* Page) {
    auto* box = Named(new QGroupBox(QStringLiteral("Erweitert"), Page), "GroupBox1");
    box->setGeometry(12, 149, 490, 34);
    fProgressive = Named(new QCheckBox(QStringLiteral("progressiv"), box), "ProgressiveBox");
    fProgressive->move(8, 13);
    fProgressive->setToolTip(QStringLiteral(
        "Das Bild baut sich beim Laden schrittweise auf. Ohne Haken behält ein JPEG seine "
        "Codierung."));
    fOptimizeHuffman =
        Named(new QCheckBox(QStringLiteral("Huffman optimieren"), box), "HuffmanBox");
    fOptimizeHuffman->move(110, 13);
    fOptimizeHuffman->setToolTip(
        QStringLiteral("Für das Bild berechnete Huffman-Tabellen: etwas kleiner, gleiches Bild."));
    AddLabel(box, "Label19", QStringLiteral("Farbunterabtastung:"), 265, 15);
    fSubsampling = Named(new QComboBox(box), "SubsamplingBox");
    fSubsampling->addItems(
        {QStringLiteral("4:2:0"), QStringLiteral("4:2:2"), QStringLiteral("4:4:4")});
    fSubsampling->setGeometry(390, 11, 90, 20);
    fSubsampling->setToolTip(QStringLiteral(
        "4:4:4 behält die volle Farbauflösung (größere Dateien, schärfere farbige Kanten)."));
}

QWidget* TForm1::BuildPngTab() {
    auto* tab = Named(new QWidget, "PNG");
    static constexpr TTabNames kNames{"CheckBox2", "Label11",   "SliderEdit1", "SliderEdit2",
                                      "Label12",   "ComboBox2", "Button7",     "Button5"};
    // The file shown when "Abbruch" was clicked is not started.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofPng, TAbortTest::BeforeLoad, kNames);
    AddMetadataControls(tab, t, "MetadataBox2", "SRGBCheckBox2");
    AddLabel(tab, "Label13", QStringLiteral("PNG Kompression"), 19, 51);
    AddLabel(tab, "Label14", QStringLiteral("minimal"), 19, 75);
    fCompression = MakeTrackBar(tab, "TrackBar3", Qt::Horizontal, 9, 9, 1, QSlider::TicksBelow);
    fCompression->setGeometry(59, 70, 352, 31);
    AddLabel(tab, "Label15", QStringLiteral("maximal"), 417, 75);
    fMaxCompression =
        Named(new QCheckBox(QStringLiteral("maximal komprimieren"), tab), "MaxCompressionBox");
    fMaxCompression->move(248, 49);
    fMaxCompression->setToolTip(
        QStringLiteral("Komprimiert die Bilddaten mit libdeflate auf der stärksten Stufe: "
                       "kleinere Dateien in kürzerer Zeit, dieselben Bildpunkte."));
    connect(fMaxCompression, &QCheckBox::toggled, fCompression, [this](bool Checked) {
        fCompression->setEnabled(!Checked && !fPngOptimize->isChecked() &&
                                 !fReduceColors->isChecked());
    });
    fPngOptimize =
        Named(new QCheckBox(QStringLiteral("optimal verlustfrei"), tab), "PngOptimizeBox");
    fPngOptimize->move(248, 104);
    fPngOptimize->setToolTip(
        QStringLiteral("Sucht die kleinste Datei mit genau denselben Bildpunkten: kleinste "
                       "Farbart und Bittiefe, beste Zeilenfilter, libdeflate auf der stärksten "
                       "Stufe. Braucht mehr Zeit."));
    connect(fPngOptimize, &QCheckBox::toggled, this, [this](bool Checked) {
        fMaxCompression->setEnabled(!Checked && !fReduceColors->isChecked());
        fCompression->setEnabled(!Checked && !fMaxCompression->isChecked() &&
                                 !fReduceColors->isChecked());
    });
    // "Farben reduzieren" writes as "optimal verlustfrei" does, with a palette of the colours.
    fReduceColors =
        Named(new QCheckBox(QStringLiteral("Farben reduzieren"), tab), "ReduceColorsBox");
    fReduceColors->move(19, 104);
    fReduceColors->setToolTip(
        QStringLiteral("Schreibt eine Palettendatei mit höchstens so vielen Farben (mit Alpha). "
                       "Hat das Bild nicht mehr Farben, bleibt jedes Pixel erhalten."));
    fColorCount = Named(new QSpinBox(tab), "ColorCountBox");
    fColorCount->setRange(2, 256);
    fColorCount->setValue(256);
    fColorCount->setGeometry(150, 102, 56, 20);
    fColorCount->setEnabled(false);
    fDither = Named(new QCheckBox(QStringLiteral("Dithering"), tab), "DitherBox");
    fDither->move(400, 104);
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
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    return tab;
}

QWidget* TForm1::BuildWebPTab() {
    auto* tab = Named(new QWidget, "WebP");
    static constexpr TTabNames kNames{"WebPStrip",     "WebPSizeLabel",  "WebPMaxWidth",
                                      "WebPMaxHeight", "WebPPixelLabel", "WebPFilter",
                                      "WebPBack",      "WebPStart"};
    // The file shown when "Abbruch" was clicked is finished.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofWebP, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "WebPMetadataBox", "WebPSRGBCheckBox");
    fWebPLossless = Named(new QCheckBox(QStringLiteral("verlustfrei"), tab), "WebPLossless");
    fWebPLossless->move(248, 49);
    fWebPLossless->setToolTip(QStringLiteral(
        "Verlustfrei behält jede Farbe genau; die Qualität bestimmt dann, wie viel Mühe auf eine "
        "kleinere Datei verwandt wird."));
    AddLabel(tab, "WebPQualityLabel", QStringLiteral("WebP Qualität:"), 19, 51);
    AddLabel(tab, "WebPMinLabel", QStringLiteral("minimal"), 19, 75);
    fWebPQuality =
        MakeTrackBar(tab, "WebPQuality", Qt::Horizontal, 100, 75, 5, QSlider::TicksBelow);
    fWebPQuality->setGeometry(59, 70, 352, 31);
    fWebPQuality->setToolTip(QStringLiteral(
        "Wählen Sie die gewünschte Qualität. Niedrige Qualität = maximale Komprimierung"));
    AddLabel(tab, "WebPMaxLabel", QStringLiteral("maximal"), 417, 75);
    FinishFormatTab(tab, t, kNames, 130);
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
    return tab;
}

QWidget* TForm1::BuildAvifTab() {
    auto* tab = Named(new QWidget, "AVIF");
    static constexpr TTabNames kNames{"AvifStrip",     "AvifSizeLabel",  "AvifMaxWidth",
                                      "AvifMaxHeight", "AvifPixelLabel", "AvifFilter",
                                      "AvifBack",      "AvifStart"};
    // The file shown when "Abbruch" was clicked is finished.
    TFormatTab t = StartFormatTab(tab, TOutputFormat::ofAvif, TAbortTest::BeforeProgress, kNames);
    AddMetadataControls(tab, t, "AvifMetadataBox", "AvifSRGBCheckBox");
    AddLabel(tab, "AvifQualityLabel", QStringLiteral("AVIF Qualität:"), 19, 51);
    AddLabel(tab, "AvifSpeedLabel", QStringLiteral("Geschwindigkeit:"), 248, 51);
    AddLabel(tab, "AvifMinLabel", QStringLiteral("minimal"), 19, 75);
    fAvifQuality =
        MakeTrackBar(tab, "AvifQuality", Qt::Horizontal, 100, 60, 5, QSlider::TicksBelow);
    fAvifQuality->setGeometry(59, 70, 158, 31);
    fAvifQuality->setToolTip(QStringLiteral(
        "Wählen Sie die gewünschte Qualität. Niedrige Qualität = maximale Komprimierung"));
    fAvifSpeed = MakeTrackBar(tab, "AvifSpeed", Qt::Horizontal, 10, 6, 1, QSlider::TicksBelow);
    fAvifSpeed->setGeometry(239, 70, 162, 31);
    fAvifSpeed->setToolTip(QStringLiteral(
        "Wählen Sie die Geschwindigkeit des Encoders. Langsamer ergibt kleinere Dateien."));
    AddLabel(tab, "AvifMaxLabel", QStringLiteral("maximal"), 417, 75);
    FinishFormatTab(tab, t, kNames, 130);
    AddMinSaving(tab, t, 512, 52);
    fTabs.push_back(t);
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
    fResultList->setFixedWidth(643);
    fResultList->setColumnCount(kResultColumns);
    fResultList->setHeaderLabels({QStringLiteral("Bilddatei"), QStringLiteral("Originalgröße"),
                                  QStringLiteral("optimiert"), QStringLiteral("Reduzierung %"),
                                  QStringLiteral("SSIM"), QStringLiteral("Qualität")});
    const int widths[kResultColumns] = {150, 100, 100, 100, 60, 90};
    for (int c = 0; c < kResultColumns; ++c) {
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
    fSaveButton = Named(new QPushButton(QStringLiteral("Liste speichern"), bottom), "Button11");
    fSaveButton->setGeometry(342, 64, 125, 25);
    fSaveButton->setToolTip(QStringLiteral("Die Ergebnisliste als CSV-Datei speichern"));
    fSaveButton->hide();
    fSavedLabel = Named(new QLabel(bottom), "SavedLabel");
    fSavedLabel->setGeometry(753, 90, 300, 20);
    fSavedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(bottom);
    return page;
}

}  // namespace kv

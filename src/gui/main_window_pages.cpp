// The three pages of the main window and the two format tabs: their controls, texts, ranges,
// initial values and places.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "controls.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "slider_edit.h"

namespace kv {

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
    fFormatTabs->setFixedHeight(217);
    fFormatTabs->addTab(BuildJpegTab(), QStringLiteral("Ausgabe als JPG"));
    fFormatTabs->addTab(BuildPngTab(), QStringLiteral("Ausgabe als PNG"));
    // A preset writes the PNG limits first, then the JPEG ones.
    fLimitFields = {Tab(TOutputFormat::ofPng).MaxWidth, Tab(TOutputFormat::ofPng).MaxHeight,
                    Tab(TOutputFormat::ofJpeg).MaxWidth, Tab(TOutputFormat::ofJpeg).MaxHeight};
    for (TSliderEdit* edit : fLimitFields) edit->SetContextMenu(fPresetMenu);
    column->addWidget(fFormatTabs);
    return page;
}

QWidget* TForm1::BuildJpegTab() {
    auto* tab = Named(new QWidget, "TabSheet1");
    TFormatTab t;
    t.Format = TOutputFormat::ofJpeg;
    // The file shown when "Abbruch" was clicked is finished.
    t.AbortTest = TAbortTest::BeforeProgress;
    t.Strip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), tab), "CheckBox1");
    t.Strip->move(19, 20);
    t.Strip->setChecked(true);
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
    AddLabel(tab, "Label4", QStringLiteral("Bildgröße reduzieren auf maximal: "), 19, 107);
    t.MaxWidth = Named(new TSliderEdit(tab), "SliderEdit3");
    t.MaxWidth->setGeometry(19, 126, 121, 21);
    t.MaxHeight = Named(new TSliderEdit(tab), "SliderEdit4");
    t.MaxHeight->setGeometry(152, 126, 121, 21);
    AddLabel(tab, "Label5", QStringLiteral("Pixel "), 279, 130);
    t.Filter = MakeFilterBox(tab, "ComboBox1");
    t.Filter->setGeometry(310, 126, 145, 21);
    t.Filter->setToolTip(QStringLiteral(
        "Sofern die Größe verringert werden soll, wählen Sie hier einenn mathematischen Filter "
        "zur Optimierung."));
    t.Back = Named(new QPushButton(QStringLiteral("<< Zurück"), tab), "Button8");
    t.Back->setGeometry(512, 80, 89, 70);
    t.Start = Named(new QPushButton(QStringLiteral("Optimierung starten"), tab), "Button1");
    t.Start->setGeometry(624, 80, 200, 70);
    AddJpegAdvanced(tab);
    fTabs.push_back(t);
    return tab;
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
    TFormatTab t;
    t.Format = TOutputFormat::ofPng;
    // The file shown when "Abbruch" was clicked is not started.
    t.AbortTest = TAbortTest::BeforeLoad;
    t.Strip = Named(new QCheckBox(QStringLiteral("EXIF Daten entfernen"), tab), "CheckBox2");
    t.Strip->move(19, 20);
    t.Strip->setChecked(true);
    AddMetadataControls(tab, t, "MetadataBox2", "SRGBCheckBox2");
    AddLabel(tab, "Label13", QStringLiteral("PNG Kompression"), 19, 51);
    AddLabel(tab, "Label14", QStringLiteral("minimal"), 19, 75);
    fCompression = MakeTrackBar(tab, "TrackBar3", Qt::Horizontal, 9, 9, 1, QSlider::TicksBelow);
    fCompression->setGeometry(59, 70, 352, 31);
    AddLabel(tab, "Label15", QStringLiteral("maximal"), 417, 75);
    AddLabel(tab, "Label11", QStringLiteral("Bildgröße reduzieren auf maximal: "), 19, 107);
    t.MaxWidth = Named(new TSliderEdit(tab), "SliderEdit1");
    t.MaxWidth->setGeometry(19, 126, 121, 21);
    t.MaxHeight = Named(new TSliderEdit(tab), "SliderEdit2");
    t.MaxHeight->setGeometry(152, 126, 121, 21);
    AddLabel(tab, "Label12", QStringLiteral("Pixel "), 279, 131);
    t.Filter = MakeFilterBox(tab, "ComboBox2");
    t.Filter->setGeometry(310, 126, 145, 21);
    t.Back = Named(new QPushButton(QStringLiteral("<< Zurück"), tab), "Button7");
    t.Back->setGeometry(512, 80, 89, 70);
    t.Start = Named(new QPushButton(QStringLiteral("Optimierung starten"), tab), "Button5");
    t.Start->setGeometry(624, 80, 200, 70);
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

}  // namespace kv

// The three pages of the main window and the two format tabs: their controls, texts, ranges,
// initial values and places.
#include <QCheckBox>
#include <QComboBox>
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

}  // namespace kv

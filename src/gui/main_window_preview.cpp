// The live preview of the settings page: requests go to the preview scheduler, whose results
// come back as queued calls and are shown whole (image, numbers and texts of one pass).
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThreadPool>

#include "controls.h"
#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "style.h"

namespace kv {

namespace {

// Shows the source's size on Label, with " – beschädigt" after it when its reader found damage;
// the reason is the label's tip (the label has room for one short line only).
void ShowSourceLabel(QLabel* Label, const TPreviewTexts& Texts) {
    QString text = QString::fromStdString(Texts.Label1);
    if (!Texts.SourceDamage.empty()) text += QStringLiteral(" – beschädigt");
    Label->setText(text);
    Label->setToolTip(QString::fromStdString(Texts.SourceDamage));
}

}  // namespace

void TForm1::BuildPreviewControls() {
    fBlinkLabel = new QLabel(fPreviewArea);
    fBlinkLabel->setObjectName(QStringLiteral("BlinkLabel"));
    fBlinkLabel->setFont(BoldFont(this, 11));
    fBlinkLabel->hide();
    fPrevImageButton = new QPushButton(QStringLiteral("◀"), fPreviewArea);
    fPrevImageButton->setObjectName(QStringLiteral("PrevImageButton"));
    fPrevImageButton->setToolTip(QStringLiteral("Vorheriges gewähltes Bild (Bild↑)"));
    fPrevImageButton->setShortcut(QKeySequence(Qt::Key_PageUp));
    fNextImageButton = new QPushButton(QStringLiteral("▶"), fPreviewArea);
    fNextImageButton->setObjectName(QStringLiteral("NextImageButton"));
    fNextImageButton->setToolTip(QStringLiteral("Nächstes gewähltes Bild (Bild↓)"));
    fNextImageButton->setShortcut(QKeySequence(Qt::Key_PageDown));
    for (QPushButton* button : {fPrevImageButton, fNextImageButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(32);
    }
    fImageStepLabel = new QLabel(fPreviewArea);
    fImageStepLabel->setObjectName(QStringLiteral("ImageStepLabel"));
    fResultProgress = new QProgressBar(fPreviewArea);
    fResultProgress->setObjectName(QStringLiteral("ResultProgress"));
    fResultProgress->setRange(0, 100);
    fResultProgress->setToolTip(QStringLiteral("Das Ergebnis wird berechnet"));
    fResultProgress->hide();
    // The score gets its own line in the strip of the sizes, below the result's size.
    QWidget* strip = fOrigSizeLabel->parentWidget();
    fScoreLabel->setParent(strip);
    fScoreLabel->setAutoFillBackground(false);
    strip->setFixedHeight(46);
    fDisplayPool = new QThreadPool(this);
    fDisplayPool->setMaxThreadCount(1);
    connect(fPrevImageButton, &QPushButton::clicked, this, [this] { StepPreview(-1); });
    connect(fNextImageButton, &QPushButton::clicked, this, [this] { StepPreview(1); });
    UpdateStepControls();
}

void TForm1::Vorschau(bool NeuLaden) {
    if (NeuLaden) {
        fPages->setCurrentIndex(1);
        // The image clicked first is shown first; the others follow in the order of selecting.
        fPreviewFiles = fThumbView->SelectedFilesInClickOrder();
        fPreviewIndex = 0;
        fStepDirection = 1;
        fPreviewSource =
            fPreviewFiles.isEmpty() ? std::string() : ToWorkflowName(fPreviewFiles.front());
        if (!fPreviewFiles.isEmpty()) {
            const QString caption = fPreviewFiles.size() == 1
                                        ? QStringLiteral("Optimierung für 1 Datei starten")
                                        : QStringLiteral("Optimierung für %1 Dateien starten")
                                              .arg(fPreviewFiles.size());
            for (const TFormatTab& tab : fTabs) tab.Start->setText(caption);
        }
        ShowNewSource();
    }
    RequestPreview(NeuLaden, NeuLaden);
}

void TForm1::RequestPreview(bool Reload, bool ReportError) {
    TPreviewRequest request;
    request.Source = fPreviewSource;
    request.Reload = Reload;
    request.ReportError = ReportError;
    request.Format = ActiveFormat();
    try {
        request.Settings = ReadSettings(request.Format);
    } catch (const std::exception& e) {
        request.SettingsError = e.what();
    }
    request.ScratchFolder = ToWorkflowName(fScratchFolder);
    request.NumberFormat = fNumberFormat;
    const int ahead = fPreviewIndex + fStepDirection;
    if (ahead >= 0 && ahead < fPreviewFiles.size())
        request.Ahead = ToWorkflowName(fPreviewFiles.at(ahead));
    // Nothing chosen yet: there is nothing to show and nothing to mark.
    if (request.Source.empty() && fPreviewRequested == fPreviewShown) return;
    fPreviewRequested = fPreview->Request(std::move(request));
    MarkPreviewOutdated(true, Reload);
}

void TForm1::StepPreview(int Delta) {
    const int index = fPreviewIndex + Delta;
    if (index < 0 || index >= fPreviewFiles.size() || Delta == 0) return;
    fPreviewIndex = index;
    fStepDirection = Delta > 0 ? 1 : -1;
    fPreviewSource = ToWorkflowName(fPreviewFiles.at(index));
    ShowNewSource();
    // A file decoded ahead is taken as it is; the user asked for this image: its error is shown.
    RequestPreview(false, true);
}

void TForm1::UpdateStepControls() {
    const int count = static_cast<int>(fPreviewFiles.size());
    for (QWidget* control :
         {static_cast<QWidget*>(fPrevImageButton), static_cast<QWidget*>(fNextImageButton),
          static_cast<QWidget*>(fImageStepLabel)})
        control->setVisible(count > 1);
    fPrevImageButton->setEnabled(fPreviewIndex > 0);
    fNextImageButton->setEnabled(fPreviewIndex + 1 < count);
    fImageStepLabel->setText(QStringLiteral("Bild %1 von %2").arg(fPreviewIndex + 1).arg(count));
    if (count > 0)
        fImageStepLabel->setToolTip(QDir::toNativeSeparators(fPreviewFiles.value(fPreviewIndex)));
    LayOutPreviewArea();
}

void TForm1::ShowNewSource() {
    UpdateStepControls();
    const QString file = fPreviewFiles.value(fPreviewIndex);
    if (file.isEmpty()) return;
    // The result of the image before says nothing about this one.
    fShownOutput = fShownReference = fShownDifference = QImage();
    fOptimizedView->SetSplitImage(QImage());
    fOptimizedView->SetImage(QImage());
    fPercentBar->setValue(0);
    for (QLabel* label : {fOrigSizeLabel, fOptSizeLabel, fPercentLabel, fScoreLabel})
        label->clear();
    fScoreLabel->hide();
    fResultProgress->setValue(0);
    fResultProgress->show();
    fResultProgress->raise();
    if (fShownWholeSource == file) return;

    // Until the pass has decoded it: the grid's thumbnail, then a quick decode for the eye.
    const QImage thumbnail = fThumbView->CachedThumbnail(file);
    if (thumbnail.isNull())
        fOriginalView->Blank();
    else
        fOriginalView->SetImage(thumbnail);
    fShownWholeSource.clear();
    fShownSourceId = 0;
    const std::uint64_t generation = ++fDisplayGeneration;
    const double ratio = devicePixelRatioF();
    const QSize area = fOriginalView->isVisible() ? fOriginalView->viewport()->size()
                                                  : fOptimizedView->viewport()->size();
    const int side = static_cast<int>(std::max(area.width(), area.height()) * ratio);
    const std::string name = ToWorkflowName(file);
    fDisplayPool->clear();
    fDisplayPool->start([this, generation, file, name, side] {
        const auto bitmap = LoadDisplayImage(name, side, side);
        if (!bitmap) return;
        QImage image = BitmapToQImage(*bitmap);
        QMetaObject::invokeMethod(
            this,
            [this, generation, file, image] {
                if (generation != fDisplayGeneration || fShownWholeSource == file) return;
                fOriginalView->SetImage(image);
            },
            Qt::QueuedConnection);
    });
}

void TForm1::MarkPreviewOutdated(bool Outdated, bool SourceToo) {
    // Numbers of an older pass stay readable but greyed until the newest pass has its result;
    // the images stay as they are.
    for (QLabel* label : {fOptSizeLabel, fPercentLabel, fScoreLabel}) label->setEnabled(!Outdated);
    if (SourceToo || !Outdated) fOrigSizeLabel->setEnabled(!Outdated);
    if (Outdated) fWorkBar->setValue(0);
}

void TForm1::DeliverPreview(TPreviewResult Result) {
    // The scheduler's thread: the conversions for the views are done here, not on the GUI
    // thread. The source image is converted once per load and handed along with every result.
    auto shown = std::make_shared<TPreviewShown>();
    if (Result.SourceImage && Result.SourceId != fConvertedSourceId) {
        fConvertedSource = BitmapToQImage(*Result.SourceImage);
        fConvertedSourceId = Result.SourceId;
    }
    if (Result.SourceImage) shown->Source = fConvertedSource;
    if (Result.OutputImage) shown->Output = BitmapToQImage(*Result.OutputImage);
    // What the compare modes show, made once per result so that switching modes costs nothing.
    if (Result.ReferenceImage && Result.OutputImage) {
        shown->Reference = BitmapToQImage(*Result.ReferenceImage);
        shown->Difference = DifferenceImage(shown->Reference, shown->Output);
    }
    shown->Result = std::move(Result);
    QMetaObject::invokeMethod(
        this, [this, shown] { ShowPreviewResult(*shown); }, Qt::QueuedConnection);
}

void TForm1::ShowPreviewProgress() {
    fProgressPosted = false;
    const std::uint64_t latest = fLatestProgress.load();
    const std::uint64_t generation = latest >> 8;
    const int percent = static_cast<int>(latest & 0xFF);
    // Reports of older passes, and late ones of the current pass, do not move the bar back.
    if (generation != fPreviewRequested) return;
    if (generation != fProgressGeneration) {
        fProgressGeneration = generation;
        fWorkBar->setValue(percent);
    } else {
        fWorkBar->setValue(std::max(fWorkBar->value(), percent));
    }
    fResultProgress->setValue(fWorkBar->value());
}

void TForm1::SetPreviewZoom(double Percent) {
    fOptimizedView->SetZoom(Percent);
    // The original at the same scale as the result: the same part of the picture, as large.
    const QSize source = fOriginalView->Shown().size();
    const QSize output = fOptimizedView->Shown().size();
    const double scale = source.width() > 0 && output.width() > 0 && fShownOutput.width() > 0
                             ? static_cast<double>(fShownOutput.width()) / source.width()
                             : 1.0;
    fOriginalView->SetZoom(Percent * scale);
}

void TForm1::ApplyCompareMode() {
    const int mode = fCompareMode->currentIndex();
    fBlinkButton->setVisible(mode == 2);
    fBlinkLabel->setVisible(mode == 2);
    fBlinkLabel->setText(fBlinkOriginal ? QStringLiteral("Original") : QStringLiteral("Ergebnis"));
    LayOutPreviewArea();
    if (fShownOutput.isNull()) return;
    const bool haveReference = !fShownReference.isNull();
    fOptimizedView->SetSplitImage(mode == 1 && haveReference ? fShownReference : QImage());
    if (mode == 2 && fBlinkOriginal && haveReference)
        fOptimizedView->SetImage(fShownReference);
    else if (mode == 3 && !fShownDifference.isNull())
        fOptimizedView->SetImage(fShownDifference);
    else
        fOptimizedView->SetImage(fShownOutput);
    fOptimizedView->setToolTip(mode == 2 && fBlinkOriginal ? QStringLiteral("Original")
                               : mode == 3                 ? QStringLiteral("Differenz, verstärkt")
                               : mode == 1 ? QStringLiteral("links Original, rechts optimiert")
                                           : QStringLiteral("Optimiertes Bild"));
}

void TForm1::ShowPreviewResult(const TPreviewShown& Shown) {
    const TPreviewResult& r = Shown.Result;
    // A newer request is on its way: this result would show settings that no longer hold.
    if (r.Generation != fPreviewRequested) return;

    // A source decoded whole is shown at once; a source decoded into the limits (the quickest
    // way to the result) is not shown: the quick picture stays until the whole one follows.
    const bool newSource = r.SourceId != fShownSourceId;
    if (newSource) {
        fShownSourceId = r.SourceId;
        if (r.SourceImage) {
            fOriginalView->SetImage(Shown.Source);
            fShownWholeSource = FromWorkflowName(r.SourceName);
            ++fDisplayGeneration;  // a quick picture still on its way is not wanted any more
        } else if (r.SourceId == 0) {
            fOriginalView->Blank();
            fShownWholeSource.clear();
        }
    }
    if (r.Outcome == TPreviewOutcome::Source) {
        if (!r.Texts.Label1.empty()) ShowSourceLabel(fOrigSizeLabel, r.Texts);
        fOrigSizeLabel->setEnabled(true);
        if (fOptimizedView->Fitted()) fOriginalView->Fit();
        return;
    }
    fPreviewShown = r.Generation;
    fResultProgress->hide();
    switch (r.Outcome) {
        case TPreviewOutcome::Done:
            fShownOutput = Shown.Output;
            fShownReference = Shown.Reference;
            fShownDifference = Shown.Difference;
            ApplyCompareMode();
            ShowSourceLabel(fOrigSizeLabel, r.Texts);
            fOptSizeLabel->setText(QString::fromStdString(r.Texts.Label2));
            fPercentBar->setValue(r.Texts.BarPosition);
            PlaceOverlay(fPercentLabel, fPercentBar);
            fPercentLabel->setText(QString::fromStdString(r.Texts.Label6));
            fPercentBar->setToolTip(QString::fromStdString(r.Texts.BarHint));
            fScoreLabel->setText(QString::fromStdString(r.Texts.Score));
            fScoreLabel->setVisible(!r.Texts.Score.empty());
            fWorkBar->setValue(100);
            MarkPreviewOutdated(false, true);
            ShowSkipNote(&r);
            break;
        case TPreviewOutcome::Failed:
            // The source's numbers are known once it is loaded; the right side shows the last
            // result that worked, still marked as outdated, as long as it belongs to this source.
            if (r.SourceId != 0) {
                ShowSourceLabel(fOrigSizeLabel, r.Texts);
                fOrigSizeLabel->setEnabled(true);
            }
            if (newSource) {
                fOptimizedView->Blank();
                fOptSizeLabel->clear();
                fPercentLabel->clear();
                fScoreLabel->clear();
                fScoreLabel->hide();
                if (r.SourceId == 0) fOrigSizeLabel->clear();
            }
            fWorkBar->setValue(0);
            break;
        case TPreviewOutcome::Source:
        case TPreviewOutcome::Empty:
        case TPreviewOutcome::Cancelled:
            MarkPreviewOutdated(false, true);
            break;
    }
    // A chosen zoom stays when the settings change; a fitted view stays fitted.
    if (fOptimizedView->Fitted()) {
        fOriginalView->Fit();
        fOptimizedView->Fit();
    } else {
        SetPreviewZoom(fOptimizedView->Zoom());
    }
    if (r.Outcome == TPreviewOutcome::Failed && r.ReportError)
        fDialogs->ShowError(this, QString::fromStdString(r.Error));
}

}  // namespace kv

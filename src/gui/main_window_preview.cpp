// The live preview of the settings page: requests go to the preview scheduler, whose results
// come back as queued calls and are shown whole (image, numbers and texts of one pass).
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "style.h"

namespace kv {

void TForm1::Vorschau(bool NeuLaden) {
    if (NeuLaden) {
        fPages->setCurrentIndex(1);
        const QStringList files = fThumbView->SelectedFiles();
        fPreviewSource = files.isEmpty() ? std::string() : ToWorkflowName(files.front());
        if (!files.isEmpty()) {
            const QString caption =
                QStringLiteral("Optimierung für %1 Dateien starten").arg(files.size());
            for (const TFormatTab& tab : fTabs) tab.Start->setText(caption);
        }
    }

    TPreviewRequest request;
    request.Source = fPreviewSource;
    request.Reload = NeuLaden;
    request.ReportError = NeuLaden;
    request.Format = ActiveFormat();
    try {
        request.Settings = ReadSettings(request.Format);
    } catch (const std::exception& e) {
        request.SettingsError = e.what();
    }
    request.ScratchFolder = ToWorkflowName(fScratchFolder);
    request.NumberFormat = fNumberFormat;
    // Nothing chosen yet: there is nothing to show and nothing to mark.
    if (request.Source.empty() && fPreviewRequested == fPreviewShown) return;
    fPreviewRequested = fPreview->Request(std::move(request));
    MarkPreviewOutdated(true, NeuLaden);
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
    fPreviewShown = r.Generation;

    const bool newSource = r.SourceId != fShownSourceId;
    if (newSource) {
        fShownSourceId = r.SourceId;
        if (r.SourceId != 0) {
            fOriginalView->SetImage(Shown.Source);
        } else {
            fOriginalView->Blank();
        }
    }
    switch (r.Outcome) {
        case TPreviewOutcome::Done:
            fShownOutput = Shown.Output;
            fShownReference = Shown.Reference;
            fShownDifference = Shown.Difference;
            ApplyCompareMode();
            fOrigSizeLabel->setText(QString::fromStdString(r.Texts.Label1));
            fOptSizeLabel->setText(QString::fromStdString(r.Texts.Label2));
            fPercentBar->setValue(r.Texts.BarPosition);
            PlaceOverlay(fPercentLabel, fPercentBar);
            fPercentLabel->setText(QString::fromStdString(r.Texts.Label6));
            fPercentBar->setToolTip(QString::fromStdString(r.Texts.BarHint));
            fScoreLabel->setText(QString::fromStdString(r.Texts.Score));
            fScoreLabel->setVisible(!r.Texts.Score.empty());
            fWorkBar->setValue(100);
            MarkPreviewOutdated(false, true);
            break;
        case TPreviewOutcome::Failed:
            // The source's numbers are known once it is loaded; the right side shows the last
            // result that worked, still marked as outdated, as long as it belongs to this source.
            if (r.SourceId != 0) {
                fOrigSizeLabel->setText(QString::fromStdString(r.Texts.Label1));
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

// The live preview of the settings page: Vorschau and StarteVorschau.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThreadPool>

#include "dialogs.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "style.h"

namespace kv {

namespace {

std::vector<std::string> ToFileNames(const QStringList& Files) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(Files.size()));
    for (const QString& file : Files) names.push_back(QFile::encodeName(file).toStdString());
    return names;
}

}  // namespace

void TForm1::Vorschau(bool NeuLaden) {
    if (NeuLaden) {
        // "Weiter" waits for a pass that a setting change started, so that the new image shows;
        // that pass ends with a queued call, which this loop delivers.
        while (fPreviewBusy.load())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                            QEventLoop::ExcludeUserInputEvents);
    }
    if (fPreviewBusy.exchange(true)) return;
    auto request = std::make_shared<const TPreviewRequest>(BeginPass(NeuLaden));
    auto outcome = std::make_shared<TPreviewOutcome>();
    {
        // The work runs on a worker while this thread waits and keeps the window painted; user
        // input is held back until the pass is done, so that nothing else starts meanwhile.
        QEventLoop loop;
        TImageIO* left = &fOriginalView->IO();
        TImageIO* right = &fOptimizedView->IO();
        QThreadPool::globalInstance()->start([request, outcome, left, right, &loop] {
            *outcome = RunPreviewWork(*request, *left, *right);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    FinishPass(*request, *outcome);
}

void TForm1::StarteVorschau(bool NeuLaden) {
    // Requests that arrive while a pass runs are dropped, not queued.
    if (fPreviewBusy.exchange(true)) return;
    auto request = std::make_shared<const TPreviewRequest>(BeginPass(NeuLaden));
    TImageIO* left = &fOriginalView->IO();
    TImageIO* right = &fOptimizedView->IO();
    QThreadPool::globalInstance()->start([this, request, left, right] {
        auto outcome =
            std::make_shared<const TPreviewOutcome>(RunPreviewWork(*request, *left, *right));
        // The controls change on the GUI thread only. The window waits for this task before it
        // is destroyed, so the call below always has a receiver.
        QMetaObject::invokeMethod(
            this, [this, request, outcome] { FinishPass(*request, *outcome); },
            Qt::QueuedConnection);
    });
}

TPreviewRequest TForm1::BeginPass(bool NeuLaden) {
    if (NeuLaden) {
        fOriginalView->Blank();
        fOptimizedView->Blank();
        fOriginalView->LockPaint();
    }
    fOptimizedView->LockPaint();
    fPages->setCurrentIndex(1);

    TPreviewRequest request;
    request.NeuLaden = NeuLaden;
    request.Files = ToFileNames(fThumbView->SelectedFiles());
    if (NeuLaden && !request.Files.empty()) {
        const QString caption =
            QStringLiteral("Optimierung für %1 Dateien starten").arg(request.Files.size());
        fJpegStart->setText(caption);
        fPngStart->setText(caption);
    }
    request.Format = ActiveFormat();
    try {
        request.Settings = ReadSettings(request.Format);
    } catch (const std::exception& e) {
        request.SettingsError = e.what();
    }
    request.ScratchFolder = QFile::encodeName(fScratchFolder).toStdString();
    return request;
}

void TForm1::FinishPass(const TPreviewRequest& Request, const TPreviewOutcome& Outcome) {
    if (Outcome.Measured) {
        const TPreviewTexts texts = PreviewTexts(Outcome, fNumberFormat);
        fOrigSizeLabel->setText(QString::fromStdString(texts.Label1));
        fOptSizeLabel->setText(QString::fromStdString(texts.Label2));
        fPercentBar->setValue(texts.BarPosition);
        PlaceOverlay(fPercentLabel, fPercentBar);
        fPercentLabel->setText(QString::fromStdString(texts.Label6));
        fPercentBar->setToolTip(QString::fromStdString(texts.BarHint));
        if (Request.NeuLaden) fOriginalView->UnlockPaint();
    }
    fOptimizedView->ImageChanged();
    if (Request.NeuLaden) fOriginalView->ImageChanged();
    fOriginalView->Fit();
    fOptimizedView->Fit();
    fOptimizedView->UnlockPaint();
    if (Request.NeuLaden && fOriginalView->PaintLocked()) fOriginalView->UnlockPaint();
    fPreviewBusy = false;
    // A pass from a setting change reports nothing; one from "Weiter" shows its error.
    if (!Outcome.Error.empty() && Request.NeuLaden)
        fDialogs->ShowError(this, QString::fromStdString(Outcome.Error));
}

}  // namespace kv

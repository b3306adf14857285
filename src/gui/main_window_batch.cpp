// The window side of the batch run: folder dialog, results page, totals, abort and end buttons.
// The run itself works on a thread of its own and reports through TBatchReporter's signals.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <stdexcept>

#include "app/output_naming.h"
#include "app/report_csv.h"
#include "batch_reporter.h"
#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "style.h"

namespace kv {

namespace {

constexpr const char* kFolderDialogTitle = "Ordner für optimierte Dateien wählen";
constexpr const char* kAborted = "Verarbeitung abgebrochen";
/// The images the results page shows are at most this large: enough for a maximised window.
constexpr int kWorkImageEdge = 1024;

}  // namespace

void TBatchReporter::ImageLoaded(int Index, const TImgBitmap& Image) {
    emit ImageShown(Index, BitmapToQImage(Image));
}

void TBatchReporter::InsertRow(const TBatchRow& Row) {
    emit RowInserted(
        QStringList{FromWorkflowName(Row.FileName), QString::fromStdString(Row.Original),
                    QString::fromStdString(Row.Optimized), QString::fromStdString(Row.Reduction),
                    QString::fromStdString(Row.Score), QString::fromStdString(Row.Quality)});
}

void TBatchReporter::TotalsChanged(const TBatchTotals& Totals) {
    emit TotalsShown(QString::fromStdString(Totals.OrigText),
                     QString::fromStdString(Totals.OptText),
                     QString::fromStdString(Totals.ReductionText),
                     static_cast<int>(std::clamp<std::int64_t>(Totals.Reduction, -1000, 1000)),
                     QString::fromStdString(Totals.ScoreText));
    emit SavedShown(QString::fromStdString(Totals.SavedText));
}

void TForm1::RunBatch(TOutputFormat Format) {
    // The start buttons are disabled while a run is in progress.
    if (fBatchRunning) return;
    fBatchRunning = true;
    for (const TFormatTab& tab : fTabs) tab.Start->setEnabled(false);
    fAbortButton->show();
    // "weitere Dateien optimieren" and "Programm beenden" belong to the end of a run.
    fMoreButton->hide();
    fQuitButton->hide();
    fSaveButton->hide();
    fResultList->clear();
    fAbortRequested = false;
    PlaceOverlay(fReductionLabel, fReductionBar);
    PlaceOverlay(fFileLabel, fFileBar);
    for (QLabel* label : {fOrigTotalLabel, fOptTotalLabel, fScoreTotalLabel, fReductionLabel,
                          fFileLabel, fSavedLabel})
        label->clear();
    fReductionBar->setValue(0);

    const std::optional<QString> folder =
        fDialogs->PickFolder(this, QString::fromUtf8(kFolderDialogTitle), fOutputFolder);
    if (!folder) {
        FinishRun();
        return;
    }
    fOutputFolder = *folder;
    fPages->setCurrentIndex(2);

    TBatchJob job;
    try {
        for (const QString& file : fThumbView->SelectedFiles())
            job.Files.push_back(ToWorkflowName(file));
        job.Format = Format;
        job.AbortTest = Tab(Format).AbortTest;
        job.Settings = ReadSettings(Format);
        const TFormatTab& tab = Tab(Format);
        for (QLineEdit* part : {tab.Prefix, tab.Suffix}) {
            const std::string error = NamePartError(part->text().toStdString());
            if (!error.empty())
                throw std::runtime_error("'" + part->text().toStdString() + "': " + error);
        }
        job.Naming = {ToWorkflowName(tab.Prefix->text()), ToWorkflowName(tab.Suffix->text())};
        job.Widths = WidthsFromText(tab.Widths->text().toStdString());
        if (tab.KeepFolders->isChecked()) {
            // Below the folder that holds the selection: its name, and the folders under it.
            std::string root = CommonFolder(job.Files);
            const std::size_t slash = root.find_last_of('/');
            root = slash == std::string::npos ? "" : root.substr(0, slash == 0 ? 1 : slash);
            for (const std::string& file : job.Files)
                job.SubFolders.push_back(RelativeFolder(root, file));
        }
        job.OutputFolder = ToWorkflowName(fOutputFolder);
        job.NumberFormat = fNumberFormat;
        // One file's failure is listed in its row; the run goes on with the next file.
        job.ContinueOnError = true;
        job.Jobs = std::max(1, QThread::idealThreadCount());
        job.MinSaving = Tab(Format).MinSavingOn->isChecked() ? Tab(Format).MinSaving->value() : 0;
    } catch (const std::exception& e) {
        // The settings cannot be read: the run ends before anything is written.
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
        FinishRun();
        return;
    }
    fFileBar->setRange(0, std::max<int>(1, static_cast<int>(job.Files.size())));
    fFileBar->setValue(0);
    fShownFileIndex = 0;

    fReporter = std::make_unique<TBatchReporter>(kWorkImageEdge);
    TBatchReporter* reporter = fReporter.get();
    connect(
        reporter, &TBatchReporter::ProgressChanged, this,
        [this](int index, int count) {
            fFileBar->setRange(0, count);
            fFileBar->setValue(index);
            fFileLabel->setText(QStringLiteral("%1/%2").arg(index).arg(count));
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::ImageShown, this,
        [this](int index, const QImage& image) {
            // Files prepared side by side arrive in any order; the view moves forward only.
            if (index < fShownFileIndex) return;
            fShownFileIndex = index;
            fWorkView->SetImage(image);
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::RowInserted, this,
        [this](const QStringList& texts) {
            auto* item = new QTreeWidgetItem(texts);
            for (int c = 1; c < kResultColumns; ++c)
                item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            fResultList->insertTopLevelItem(0, item);
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::TotalsShown, this,
        [this](const QString& orig, const QString& opt, const QString& reduction, int percent,
               const QString& score) {
            fOrigTotalLabel->setText(orig);
            fScoreTotalLabel->setText(
                score.isEmpty() ? QString() : QStringLiteral("Qualität (SSIM) Ø ") + score);
            fOptTotalLabel->setText(opt);
            fReductionLabel->setText(reduction);
            // A negative total shows as an empty bar.
            fReductionBar->setValue(std::clamp(percent, 0, 100));
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::SavedShown, this,
        [this](const QString& saved) {
            fSavedLabel->setText(QStringLiteral("eingespart: %1").arg(saved));
        },
        Qt::QueuedConnection);
    connect(reporter, &TBatchReporter::Finished, this, &TForm1::EndBatch, Qt::QueuedConnection);

    fBatchThread = std::thread([this, reporter, job = std::move(job)] {
        try {
            const TBatchSummary summary = kv::RunBatch(job, fAbortRequested, *reporter);
            reporter->Finish(summary.End == TBatchEnd::Aborted, QString());
        } catch (const std::exception& e) {
            reporter->Finish(false, QString::fromStdString(e.what()));
        }
    });
}

void TForm1::EndBatch(bool Aborted, const QString& Error) {
    // Every report of the run has been shown: the thread is ending, and its reporter is idle.
    fBatchThread.join();
    fReporter.release()->deleteLater();
    if (!fCloseAfterRun) {
        if (!Error.isEmpty()) {
            // The error ends the run; the end buttons come back so that the user can go on.
            fDialogs->ShowError(this, Error);
        } else if (Aborted) {
            fDialogs->ShowMessage(this, QString::fromUtf8(kAborted));
        }
    }
    FinishRun();
}

void TForm1::FinishRun() {
    fAbortButton->hide();
    fMoreButton->show();
    fQuitButton->show();
    fSaveButton->setVisible(fResultList->topLevelItemCount() > 0);
    for (const TFormatTab& tab : fTabs) tab.Start->setEnabled(true);
    fBatchRunning = false;
    // A close asked for during the run (or during its folder dialog) happens now.
    if (fCloseAfterRun) {
        fCloseAfterRun = false;
        close();
    }
}

void TForm1::SaveResultList() {
    const QString start = QDir(fOutputFolder).filePath(QStringLiteral("kalvisto-bericht.csv"));
    const std::optional<QString> file =
        fDialogs->PickSaveFile(this, QStringLiteral("Ergebnisliste speichern"), start,
                               QStringLiteral("CSV-Dateien (*.csv)"));
    if (!file) return;
    // The list shows the newest row on top; the file lists them in the order of the run.
    std::vector<TBatchRow> rows;
    for (int i = fResultList->topLevelItemCount() - 1; i >= 0; --i) {
        const QTreeWidgetItem* item = fResultList->topLevelItem(i);
        TBatchRow& row = rows.emplace_back();
        std::string* const fields[] = {&row.FileName,  &row.Original, &row.Optimized,
                                       &row.Reduction, &row.Score,    &row.Quality};
        for (int c = 0; c < kResultColumns; ++c) *fields[c] = item->text(c).toStdString();
    }
    TBatchTotals totals;
    totals.OrigText = fOrigTotalLabel->text().toStdString();
    totals.OptText = fOptTotalLabel->text().toStdString();
    totals.ReductionText = fReductionLabel->text().toStdString();
    const QString saved = fSavedLabel->text();
    totals.SavedText = saved.mid(saved.indexOf(QLatin1Char(' ')) + 1).toStdString();
    // "Qualität (SSIM) Ø 0,965": the mean, or nothing when no output has a score.
    totals.ScoreText = fScoreTotalLabel->text().section(QStringLiteral("Ø "), 1).toStdString();
    try {
        SaveTextFile(ToWorkflowName(*file),
                     ReportCsv(rows, totals.OrigText.empty() ? nullptr : &totals, fNumberFormat));
    } catch (const std::exception& e) {
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
    }
}

}  // namespace kv

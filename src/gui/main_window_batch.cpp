// The window side of the batch run: folder dialog, results page, totals, abort and end buttons.
// The run itself works on a thread of its own and reports through TBatchReporter's signals.
#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include "slider_edit.h"
#include "style.h"

namespace kv {

namespace {

constexpr const char* kFolderDialogTitle = "Ordner für optimierte Dateien wählen";
constexpr const char* kAborted = "Verarbeitung abgebrochen";
constexpr const char* kAborting = "wird abgebrochen …";
/// The images the results page shows are at most this large: enough for a maximised window.
constexpr int kWorkImageEdge = 1024;

}  // namespace

void TBatchReporter::ImageLoaded(int Index, const TImgBitmap& Image) {
    emit ImageShown(Index, BitmapToQImage(Image));
}

void TBatchReporter::InsertRow(const TBatchRow& Row) { emit RowInserted(Row); }

void TBatchReporter::TotalsChanged(const TBatchTotals& Totals) {
    emit TotalsShown(QString::fromStdString(Totals.OrigText),
                     QString::fromStdString(Totals.OptText),
                     QString::fromStdString(Totals.ReductionText),
                     static_cast<int>(std::clamp<std::int64_t>(Totals.Reduction, -1000, 1000)),
                     QString::fromStdString(Totals.ScoreText));
    emit TotalsReported(Totals);
}

QString TForm1::SettingsProblem(TOutputFormat Format, bool Focus) const {
    const TFormatTab& tab = Tab(Format);
    // The fields in the order of the tab; the first one at fault is named and gets the focus.
    const auto problem = [Focus](QLineEdit* Field, const QString& Caption,
                                 const std::exception& Error) {
        if (Focus) {
            Field->setFocus();
            Field->selectAll();
        }
        return Caption + QStringLiteral(": ") + QString::fromStdString(Error.what());
    };
    const std::pair<TSliderEdit*, QString> limits[] = {
        {tab.MaxWidth, QStringLiteral("Maximale Breite")},
        {tab.MaxHeight, QStringLiteral("Maximale Höhe")}};
    for (const auto& [edit, caption] : limits) {
        try {
            StrToInt(edit->Text().toStdString());
        } catch (const std::exception& e) {
            return problem(edit->Edit(), caption, e);
        }
    }
    const std::pair<QLineEdit*, QString> parts[] = {
        {tab.Prefix, QStringLiteral("Text vor dem Namen")},
        {tab.Suffix, QStringLiteral("Text hinter dem Namen")}};
    for (const auto& [part, caption] : parts) {
        const std::string error = NamePartError(part->text().toStdString());
        if (!error.empty())
            return problem(part, caption,
                           std::runtime_error("'" + part->text().toStdString() + "': " + error));
    }
    try {
        WidthsFromText(tab.Widths->text().toStdString());
    } catch (const std::exception& e) {
        return problem(tab.Widths, QStringLiteral("Breiten"), e);
    }
    return {};
}

void TForm1::ShowSettingsProblem(const QString& Problem) {
    fSettingsProblem->setText(Problem);
    fSettingsProblem->setVisible(!Problem.isEmpty());
}

QTreeWidgetItem* TForm1::ResultItem(const TBatchRow& Row) const {
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    const auto size = [this](std::int64_t bytes) {
        return bytes < 0 ? QString() : QString::fromStdString(FormatKB(bytes, fNumberFormat));
    };
    // A row whose output was not written keeps the source's size in its column; the reason
    // stands whole in the last column and as the row's tooltip. A written row's remark (a
    // damaged source written as far as it could be read) stands there too.
    const bool written = Row.Reason.empty();
    const std::string& note = written ? Row.Remark : Row.Reason;
    auto* item = new QTreeWidgetItem(QStringList{
        FromWorkflowName(Row.FileName), written ? text(Row.Original) : size(Row.OriginalBytes),
        written ? text(Row.Optimized) : QString(), text(Row.Reduction), text(Row.Score),
        text(Row.Quality), text(note)});
    for (int c = 1; c < kResultColumns - 1; ++c)
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    if (!note.empty()) {
        for (int c = 0; c < kResultColumns; ++c) item->setToolTip(c, text(note));
        item->setForeground(kResultColumns - 1, QColor(0xB0, 0x00, 0x20));
    }
    return item;
}

void TForm1::RunBatch(TOutputFormat Format) {
    // The start buttons are disabled while a run is in progress.
    if (fBatchRunning) return;
    // Everything is checked before the folder dialog: a fault is shown on the settings page,
    // which stays with the selection as it is.
    const QString problem = SettingsProblem(Format, true);
    ShowSettingsProblem(problem);
    if (!problem.isEmpty()) return;
    fBatchRunning = true;
    for (const TFormatTab& tab : fTabs) tab.Start->setEnabled(false);
    fAbortButton->show();
    // "weitere Dateien optimieren" and "Programm beenden" belong to the end of a run.
    fMoreButton->hide();
    fQuitButton->hide();
    fSaveButton->hide();
    fResultList->clear();
    fRunRows.clear();
    fHaveRunTotals = false;
    // A PNG run's reduction starts with the number of colours.
    fResultList->headerItem()->setText(3, Format == TOutputFormat::ofPng
                                              ? QStringLiteral("Farben / Reduzierung %")
                                              : QStringLiteral("Reduzierung %"));
    fAbortRequested = false;
    PlaceOverlay(fReductionLabel, fReductionBar);
    PlaceOverlay(fFileLabel, fFileBar);
    for (QLabel* label : {fOrigTotalLabel, fOptTotalLabel, fScoreTotalLabel, fReductionLabel,
                          fFileLabel, fSavedLabel})
        label->clear();
    fReductionBar->setValue(0);

    // The dialog opens in the last output folder, else in the folder of the sources.
    QString startFolder = fOutputFolder;
    if (startFolder.isEmpty() || !QFileInfo(startFolder).isDir()) {
        const QStringList files = fThumbView->SelectedFiles();
        startFolder = files.isEmpty() ? fThumbView->Folder() : QFileInfo(files.front()).path();
    }
    const std::optional<QString> folder =
        fDialogs->PickFolder(this, QString::fromUtf8(kFolderDialogTitle), startFolder);
    if (!folder) {
        FinishRun();
        return;
    }
    fOutputFolder = *folder;

    TBatchJob job;
    try {
        for (const QString& file : fThumbView->SelectedFiles())
            job.Files.push_back(ToWorkflowName(file));
        job.Format = Format;
        job.AbortTest = Tab(Format).AbortTest;
        job.Settings = ReadSettings(Format);
        const TFormatTab& tab = Tab(Format);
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
        // The settings cannot be read: the run ends before anything is written, and the
        // settings page says why.
        ShowSettingsProblem(QString::fromStdString(e.what()));
        FinishRun();
        return;
    }
    fPages->setCurrentIndex(2);
    fFileBar->setRange(0, std::max<int>(1, static_cast<int>(job.Files.size())));
    fFileBar->setValue(0);
    fShownFileIndex = 0;

    fReporter = std::make_unique<TBatchReporter>(kWorkImageEdge);
    TBatchReporter* reporter = fReporter.get();
    connect(
        reporter, &TBatchReporter::ProgressChanged, this,
        [this](int index, int count) {
            if (fAbortRequested) return;  // the page says that the run is ending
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
        [this](const TBatchRow& row) {
            fRunRows.push_back(row);
            fResultList->insertTopLevelItem(0, ResultItem(row));
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::TotalsShown, this,
        [this](const QString& orig, const QString& /*opt*/, const QString& /*reduction*/,
               int percent, const QString& score) {
            fOrigTotalLabel->setText(orig);
            fScoreTotalLabel->setText(
                score.isEmpty() ? QString() : QStringLiteral("Qualität (SSIM) Ø ") + score);

            // A negative total shows as an empty bar.
            fReductionBar->setValue(std::clamp(percent, 0, 100));
        },
        Qt::QueuedConnection);
    connect(
        reporter, &TBatchReporter::TotalsReported, this,
        [this](const TBatchTotals& totals) {
            fRunTotals = totals;
            fHaveRunTotals = true;
            // The same words as the preview: "kleiner", or "größer" for a loss.
            fOptTotalLabel->setText(
                QString::fromStdString(FormatKB(totals.OptTotal, fNumberFormat)) +
                QStringLiteral(" (") + QString::fromStdString(SizeChangeText(totals.Reduction)) +
                QLatin1Char(')'));
            fReductionLabel->setText(QString::fromStdString(SizeChangeText(totals.Reduction)));
            // Larger outputs save nothing: they take more room.
            const std::int64_t saved = totals.OrigTotal - totals.OptTotal;
            fSavedLabel->setText(
                (saved < 0 ? QStringLiteral("mehr: %1") : QStringLiteral("eingespart: %1"))
                    .arg(QString::fromStdString(
                        FormatKB(saved < 0 ? -saved : saved, fNumberFormat))));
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

void TForm1::AbortRun() {
    fAbortRequested = true;
    fAbortButton->setEnabled(false);
    fFileLabel->setText(QString::fromUtf8(kAborting));
}

void TForm1::FinishRun() {
    fAbortButton->hide();
    fAbortButton->setEnabled(true);
    if (fFileLabel->text() == QString::fromUtf8(kAborting)) fFileLabel->clear();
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
    // The file lists the rows in the order of the run, with numbers rather than list texts.
    try {
        SaveTextFile(ToWorkflowName(*file),
                     ReportCsv(fRunRows, fHaveRunTotals ? &fRunTotals : nullptr, fNumberFormat));
    } catch (const std::exception& e) {
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
    }
}

}  // namespace kv

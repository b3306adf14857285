// The window side of the batch run: folder dialog, results page, totals, abort and end buttons.
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/batch_run.h"
#include "dialogs.h"
#include "folder_thumb_view.h"
#include "image_view.h"
#include "main_window.h"
#include "style.h"

namespace kv {

namespace {

constexpr const char* kFolderDialogTitle = "Ordner für optimierte Dateien wählen";
constexpr const char* kAborted = "Verarbeitung abgebrochen";

}  // namespace

/// Shows the engine's reports on the results page. Called on the GUI thread, inside RunBatch.
class TWindowBatchSink : public TBatchSink {
  public:
    explicit TWindowBatchSink(TForm1& Form) : f(Form) {}

    void Progress(int Index, int Count) override {
        f.fFileBar->setRange(0, Count);
        f.fFileBar->setValue(Index);
        f.fFileLabel->setText(QStringLiteral("%1/%2").arg(Index).arg(Count));
    }
    void ProcessEvents() override { QCoreApplication::processEvents(); }
    void ImageChanged() override {
        f.fWorkView->ImageChanged();
        f.fWorkView->Fit();
    }
    void InsertRow(const TBatchRow& Row) override {
        auto* item = new QTreeWidgetItem(
            QStringList{QFile::decodeName(QByteArray::fromStdString(Row.FileName)),
                        QString::fromStdString(Row.Original), QString::fromStdString(Row.Optimized),
                        QString::fromStdString(Row.Reduction)});
        for (int c = 1; c < 4; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        f.fResultList->insertTopLevelItem(0, item);
    }
    void TotalsChanged(const TBatchTotals& Totals) override {
        f.fOrigTotalLabel->setText(QString::fromStdString(Totals.OrigText));
        f.fOptTotalLabel->setText(QString::fromStdString(Totals.OptText));
        f.fReductionLabel->setText(QString::fromStdString(Totals.ReductionText));
        // A negative total shows as an empty bar.
        f.fReductionBar->setValue(
            static_cast<int>(std::clamp<std::int64_t>(Totals.Reduction, 0, 100)));
    }

  private:
    TForm1& f;
};

void TForm1::RunBatch(TOutputFormat Format) {
    // The run processes events once per file; a second run must not start inside it.
    if (fBatchRunning) return;
    fBatchRunning = true;
    fAbortButton->show();
    // Hidden again, so that "weitere Dateien optimieren" cannot lead to a second run inside
    // this one.
    fMoreButton->hide();
    fQuitButton->hide();
    fResultList->clear();
    fAbortRequested = false;
    PlaceOverlay(fReductionLabel, fReductionBar);
    PlaceOverlay(fFileLabel, fFileBar);
    for (QLabel* label : {fOrigTotalLabel, fOptTotalLabel, fReductionLabel, fFileLabel})
        label->clear();
    fReductionBar->setValue(0);

    // Every end of the run: the end buttons, and the close that was asked for meanwhile (the
    // folder dialog or a round of events may have seen it).
    auto endRun = [this] {
        fAbortButton->hide();
        fMoreButton->show();
        fQuitButton->show();
        fBatchRunning = false;
        if (fCloseAfterRun) {
            fCloseAfterRun = false;
            close();
        }
    };

    const std::optional<QString> folder =
        fDialogs->PickFolder(this, QString::fromUtf8(kFolderDialogTitle), fOutputFolder);
    if (!folder) {
        endRun();
        return;
    }
    fOutputFolder = *folder;
    fPages->setCurrentIndex(2);

    try {
        TBatchJob job;
        for (const QString& file : fThumbView->SelectedFiles())
            job.Files.push_back(QFile::encodeName(file).toStdString());
        job.Format = Format;
        job.Settings = ReadSettings(Format);
        job.OutputFolder = QFile::encodeName(fOutputFolder).toStdString();
        job.NumberFormat = fNumberFormat;
        // One file's failure is listed in its row; the run goes on with the next file.
        job.ContinueOnError = true;
        fFileBar->setRange(0, std::max<int>(1, static_cast<int>(job.Files.size())));
        fFileBar->setValue(0);
        TWindowBatchSink sink(*this);
        const TBatchSummary summary = kv::RunBatch(job, fWorkView->IO(), fAbortRequested, sink);
        if (summary.End == TBatchEnd::Aborted && !fCloseAfterRun)
            fDialogs->ShowMessage(this, QString::fromUtf8(kAborted));
    } catch (const std::exception& e) {
        // The error ends the run; the end buttons come back so that the user can go on.
        if (!fCloseAfterRun) fDialogs->ShowError(this, QString::fromStdString(e.what()));
    }
    endRun();
}

}  // namespace kv

// TBatchReporter: the batch engine's reports as queued signals for the results page.
#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>

#include "app/batch_run.h"

namespace kv {

/// A batch sink that turns every report into a signal. The sink's methods run on the engine's
/// threads; connect the signals with Qt::QueuedConnection, so that the receiver handles them on
/// its own thread, in the order they were sent. The images are converted off the GUI thread.
class TBatchReporter : public QObject, public TBatchSink {
    Q_OBJECT
  public:
    /// ImageEdge: the edge length the shown copies of the images fit into.
    explicit TBatchReporter(int ImageEdge, QObject* Parent = nullptr)
        : QObject(Parent), fImageEdge(ImageEdge) {}

    void Progress(int Index, int Count) override { emit ProgressChanged(Index, Count); }
    int ImageSize() const override { return fImageEdge; }
    void ImageLoaded(int Index, const TImgBitmap& Image) override;
    void InsertRow(const TBatchRow& Row) override;
    void TotalsChanged(const TBatchTotals& Totals) override;
    /// The run's end, sent by the thread that ran it. Error is empty unless an error ended it.
    void Finish(bool Aborted, const QString& Error) { emit Finished(Aborted, Error); }

  signals:
    void ProgressChanged(int Index, int Count);
    void ImageShown(int Index, QImage Image);
    /// A new top row.
    void RowInserted(kv::TBatchRow Row);
    /// Size texts of both totals, the reduction text, the rounded reduction in percent and the
    /// mean score's text.
    void TotalsShown(QString Orig, QString Opt, QString Reduction, int Percent, QString Score);
    /// The totals as numbers (the CSV file and the saved space are made from them).
    void TotalsReported(kv::TBatchTotals Totals);
    void Finished(bool Aborted, QString Error);

  private:
    const int fImageEdge;
};

}  // namespace kv

Q_DECLARE_METATYPE(kv::TBatchRow)
Q_DECLARE_METATYPE(kv::TBatchTotals)

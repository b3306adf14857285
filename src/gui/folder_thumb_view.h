// The selection page's image browser: TFolderTree (folders only) and TFolderThumbView (the
// thumbnail grid of one folder), with the thumbnail loader and its cache.
#pragma once

#include <QCache>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QTreeView>
#include <atomic>
#include <memory>

class QFileSystemModel;

namespace kv {

/// Makes the thumbnail of one file. Called on loader threads, several at once: implementations
/// must be thread-safe.
class TThumbnailLoader {
  public:
    virtual ~TThumbnailLoader() = default;
    /// The thumbnail, at most Size x Size pixels; a null image when the file cannot be read.
    virtual QImage Load(const QString& FileName, int Size) = 0;
    /// The same, and for a null image why the file cannot be read, in words for the user. This
    /// default says "Datei nicht lesbar".
    virtual QImage LoadWithProblem(const QString& FileName, int Size, QString& Problem);
};

/// Thumbnails through the program's own image layer: a TImageIO per call; for a JPEG its EXIF
/// thumbnail when that covers Size with the photo's proportions, else the photo decoded at the
/// smallest libjpeg scale that still covers Size; then shrunk with rfFastLinear.
class TImageIOThumbnailLoader : public TThumbnailLoader {
  public:
    QImage Load(const QString& FileName, int Size) override;
    /// Problem: the image layer's message, or "Datei nicht lesbar".
    QImage LoadWithProblem(const QString& FileName, int Size, QString& Problem) override;
};

/// The file extensions (upper case, no dot) of every format the load dispatch reads.
QStringList ReadableExtensions();

/// A folder tree that shows folders only. GUI thread only.
class TFolderTree : public QTreeView {
    Q_OBJECT
  public:
    explicit TFolderTree(QWidget* Parent = nullptr);
    /// Selects Folder (an absolute path), expanding and scrolling to it. The tree keeps it in
    /// view while the folders around it are still being listed, until the user scrolls, clicks
    /// or types.
    void SetPath(const QString& Folder);
    QString Path() const;

  signals:
    void PathChanged(const QString& Folder);

  protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

  private:
    void ScrollToTarget();
    void StopFollowing();

    QFileSystemModel* fModel;
    QPersistentModelIndex fScrollTarget;
};

class TThumbModel;

/// The thumbnail grid of one folder: its image files sorted by name as a file manager lists them
/// (SortNames), not recursive, hidden files left out; several may be selected. Thumbnails are made
/// on loader threads when an item is first painted; 100 are cached, or as many as the view shows
/// when that is more. Read only. GUI thread only.
class TFolderThumbView : public QListView {
    Q_OBJECT
  public:
    static constexpr int kThumbSize = 130;
    static constexpr int kCacheSize = 100;

    explicit TFolderThumbView(std::shared_ptr<TThumbnailLoader> Loader, QWidget* Parent = nullptr);
    ~TFolderThumbView() override;

    /// Shows the image files of Folder; the selection is cleared.
    void SetFolder(const QString& Folder);
    QString Folder() const { return fFolder; }
    /// Full paths of the listed files, in grid order.
    QStringList Files() const;
    /// Full paths of the selected files, in grid order (not in the order of selecting).
    QStringList SelectedFiles() const;
    /// Full paths of the selected files in the order they were selected: the first one clicked
    /// first; the files of one range or "select all" after it in grid order.
    QStringList SelectedFilesInClickOrder() const;
    int SelectedCount() const;
    /// The thumbnail of a file when it is in the cache; otherwise a null image.
    QImage CachedThumbnail(const QString& File) const;
    void SelectAllImages();
    /// Selects the listed files among Files (full paths; others are ignored) and nothing else,
    /// and scrolls to the first of them. Returns the number of selected files.
    int SelectFiles(const QStringList& Files);
    void DeselectAll();
    /// The thumbnail of a row when it is in the cache; otherwise a null image, and a load is
    /// requested.
    QImage Thumbnail(int Row);
    /// Side of the drawn thumbnails in pixels (the alternative wheel action changes it).
    int DisplaySize() const { return fDisplaySize; }
    /// Waits for the loads queued so far (tests and screenshots).
    void WaitForThumbnails();
    /// Why the file of a row has no thumbnail (it cannot be read); empty when it has one or it is
    /// not loaded yet. The grid marks such a cell, and its tooltip gives the reason.
    QString Problem(int Row) const;
    /// The text the grid shows in place of thumbnails: "Keine Bilder in diesem Ordner" for a
    /// folder without images; empty otherwise.
    QString Notice() const;
    /// Of the thumbnails asked for since none was being made, how many are made; (0, 0) when
    /// none is being made. LoadProgressChanged reports every change.
    int ThumbnailsAsked() const { return fAsked; }
    int ThumbnailsMade() const { return fMade; }

  signals:
    void SelectionChanged();
    void ImageDoubleClicked();
    /// A thumbnail arrived from a loader thread.
    void ThumbnailReady(int Row);
    /// Made of Asked thumbnails are done; (0, 0): none is being made. Sent once the grid has
    /// painted, not from inside its painting.
    void LoadProgressChanged(int Made, int Asked);

  protected:
    void wheelEvent(QWheelEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

  private:
    void RequestThumbnail(int Row);
    void ShowLoadProgress();
    void UpdateGrid();
    void UpdateCacheSize();

    std::shared_ptr<TThumbnailLoader> fLoader;
    TThumbModel* fModel;
    QString fFolder;
    QCache<QString, QImage> fCache;
    QSet<QString> fPending;
    QStringList fClickOrder;  // selected paths in the order of selecting; may hold stale ones
    QThreadPool fPool;
    std::shared_ptr<std::atomic<int>> fGeneration;
    int fDisplaySize = kThumbSize;
    int fAsked = 0;  ///< thumbnails asked for since the bar was last empty
    int fMade = 0;   ///< of those, the ones made
    bool fProgressPosted = false;
};

}  // namespace kv

/*
 * Shows a folder tree and, for the chosen folder, a grid of its readable images with thumbnails
 * loaded on a thread pool. The grid's delegate asks the view for each cell's thumbnail while
 * painting; the view answers from a QCache keyed by full path, or queues a load and returns a null
 * image. Each load runs on fPool and hands its result back to the GUI thread by a queued call,
 * which fills the cache, records why an unreadable file has no thumbnail, and repaints that row. A
 * shared generation counter, raised by SetFolder and the destructor, makes every stage drop loads
 * of an earlier folder. The selection order is kept by path beside the model's selection.
 */
#include "folder_thumb_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>

#include "app/name_order.h"
#include "image_view.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/image_proc.h"

namespace kv {

namespace {

const QColor kSelectionColour(0x7D, 0xA2, 0xCE);
const QColor kSelectedBackground(0xDA, 0xEA, 0xFC);
const QColor kHotBackground(0xE5, 0xF3, 0xFF);
// kBorder surrounds the thumbnail box on each side, and kTextMargin separates the box from the
// name line below it.
constexpr int kBorder = 8;
constexpr int kTextMargin = 4;

}  // namespace

namespace {

// Whether the EXIF thumbnail just loaded into Image can stand in for the photo in a Size cell:
// at least Size pixels on its longer side, and its proportions the photo's within one of its
// pixels (turned or not: the load turns both alike). An HEIC's thumbnail item may be off by two:
// its sides are even, as the colour subsampling of its coding wants.
bool ThumbnailStandsIn(const TImageIO& Image, int Size) {
    const TImgBitmap& thumb = *Image.Bitmap();
    // 64-bit values keep the cross products below from overflowing for large photos.
    const std::int64_t w = thumb.Width(), h = thumb.Height();
    const std::int64_t ow = Image.Params().OriginalWidth, oh = Image.Params().OriginalHeight;
    if (std::max(w, h) < Size || ow <= 0 || oh <= 0) return false;
    const std::int64_t slack = std::max(ow, oh) * (Image.Params().FileType == ioHEIF ? 2 : 1);
    // Proportions are compared by cross products, first as loaded and then with the sides swapped.
    // A 160×120 thumbnail of a 4000×3000 photo gives 160*3000 − 120*4000 = 0 ≤ 4000 and stands in.
    // A 160×120 thumbnail of a 4000×2250 photo gives |360000 − 480000| = 120000 in the first test
    // and fails the swapped one as well.
    return std::abs(w * oh - h * ow) <= slack || std::abs(w * ow - h * oh) <= slack;
}

}  // namespace

// This is the fallback for loaders that give only Load: a null image carries a general problem
// text.
QImage TThumbnailLoader::LoadWithProblem(const QString& FileName, int Size, QString& Problem) {
    QImage image = Load(FileName, Size);
    if (image.isNull()) Problem = QStringLiteral("Datei nicht lesbar");
    return image;
}

// This override delegates to its own LoadWithProblem and drops the problem text.
QImage TImageIOThumbnailLoader::Load(const QString& FileName, int Size) {
    QString problem;
    return LoadWithProblem(FileName, Size, problem);
}

QImage TImageIOThumbnailLoader::LoadWithProblem(const QString& FileName, int Size,
                                                QString& Problem) {
    // The text is set before anything else, so every failure path keeps a reason. Only a
    // successful load clears it.
    Problem = QStringLiteral("Datei nicht lesbar");
    try {
        const std::string name = FileName.toStdString();
        TImageIO io;
        // Upright, as the batch writes it.
        io.Params().SetEnableAdjustOrientation(true);
        // A camera's EXIF thumbnail (an HEIC's thumbnail item) costs no decode of the photo. It is
        // taken when it covers the cell and has the photo's proportions (not letterboxed), so it
        // looks as the photo does.
        io.Params().JPEG_GetExifThumbnail = true;
        // A JPEG (and a WebP) is decoded at the smallest scale (1/2, 1/4, 1/8) that still covers
        // Size, which costs a fraction of a full decode for a camera photo.
        auto reduced = [&io, Size] {
            io.Params().JPEG_Scale = TIOJPEGScale::ioJPEG_AUTOCALC;
            io.Params().Width = Size;
            io.Params().Height = Size;
        };
        // The reduced size is applied before both the first and the second load.
        reduced();
        bool loaded = io.LoadFromFile(name, true);
        const int type = io.Params().FileType;
        // For JPEG and HEIF, a loaded EXIF thumbnail that is too small or of other proportions is
        // replaced by a reduced decode of the photo itself. Other file types keep the result of
        // the first load unless that load failed.
        if (!loaded || ((type == ioJPEG || type == ioHEIF) && !ThumbnailStandsIn(io, Size))) {
            io.Params().JPEG_GetExifThumbnail = false;
            reduced();
            loaded = io.LoadFromFile(name, true);
        }
        if (!loaded) return {};
        TImgBitmap* bitmap = io.Bitmap();
        // Only images larger than Size on a side are shrunk; smaller ones keep their size.
        if (bitmap->Width() > Size || bitmap->Height() > Size)
            TImageProc(bitmap).Resample(Size, Size, TResampleFilter::rfFastLinear, true);
        Problem.clear();
        return BitmapToQImage(*bitmap);
    } catch (const std::exception& e) {
        // An unreadable file has no thumbnail; the image layer's message says why.
        if (*e.what() != '\0') Problem = QString::fromUtf8(e.what());
        return {};
    }
}

// Extensions come upper-cased, so "jpg;jpeg" gives JPG and JPEG. SetFolder turns them into name
// filters, which QDir matches without regard to case unless told otherwise.
QStringList ReadableExtensions() {
    QStringList result;
    for (const TFileFormatInfo& info : FileFormats()) {
        if (!info.CanRead) continue;
        for (const QString& ext :
             QString::fromStdString(info.Extensions).split(';', Qt::SkipEmptyParts))
            result.append(ext.toUpper());
    }
    return result;
}

// ---- folder tree ----

TFolderTree::TFolderTree(QWidget* Parent) : QTreeView(Parent) {
    fModel = new QFileSystemModel(this);
    // The tree lists folders and drives only, and it never edits or renames them.
    fModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    fModel->setReadOnly(true);
    fModel->setRootPath(QString());
    setModel(fModel);
    // Only the name column stays visible.
    for (int column = 1; column < fModel->columnCount(); ++column) hideColumn(column);
    header()->hide();
    setIndentation(19);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // This also fires for the current index that SetPath sets, so a path set by code
                // is reported like one the user picks.
                if (current.isValid()) emit PathChanged(fModel->filePath(current));
            });
    // The model lists folders in the background: rows that arrive above the shown folder push
    // it down, so the tree scrolls to it again until the user takes over.
    connect(fModel, &QFileSystemModel::directoryLoaded, this, &TFolderTree::ScrollToTarget,
            Qt::QueuedConnection);
    // The calls are queued, so the scroll runs after the view has taken in the newly arrived rows.
    connect(fModel, &QAbstractItemModel::layoutChanged, this, &TFolderTree::ScrollToTarget,
            Qt::QueuedConnection);
    // Scrolling by the scroll bar counts as the user taking over.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TFolderTree::StopFollowing);
}

void TFolderTree::SetPath(const QString& Folder) {
    // cleanPath turns "/a/b/" into "/a/b" before the lookup. A folder that the model cannot find
    // leaves the tree unchanged.
    const QModelIndex index = fModel->index(QDir::cleanPath(Folder));
    if (!index.isValid()) return;
    expand(index);
    setCurrentIndex(index);
    // A persistent index keeps pointing at the folder while rows are inserted above it.
    fScrollTarget = QPersistentModelIndex(index);
    ScrollToTarget();
}

void TFolderTree::ScrollToTarget() {
    if (fScrollTarget.isValid()) scrollTo(fScrollTarget, QAbstractItemView::PositionAtCenter);
}

void TFolderTree::StopFollowing() { fScrollTarget = QPersistentModelIndex(); }

void TFolderTree::mousePressEvent(QMouseEvent* Event) {
    // Any mouse press, wheel turn or key press ends following before the view handles it.
    StopFollowing();
    QTreeView::mousePressEvent(Event);
}

void TFolderTree::wheelEvent(QWheelEvent* Event) {
    StopFollowing();
    QTreeView::wheelEvent(Event);
}

void TFolderTree::keyPressEvent(QKeyEvent* Event) {
    StopFollowing();
    QTreeView::keyPressEvent(Event);
}

QString TFolderTree::Path() const { return fModel->filePath(currentIndex()); }

// ---- thumbnail grid ----

class TThumbModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // Problems are cleared on every reset because they are keyed by row. fRowOf maps each full
    // path back to its row for load results that arrive later.
    void SetFiles(const QString& folder, const QStringList& names) {
        beginResetModel();
        fFolder = folder;
        fNames = names;
        fRowOf.clear();
        fProblems.clear();
        for (int i = 0; i < fNames.size(); ++i) fRowOf.insert(FullPath(i), i);
        endResetModel();
    }
    QString FullPath(int row) const { return QDir(fFolder).filePath(fNames.at(row)); }
    // Returns -1 for a path that is not in the current list.
    int RowOf(const QString& path) const { return fRowOf.value(path, -1); }
    void SetProblem(int row, const QString& problem) {
        fProblems.insert(row, problem);
        emit dataChanged(index(row), index(row));
    }
    QString Problem(int row) const { return fProblems.value(row); }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(fNames.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) return fNames.at(index.row());
        // The tool tip shows the name, plus the reason on a second line when the file has no
        // thumbnail, as in "a.jpg\nDatei nicht lesbar".
        if (role == Qt::ToolTipRole) {
            const QString problem = fProblems.value(index.row());
            return problem.isEmpty() ? fNames.at(index.row())
                                     : fNames.at(index.row()) + QLatin1Char('\n') + problem;
        }
        if (role == Qt::UserRole) return FullPath(index.row());
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

  private:
    QString fFolder;
    QStringList fNames;
    QHash<QString, int> fRowOf;
    QHash<int, QString> fProblems;  ///< why a row's file has no thumbnail
};

namespace {

class TThumbDelegate : public QStyledItemDelegate {
  public:
    explicit TThumbDelegate(TFolderThumbView* view) : QStyledItemDelegate(view), fView(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int d = fView->DisplaySize();
        // This matches the grid size set by UpdateGrid. With d = 120 a cell is 136 wide and 136 +
        // 4 + the font height tall.
        return {d + 2 * kBorder, d + 2 * kBorder + kTextMargin + option.fontMetrics.height()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // The one-pixel inset keeps the fills of neighbouring cells apart.
        const QRect cell = option.rect.adjusted(1, 1, -1, -1);
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(cell, kSelectedBackground);
            painter->setPen(kSelectionColour);
            painter->drawRect(cell.adjusted(0, 0, -1, -1));
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(cell, kHotBackground);
        }

        const int d = fView->DisplaySize();
        const QRect box(option.rect.x() + kBorder, option.rect.y() + kBorder, d, d);
        const QImage thumb = fView->Thumbnail(index.row());
        if (!thumb.isNull()) {
            // The image is fitted into the d×d box keeping its proportions. At d == kThumbSize it
            // is never enlarged beyond its loaded size. At other zoom sizes it may be stretched up
            // to the box, so a 160×120 thumbnail in a 200 box becomes 200×150.
            const QSize size =
                thumb.size()
                    .scaled(box.size(), Qt::KeepAspectRatio)
                    .boundedTo(d == TFolderThumbView::kThumbSize ? thumb.size() : box.size());
            // Centring adds half the spare space: 200×150 in a 200 box is drawn 25 pixels down.
            const QRect target(box.x() + (d - size.width()) / 2, box.y() + (d - size.height()) / 2,
                               size.width(), size.height());
            // Soft shadow.
            painter->fillRect(target.translated(3, 3), QColor(0, 0, 0, 20));
            painter->fillRect(target.translated(2, 2), QColor(0, 0, 0, 30));
            painter->fillRect(target.translated(1, 1), QColor(0, 0, 0, 40));
            // Thumbnails are already at their reduced size: drawn without further filtering.
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter->drawImage(target, thumb);
            painter->setPen(QColor(0xA0, 0xA0, 0xA0));
            painter->drawRect(target.adjusted(-1, -1, 0, 0));
        } else if (!fView->Problem(index.row()).isEmpty()) {
            // A file that cannot be read: a crossed, struck-out page instead of a thumbnail.
            const int side = std::max(16, d / 3);
            const QRect mark(box.x() + (d - side) / 2, box.y() + (d - side) / 2, side, side);
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(QColor(0xB0, 0x00, 0x20), std::max(2, side / 10)));
            painter->setBrush(QColor(0xFF, 0xEE, 0xEE));
            painter->drawEllipse(mark);
            const int inset = side * 3 / 10;
            const QRect cross = mark.adjusted(inset, inset, -inset, -inset);
            painter->drawLine(cross.topLeft(), cross.bottomRight());
            painter->drawLine(cross.topRight(), cross.bottomLeft());
        }

        // The name line starts kTextMargin below the box and is shortened in the middle to fit
        // width d.
        const QRect textRect(option.rect.x() + kBorder, box.bottom() + 1 + kTextMargin, d,
                             option.fontMetrics.height());
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(
            textRect, Qt::AlignHCenter | Qt::AlignTop,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, d));
        painter->restore();
    }

  private:
    TFolderThumbView* fView;
};

}  // namespace

TFolderThumbView::TFolderThumbView(std::shared_ptr<TThumbnailLoader> Loader, QWidget* Parent)
    : QListView(Parent),
      fLoader(std::move(Loader)),
      fCache(kCacheSize),
      fGeneration(std::make_shared<std::atomic<int>>(0)) {
    // At least one worker runs even when Qt reports no ideal thread count.
    fPool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    fModel = new TThumbModel(this);
    setModel(fModel);
    setItemDelegate(new TThumbDelegate(this));
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Window);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // UpdateGrid also sizes the cache for the initial grid.
    UpdateGrid();
    // The order of selecting is kept by path, not by row, so that it survives any sort order.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& Selected, const QItemSelection& Deselected) {
                // Deselected paths leave the order, and newly selected rows join it in row order,
                // so a Shift range adds in grid order. A path already in the order keeps its
                // place, so clicking C and then Ctrl-clicking A gives C, A.
                for (const QModelIndex& index : Deselected.indexes())
                    fClickOrder.removeAll(fModel->FullPath(index.row()));
                QList<int> rows;
                for (const QModelIndex& index : Selected.indexes()) rows.append(index.row());
                std::sort(rows.begin(), rows.end());
                for (int row : rows) {
                    const QString path = fModel->FullPath(row);
                    if (!fClickOrder.contains(path)) fClickOrder.append(path);
                }
                emit SelectionChanged();
            });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit ImageDoubleClicked();
    });
}

TFolderThumbView::~TFolderThumbView() {
    // Raising the generation makes tasks that are queued but not yet run return at once. clear
    // drops those still waiting, and waitForDone blocks until running loads end, before the
    // members they use are destroyed.
    ++*fGeneration;
    fPool.clear();
    fPool.waitForDone();
}

void TFolderThumbView::SetFolder(const QString& Folder) {
    // Loads of the old folder are discarded both on the pool and in result calls already posted to
    // the GUI thread. fPending is emptied so the same paths can be requested again.
    ++*fGeneration;
    fPool.clear();
    fPending.clear();
    fFolder = Folder;
    fClickOrder.clear();
    fAsked = 0;
    fMade = 0;
    // With nothing pending, this reports (0, 0).
    ShowLoadProgress();
    QStringList filters;
    for (const QString& ext : ReadableExtensions()) filters.append(QStringLiteral("*.") + ext);
    // QDir::Files leaves out folders, and hidden files unless asked.
    const QStringList found =
        Folder.isEmpty()
            ? QStringList()
            : QDir(Folder).entryList(filters, QDir::Files | QDir::Readable, QDir::Unsorted);
    // In the order of a file manager, which the selection and the run follow.
    std::vector<std::string> sorted;
    sorted.reserve(static_cast<std::size_t>(found.size()));
    for (const QString& name : found) sorted.push_back(name.toStdString());
    SortNames(sorted);
    QStringList names;
    for (const std::string& name : sorted) names.append(QString::fromStdString(name));
    fModel->SetFiles(Folder, names);
    // The reset has dropped the previous selection, so listeners are told.
    emit SelectionChanged();
}

QStringList TFolderThumbView::Files() const {
    QStringList files;
    for (int row = 0; row < fModel->rowCount({}); ++row) files.append(fModel->FullPath(row));
    return files;
}

QStringList TFolderThumbView::SelectedFiles() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.append(index.row());
    // Rows are sorted so the paths come in grid order, whatever order the selection model keeps.
    std::sort(rows.begin(), rows.end());
    QStringList files;
    for (int row : rows) files.append(fModel->FullPath(row));
    return files;
}

QStringList TFolderThumbView::SelectedFilesInClickOrder() const {
    // With the order [C, A] and the selection {A, B, C}, where B was never seen in the order, the
    // result is C, A, B.
    const QStringList selected = SelectedFiles();
    QSet<QString> left(selected.begin(), selected.end());
    QStringList files;
    for (const QString& path : fClickOrder)
        if (left.remove(path)) files.append(path);
    // Whatever the order did not see (a model reset) follows in grid order.
    for (const QString& path : selected)
        if (left.remove(path)) files.append(path);
    return files;
}

QImage TFolderThumbView::CachedThumbnail(const QString& File) const {
    const QImage* cached = fCache.object(File);
    return cached != nullptr ? *cached : QImage();
}

int TFolderThumbView::SelectedCount() const {
    // The list has one column, so each selected row counts once.
    return static_cast<int>(selectionModel()->selectedIndexes().size());
}

void TFolderThumbView::SelectAllImages() { selectAll(); }

int TFolderThumbView::SelectFiles(const QStringList& Files) {
    // Paths are cleaned before the lookup. Unknown paths are skipped, and duplicates collapse in
    // the QSet.
    QSet<int> rows;
    for (const QString& file : Files) {
        const int row = fModel->RowOf(QDir::cleanPath(file));
        if (row >= 0) rows.insert(row);
    }
    QItemSelection selection;
    for (int row : rows) selection.select(fModel->index(row), fModel->index(row));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty()) {
        // The lowest matched row becomes current without changing the selection and is scrolled
        // into view. The return value is the number of rows matched.
        const QModelIndex first = fModel->index(*std::min_element(rows.begin(), rows.end()));
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        scrollTo(first);
    }
    return static_cast<int>(rows.size());
}

void TFolderThumbView::DeselectAll() { clearSelection(); }

// The delegate calls this while painting. On a cache miss the load is queued and the cell stays
// empty until ThumbnailReady brings the repaint.
QImage TFolderThumbView::Thumbnail(int Row) {
    if (Row < 0 || Row >= fModel->rowCount({})) return {};
    const QString path = fModel->FullPath(Row);
    if (const QImage* cached = fCache.object(path)) return *cached;
    RequestThumbnail(Row);
    return {};
}

void TFolderThumbView::RequestThumbnail(int Row) {
    const QString path = fModel->FullPath(Row);
    // The pending set absorbs the repeated requests that each repaint makes for a path already
    // being loaded.
    if (fPending.contains(path) || !fLoader) return;
    fPending.insert(path);
    ++fAsked;
    // Requests come while the grid paints: the report follows once the painting is done.
    if (!fProgressPosted) {
        fProgressPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fProgressPosted = false;
                ShowLoadProgress();
            },
            Qt::QueuedConnection);
    }
    // The generation is read now and compared in the worker before and after the load and again on
    // the GUI thread, so a result of a replaced folder is dropped at the first check it reaches.
    const int generation = fGeneration->load();
    auto generationRef = fGeneration;
    auto loader = fLoader;
    fPool.start([this, path, generation, generationRef, loader] {
        // A folder change makes queued loads of the old folder worthless.
        if (generationRef->load() != generation) return;
        QString problem;
        QImage thumb = loader->LoadWithProblem(path, kThumbSize, problem);
        if (generationRef->load() != generation) return;
        QMetaObject::invokeMethod(
            this,
            [this, path, generation, thumb = std::move(thumb), problem] {
                if (fGeneration->load() != generation) return;
                fPending.remove(path);
                ++fMade;
                ShowLoadProgress();
                // A null image is cached too, so an unreadable file is not loaded again on each
                // repaint while its entry stays in the cache. Each entry costs 1 against the
                // cache's limit.
                fCache.insert(path, new QImage(thumb));
                const int row = fModel->RowOf(path);
                if (row < 0) return;
                // Only a failed load records a problem, which the model shows in the tool tip and
                // the delegate as a mark.
                if (thumb.isNull()) fModel->SetProblem(row, problem);
                update(fModel->index(row));
                emit ThumbnailReady(row);
            },
            Qt::QueuedConnection);
    });
}

QString TFolderThumbView::Problem(int Row) const { return fModel->Problem(Row); }

QString TFolderThumbView::Notice() const {
    // The notice appears only for a chosen folder that lists no images, not before any folder is
    // set.
    return !fFolder.isEmpty() && fModel->rowCount({}) == 0
               ? QStringLiteral("Keine Bilder in diesem Ordner")
               : QString();
}

void TFolderThumbView::ShowLoadProgress() {
    // With 5 asked and 3 made this reports (3, 5). Once the last one arrives the counts reset and
    // (0, 0) is reported.
    if (fPending.isEmpty()) {
        // All asked for are made: the next request starts a new count.
        fAsked = 0;
        fMade = 0;
    }
    emit LoadProgressChanged(fMade, fAsked);
}

void TFolderThumbView::paintEvent(QPaintEvent* Event) {
    QListView::paintEvent(Event);
    const QString notice = Notice();
    if (notice.isEmpty()) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, notice);
}

void TFolderThumbView::WaitForThumbnails() {
    // Results reach the view as queued calls, so processEvents delivers those posted by the
    // finished loads.
    fPool.waitForDone();
    QCoreApplication::processEvents();
}

void TFolderThumbView::UpdateGrid() {
    setGridSize(QSize(fDisplaySize + 2 * kBorder,
                      fDisplaySize + 2 * kBorder + kTextMargin + fontMetrics().height()));
    UpdateCacheSize();
}

void TFolderThumbView::UpdateCacheSize() {
    // Every thumbnail on screen must fit into the cache with a row to spare, or loading one
    // would push out another that is visible, whose repaint loads it again, without end.
    const QSize grid = gridSize();
    const QSize area = viewport()->size();
    const int columns = std::max(1, area.width() / std::max(1, grid.width()) + 1);
    const int rows = std::max(1, area.height() / std::max(1, grid.height()) + 2);
    // A 700×500 viewport with 136×160 cells gives 700/136 + 1 = 6 columns and 500/160 + 2 = 5
    // rows, so 30 entries, unless kCacheSize is larger.
    fCache.setMaxCost(std::max<qsizetype>(kCacheSize, static_cast<qsizetype>(columns) * rows));
}

void TFolderThumbView::resizeEvent(QResizeEvent* Event) {
    QListView::resizeEvent(Event);
    UpdateCacheSize();
}

void TFolderThumbView::wheelEvent(QWheelEvent* Event) {
    if (Event->modifiers() & Qt::ControlModifier) {
        // The alternative wheel action zooms the thumbnails.
        const int step = Event->angleDelta().y() > 0 ? 10 : -10;
        fDisplaySize = std::clamp(fDisplaySize + step, 60, 260);
        UpdateGrid();
        Event->accept();
        return;
    }
    QListView::wheelEvent(Event);
}

}  // namespace kv

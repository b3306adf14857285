// TForm1: the main window with its three pages (selection, settings with the live preview,
// results of the batch run), its menu, and the handlers of every control.
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <memory>

#include "app/file_ops.h"
#include "app/number_text.h"
#include "app/output_naming.h"
#include "app/recipe.h"
#include "preview.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace kv {

class TDialogs;
class TFolderThumbView;
class TFolderTree;
class TImageView;
class TSliderEdit;
class TThumbnailLoader;

/// The maker's web page, opened from the "Datei" menu.
inline constexpr const char* kMakerAddress = "https://www.morvane.de";

/// The main window. Every control carries its component name as objectName ("Button1",
/// "SliderEdit3", "ImageView2" ...). All methods run on the GUI thread.
class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    /// Dialogs: the folder dialog and message boxes (shared with the caller, who may answer them
    /// in tests). Loader: makes the thumbnails of the grid.
    TForm1(std::shared_ptr<TDialogs> Dialogs, std::shared_ptr<TThumbnailLoader> Loader,
           QWidget* Parent = nullptr);
    ~TForm1() override;

    /// The per-user folder of the preview's scratch files.
    const QString& ScratchFolder() const { return fScratchFolder; }
    const QString& OutputFolder() const { return fOutputFolder; }
    bool PreviewBusy() const { return fPreviewBusy.load(); }
    bool BatchRunning() const { return fBatchRunning; }

    /// One preview pass; returns when it is done, or at once when another pass is running (a pass
    /// with NeuLaden first waits for that one to end). The work runs on the global thread pool
    /// while this thread keeps painting and holds user input back; errors are shown.
    void Vorschau(bool NeuLaden);
    /// Starts a preview pass whose work runs on the global thread pool and returns at once; the
    /// request is dropped while another pass runs.
    void StarteVorschau(bool NeuLaden);
    /// The batch run with the settings of Format's tab; returns when the run has ended.
    void RunBatch(TOutputFormat Format);
    /// The settings record of a tab; raises EConvertError for a limit that is not a whole number.
    TOptimizeSettings ReadSettings(TOutputFormat Format) const;
    /// The format of the active tab of PageControl1.
    TOutputFormat ActiveFormat() const;
    /// Writes a size preset into the four limit fields.
    void SetLimits(const QString& Text);
    /// Shows the images of a folder (selects it in the folder tree).
    void ShowFolder(const QString& Folder);
    /// Shows what the window's command line names (relative paths count from the current
    /// folder): the first path that exists decides the folder shown, the folder itself or the
    /// folder of a file, and the named image files of that folder are selected. Returns the
    /// paths that are neither shown nor selected: missing ones, files of other folders, files
    /// that are no readable image.
    QStringList OpenPaths(const QStringList& Paths);
    /// The about text: name, version and the maker's web address.
    QString AboutText() const;

  protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    friend class TWindowBatchSink;

    void BuildMenus();
    QWidget* BuildSelectionPage();
    QWidget* BuildSettingsPage();
    QWidget* BuildJpegTab();
    QWidget* BuildPngTab();
    QWidget* BuildResultsPage();
    void WireEvents();
    void CreateScratchFolder();
    void ApplyLayoutRules(bool OnResize);
    void UpdateCaption();
    void Weiter();
    void ShowSelectionPage();
    void LimitChanged(QComboBox* Filter);

    TPreviewRequest BeginPass(bool NeuLaden);
    void FinishPass(const TPreviewRequest& Request, const TPreviewOutcome& Outcome);

    std::shared_ptr<TDialogs> fDialogs;
    std::shared_ptr<TThumbnailLoader> fLoader;
    QString fScratchFolder;
    QString fOutputFolder;
    std::atomic<bool> fAbortRequested{false};
    std::atomic<bool> fPreviewBusy{false};
    bool fBatchRunning = false;
    bool fCloseAfterRun = false;
    bool fShownOnce = false;
    TNumberFormat fNumberFormat;

    // Menu.
    QMenu* fFileMenu = nullptr;
    QAction* fMakerAction = nullptr;  // Morvanede1
    QAction* fQuitAction = nullptr;   // Beenden1
    QMenu* fHelpMenu = nullptr;       // Hilfe1
    QAction* fAboutAction = nullptr;  // UeberKalvisto1
    QMenu* fPresetMenu = nullptr;     // PopupMenu1

    QTabWidget* fPages = nullptr;  // PageControl2

    // Selection page.
    QLabel* fSelectionCaption = nullptr;  // Panel5
    TFolderTree* fFolderTree = nullptr;
    TFolderThumbView* fThumbView = nullptr;
    QWidget* fButtonPanel = nullptr;  // Panel2
    QPushButton* fSelectAllButton = nullptr;
    QPushButton* fSelectNoneButton = nullptr;
    QPushButton* fNextButton = nullptr;  // Button2

    // Settings page.
    TImageView* fOriginalView = nullptr;    // ImageView1
    TImageView* fOptimizedView = nullptr;   // ImageView2
    QSlider* fZoomBar = nullptr;            // TrackBar2
    QProgressBar* fPercentBar = nullptr;    // ProgressBar1
    QLabel* fPercentLabel = nullptr;        // Label6
    QLabel* fOrigSizeLabel = nullptr;       // Label1
    QLabel* fOptSizeLabel = nullptr;        // Label2
    QProgressBar* fWorkBar = nullptr;       // ProgressBar3
    QTabWidget* fFormatTabs = nullptr;      // PageControl1
    QCheckBox* fJpegStrip = nullptr;        // CheckBox1
    QSlider* fQuality = nullptr;            // TrackBar1
    QSlider* fSmoothing = nullptr;          // TrackBar4
    TSliderEdit* fJpegMaxWidth = nullptr;   // SliderEdit3
    TSliderEdit* fJpegMaxHeight = nullptr;  // SliderEdit4
    QComboBox* fJpegFilter = nullptr;       // ComboBox1
    QPushButton* fJpegBack = nullptr;       // Button8
    QPushButton* fJpegStart = nullptr;      // Button1
    QCheckBox* fPngStrip = nullptr;         // CheckBox2
    QSlider* fCompression = nullptr;        // TrackBar3
    TSliderEdit* fPngMaxWidth = nullptr;    // SliderEdit1
    TSliderEdit* fPngMaxHeight = nullptr;   // SliderEdit2
    QComboBox* fPngFilter = nullptr;        // ComboBox2
    QPushButton* fPngBack = nullptr;        // Button7
    QPushButton* fPngStart = nullptr;       // Button5

    // Results page.
    TImageView* fWorkView = nullptr;        // ImageView3
    QTreeWidget* fResultList = nullptr;     // ListView1
    QProgressBar* fReductionBar = nullptr;  // ProgressBar4
    QLabel* fReductionLabel = nullptr;      // Label9
    QLabel* fOrigTotalLabel = nullptr;      // Label7
    QLabel* fOptTotalLabel = nullptr;       // Label8
    QProgressBar* fFileBar = nullptr;       // ProgressBar2
    QLabel* fFileLabel = nullptr;           // Label10
    QPushButton* fMoreButton = nullptr;     // Button9
    QPushButton* fQuitButton = nullptr;     // Button10
    QPushButton* fAbortButton = nullptr;    // Button6
};

}  // namespace kv

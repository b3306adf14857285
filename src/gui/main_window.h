// TForm1: the main window with its three pages (selection, settings with the live preview,
// results of the batch run), its menu, and the handlers of every control.
#pragma once

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "app/batch_run.h"
#include "app/number_text.h"
#include "app/preset_file.h"
#include "app/preview_pass.h"
#include "app/recipe.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSlider;
class QTabWidget;
class QThreadPool;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace kv {

class TBatchReporter;
class TDialogs;
class TFolderThumbView;
class TFolderTree;
class TImageView;
class TSliderEdit;
class TThumbnailLoader;

/// The maker's web page, opened from the "Datei" menu.
inline constexpr const char* kMakerAddress = "https://www.morvane.de";

/// The smallest size of the window: every page fits into it without cropping a control.
inline constexpr int kMinimumWidth = 840;
inline constexpr int kMinimumHeight = 440;

/// The main window. Every control carries its component name as objectName ("Button1",
/// "SliderEdit3", "ImageView2" ...). All methods run on the GUI thread. Preview passes and batch
/// runs work on threads of their own; their results reach the window as queued calls.
class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    /// Dialogs: the folder dialog and message boxes (shared with the caller, who may answer them
    /// in tests). Loader: makes the thumbnails of the grid.
    TForm1(std::shared_ptr<TDialogs> Dialogs, std::shared_ptr<TThumbnailLoader> Loader,
           QWidget* Parent = nullptr);
    /// Stops a running batch (waiting for it) and the preview.
    ~TForm1() override;

    /// The per-user folder of the preview's scratch files.
    const QString& ScratchFolder() const { return fScratchFolder; }
    const QString& OutputFolder() const { return fOutputFolder; }
    /// A preview pass has been asked for whose result is not shown yet.
    bool PreviewBusy() const { return fPreviewShown != fPreviewRequested; }
    bool BatchRunning() const { return fBatchRunning; }

    /// Asks for a preview pass with the settings of the active tab and returns at once; the
    /// newest request wins, and a running pass that it makes worthless is cancelled. NeuLaden:
    /// the first selected image is loaded afresh, the settings page is shown, and an error of
    /// the pass is shown to the user. Until the result arrives the numbers shown are greyed.
    void Vorschau(bool NeuLaden);
    /// Starts the batch run with the settings of Format's tab: asks for the output folder, then
    /// runs on a thread of its own and returns; the results page follows the run.
    void RunBatch(TOutputFormat Format);
    /// The settings record of a tab; raises EConvertError for a limit that is not a whole number.
    TOptimizeSettings ReadSettings(TOutputFormat Format) const;
    /// What keeps Format's tab from a run (a limit that is no whole number, a name part with a
    /// folder separator, a width that is no number), as the settings page says it, naming the
    /// field; empty when nothing does. Focus: the field at fault gets the focus.
    QString SettingsProblem(TOutputFormat Format, bool Focus) const;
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

    /// Where the window keeps its settings, last folders, geometry and named presets between
    /// sessions: "Morvane/Kalvisto.conf" in the user's configuration folder.
    static QString SettingsFile();
    /// Format's tab as a preset (without a name); raises EConvertError for a limit or a list of
    /// widths that is no number.
    TPreset CurrentPreset(TOutputFormat Format) const;
    /// Sets the tab of the preset's format to the preset and shows that tab.
    void ApplyPreset(const TPreset& Preset);
    /// The named presets in the order of the "Voreinstellungen" menu.
    const std::vector<TPreset>& Presets() const { return fPresets; }

  protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    /// Files and folders dropped from a file manager: on the selection page they are selected
    /// (their folder shown; a folder alone is selected whole), on the settings page they replace
    /// the selection. A drop is taken as a link (or a copy), never a move, so the source keeps
    /// its files; nothing is copied, moved or deleted. The results page takes no drops.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

  private:
    /// The controls of one output format's tab.
    struct TFormatTab {
        TOutputFormat Format = TOutputFormat::ofJpeg;
        TAbortTest AbortTest = TAbortTest::BeforeProgress;
        QCheckBox* Strip = nullptr;     ///< "EXIF Daten entfernen": "nur Farbprofil behalten"
        QComboBox* Metadata = nullptr;  ///< the metadata policy, in TMetadataPolicy order
        QCheckBox* SRGB = nullptr;      ///< "in sRGB umwandeln"
        QCheckBox* Damaged = nullptr;   ///< "beschädigte Quellen trotzdem schreiben"
        TSliderEdit* MaxWidth = nullptr;
        TSliderEdit* MaxHeight = nullptr;
        QComboBox* Filter = nullptr;
        QPushButton* Back = nullptr;
        QPushButton* Start = nullptr;
        QLineEdit* Prefix = nullptr;  ///< before the output names
        QLineEdit* Suffix = nullptr;  ///< after the output names
        QLineEdit* Widths = nullptr;  ///< several widths in one run, "480,960,1920"
        /// The outputs go below the output folder in the source's folder (and its subfolders).
        QCheckBox* KeepFolders = nullptr;
        /// "nur speichern, wenn mindestens N % kleiner"
        QCheckBox* MinSavingOn = nullptr;
        QSpinBox* MinSaving = nullptr;
    };
    /// The object names of the controls that every format tab has besides its own.
    struct TTabNames {
        const char* Strip;      ///< "EXIF Daten entfernen"
        const char* SizeLabel;  ///< "Bildgröße reduzieren auf maximal: "
        const char* MaxWidth;
        const char* MaxHeight;
        const char* PixelLabel;  ///< "Pixel "
        const char* Filter;
        const char* Back;   ///< "<< Zurück"
        const char* Start;  ///< "Optimierung starten"
    };
    /// Columns of the results list.
    static constexpr int kResultColumns = 7;
    /// The results list's item for a row of the run.
    QTreeWidgetItem* ResultItem(const TBatchRow& Row) const;
    /// A preview result with its images converted for the views (off the GUI thread).
    struct TPreviewShown {
        TPreviewResult Result;
        QImage Source;
        QImage Output;
        QImage Reference;   ///< the source at the output's size, as encoded
        QImage Difference;  ///< |output - reference| per channel, amplified
    };

    void BuildMenus();
    QWidget* BuildSelectionPage();
    QWidget* BuildSettingsPage();
    QWidget* BuildJpegTab();
    QWidget* BuildPngTab();
    QWidget* BuildWebPTab();
    QWidget* BuildAvifTab();
    /// The top of a format tab: its record and the "EXIF Daten entfernen" box. The tab's own
    /// controls follow, then FinishFormatTab.
    static TFormatTab StartFormatTab(QWidget* Tab, TOutputFormat Format, TAbortTest AbortTest,
                                     const TTabNames& Names);
    /// The bottom of a format tab: the limit fields, the filter box and the two buttons, in
    /// the places every tab has them. PixelLabelTop: the top of the "Pixel " label. The record
    /// goes into fTabs.
    void FinishFormatTab(QWidget* Tab, TFormatTab& T, const TTabNames& Names, int PixelLabelTop);
    QWidget* BuildResultsPage();
    void AddMinSaving(QWidget* Tab, TFormatTab& T, int X, int Y);
    /// The width of a format tab's page that its controls are placed for.
    static constexpr int kTabDesignWidth = 856;
    /// The property that holds a right-hand control's place in a page of kTabDesignWidth.
    static constexpr const char* kAnchorProperty = "kvAnchorLeft";
    /// Widgets (of one page) that keep their distance to the page's right edge.
    void AnchorRight(std::initializer_list<QWidget*> Widgets);
    /// Moves the anchored widgets of Page for its width.
    void PlaceAnchored(QWidget* Page);
    /// One slider of a format tab: its caption, the label with its number, and the slider.
    struct TSliderRow {
        const char* CaptionName;
        const char* Caption;  ///< UTF-8
        const char* ValueName;
        const char* Name;
        QSlider* TForm1::*Field;
        int CaptionLeft, SliderLeft, SliderWidth;
        int Max, Position, Tick;
        const char* ToolTip;  ///< UTF-8, or nullptr
    };
    /// The sliders of a format tab from a table, in one band with "minimal" before it and
    /// "maximal" after it (labels MinName and MaxName).
    void AddSliderRows(QWidget* Tab, const char* MinName, const char* MaxName,
                       std::initializer_list<TSliderRow> Rows);
    /// The compare mode's images in the views and its controls shown; never re-encodes.
    void ApplyCompareMode();
    /// Both preview views at this zoom of the output's pixels, the original at the same scale.
    void SetPreviewZoom(double Percent);
    void ShowQualityMode();
    /// The metadata controls of a tab: the policy list right of its check box, and
    /// "in sRGB umwandeln".
    void AddMetadataControls(QWidget* Page, TFormatTab& Tab, const char* PolicyName,
                             const char* SRGBName);
    /// The "Erweitert" area of the JPG tab: the encoder's coding options.
    void AddJpegAdvanced(QWidget* Page);
    void AddJpegSmallest(QWidget* Page);  // trellis and tables, beside the metadata row
    void WireEvents();
    void CreateScratchFolder();
    void ApplyLayoutRules(bool OnResize);
    void LayOutPreviewArea();
    void UpdateCaption();
    void Weiter();
    void ShowSelectionPage();
    const TFormatTab& Tab(TOutputFormat Format) const;

    void StartPreview();
    /// The preview's own controls beside the views: the stepping through the selection, the
    /// blink caption, the result's progress; the score goes into the size strip.
    void BuildPreviewControls();
    /// A pass for fPreviewSource; Reload and ReportError as in TPreviewRequest.
    void RequestPreview(bool Reload, bool ReportError);
    /// Shows the Delta-th next selected image (-1: the one before).
    void StepPreview(int Delta);
    /// A new image is to be shown: its thumbnail, then a quick decode, on the left; the right
    /// side empty with a moving progress until the pass has its result.
    void ShowNewSource();
    void UpdateStepControls();
    void ShowPreviewResult(const TPreviewShown& Shown);
    void ShowPreviewProgress();
    void MarkPreviewOutdated(bool Outdated, bool SourceToo);
    /// The scheduler's result event, on its thread: converts the images and hands them over.
    void DeliverPreview(TPreviewResult Result);

    /// Problem under the format tabs; an empty text hides the line.
    void ShowSettingsProblem(const QString& Problem);
    /// Under the format tabs, whether the file of the preview Shown (nullptr: the one shown
    /// last) would be skipped by its tab's "nur speichern, wenn mindestens N % kleiner".
    void ShowSkipNote(const TPreviewResult* Shown);
    void EndBatch(bool Aborted, const QString& Error);
    /// "Abbruch": the files in work stop at their next row; until the run has ended the page
    /// says "wird abgebrochen …" and the button is disabled.
    void AbortRun();
    /// "Liste speichern": the results list as a CSV file, in the order of the run.
    void SaveResultList();
    /// The output-name row of a format tab: prefix, suffix and widths fields (EditN onwards).
    void AddOutputNameRow(QWidget* Tab, TFormatTab& T, int FirstEdit);
    void FinishRun();

    /// The remembered settings, folders, geometry and presets of the last session (defaults and
    /// a message for what is damaged); then shows the remembered folder or DefaultFolder. The
    /// tabs' settings follow when the window is first shown, over its defaults.
    void LoadWindowSettings(const QString& DefaultFolder);
    void SaveWindowSettings();
    /// The controls of the preset's format tab set to the preset.
    void SetTabSettings(const TPreset& Preset);
    /// The "Voreinstellungen" menu for fPresets; StorePresets writes them to the settings file.
    void RebuildPresetMenu();
    void StorePresets();
    void SavePresetAs();
    void RenamePreset(std::size_t Index);
    void DeletePreset(std::size_t Index);
    void ExportPreset(std::size_t Index);
    void ImportPreset();
    /// Adds Preset, or replaces the preset of the same name.
    void AddPreset(const TPreset& Preset);

    std::shared_ptr<TDialogs> fDialogs;
    std::shared_ptr<TThumbnailLoader> fLoader;
    QString fScratchFolder;
    QString fOutputFolder;
    bool fShownOnce = false;
    TNumberFormat fNumberFormat;

    // Preview. fPreviewSource is the image that "Weiter" chose; passes for setting changes
    // show it too.
    std::unique_ptr<TPreviewScheduler> fPreview;
    std::string fPreviewSource;
    /// The selected files in the order they were selected, and the one shown.
    QStringList fPreviewFiles;
    int fPreviewIndex = 0;
    int fStepDirection = 1;     // the way the user steps: the next file that way is decoded ahead
    QString fShownWholeSource;  // the file whose whole decoded image the original view shows
    std::uint64_t fDisplayGeneration = 0;
    QThreadPool* fDisplayPool = nullptr;  // the quick decodes for the original view
    std::uint64_t fPreviewRequested = 0;
    std::uint64_t fPreviewShown = 0;
    std::uint64_t fShownSourceId = 0;
    std::uint64_t fProgressGeneration = 0;
    // Progress reports from any thread, coalesced: generation << 8 | percent.
    std::atomic<std::uint64_t> fLatestProgress{0};
    std::atomic<bool> fProgressPosted{false};
    // Used on the scheduler's thread only: the source image converted last.
    std::uint64_t fConvertedSourceId = 0;
    QImage fConvertedSource;

    // Batch run.
    std::atomic<bool> fAbortRequested{false};
    bool fBatchRunning = false;
    bool fCloseAfterRun = false;
    int fShownFileIndex = 0;
    std::unique_ptr<TBatchReporter> fReporter;
    // The rows and totals of the run shown, in the order of the run (for "Liste speichern").
    std::vector<TBatchRow> fRunRows;
    TBatchTotals fRunTotals;
    bool fHaveRunTotals = false;
    std::thread fBatchThread;

    // Menu.
    QMenu* fFileMenu = nullptr;
    QAction* fMakerAction = nullptr;  // Morvanede1
    QAction* fQuitAction = nullptr;   // Beenden1
    QMenu* fPresetsMenu = nullptr;    // "Voreinstellungen"
    // The tabs' settings of the last session and its tab, set when the window is first shown.
    std::vector<TPreset> fRememberedTabs;
    int fRememberedTab = 0;
    std::vector<TPreset> fPresets;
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
    QProgressBar* fThumbnailProgress = nullptr;

    // Settings page.
    QWidget* fPreviewArea = nullptr;       // Panel1
    TImageView* fOriginalView = nullptr;   // ImageView1
    TImageView* fOptimizedView = nullptr;  // ImageView2
    QSlider* fZoomBar = nullptr;           // TrackBar2
    QProgressBar* fPercentBar = nullptr;   // ProgressBar1
    QLabel* fPercentLabel = nullptr;       // Label6
    QLabel* fOrigSizeLabel = nullptr;      // Label1
    QLabel* fOptSizeLabel = nullptr;       // Label2
    QLabel* fScoreLabel = nullptr;         // the result's similarity score
    /// "nebeneinander", "geteilt", "blinken", "Differenz"
    QComboBox* fCompareMode = nullptr;
    QPushButton* fFitButton = nullptr;        // "Einpassen"
    QPushButton* fActualButton = nullptr;     // "1:1"
    QPushButton* fBlinkButton = nullptr;      // "Umschalten": original or result in blink mode
    QLabel* fBlinkLabel = nullptr;            // which image blink shows: "Original", "Ergebnis"
    QPushButton* fPrevImageButton = nullptr;  // the selected image before (Bild auf)
    QPushButton* fNextImageButton = nullptr;  // the next selected image (Bild ab)
    QLabel* fImageStepLabel = nullptr;        // "Bild 2 von 5"
    QProgressBar* fResultProgress = nullptr;  // over the empty result view while a pass runs
    bool fBlinkOriginal = false;
    QImage fShownOutput, fShownReference, fShownDifference;  // the images of the shown result
    QProgressBar* fWorkBar = nullptr;                        // ProgressBar3
    QTabWidget* fFormatTabs = nullptr;                       // PageControl1
    QLabel* fSettingsProblem = nullptr;                      // what keeps the settings from a run
    QLabel* fSkipNote = nullptr;                             // the shown file would not be written
    // The sizes of the preview shown last (source, output; -1: none) and its format.
    std::int64_t fShownSourceBytes = -1, fShownOutputBytes = -1;
    TOutputFormat fShownFormat = TOutputFormat::ofJpeg;
    /// The format tabs in the order of PageControl1.
    std::vector<TFormatTab> fTabs;
    /// The limit fields of every tab in the order a preset writes them (SliderEdit1 to
    /// SliderEdit4, then those of the WebP and the AVIF tab).
    std::vector<TSliderEdit*> fLimitFields;
    /// The label beside each format tab's slider that shows its number.
    QHash<QObject*, QLabel*> fSliderValues;
    QSlider* fQuality = nullptr;      // TrackBar1
    QSlider* fSmoothing = nullptr;    // TrackBar4
    QSlider* fCompression = nullptr;  // TrackBar3
    QSlider* fWebPQuality = nullptr;
    QCheckBox* fWebPLossless = nullptr;
    QCheckBox* fMaxCompression = nullptr;  // PNG tab, "maximal komprimieren"
    QCheckBox* fPngOptimize = nullptr;     // PNG tab, "optimal verlustfrei"
    QCheckBox* fReduceColors = nullptr;    // PNG tab, "Farben reduzieren"
    QSpinBox* fColorCount = nullptr;       // PNG tab, the most colours, 2..256
    QCheckBox* fDither = nullptr;          // PNG tab, "Dithering"
    QSlider* fAvifQuality = nullptr;
    QSlider* fAvifSpeed = nullptr;
    /// JPG tab: fixed quality, target quality (SSIM) or target size, and the targets.
    QComboBox* fQualityMode = nullptr;
    QDoubleSpinBox* fTargetScore = nullptr;
    QSpinBox* fTargetSize = nullptr;    // KB
    QCheckBox* fProgressive = nullptr;  // JPG tab, "Erweitert"
    QCheckBox* fOptimizeHuffman = nullptr;
    QComboBox* fSubsampling = nullptr;  // 4:2:0, 4:2:2, 4:4:4
    QCheckBox* fTrellis = nullptr;      // JPG tab, "Trellis-Quantisierung"
    QCheckBox* fTunedTables = nullptr;

    // Results page.
    TImageView* fWorkView = nullptr;        // ImageView3
    QTreeWidget* fResultList = nullptr;     // ListView1
    QProgressBar* fReductionBar = nullptr;  // ProgressBar4
    QLabel* fReductionLabel = nullptr;      // Label9
    QLabel* fOrigTotalLabel = nullptr;      // Label7
    QLabel* fOptTotalLabel = nullptr;       // Label8
    QLabel* fScoreTotalLabel = nullptr;     // the mean score of the run
    QProgressBar* fFileBar = nullptr;       // ProgressBar2
    QLabel* fFileLabel = nullptr;           // Label10
    QPushButton* fMoreButton = nullptr;     // Button9
    QPushButton* fQuitButton = nullptr;     // Button10
    QPushButton* fAbortButton = nullptr;    // Button6
    QPushButton* fSaveButton = nullptr;     // Button11
    QLabel* fSavedLabel = nullptr;          // Label19
};

}  // namespace kv

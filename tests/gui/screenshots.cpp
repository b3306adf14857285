// Takes the README's screenshots of the three pages: the selection page with thumbnails, the
// settings page with a preview in each of its four compare modes, and the results page after a
// run.
//
//   kalvisto_screenshots PHOTO_FOLDER OUTPUT_FOLDER
//
// PHOTO_FOLDER should be a scratch copy: the run writes its outputs into a temporary folder, and
// the preview its scratch files into the user's data folder.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "folder_thumb_view.h"
#include "gui_test_support.h"
#include "main_window.h"
#include "slider_edit.h"
#include "style.h"

using namespace kv;

namespace {

bool Save(TForm1& form, const QString& folder, const char* name) {
    QTest::qWait(300);  // let the window system paint
    const QString file = QDir(folder).filePath(QString::fromLatin1(name));
    if (!form.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PHOTO_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    ApplyVisualStyle(app);
    InstallQtTranslations(app);
    const QString photos = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString output = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QTemporaryDir results;
    // The window as on a first start: no settings of an earlier session.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    auto dialogs = std::make_shared<TFakeDialogs>();
    dialogs->Folder = results.path();
    TForm1 form(dialogs, std::make_shared<TImageIOThumbnailLoader>());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    form.ShowFolder(photos);

    auto* grid = form.findChild<TFolderThumbView*>(QStringLiteral("FolderThumbView1"));
    const int count = static_cast<int>(grid->Files().size());
    // Paint every thumbnail once, so that all of them are loaded, then paint again.
    for (int round = 0; round < 3; ++round) {
        for (int row = 0; row < count; ++row) grid->Thumbnail(row);
        grid->WaitForThumbnails();
    }
    grid->selectionModel()->select(grid->model()->index(0, 0), QItemSelectionModel::Select);
    grid->selectionModel()->select(grid->model()->index(std::min(2, count - 1), 0),
                                   QItemSelectionModel::Select);
    if (!Save(form, output, "selection.png")) return 1;

    grid->SelectAllImages();
    form.Vorschau(true);
    form.findChild<QComboBox*>(QStringLiteral("ComboBox1"))->setCurrentIndex(2);
    for (int i = 0; i < 600 && form.PreviewBusy(); ++i) QTest::qWait(100);
    if (!Save(form, output, "settings.png")) return 1;
    // The other compare modes of the same preview: split, blink (showing the original) and the
    // amplified difference, at 1:1 where the differences are visible.
    auto* modes = form.findChild<QComboBox*>(QStringLiteral("CompareModeBox"));
    form.findChild<QPushButton*>(QStringLiteral("ActualButton"))->click();
    const char* shots[] = {"compare-side-by-side.png", "compare-split.png", "compare-blink.png",
                           "compare-difference.png"};
    for (int mode = 0; mode < 4; ++mode) {
        modes->setCurrentIndex(mode);
        if (mode == 2) form.findChild<QPushButton*>(QStringLiteral("BlinkButton"))->click();
        if (!Save(form, output, shots[mode])) return 1;
    }
    modes->setCurrentIndex(0);
    form.findChild<QPushButton*>(QStringLiteral("FitButton"))->click();

    // The name row with widths and the kept folder, and the presets menu open with two presets
    // (a menu is a window of its own: this one is taken from the screen).
    auto* suffix = form.findChild<QLineEdit*>(QStringLiteral("Edit2"));
    auto* widths = form.findChild<QLineEdit*>(QStringLiteral("Edit3"));
    auto* keep = form.findChild<QCheckBox*>(QStringLiteral("KeepFolders1"));
    suffix->setText(QStringLiteral("-web"));
    widths->setText(QStringLiteral("480,960,1920"));
    keep->setChecked(true);
    for (const char* name : {"Blog 1200 px", "Vorschau 300 px"}) {
        dialogs->Text = QString::fromUtf8(name);
        form.findChild<QAction*>(QStringLiteral("SavePresetAction"))->trigger();
    }
    auto* presets = form.findChild<QMenu*>(QStringLiteral("PresetsMenu"));
    presets->popup(form.menuBar()->mapToGlobal(
        form.menuBar()->actionGeometry(presets->menuAction()).bottomLeft()));
    QTest::qWait(300);
    const QRect frame = form.frameGeometry();
    const QString controls = QDir(output).filePath(QStringLiteral("controls.png"));
    if (!QGuiApplication::primaryScreen()
             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
             .save(controls)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(controls));
        return 1;
    }
    std::printf("%s\n", qPrintable(controls));
    presets->hide();
    suffix->clear();
    widths->clear();
    keep->setChecked(false);

    form.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    for (int i = 0; i < 1200 && form.BatchRunning(); ++i) QTest::qWait(100);
    if (!dialogs->Errors.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(dialogs->Errors.join('\n')));
        return 1;
    }
    if (!Save(form, output, "results.png")) return 1;
    return 0;
}

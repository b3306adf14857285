// Kalvisto, the desktop program.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "kalvisto_version.h"
#include "main_window.h"
#include "style.h"

namespace {

constexpr const char* kHelp = R"(Aufruf: kalvisto [DATEI|ORDNER]...

Startet Kalvisto. Genannte Bilddateien sind in der Auswahl markiert und ihr Ordner
wird gezeigt; bei einem Ordner wird dieser gezeigt. Bei Dateien aus mehreren Ordnern
zählt der Ordner der ersten.

  -h, --help     diese Hilfe
      --version  Version anzeigen
)";

}  // namespace

int main(int argc, char** argv) {
    // These two answer before Qt looks for a display, so that they work on a server too.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kalvisto %s\n", kv::kProgramVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(kv::kProgramVersion));
    // Ties the window to the installed desktop entry and its icon (task bars, Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("de.morvane.Kalvisto"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("de.morvane.Kalvisto")));
    kv::InstallQtTranslations(app);
    auto dialogs = std::make_shared<kv::TQtDialogs>();
    if (!kv::ApplyVisualStyle(app))
        dialogs->ShowError(nullptr,
                           QStringLiteral("Der Stil \"Fusion\" kann nicht geladen werden."));
    kv::TForm1 window(dialogs, std::make_shared<kv::TImageIOThumbnailLoader>());

    // What is left after Qt took its own options: the files and folders to show.
    QStringList paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
            optionsEnded = true;
            continue;
        }
        paths.append(kv::FromWorkflowName(argv[i]));
    }
    if (!paths.isEmpty()) {
        for (const QString& path : window.OpenPaths(paths))
            std::fprintf(stderr, "kalvisto: nicht gezeigt: %s\n",
                         QFile::encodeName(path).constData());
    }
    window.show();
    return app.exec();
}

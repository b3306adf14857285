// Kalvisto, the desktop program.
#include <QApplication>

#include "dialogs.h"
#include "folder_thumb_view.h"
#include "main_window.h"
#include "style.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto dialogs = std::make_shared<kv::TQtDialogs>();
    if (!kv::ApplyVisualStyle(app))
        dialogs->ShowError(nullptr,
                           QStringLiteral("Der Stil \"Fusion\" kann nicht geladen werden."));
    kv::TForm1 window(dialogs, std::make_shared<kv::TImageIOThumbnailLoader>());
    window.show();
    return app.exec();
}

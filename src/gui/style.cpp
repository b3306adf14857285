#include "style.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

namespace kv {

bool ApplyVisualStyle(QApplication& App) {
    QApplication::setApplicationName(QStringLiteral("Kalvisto"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kalvisto"));
    QFont font(QStringLiteral("Tahoma"));
    // Tahoma where it is installed; otherwise a sans serif of similar width, so that the
    // fixed positions of the settings tabs keep their labels apart.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    QApplication::setFont(font);

    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style == nullptr) return false;
    App.setStyle(style);
    // A fixed light palette, whatever the desktop's colour scheme.
    QPalette palette = style->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF3, 0xF3, 0xF3));
    palette.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    // The colours above hold for every state; disabled controls, and numbers that are outdated,
    // are drawn grey.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x9A, 0x9A, 0x9A));
    QApplication::setPalette(palette);
    return true;
}

bool InstallQtTranslations(QApplication& App) {
    auto* translator = new QTranslator(&App);
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void PlaceOverlay(QLabel* Label, QProgressBar* Bar) {
    if (Label->parentWidget() != Bar) Label->setParent(Bar);
    Label->setAttribute(Qt::WA_TranslucentBackground);
    Label->setAutoFillBackground(false);
    Label->setAlignment(Qt::AlignCenter);
    // "36 % kleiner" in a narrow bar: the number above the word.
    Label->setWordWrap(true);
    Label->setGeometry(Bar->contentsRect());
    Label->show();
}

}  // namespace kv

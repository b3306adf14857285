#include "dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <algorithm>

namespace kv {

std::optional<QString> TQtDialogs::PickFolder(QWidget* Parent, const QString& Title,
                                              const QString& StartFolder) {
    const QString folder = QFileDialog::getExistingDirectory(
        Parent, Title, StartFolder, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

void TQtDialogs::ShowMessage(QWidget* /*Parent*/, const QString& Text) {
    // Without a parent the box is centred on the screen, not on the window, and application
    // modal.
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), Text,
                    QMessageBox::Ok);
    box.exec();
}

void TQtDialogs::ShowError(QWidget* Parent, const QString& Text) {
    QMessageBox::critical(Parent, QCoreApplication::applicationName(), Text);
}

std::optional<QString> TQtDialogs::PickSaveFile(QWidget* Parent, const QString& Title,
                                                const QString& StartName, const QString& Filter) {
    const QString file = QFileDialog::getSaveFileName(Parent, Title, StartName, Filter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

std::optional<QString> TQtDialogs::PickOpenFile(QWidget* Parent, const QString& Title,
                                                const QString& Filter) {
    const QString file = QFileDialog::getOpenFileName(Parent, Title, QString(), Filter);
    if (file.isEmpty()) return std::nullopt;
    return file;
}

int TitleFitWidth(const QString& Title) {
    // The title bar shows "<title> — <program>" (Qt adds the program's name on most desktops),
    // larger and bolder than the dialog's text, with an icon before it and buttons after it.
    QString shown = Title;
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !Title.contains(program))
        shown += QStringLiteral(" \u2014 ") + program;
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.25);
    return QFontMetrics(font).horizontalAdvance(shown) + 160;
}

std::unique_ptr<QInputDialog> MakeTextDialog(QWidget* Parent, const QString& Title,
                                             const QString& Label, const QString& Initial) {
    auto dialog = std::make_unique<QInputDialog>(Parent);
    dialog->setWindowTitle(Title);
    dialog->setLabelText(Label);
    dialog->setTextValue(Initial);
    dialog->setInputMode(QInputDialog::TextInput);
    // Sized to its text alone, the dialog would cut its own title. Its layout sets the dialog's
    // own limits, so the input field is made wide enough.
    const int margins = 2 * dialog->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    if (auto* edit = dialog->findChild<QLineEdit*>())
        edit->setMinimumWidth(TitleFitWidth(Title) - margins);
    return dialog;
}

std::optional<QString> TQtDialogs::AskText(QWidget* Parent, const QString& Title,
                                           const QString& Label, const QString& Initial) {
    const std::unique_ptr<QInputDialog> dialog = MakeTextDialog(Parent, Title, Label, Initial);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->textValue();
}

}  // namespace kv

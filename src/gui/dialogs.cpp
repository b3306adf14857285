#include "dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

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

std::optional<QString> TQtDialogs::AskText(QWidget* Parent, const QString& Title,
                                           const QString& Label, const QString& Initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(Parent, Title, Label, QLineEdit::Normal, Initial, &ok);
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace kv

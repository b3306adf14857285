// The window's modal dialogs behind one interface, so that tests can answer them without a
// running modal loop.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QInputDialog;
class QWidget;

namespace kv {

/// The folder dialog and the message boxes of the main window. Called on the GUI thread only.
class TDialogs {
  public:
    virtual ~TDialogs() = default;
    /// A folder picker (folders only, an existing file-system folder); the chosen path, or
    /// nothing when the user cancels. StartFolder may be empty.
    virtual std::optional<QString> PickFolder(QWidget* Parent, const QString& Title,
                                              const QString& StartFolder) = 0;
    /// A plain message box with the application title as caption and one OK button; returns
    /// when the user has closed it.
    virtual void ShowMessage(QWidget* Parent, const QString& Text) = 0;
    /// The general error display: a message box with the error's text.
    virtual void ShowError(QWidget* Parent, const QString& Text) = 0;
    /// A save dialog for a new or existing file (replacing one is confirmed by the user);
    /// Filter as QFileDialog takes it ("CSV-Dateien (*.csv)"). The chosen path, or nothing.
    virtual std::optional<QString> PickSaveFile(QWidget* Parent, const QString& Title,
                                                const QString& StartName,
                                                const QString& Filter) = 0;
    /// An open dialog for an existing file; the chosen path, or nothing.
    virtual std::optional<QString> PickOpenFile(QWidget* Parent, const QString& Title,
                                                const QString& Filter) = 0;
    /// A one-line text input with Label above it, starting with Initial; the text entered, or
    /// nothing when the user cancels.
    virtual std::optional<QString> AskText(QWidget* Parent, const QString& Title,
                                           const QString& Label, const QString& Initial) = 0;
};

/// The width a dialog needs so that a window manager can show Title whole in its title bar,
/// with the program's name that the platform adds to it.
int TitleFitWidth(const QString& Title);

/// The one-line text input that AskText shows, not yet shown: at least TitleFitWidth(Title)
/// wide.
std::unique_ptr<QInputDialog> MakeTextDialog(QWidget* Parent, const QString& Title,
                                             const QString& Label, const QString& Initial);

/// The real dialogs: QFileDialog and QMessageBox.
class TQtDialogs : public TDialogs {
  public:
    std::optional<QString> PickFolder(QWidget* Parent, const QString& Title,
                                      const QString& StartFolder) override;
    void ShowMessage(QWidget* Parent, const QString& Text) override;
    void ShowError(QWidget* Parent, const QString& Text) override;
    std::optional<QString> PickSaveFile(QWidget* Parent, const QString& Title,
                                        const QString& StartName, const QString& Filter) override;
    std::optional<QString> PickOpenFile(QWidget* Parent, const QString& Title,
                                        const QString& Filter) override;
    std::optional<QString> AskText(QWidget* Parent, const QString& Title, const QString& Label,
                                   const QString& Initial) override;
};

}  // namespace kv

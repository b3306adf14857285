// Helpers shared by the desktop program's tests: dialogs answered by the test, generated images.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "dialogs.h"

namespace kv {

/// Dialogs that the test answers: PickFolder returns Folder (nothing = cancel) after running
/// OnPick and records the folder it opens in; messages and errors are recorded instead of shown.
class TFakeDialogs : public TDialogs {
  public:
    std::optional<QString> Folder;
    std::function<void()> OnPick;
    QStringList Titles;
    QStringList Messages;
    QStringList Errors;

    QStringList StartFolders;
    std::optional<QString> PickFolder(QWidget*, const QString& Title,
                                      const QString& StartFolder) override {
        Titles.append(Title);
        StartFolders.append(StartFolder);
        if (OnPick) OnPick();
        return Folder;
    }
    void ShowMessage(QWidget*, const QString& Text) override { Messages.append(Text); }
    void ShowError(QWidget*, const QString& Text) override { Errors.append(Text); }
    /// PickSaveFile returns SaveFile (nothing = cancel) and records the suggested name.
    std::optional<QString> SaveFile;
    QStringList SaveStartNames;
    std::optional<QString> PickSaveFile(QWidget*, const QString& Title, const QString& StartName,
                                        const QString&) override {
        Titles.append(Title);
        SaveStartNames.append(StartName);
        return SaveFile;
    }
    /// PickOpenFile returns OpenFile (nothing = cancel).
    std::optional<QString> OpenFile;
    std::optional<QString> PickOpenFile(QWidget*, const QString& Title, const QString&) override {
        Titles.append(Title);
        return OpenFile;
    }
    /// AskText returns Text (nothing = cancel) and records the initial text.
    std::optional<QString> Text;
    QStringList TextInitials;
    std::optional<QString> AskText(QWidget*, const QString& Title, const QString&,
                                   const QString& Initial) override {
        Titles.append(Title);
        TextInitials.append(Initial);
        return Text;
    }
};

/// Writes a Width x Height colour gradient with some texture through the program's own writer
/// (the extension chooses JPEG or PNG). An Orientation other than 1 is recorded in an EXIF block
/// (JPEG): 6 says the stored image is to be turned clockwise to be upright.
void WriteTestImage(const QString& FileName, int Width, int Height, int Orientation = 1);

/// Writes a Width x Height grey JPEG (one channel) under FileName, whatever its extension.
void WriteGreyJpeg(const QString& FileName, int Width, int Height);

}  // namespace kv

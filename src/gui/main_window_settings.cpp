// The window's memory between sessions (its settings, last folders and geometry) and the named
// presets that the user saves, chooses, renames, deletes, exports and imports.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

#include "app/output_naming.h"
#include "controls.h"
#include "dialogs.h"
#include "file_names.h"
#include "folder_thumb_view.h"
#include "main_window.h"
#include "slider_edit.h"

namespace kv {

namespace {

// The filter for both the export and the import dialog, so that only files ending in .kvpreset are
// offered.
constexpr const char* kPresetFilter = "Kalvisto-Voreinstellungen (*.kvpreset)";
// The user's presets are stored under this one key as a list of texts, in the order of fPresets.
// LoadWindowSettings reads the list, and StorePresets writes the whole list anew.
constexpr const char* kPresetListKey = "Voreinstellungen/Liste";

/// The settings key of a format tab's remembered settings, "Einstellungen/jpeg" and so on.
QString TabKey(TOutputFormat Format) {
    return QStringLiteral("Einstellungen/") + QString::fromLatin1(FormatName(Format));
}

QString NameOf(const TPreset& Preset) { return QString::fromStdString(Preset.Name); }

/// The name as a menu entry: a '&' would otherwise mark the next letter as the entry's key.
QString MenuTextOf(const TPreset& Preset) {
    // Example: "Blog & Web" becomes "Blog && Web", which the menu then shows as "Blog & Web".
    return NameOf(Preset).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

// The window settings and the presets share one INI file. SaveWindowSettings and StorePresets each
// open it anew and set only their own keys, so each leaves the other's values standing.
QString TForm1::SettingsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Morvane/Kalvisto.conf"));
}

// Builds a nameless preset from the given format's tab. Every caller wraps this in a try block,
// because reading the limits or the widths text can fail.
TPreset TForm1::CurrentPreset(TOutputFormat Format) const {
    const TFormatTab& tab = Tab(Format);
    TPreset p;
    p.Format = Format;
    p.Settings = ReadSettings(Format);
    p.Naming = {tab.Prefix->text().toStdString(), tab.Suffix->text().toStdString()};
    p.Widths = WidthsFromText(tab.Widths->text().toStdString());
    p.KeepFolders = tab.KeepFolders->isChecked();
    return p;
}

// Common controls are reached through the tab record, and format-specific ones through the
// window's own fields. The tab itself is not selected here; ApplyPreset does that.
void TForm1::SetTabSettings(const TPreset& Preset) {
    const TFormatTab& tab = Tab(Preset.Format);
    const TOptimizeSettings& s = Preset.Settings;
    // The policy first: choosing it sets the check box and the colour default, which the
    // preset's own colour choice then overrides.
    tab.Metadata->setCurrentIndex(static_cast<int>(s.Metadata));
    tab.SRGB->setChecked(s.ConvertToSRGB);
    tab.Damaged->setChecked(s.AllowDamaged);
    tab.MaxWidth->SetText(QString::number(s.MaxWidth));
    tab.MaxHeight->SetText(QString::number(s.MaxHeight));
    tab.Filter->setCurrentIndex(s.FilterIndex);
    tab.Prefix->setText(QString::fromStdString(Preset.Naming.Prefix));
    tab.Suffix->setText(QString::fromStdString(Preset.Naming.Suffix));
    QStringList widths;
    for (const int w : Preset.Widths) widths.append(QString::number(w));
    // Example: widths {800, 1200} become "800,1200", the form CurrentPreset reads back through
    // WidthsFromText.
    tab.Widths->setText(widths.join(QLatin1Char(',')));
    tab.KeepFolders->setChecked(Preset.KeepFolders);
    // The controls of the format's own tab; the other formats' settings of a preset stay unused.
    switch (Preset.Format) {
        case TOutputFormat::ofJpeg:
            fQuality->setValue(s.Quality);
            fSmoothing->setValue(s.Smoothing);
            fQualityMode->setCurrentIndex(static_cast<int>(s.QualityMode));
            fTargetScore->setValue(s.TargetScore);
            // The preset holds bytes and the box shows kilobytes, rounded to the nearest one.
            // Example: 150000 bytes gives (150000+512)/1024 = 146. Then the value is kept between
            // 1 and the box's maximum, so 0 bytes shows as 1.
            fTargetSize->setValue(static_cast<int>(
                std::clamp<std::int64_t>((s.TargetBytes + 512) / 1024, 1, fTargetSize->maximum())));
            fProgressive->setChecked(s.Progressive);
            fOptimizeHuffman->setChecked(s.OptimizeHuffman);
            // Medium maps to entry 1 and none to entry 2; any other subsampling value shows as
            // entry 0.
            fSubsampling->setCurrentIndex(
                s.Subsampling == TIOJPEGCromaSubsampling::ioJPEG_MEDIUM ? 1
                : s.Subsampling == TIOJPEGCromaSubsampling::ioJPEG_NONE ? 2
                                                                        : 0);
            fTrellis->setChecked(s.Trellis);
            // The box is checked only for tuned tables; any other table choice shows as unchecked.
            fTunedTables->setChecked(s.QuantTables == TIOJPEGQuantTables::ioJPEG_TUNED_TABLES);
            break;
        case TOutputFormat::ofPng:
            fCompression->setValue(s.Compression);
            fMaxCompression->setChecked(s.MaxCompression);
            fPngOptimize->setChecked(s.PngOptimize);
            // The window has no target for the colours: "auto" shows as 256.
            fColorCount->setValue(s.Colors >= 2 ? s.Colors : 256);
            // Only a Colors of 0 leaves the reduction off. Example: 1 turns it on and shows 256,
            // while 64 turns it on and shows 64.
            fReduceColors->setChecked(s.Colors != 0);
            fDither->setChecked(s.Dither);
            break;
        case TOutputFormat::ofWebP:
            fWebPQuality->setValue(s.WebPQuality);
            fWebPLossless->setChecked(s.WebPLossless);
            break;
        case TOutputFormat::ofAvif:
            fAvifQuality->setValue(s.AvifQuality);
            fAvifSpeed->setValue(s.AvifSpeed);
            break;
    }
}

// Fills the preset's tab, then selects the tab whose fTabs entry has the preset's format. Indexes
// in fTabs and fFormatTabs are used as the same tab. If no entry matches, the current tab stays
// selected.
void TForm1::ApplyPreset(const TPreset& Preset) {
    SetTabSettings(Preset);
    for (std::size_t i = 0; i < fTabs.size(); ++i)
        if (fTabs[i].Format == Preset.Format) fFormatTabs->setCurrentIndex(static_cast<int>(i));
}

// The settings are read in a fixed order: geometry, each tab's remembered preset into
// fRememberedTabs, the minimum saving, the tab index into fRememberedTab, the folders, and then
// the user presets. The folder is shown and the menu is built even when the file is missing or
// unreadable.
void TForm1::LoadWindowSettings(const QString& DefaultFolder) {
    QString folder = DefaultFolder;
    const QString file = SettingsFile();
    // Without a file, nothing is read: the controls keep their defaults and DefaultFolder is
    // shown.
    if (QFileInfo::exists(file)) {
        QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            // Not to be read: put aside, so that this session's settings are written afresh and
            // the damaged file stays for whoever wants to look at it.
            const QString aside = file + QStringLiteral(".beschädigt");
            // Any earlier set-aside copy is removed first, because QFile::rename does not
            // overwrite an existing target.
            QFile::remove(aside);
            QFile::rename(file, aside);
            fDialogs->ShowError(
                this, QStringLiteral("Die gespeicherten Einstellungen sind beschädigt und wurden "
                                     "als \"%1\" beiseitegelegt. Es gelten die Standardwerte.")
                          .arg(QDir::toNativeSeparators(aside)));
        } else {
            QStringList damaged;
            restoreGeometry(settings.value(QStringLiteral("Fenster/Geometrie")).toByteArray());
            for (std::size_t i = 0; i < fTabs.size(); ++i) {
                const TFormatTab& tab = fTabs[i];
                const QString text = settings.value(TabKey(tab.Format)).toString();
                // An empty value means that tab was never saved; nothing is remembered for it and
                // no error is reported.
                if (!text.isEmpty()) {
                    try {
                        TPreset preset = PresetFromText(text.toStdString());
                        // The key decides the format, whatever the text says, so a preset cannot
                        // land in another format's slot.
                        preset.Format = tab.Format;
                        fRememberedTabs.push_back(preset);
                    } catch (const EPresetError& e) {
                        // Damaged entries are collected with the tab's caption and the parser's
                        // message. They are reported together in one dialog at the end.
                        damaged.append(fFormatTabs->tabText(static_cast<int>(i)) +
                                       QStringLiteral(": ") + QString::fromStdString(e.what()));
                    }
                }
                const int minSaving =
                    settings.value(TabKey(tab.Format) + QStringLiteral("-MindestensKleiner"), 0)
                        .toInt();
                // A missing key, zero or a negative value turns the check off and leaves the spin
                // box's value alone. Example: 5 turns the check on and sets 5.
                tab.MinSavingOn->setChecked(minSaving > 0);
                if (minSaving > 0) tab.MinSaving->setValue(minSaving);
            }
            const int index = settings.value(QStringLiteral("Fenster/Register"), 0).toInt();
            // An index outside the current number of tabs is ignored, and fRememberedTab keeps its
            // value.
            if (index >= 0 && index < fFormatTabs->count()) fRememberedTab = index;
            const QString source = settings.value(QStringLiteral("Ordner/Bilder")).toString();
            // If the stored image folder no longer exists, DefaultFolder is shown instead.
            if (!source.isEmpty() && QFileInfo(source).isDir()) folder = source;
            // The output folder is taken as stored, without the folder check used for the image
            // folder. When it is empty, ExportPreset starts in the home folder.
            fOutputFolder = settings.value(QStringLiteral("Ordner/Ausgabe")).toString();
            const QStringList presets =
                settings.value(QString::fromLatin1(kPresetListKey)).toStringList();
            for (const QString& text : presets) {
                try {
                    // A damaged preset is left out while the others keep their order. The next
                    // StorePresets writes the list without it.
                    fPresets.push_back(PresetFromText(text.toStdString()));
                } catch (const EPresetError& e) {
                    damaged.append(QStringLiteral("Voreinstellung: ") +
                                   QString::fromStdString(e.what()));
                }
            }
            if (!damaged.isEmpty())
                fDialogs->ShowError(
                    this, QStringLiteral("Ein Teil der gespeicherten Einstellungen ist "
                                         "beschädigt; dafür gelten die Standardwerte.\n\n") +
                              damaged.join(QLatin1Char('\n')));
        }
    }
    ShowFolder(folder);
    RebuildPresetMenu();
}

// The preset list key is not touched here; StorePresets alone writes it.
void TForm1::SaveWindowSettings() {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Fenster/Geometrie"), saveGeometry());
    settings.setValue(QStringLiteral("Fenster/Register"), fFormatTabs->currentIndex());
    settings.setValue(QStringLiteral("Ordner/Bilder"), fThumbView->Folder());
    settings.setValue(QStringLiteral("Ordner/Ausgabe"), fOutputFolder);
    for (const TFormatTab& tab : fTabs) {
        try {
            // Every tab is written, not only the active one. A tab whose settings cannot be read
            // keeps its previously stored text.
            settings.setValue(TabKey(tab.Format),
                              QString::fromStdString(PresetToText(CurrentPreset(tab.Format))));
        } catch (const std::exception&) {
            // A limit or a list of widths that is no number: the last good settings stay.
        }
        // Zero stands for off, which matches LoadWindowSettings, where only values above 0 turn
        // the check on.
        settings.setValue(TabKey(tab.Format) + QStringLiteral("-MindestensKleiner"),
                          tab.MinSavingOn->isChecked() ? tab.MinSaving->value() : 0);
    }
    // Writes to disk now rather than when the object is destroyed. Unlike in StorePresets, a write
    // failure goes unreported here.
    settings.sync();
}

// Replaces the stored list with the whole of fPresets. This is called after every change to the
// list, so the list in memory and the file stay in step. If writing fails, it is only reported,
// and fPresets keeps the change.
void TForm1::StorePresets() {
    QStringList texts;
    for (const TPreset& preset : fPresets)
        texts.append(QString::fromStdString(PresetToText(preset)));
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kPresetListKey), texts);
    settings.sync();
    // The status is checked after sync, so a failure to write the file is caught here.
    if (settings.status() != QSettings::NoError)
        fDialogs->ShowError(this, QStringLiteral("Die Voreinstellungen können nicht in \"%1\" "
                                                 "gespeichert werden.")
                                      .arg(QDir::toNativeSeparators(SettingsFile())));
}

void TForm1::RebuildPresetMenu() {
    // The entries go later: this may run inside the handler of one of them. Nameless until then,
    // so that nobody finds them.
    for (QAction* action : fPresetsMenu->actions()) {
        fPresetsMenu->removeAction(action);
        action->setObjectName(QString());
        // Only actions owned by the menu are deleted; others are just removed from it.
        if (action->parent() == fPresetsMenu) action->deleteLater();
    }
    for (QMenu* menu : fPresetsMenu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (QAction* action : menu->actions()) action->setObjectName(QString());
        // The submenus are also deleted later, for the same reason as the entries above.
        menu->deleteLater();
    }
    connect(Named(fPresetsMenu->addAction(QStringLiteral("Einstellungen speichern unter …")),
                  "SavePresetAction"),
            &QAction::triggered, this, &TForm1::SavePresetAs);
    connect(Named(fPresetsMenu->addAction(QStringLiteral("Importieren …")), "ImportPresetAction"),
            &QAction::triggered, this, &TForm1::ImportPreset);
    fPresetsMenu->addSeparator();
    // The built-in presets are always listed. Each entry keeps its index and fetches
    // BuiltinPresets() again when triggered.
    for (std::size_t i = 0; i < BuiltinPresets().size(); ++i) {
        QAction* choose = fPresetsMenu->addAction(MenuTextOf(BuiltinPresets()[i]));
        choose->setObjectName(QStringLiteral("BuiltinPreset%1").arg(i));
        connect(choose, &QAction::triggered, this, [this, i] { ApplyPreset(BuiltinPresets()[i]); });
    }
    // Without user presets, the menu has neither the second separator nor the rename, delete and
    // export submenus.
    if (fPresets.empty()) return;
    fPresetsMenu->addSeparator();
    for (std::size_t i = 0; i < fPresets.size(); ++i) {
        QAction* choose = fPresetsMenu->addAction(MenuTextOf(fPresets[i]));
        choose->setObjectName(QStringLiteral("ChoosePreset%1").arg(i));
        connect(choose, &QAction::triggered, this, [this, i] {
            // The index is checked when the entry fires, because the list may have shrunk since
            // the entry was built.
            if (i < fPresets.size()) ApplyPreset(fPresets[i]);
        });
    }
    fPresetsMenu->addSeparator();
    // Lists each submenu's caption, object-name prefix and handler, so one loop builds all three.
    // The names come out as "RenamePreset0", "DeletePreset2" and so on.
    const struct {
        const char* caption;
        const char* name;
        void (TForm1::*handler)(std::size_t);
    } groups[] = {{"Umbenennen", "RenamePreset", &TForm1::RenamePreset},
                  {"Löschen", "DeletePreset", &TForm1::DeletePreset},
                  {"Exportieren", "ExportPreset", &TForm1::ExportPreset}};
    for (const auto& group : groups) {
        QMenu* menu = fPresetsMenu->addMenu(QString::fromUtf8(group.caption));
        for (std::size_t i = 0; i < fPresets.size(); ++i) {
            QAction* action = menu->addAction(MenuTextOf(fPresets[i]));
            action->setObjectName(QString::fromLatin1(group.name) + QString::number(i));
            connect(action, &QAction::triggered, this,
                    [this, i, handler = group.handler] { (this->*handler)(i); });
        }
    }
}

// A preset with exactly the same name replaces the stored one in place, keeping its position;
// otherwise the new preset is appended. The comparison is case-sensitive, so "Blog" and "blog" are
// kept apart.
void TForm1::AddPreset(const TPreset& Preset) {
    const auto same = std::find_if(fPresets.begin(), fPresets.end(),
                                   [&](const TPreset& p) { return p.Name == Preset.Name; });
    if (same != fPresets.end())
        *same = Preset;
    else
        fPresets.push_back(Preset);
    StorePresets();
    RebuildPresetMenu();
}

void TForm1::SavePresetAs() {
    TPreset preset;
    try {
        // The tab is read before asking for a name, so an unreadable setting is reported without a
        // wasted dialog.
        preset = CurrentPreset(ActiveFormat());
    } catch (const std::exception& e) {
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
        return;
    }
    const std::optional<QString> name = fDialogs->AskText(
        this, QStringLiteral("Voreinstellung speichern"),
        QStringLiteral("Name der Voreinstellung (z. B. Blog 1200 px):"), QString());
    // If the dialog is cancelled, nothing changes.
    if (!name) return;
    if (name->trimmed().isEmpty()) {
        fDialogs->ShowError(this, QStringLiteral("Eine Voreinstellung braucht einen Namen."));
        return;
    }
    // Example: "  Blog 1200 px " is stored as "Blog 1200 px". If that name is already taken,
    // AddPreset overwrites the preset without asking.
    preset.Name = name->trimmed().toStdString();
    AddPreset(preset);
}

// Unlike SavePresetAs, a name held by another preset is refused here rather than overwritten.
// Keeping the preset's own name is allowed.
void TForm1::RenamePreset(std::size_t Index) {
    if (Index >= fPresets.size()) return;
    const std::optional<QString> name =
        fDialogs->AskText(this, QStringLiteral("Voreinstellung umbenennen"),
                          QStringLiteral("Neuer Name:"), NameOf(fPresets[Index]));
    if (!name) return;
    const std::string text = name->trimmed().toStdString();
    if (text.empty()) {
        fDialogs->ShowError(this, QStringLiteral("Eine Voreinstellung braucht einen Namen."));
        return;
    }
    for (std::size_t i = 0; i < fPresets.size(); ++i) {
        if (i != Index && fPresets[i].Name == text) {
            fDialogs->ShowError(
                this,
                QStringLiteral("Eine Voreinstellung \"%1\" gibt es schon.").arg(name->trimmed()));
            return;
        }
    }
    fPresets[Index].Name = text;
    StorePresets();
    RebuildPresetMenu();
}

void TForm1::DeletePreset(std::size_t Index) {
    if (Index >= fPresets.size()) return;
    // Later presets move down one index, and the rebuilt menu gives its entries matching names and
    // handlers.
    fPresets.erase(fPresets.begin() + static_cast<std::ptrdiff_t>(Index));
    StorePresets();
    RebuildPresetMenu();
}

void TForm1::ExportPreset(std::size_t Index) {
    if (Index >= fPresets.size()) return;
    // The suggested file sits in the output folder, or in the home folder when none is set.
    // Slashes become '-', so "Web/Blog" is offered as "Web-Blog.kvpreset".
    const QString start = QDir(fOutputFolder.isEmpty() ? QDir::homePath() : fOutputFolder)
                              .filePath(NameOf(fPresets[Index])
                                            .replace(QLatin1Char('/'), QLatin1Char('-'))
                                            .replace(QLatin1Char('\\'), QLatin1Char('-')) +
                                        QStringLiteral(".kvpreset"));
    const std::optional<QString> file =
        fDialogs->PickSaveFile(this, QStringLiteral("Voreinstellung exportieren"), start,
                               QString::fromUtf8(kPresetFilter));
    if (!file) return;
    try {
        // A failed write is shown as an error, and the preset list stays unchanged.
        SavePresetFile(ToWorkflowName(*file), fPresets[Index]);
    } catch (const std::exception& e) {
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
    }
}

void TForm1::ImportPreset() {
    const std::optional<QString> file = fDialogs->PickOpenFile(
        this, QStringLiteral("Voreinstellung importieren"), QString::fromUtf8(kPresetFilter));
    if (!file) return;
    TPreset preset;
    try {
        preset = LoadPresetFile(ToWorkflowName(*file));
    } catch (const std::exception& e) {
        fDialogs->ShowError(this, QString::fromStdString(e.what()));
        return;
    }
    // A file without a name gets its file name minus the last suffix. Example: "Blog.web.kvpreset"
    // gives "Blog.web".
    if (preset.Name.empty()) preset.Name = QFileInfo(*file).completeBaseName().toStdString();
    // An imported preset whose name is already taken replaces the stored one without asking.
    AddPreset(preset);
}

}  // namespace kv

// The window as the desktop starts it: files and folders from the command line ("Öffnen mit" in
// a file manager), the about entry with the version, and the desktop entry and shell completion
// covering every format the program reads.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "folder_thumb_view.h"
#include "gui_test_support.h"
#include "main_window.h"
#include "style.h"

using namespace kv;

namespace {

/// The values of a "Key=a;b;c;" line of a desktop entry.
QStringList DesktopListValue(const QString& FileName, const QString& Key) {
    // Returns the values of the first line that starts with Key=, split on semicolons with empty
    // parts skipped, so the closing semicolon adds nothing; an unreadable file or a missing key
    // gives an empty list.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QString prefix = Key + '=';
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).split(';', Qt::SkipEmptyParts);
    return {};
}

/// The extensions that the completion offers for inputs: the "_filedir '@(a|b)'" pattern.
QStringList CompletionExtensions(const QString& FileName) {
    // Takes the text between the first "_filedir '@(" and the next ")'" and splits it on '|'; an
    // unreadable file or no such pattern gives an empty list, which the test counts as a failure.
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    const QString start = QStringLiteral("_filedir '@(");
    const qsizetype from = text.indexOf(start);
    if (from < 0) return {};
    const qsizetype to = text.indexOf(QStringLiteral(")'"), from);
    return text.mid(from + start.size(), to - from - start.size()).split('|');
}

}  // namespace

// QtTest runs initTestCase once, then init and cleanup around each test slot; a slot with a _data
// partner runs once for each row of its table.
class TDesktopTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void OpenPathsShowsFolderAndSelectsFiles_data();
    void OpenPathsShowsFolderAndSelectsFiles();
    void AboutShowsVersionAndMakerAddress();
    void DesktopEntryAndCompletionCoverEveryReadableFormat();

  private:
    // Fixture shared by all tests: folder one with a.jpg, b.png, c.jpg and notes.txt, and folder
    // two with d.jpg.
    QTemporaryDir fRoot;
    // Fresh for each test and holding the XDG data and config folders, so what one test stores
    // does not reach the next.
    std::unique_ptr<QTemporaryDir> fData;
    std::shared_ptr<TFakeDialogs> fDialogs;
    // Rebuilt in init, so every test starts with a new window.
    std::unique_ptr<TForm1> fForm;
};

void TDesktopTest::initTestCase() {
    QVERIFY(fRoot.isValid());
    QVERIFY(QDir(fRoot.path()).mkpath(QStringLiteral("one")));
    QVERIFY(QDir(fRoot.path()).mkpath(QStringLiteral("two")));
    // notes.txt, written below, is the one entry that is not an image.
    for (const char* name : {"one/a.jpg", "one/b.png", "one/c.jpg", "two/d.jpg"})
        WriteTestImage(fRoot.filePath(QString::fromLatin1(name)), 40, 30);
    QFile notes(fRoot.filePath(QStringLiteral("one/notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
}

void TDesktopTest::init() {
    fData = std::make_unique<QTemporaryDir>();
    // Set before the form is made, so the form finds its data and config folders inside this
    // test's temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(fData->filePath(QStringLiteral("share"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fData->filePath(QStringLiteral("config"))));
    fDialogs = std::make_shared<TFakeDialogs>();
    fForm = std::make_unique<TForm1>(fDialogs, std::make_shared<TImageIOThumbnailLoader>());
    // Relative paths of the command line count from the current folder.
    QVERIFY(QDir::setCurrent(fRoot.path()));
}

void TDesktopTest::cleanup() {
    // The form goes before the fake dialogs it was given.
    fForm.reset();
    fDialogs.reset();
}

// In the row "files of two folders", one/b.png comes first, so folder one is shown with a.jpg and
// b.png selected. two/d.jpg and two belong elsewhere and come back as not shown, in the form they
// were given.
void TDesktopTest::OpenPathsShowsFolderAndSelectsFiles_data() {
    // Paths relative to the fixture, "@" marks one given as an absolute path. An empty folder
    // means the one shown at start stays.
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("notShown");
    using L = QStringList;
    // The selection is expected in name order, so a.jpg precedes c.jpg although c.jpg was given
    // first, and as a relative path.
    QTest::newRow("files of one folder")
        << L{"one/c.jpg", "@one/a.jpg"} << "one" << L{"a.jpg", "c.jpg"} << L{};
    QTest::newRow("a folder") << L{"two/"} << "two" << L{} << L{};
    // Three ways of naming folder one, one of them with dot segments inside a file path, still
    // give one folder with b.png selected.
    QTest::newRow("a folder and files in it")
        << L{"one", "./one/../one/b.png", "@one"} << "one" << L{"b.png"} << L{};
    QTest::newRow("files of two folders: the first decides")
        << L{"one/b.png", "two/d.jpg", "one/a.jpg", "two"} << "one" << L{"a.jpg", "b.png"}
        << L{"two/d.jpg", "two"};
    // A missing path does not decide the folder; the first existing one does.
    QTest::newRow("missing first")
        << L{"one/zz.jpg", "two/d.jpg"} << "two" << L{"d.jpg"} << L{"one/zz.jpg"};
    QTest::newRow("not an image") << L{"one/notes.txt", "one/a.jpg"} << "one" << L{"a.jpg"}
                                  << L{"one/notes.txt"};
    // With nothing usable, every path comes back and the start folder stays.
    QTest::newRow("nothing exists")
        << L{"nope.jpg", "nope/"} << "" << L{} << L{"nope.jpg", "nope/"};
}

void TDesktopTest::OpenPathsShowsFolderAndSelectsFiles() {
    QFETCH(QStringList, paths);
    QFETCH(QString, folder);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, notShown);
    // Strips the '@' and puts the rest under fRoot; other paths stay relative and resolve against
    // the current folder set in init.
    auto absolute = [this](const QString& p) {
        return p.startsWith('@') ? fRoot.filePath(p.mid(1)) : p;
    };
    QStringList given;
    for (const QString& p : paths) given.append(absolute(p));
    QStringList expectedNotShown;
    for (const QString& p : notShown) expectedNotShown.append(absolute(p));
    auto* grid = fForm->findChild<TFolderThumbView*>(QStringLiteral("FolderThumbView1"));
    QVERIFY(grid != nullptr);
    // Taken before OpenPaths, for the row that expects the folder to stay.
    const QString startFolder = grid->Folder();

    // OpenPaths returns the paths it could not show, exactly as they were given.
    QCOMPARE(fForm->OpenPaths(given), expectedNotShown);
    fForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
    // The folder tree loads in the background; what it reports later must not undo the choice.
    QTest::qWait(200);

    const QString shown = folder.isEmpty() ? startFolder : fRoot.filePath(folder);
    QCOMPARE(grid->Folder(), shown);
    QStringList expected;
    for (const QString& name : selected) expected.append(QDir(shown).filePath(name));
    QCOMPARE(grid->SelectedFiles(), expected);
    // The status panel ends with the count of selected files, e.g. "(2 gewählt)" for the first
    // row.
    QVERIFY(fForm->findChild<QLabel*>(QStringLiteral("Panel5"))
                ->text()
                .endsWith(QStringLiteral("(%1 gewählt)").arg(selected.size())));
}

void TDesktopTest::AboutShowsVersionAndMakerAddress() {
    auto* about = fForm->findChild<QAction*>(QStringLiteral("UeberKalvisto1"));
    QVERIFY(about != nullptr);
    QCOMPARE(about->text(), QStringLiteral("Über Kalvisto"));
    about->trigger();
    // The fake dialogs record each message instead of showing it, so one entry means the about
    // action showed exactly one box.
    QCOMPARE(fDialogs->Messages.size(), 1);
    const QString text = fDialogs->Messages[0];
    QVERIFY2(text.startsWith(QStringLiteral("Kalvisto " KV_PROJECT_VERSION "\n")),
             qPrintable(text));
    QVERIFY2(text.contains(QString::fromLatin1(kMakerAddress)), qPrintable(text));

    // The about entry has a menu of its own, after the presets; "Datei" keeps its entries.
    const QList<QAction*> menus = fForm->menuBar()->actions();
    // Datei, Voreinstellungen and Hilfe in this order, with the about action as Hilfe's only
    // entry.
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[0]->text(), QStringLiteral("Datei"));
    QCOMPARE(menus[1]->text(), QStringLiteral("Voreinstellungen"));
    QCOMPARE(menus[2]->text(), QStringLiteral("Hilfe"));
    QCOMPARE(menus[2]->menu()->actions(), QList<QAction*>{about});
    const QList<QAction*> file = menus[0]->menu()->actions();
    // Datei holds Morvanede1, a separator and Beenden1, nothing more.
    QCOMPARE(file.size(), 3);
    QCOMPARE(file[0]->objectName(), QStringLiteral("Morvanede1"));
    QVERIFY(file[1]->isSeparator());
    QCOMPARE(file[2]->objectName(), QStringLiteral("Beenden1"));
}

// Every extension the program reads, lower-cased, must be offered by the completion, and the MIME
// type found for it by extension alone must be listed in the desktop entry.
void TDesktopTest::DesktopEntryAndCompletionCoverEveryReadableFormat() {
    const QStringList mimeTypes =
        DesktopListValue(QStringLiteral(KV_DESKTOP_ENTRY), QStringLiteral("MimeType"));
    const QStringList extensions = CompletionExtensions(QStringLiteral(KV_COMPLETION));
    QVERIFY(!mimeTypes.isEmpty());
    QVERIFY(!extensions.isEmpty());
    const QMimeDatabase mime;
    for (const QString& ext : ReadableExtensions()) {
        QVERIFY2(extensions.contains(ext.toLower()), qPrintable(ext));
        const QMimeType type = mime.mimeTypeForFile(QStringLiteral("x.") + ext.toLower(),
                                                    QMimeDatabase::MatchExtension);
        // An extension the desktop knows no type for (JIF) cannot be offered by type.
        if (type.isDefault()) continue;
        QVERIFY2(mimeTypes.contains(type.name()), qPrintable(ext + " " + type.name()));
    }
}

// A QApplication must exist before any widget, and the visual style is applied to it before the
// tests run, so their windows are built under that style.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ApplyVisualStyle(app);
    TDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"

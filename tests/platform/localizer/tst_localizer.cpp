/*
 * Exercises switching the main window between Italian and English at run time through the global
 * localizer. It covers which language starts, what is stored in the per-user registry file, when
 * the English module file beside the executable is written or reused, and which error boxes
 * appear. Each test gets a fresh temporary folder, application and localizer from init, which also
 * swaps them into the globals Application and KLocalizerOnFly. cleanup puts the previous globals
 * back. The scripted interaction records message boxes and answers file dialogs, so tests read
 * user->boxes instead of showing anything.
 */
#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Registry.h"
#include "resources/StringTable.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAccessible>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Registry key under which the chosen language is stored, with one value per executable name.
const QString key = QStringLiteral("Software\\Borland\\Locales");

// The English translation embedded as a resource. The module written on switching must match it
// byte for byte, and an empty array results when the resource cannot be opened.
QByteArray EnglishData()
{
    QFile file(QStringLiteral(":/vorn/translations/VORN_ENU.qm"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Expected text of each translated element that verifyTexts reads. In both languages the two
// browse buttons share one caption.
struct Texts {
    QString label1, label2, browseOff, browseOn, join, file, languages, exit, mismatch, done;
};
const Texts italian {"File da usare con l'interruttore spento", "File da usare con l'interruttore acceso", "Sfoglia...",
                     "Sfoglia...", "Unisci file", "File", "Lingue", "Uscita",
                     "Il file ha una lunghezza diversa dal primo file selezionato", "Operazione completata"};
const Texts english {"File to use while switch is turned off", "File to use while switch is turned on", "Browse...",
                     "Browse...", "Join files", "File", "Languages", "Exit",
                     "The file has a different dimension compared with the selected file", "Operation complete"};

// Name a screen reader would announce for the widget. When Qt has no accessible interface for it,
// a marker text is returned that matches no expected caption.
QString AccessibleName(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

} // namespace

class TestLocalizer : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TApplication> app;
    std::unique_ptr<TKLocalizerOnFly> localizer;
    std::unique_ptr<ScriptedInteraction> user;
    TApplication* savedApplication = nullptr;
    TKLocalizerOnFly* savedLocalizer = nullptr;

    // Executable path inside the temporary folder. module() is the same path with the ENU
    // extension, where the English module is written.
    QString exe() const { return dir->filePath("VORN"); }
    QString module() const { return dir->filePath("VORN.ENU"); }
    // Language value stored for this executable, or an empty optional when none is present.
    std::optional<QString> saved() const { return RegQueryString(HKEY_CURRENT_USER, key, app->ExeName()); }
    void save(const QString& value) { RegSetString(HKEY_CURRENT_USER, key, app->ExeName(), value); }

    // Starts as VORN starts: the saved language first, then the window.
    std::unique_ptr<TMainForm> start()
    {
        // InitLanguages must run before the form is made so the form is built in the saved
        // language. A form made first shows an error instead, as menuWithoutInitialisation checks.
        localizer->InitLanguages("", "");
        TMainForm* form = nullptr;
        // The form goes to the caller's unique_ptr, so it is destroyed when the test body ends,
        // before cleanup resets the application.
        Application->CreateForm(form);
        return std::unique_ptr<TMainForm>(form);
    }
    // Returns the Languages menu action whose caption equals the text exactly, or null when none
    // matches.
    QAction* item(TMainForm& form, const QString& caption)
    {
        for (QAction* a : form.Languages->actions()) {
            if (a->text() == caption)
                return a;
        }
        return nullptr;
    }
    void pick(TMainForm& form, const QString& caption) { item(form, caption)->trigger(); }

    void verifyTexts(TMainForm& form, const Texts& t)
    {
        QCOMPARE(form.windowTitle(), QStringLiteral("VORN"));
        QCOMPARE(form.Label1->text(), t.label1);
        QCOMPARE(form.Label2->text(), t.label2);
        QCOMPARE(form.BrowseOffButton->text(), t.browseOff);
        QCOMPARE(form.BrowseOnButton->text(), t.browseOn);
        QCOMPARE(form.JoinFilesButton->text(), t.join);
        QCOMPARE(form.File->title(), t.file);
        QCOMPARE(form.Languages->title(), t.languages);
        QCOMPARE(form.Exit->text(), t.exit);
        // Label1 must be resized to fit its new text after each switch rather than keep the width
        // of the previous language.
        QCOMPARE(form.Label1->size(), form.Label1->sizeHint());
        // what a screen reader speaks: each edit box by its row's heading
        QCOMPARE(AccessibleName(form.OffEdit), t.label1);
        QCOMPARE(AccessibleName(form.OnEdit), t.label2);
        QCOMPARE(AccessibleName(form.BrowseOffButton), t.browseOff);
        QCOMPARE(form.BrowseOffButton->accessibleDescription(), t.label1);
        QCOMPARE(form.BrowseOnButton->accessibleDescription(), t.label2);
        QCOMPARE(AccessibleName(form.JoinFilesButton), t.join);
        // Strings loaded from the string table must follow the active language too, not only the
        // widgets.
        QCOMPARE(LoadStr(STR_LENGTH_MISMATCH), t.mismatch);
        QCOMPARE(LoadStr(STR_OPERATION_DONE), t.done);
    }
    // Captions of the checked language actions. Because the group is exclusive, this holds at most
    // one entry.
    QStringList checkedItems(TMainForm& form)
    {
        QStringList checked;
        for (QAction* a : form.Languages->actions()) {
            if (a->isChecked())
                checked << a->text();
        }
        return checked;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Redirects the folder holding the registry file into this test's folder, so each test
        // starts with no saved language.
        qputenv("XDG_CONFIG_HOME", dir->filePath("config").toUtf8());
        app = std::make_unique<TApplication>(exe());
        // std::exchange installs the new object as the global and keeps the previous one for
        // cleanup. The localizer is swapped the same way below.
        savedApplication = std::exchange(Application, app.get());
        localizer = std::make_unique<TKLocalizerOnFly>();
        savedLocalizer = std::exchange(KLocalizerOnFly, localizer.get());
        user = std::make_unique<ScriptedInteraction>();
    }

    void cleanup()
    {
        // Teardown runs in reverse order. Each global is restored before the object it pointed to
        // is destroyed, and the folder goes last.
        user.reset();
        KLocalizerOnFly = savedLocalizer;
        localizer.reset();
        Application = savedApplication;
        app.reset();
        dir.reset();
    }

    void firstStartIsItalianAndRemembersIt()
    {
        auto form = start();
        verifyTexts(*form, italian);
        // Italian is saved as EXE and needs no module file on disk.
        QCOMPARE(saved(), QString("EXE"));
        QVERIFY(!QFile::exists(module()));
        QVERIFY(user->boxes.isEmpty());
    }

    void menuHoldsBothLanguagesAsRadioItems()
    {
        auto form = start();
        const QList<QAction*> items = form->Languages->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QStringLiteral("English (United States)"));
        QCOMPARE(items[1]->text(), QStringLiteral("Italian"));
        for (QAction* a : items) {
            QVERIFY(a->isCheckable());
            QVERIFY(a->actionGroup() && a->actionGroup()->isExclusive());
        }
        // Italian is checked at start even though English is listed first.
        QCOMPARE(checkedItems(*form), QStringList {"Italian"});
        QCOMPARE(localizer->ActiveLanguage(), langItalian);
        pick(*form, "English (United States)");
        QCOMPARE(form->Languages->actions().size(), 2);
        QCOMPARE(form->Languages->actions()[0]->text(), QStringLiteral("English (United States)")); // never translated
        QCOMPARE(checkedItems(*form), QStringList {"English (United States)"});
        QCOMPARE(localizer->ActiveLanguage(), langEnglishUnitedStates); // the id the figures follow
    }

    void clickingTheCheckedItemDoesNothing()
    {
        auto form = start();
        // With the registry file removed, the test can see whether picking the already checked
        // item writes anything.
        QFile::remove(RegistryFilePath(HKEY_CURRENT_USER));
        pick(*form, "Italian");
        QVERIFY(!QFile::exists(RegistryFilePath(HKEY_CURRENT_USER)));
        QCOMPARE(checkedItems(*form), QStringList {"Italian"});
        QVERIFY(user->boxes.isEmpty());
    }

    void switchingRetranslatesAndKeepsTheRest()
    {
        // This file has four bytes and b below has five, so the lengths differ and the mismatch
        // notice appears.
        WriteWholeFile(dir->filePath("a"), "1234");
        auto form = start();
        user->answerFileDialog(dir->filePath("a"));
        QTest::mouseClick(form->BrowseOffButton, Qt::LeftButton);
        form->OnEdit->setText("typed by the user");

        // Switching may change only the texts. What the user chose or typed and the buttons'
        // enabled states must stay.
        pick(*form, "English (United States)");
        verifyTexts(*form, english);
        QCOMPARE(form->OffEdit->text(), dir->filePath("a"));
        QCOMPARE(form->OnEdit->text(), QStringLiteral("typed by the user"));
        QVERIFY(form->BrowseOnButton->isEnabled());
        QVERIFY(!form->JoinFilesButton->isEnabled());
        // Choosing English stores ENU and writes the module beside the executable with exactly the
        // embedded English data.
        QCOMPARE(saved(), QString("ENU"));
        QCOMPARE(ReadWholeFile(module()), EnglishData());

        // the next notice speaks English
        WriteWholeFile(dir->filePath("b"), "12345");
        user->answerFileDialog(dir->filePath("b"));
        QTest::mouseClick(form->BrowseOnButton, Qt::LeftButton);
        QCOMPARE(user->boxes.value(0).text, english.mismatch);

        // Going back to Italian stores EXE again but leaves the English module on disk.
        pick(*form, "Italian");
        verifyTexts(*form, italian);
        QCOMPARE(saved(), QString("EXE"));
        QVERIFY(QFile::exists(module()));
    }

    void matchingModuleIsReusedUnchanged()
    {
        auto form = start();
        pick(*form, "English (United States)");
        pick(*form, "Italian");
        // The module is stat'ed between the second and third pick. On the third pick the module
        // already matches, so the same file must remain.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(module()).constData(), &before), 0);
        pick(*form, "English (United States)");
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(module()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino); // not written anew
        verifyTexts(*form, english);
    }

    // Each row leaves a module that does not match the embedded data, and picking English must
    // replace it without any box.
    void outdatedModuleIsWrittenAnew_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a translation at all");
        QTest::newRow("truncated") << EnglishData().left(EnglishData().size() / 2);
        QByteArray changed = EnglishData();
        // XOR with 0x55 flips bits in the last byte, so the length still matches and only a
        // content comparison finds the difference.
        changed[changed.size() - 1] = static_cast<char>(changed.back() ^ 0x55);
        QTest::newRow("same size, other bytes") << changed;
        QTest::newRow("huge") << QByteArray(); // made 100 MiB below
    }

    void outdatedModuleIsWrittenAnew()
    {
        QFETCH(QByteArray, content);
        WriteWholeFile(module(), content);
        if (QByteArray(QTest::currentDataTag()) == "huge")
            QVERIFY(QFile(module()).resize(qint64(100) << 20));
        auto form = start();
        pick(*form, "English (United States)");
        QVERIFY(user->boxes.isEmpty());
        QCOMPARE(ReadWholeFile(module()), EnglishData());
        verifyTexts(*form, english);
    }

    // Columns are the value stored before start, whether English results, the expected error text
    // (empty for none) and the value stored afterwards.
    void savedChoiceAtStart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("savedAfter");
        // An empty value, exe in any case and NTV all start Italian and are rewritten as EXE. enu
        // is accepted in either case and saved as ENU.
        QTest::newRow("empty") << "" << false << "" << "EXE";
        QTest::newRow("exe") << "exe" << false << "" << "EXE";
        QTest::newRow("NTV") << "NTV" << false << "" << "EXE";
        QTest::newRow("enu") << "enu" << true << "" << "ENU";
        QTest::newRow("ENU") << "ENU" << true << "" << "ENU";
        // A known language other than the two is reported by its full name, and an unknown code by
        // the code itself. In both cases the stored value stays and Italian is used.
        QTest::newRow("another language") << "DEU" << false << "Language \"German (Germany)\" is not found" << "DEU";
        QTest::newRow("no language") << "XYZ" << false << "Language \"XYZ\" is not found" << "XYZ";
    }

    void savedChoiceAtStart()
    {
        QFETCH(QString, value);
        QFETCH(bool, english);
        QFETCH(QString, error);
        QFETCH(QString, savedAfter);
        save(value);
        localizer->InitLanguages("", "");
        // any complaint comes before the window exists
        QCOMPARE(user->boxes.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            QCOMPARE(user->boxes[0].caption, QStringLiteral("Localizer Error"));
            QCOMPARE(user->boxes[0].text, error);
            QCOMPARE(user->boxes[0].type, 0u);
            QVERIFY(user->boxes[0].owner == nullptr);
        }
        // The form is built right after InitLanguages, the same order start() keeps.
        TMainForm form;
        verifyTexts(form, english ? ::english : italian);
        QCOMPARE(checkedItems(form), QStringList {english ? "English (United States)" : "Italian"});
        QCOMPARE(saved(), savedAfter);
    }

    // A registry file that cannot be parsed is kept aside, and told once.
    void unparseableRegistryIsKeptAsideAndToldOnce()
    {
        // Text that is not a registry file is written where the per-user registry is read.
        const QString file = RegistryFilePath(HKEY_CURRENT_USER);
        QDir().mkpath(QFileInfo(file).absolutePath());
        WriteWholeFile(file, "garbage the user wrote\n");
        localizer->InitLanguages("", "");
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].caption, QStringLiteral("Localizer Error"));
        // The message must name the renamed file with its .bad suffix inside quotes, and the
        // original contents must survive there unchanged.
        QVERIFY2(user->boxes[0].text.contains(file + ".bad\""), qPrintable(user->boxes[0].text));
        QCOMPARE(ReadWholeFile(file + ".bad"), QByteArray("garbage the user wrote\n"));
        // With the bad file moved aside, start proceeds as a first start and stores EXE.
        QCOMPARE(saved(), QString("EXE"));

        // A second InitLanguages, as at the next start, must add no box, because the unparseable
        // file was already moved aside.
        TKLocalizerOnFly again; // the next start
        again.InitLanguages("", "");
        QCOMPARE(user->boxes.size(), 1);
    }

    // A registry file that cannot be opened is never replaced: the box names
    // it, VORN runs in Italian and remembers nothing.
    void registryThatCannotBeOpenedIsLeftAlone()
    {
        const QString file = RegistryFilePath(HKEY_CURRENT_USER);
        // A directory at the registry file's path makes opening it fail with "Is a directory".
        QDir().mkpath(file);
        auto form = start();
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].caption, QStringLiteral("Localizer Error"));
        QCOMPARE(user->boxes[0].text, QStringLiteral("Cannot open file \"%1\". Is a directory").arg(file));
        verifyTexts(*form, italian);
        pick(*form, "English (United States)");
        verifyTexts(*form, english);
        // The failed open is reported only once, not again when the new choice would be stored.
        QCOMPARE(user->boxes.size(), 1);
        QVERIFY(QFileInfo(file).isDir());
        // No .bad copy, temporary file or replacement appears next to the directory.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"HKEY_CURRENT_USER.reg"});
    }

    void moduleThatCannotBeWrittenKeepsItalian()
    {
        // Replacing app destroys the application made in init, so the global must be repointed
        // before anything reads it. savedApplication is untouched, so cleanup still restores the
        // original.
        app = std::make_unique<TApplication>(dir->filePath("missing-folder/VORN"));
        Application = app.get();
        auto form = start();
        pick(*form, "English (United States)");
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].caption, QStringLiteral("Localizer Error"));
        // The module path follows the executable's path, so it falls in the missing folder and
        // cannot be created.
        QCOMPARE(user->boxes[0].text, QStringLiteral("Cannot create file \"%1\". No such file or directory")
                                          .arg(dir->filePath("missing-folder/VORN.ENU")));
        // Once the window exists, the box belongs to the main form, unlike the start-up
        // complaints, which have no owner.
        QVERIFY(user->boxes[0].owner == form.get());
        // Failing to write the module leaves the window, the checked item and the stored value all
        // in Italian.
        verifyTexts(*form, italian);
        QCOMPARE(checkedItems(*form), QStringList {"Italian"});
        QCOMPARE(saved(), QString("EXE"));
    }

    void moduleThatCannotBeDeletedKeepsItalian()
    {
        // A non-empty folder at the module's path cannot be deleted, so the old module cannot be
        // replaced.
        QDir().mkpath(module() + "/in-the-way");
        auto form = start();
        pick(*form, "English (United States)");
        QCOMPARE(user->boxes.value(0).text, QStringLiteral("Can not delete file \"%1\"").arg(module()));
        verifyTexts(*form, italian);
        QCOMPARE(saved(), QString("EXE"));
    }

    void menuWithoutInitialisation()
    {
        // InitLanguages is never called, yet the form still builds, in Italian and with an empty
        // Languages menu, after a single box.
        TMainForm form;
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].text, QStringLiteral("Localizer is not initialized"));
        QVERIFY(form.Languages->actions().isEmpty());
        verifyTexts(form, italian);
    }
};

QTEST_MAIN(TestLocalizer)
#include "tst_localizer.moc"

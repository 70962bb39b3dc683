/*
 * Tests of the registry kept as .reg text files under the user's config folder, driven through
 * RegQueryString, RegSetString and ParseRegistryFile. Before each test, init points
 * XDG_CONFIG_HOME at a new temporary folder, so every test starts with no registry file, and
 * file() always names the file the calls under test will use. The tests cover where the file
 * lives, escaping and case-blind lookup, every export form being read and kept across a write,
 * unparseable or linked files moved aside, and journal recovery. They also cover files that cannot
 * be opened, concurrent writers and an unwritable folder. Tests that need another user or lost
 * permissions run their calls in a child process.
 */
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Registry.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Written with backslashes as a .reg section names it; relative to the root each call names.
const QString locales = QStringLiteral("Software\\Borland\\Locales");
} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    // Worked out anew on each call, so it follows XDG_CONFIG_HOME as init and the tests set it.
    QString file() const { return RegistryFilePath(HKEY_CURRENT_USER); }

private slots:
    // Qt runs this before every test function; replacing the pointer deletes the previous
    // temporary folder and all a test left in it.
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
    }

    void fileLivesInTheUsersConfigFolder()
    {
        QCOMPARE(file(), home->path() + "/VORN/HKEY_CURRENT_USER.reg");
        // A relative XDG_CONFIG_HOME is expected to be passed over for ~/.config.
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        QCOMPARE(file(), QDir::homePath() + "/.config/VORN/HKEY_CURRENT_USER.reg");
    }

    void missingReadsAsNothing()
    {
        // The fresh folder holds no file yet, so the read gives nothing rather than an error.
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/usr/bin/VORN"), std::nullopt);
    }

    void writeCreatesTheKeyAndReadsBack()
    {
        // Quotes and backslashes in the name test escaping both ways.
        RegSetString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN", "ENU");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN"), QString("ENU"));
        // Key path and value name differ only in case from the write, and must still match.
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, "software\\BORLAND\\locales", "/OPT/A \"QUOTED\" \\PATH\\vorn"), QString("ENU"));
        QCOMPARE(ReadWholeFile(file()),
                 QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n"
                            "\"/opt/a \\\"quoted\\\" \\\\path\\\\VORN\"=\"ENU\"\n"));
        // A second write to the same name replaces its data instead of adding a line.
        RegSetString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN", "EXE");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN"), QString("EXE"));
    }

    // Every form an export may take is read, and a write keeps all it held.
    void exportFormsAreReadAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The row's file is read back through RegQueryString, with a missing value shown as
        // "(none)".
        QTest::addColumn<QString>("saved"); // the value of "/v", or "(none)"
        const QByteArray key = "[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\r\n";
        const QByteArray v5 = "Windows Registry Editor Version 5.00\r\n\r\n";
        QTest::newRow("version 5, CRLF, comment") << v5 + "; exported\r\n" + key + "\"/v\"=\"ENU\"\r\n" << "ENU";
        QTest::newRow("REGEDIT4") << "REGEDIT4\r\n\r\n" + key + "\"/v\"=\"ENU\"\r\n" << "ENU";
        // EF BB BF is the UTF-8 byte-order mark, which must be skipped before the header.
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + v5 + key + "\"/v\"=\"ENU\"\n" << "ENU";
        // The text goes through QString so it can be written out as UTF-16 units; the second name
        // holds a non-ASCII letter.
        const QString text = QString::fromUtf8(v5 + key + "\"/v\"=\"ENU\"\r\n\"/caff\xC3\xA8\"=\"EXE\"\r\n");
        QByteArray utf16("\xFF\xFE");
        // Each QChar is two bytes, so size() * 2 bytes copy the whole text after the FF FE mark.
        utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        QTest::newRow("UTF-16LE, as regedit writes") << utf16 << "ENU";
        // A trailing backslash carries a hex value onto the next line, with both CRLF and LF ends.
        QTest::newRow("values continued over lines")
            << v5 + key + "\"Blob\"=hex:01,02,\\\r\n  03,04\r\n\"Multi\"=hex(7):41,00,00,\\\n  00,00,00\r\n\"/v\"=\"ENU\"\r\n" << "ENU";
        QTest::newRow("every value type")
            << v5 + key + "\"/v\"=\"ENU\"\r\n\"D\"=dword:0000002a\r\n\"Q\"=hex(b):2a,00,00,00,00,00,00,00\r\n"
                          "\"E\"=hex(2):25,00,00,00\r\n\"N\"=hex(0):\r\n@=\"default\"\r\n" << "ENU";
        // Deleting the parent key also drops Locales with its "/v", so the row expects "(none)".
        QTest::newRow("key deleted")
            << v5 + key + "\"/v\"=\"ENU\"\r\n[-HKEY_CURRENT_USER\\Software\\Borland]\r\n\"ignored\"=\"x\"\r\n" << "(none)";
        // A value given as - is deleted, so "/v" ends up missing.
        QTest::newRow("value deleted") << v5 + key + "\"/v\"=\"ENU\"\r\n\"/v\"=-\r\n" << "(none)";
        QTest::newRow("other roots and the root's own values")
            << v5 + "[HKEY_CURRENT_USER]\r\n\"Top\"=\"t\"\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"m\"=\"y\"\r\n" + key
                   + "\"/v\"=\"ENU\"\r\n" << "ENU";
    }

    // Baseline parse, a write, then a second parse with the new value taken out: the write must
    // keep every other key and value in order.
    void exportFormsAreReadAndKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, saved);
        // WriteWholeFile needs the VORN folder, which a fresh temporary home lacks.
        QDir().mkpath(home->path() + "/VORN");
        WriteWholeFile(file(), content);
        const std::optional<TRegistryData> before = ParseRegistryFile(content);
        QVERIFY(before);
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v").value_or("(none)"), saved);

        RegSetString(HKEY_CURRENT_USER, locales, "/mine/VORN", "EXE");
        std::optional<TRegistryData> after = ParseRegistryFile(ReadWholeFile(file()));
        QVERIFY(after);
        QCOMPARE(after->String(locales, "/mine/VORN"), QString("EXE"));
        for (TRegistryKey& k : after->keys)
            k.values.removeIf([](const TRegistryValue& v) { return v.name == "/mine/VORN"; });
        // In the deletion rows Locales holds only the new value, so it empties once that is
        // removed; empty keys are dropped on both sides so only keys that hold values are
        // compared.
        after->keys.removeIf([](const TRegistryKey& k) { return k.values.isEmpty(); });
        TRegistryData expected = *before;
        expected.keys.removeIf([](const TRegistryKey& k) { return k.values.isEmpty(); });
        QCOMPARE(after->keys, expected.keys);
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v").value_or("(none)"), saved);
    }

    void continuedValueIsJoined()
    {
        // The continuation's leading spaces are dropped: "01,02,\" and "   03" join into
        // "hex:01,02,03".
        const auto data = ParseRegistryFile("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"Blob\"=hex:01,02,\\\n   03\n");
        QVERIFY(data);
        QCOMPARE(data->keys[0].values[0].data, QString("hex:01,02,03"));
        // String gives nothing for data that is not a quoted string.
        QCOMPARE(data->String("K", "Blob"), std::nullopt); // not a string
    }

    void unparseableFilesAreMovedAsideAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The explicit length keeps the embedded zero bytes, which a plain C string would cut at.
        QTest::newRow("garbage") << QByteArray("\x7f" "ELF\x01\x02\0\0 binary", 14);
        QTest::newRow("no header") << QByteArray("[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v\"=\"ENU\"\n");
        QTest::newRow("invalid escape") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v\"=\"E\\qNU\"\n");
        QTest::newRow("unclosed quote") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v=\"ENU\n");
        QTest::newRow("value before any key") << QByteArray("Windows Registry Editor Version 5.00\n\"/v\"=\"ENU\"\n");
        QTest::newRow("unknown data") << QByteArray("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"v\"=banana\n");
        QTest::newRow("truncated section") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Softw");
        // 1 << 20 is 1,048,576 'x' bytes on a single line.
        QTest::newRow("overlong line") << QByteArray("Windows Registry Editor Version 5.00\n") + QByteArray(1 << 20, 'x');
        // 17 << 20 bytes of newlines, 17 MiB in all.
        QTest::newRow("too large") << QByteArray("Windows Registry Editor Version 5.00\n") + QByteArray(17 << 20, '\n');
    }

    // The file is moved aside, never over an earlier copy, and the message
    // names both files.
    void unparseableFilesAreMovedAsideAndKept()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(home->path() + "/VORN");
        // The first round must move the file to .bad; the second, with .bad taken, to .bad.1.
        for (const QString& aside : {file() + ".bad", file() + ".bad.1"}) {
            // Appending the aside name makes the two rounds' contents differ, so a copy
            // overwritten by the other is seen.
            const QByteArray copy = content + aside.toUtf8(); // each copy told apart
            WriteWholeFile(file(), copy);
            try {
                RegQueryString(HKEY_CURRENT_USER, locales, "/v");
                QFAIL("an unparseable file was read");
            } catch (const ERegistryMovedAside& e) {
                // Each path must be followed by a closing quote; file() is a prefix of both aside
                // names, so this checks the whole name.
                QVERIFY2(e.Message().contains(file() + "\"") && e.Message().contains(aside + "\""), qPrintable(e.Message()));
            }
            QVERIFY(!QFile::exists(file()));
            QCOMPARE(ReadWholeFile(aside), copy);
        }
        // The first copy is still in .bad after the second round.
        QCOMPARE(ReadWholeFile(file() + ".bad"), content + QString(file() + ".bad").toUtf8());
        // With the bad file gone, a write starts a new file.
        RegSetString(HKEY_CURRENT_USER, locales, "/v", "EXE");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v"), QString("EXE"));
    }

    // A registry file that is a link into a dotfiles folder stays a link:
    // what it points to is moved aside and written anew.
    void unparseableLinkedFileKeepsTheLink()
    {
        QDir().mkpath(home->path() + "/VORN");
        QDir().mkpath(home->path() + "/dotfiles");
        const QString real = home->path() + "/dotfiles/vorn.reg";
        WriteWholeFile(real, "garbage");
        // The registry path becomes a symbolic link to the file in dotfiles.
        QVERIFY(QFile::link(real, file()));
        try {
            RegSetString(HKEY_CURRENT_USER, locales, "/v", "ENU");
            QFAIL("the unparseable file was not told");
        } catch (const ERegistryMovedAside& e) {
            // The aside copy is named after the link's target, not the link.
            QVERIFY2(e.Message().contains(real + ".bad\""), qPrintable(e.Message()));
        }
        QCOMPARE(QFileInfo(file()).symLinkTarget(), real);
        QCOMPARE(ReadWholeFile(real + ".bad"), QByteArray("garbage"));
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v"), QString("ENU"));
        QVERIFY(ReadWholeFile(real).contains("\"/v\"=\"ENU\""));
        // Only the link remains in VORN: no .bad copy or other entry beside it.
        QCOMPARE(QDir(home->path() + "/VORN").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList {"HKEY_CURRENT_USER.reg"});
    }

    // A registry file whose save in place died (as a settings file with a
    // second link is saved) is put back from its journal before it is read:
    // the half-written bytes are neither taken nor moved aside.
    void interruptedSaveIsPutRightBeforeItIsRead()
    {
        RegSetString(HKEY_CURRENT_USER, locales, "/v", "ENU");
        const QByteArray saved = ReadWholeFile(file());
        // Leaves the file holding bytes other than the saved ones, as a save in place that died.
        QVERIFY(InterruptSaveInPlace(file(), 8192));
        QVERIFY(ReadWholeFile(file()) != saved);
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v"), QString("ENU"));
        // The read has put the earlier bytes back in the file itself.
        QCOMPARE(ReadWholeFile(file()), saved);
        // Nothing else, such as a journal or a .bad copy, is left in the folder.
        QCOMPARE(QDir(home->path() + "/VORN").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"HKEY_CURRENT_USER.reg"});
    }

    // A file that cannot be opened is never moved or replaced.
    void fileThatCannotBeOpenedIsLeftAlone_data()
    {
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::newRow("a folder in its place") << true;
        QTest::newRow("no permission to read") << false;
    }

    void fileThatCannotBeOpenedIsLeftAlone()
    {
        QFETCH(bool, folderInItsPlace);
        QDir().mkpath(home->path() + "/VORN");
        ::chmod(QFile::encodeName(home->path()).constData(), 0755);
        ::chmod(QFile::encodeName(home->path() + "/VORN").constData(), 0777);
        if (folderInItsPlace)
            QDir().mkpath(file());
        else
            WriteWholeFile(file(), "Windows Registry Editor Version 5.00\n");
        ::chmod(QFile::encodeName(file()).constData(), 0300);
        const QString expected = QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(file(), SysErrorMessage(folderInItsPlace ? EISDIR : EACCES));
        // Code 1 means a call succeeded, 2 a wrong message, 0 that both the read and the write
        // failed as expected.
        const int code = RunInChild([&] {
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    if (attempt == 0)
                        RegQueryString(HKEY_CURRENT_USER, locales, "/v");
                    else
                        RegSetString(HKEY_CURRENT_USER, locales, "/v", "EXE");
                    return 1;
                } catch (const ERegistryUnreadable& e) {
                    if (e.Message() != expected)
                        return 2;
                }
            }
            return 0;
        }, {.asNobody = !folderInItsPlace});
        QCOMPARE(code, 0);
        QCOMPARE(QDir(home->path() + "/VORN").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"HKEY_CURRENT_USER.reg"});
        // The folder or file is still where it was, untouched.
        QCOMPARE(QFileInfo(file()).isDir(), folderInItsPlace);
    }

    void concurrentWritersLoseNothing()
    {
        constexpr int writers = 4, rounds = 15;
        QList<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            // Each child writes its own values and leaves with _exit, so the parent's Qt state is
            // not torn down in it.
            const pid_t pid = ::fork();
            if (pid == 0) {
                try {
                    for (int r = 0; r < rounds; ++r)
                        RegSetString(HKEY_CURRENT_USER, locales, QStringLiteral("/w%1/r%2").arg(w).arg(r), "ENU");
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            children << pid;
        }
        for (pid_t pid : children) {
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::optional<TRegistryData> data = ParseRegistryFile(ReadWholeFile(file()));
        QVERIFY(data);
        QCOMPARE(data->keys.size(), 1);
        // 4 writers times 15 rounds gives 60 distinct names; fewer would mean a write was lost to
        // another's.
        QCOMPARE(data->keys[0].values.size(), writers * rounds);
    }

    void unwritableFolderIsAnError()
    {
        QDir().mkpath(home->path() + "/VORN");
        // The temporary folder is made to have permissions 0755.
        QFile::setPermissions(home->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        // VORN becomes 0555, so no user can create a file in it.
        QFile::setPermissions(home->path() + "/VORN", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const int code = RunInChild([] {
            try {
                RegSetString(HKEY_CURRENT_USER, locales, "/v", "EXE");
            } catch (const Exception& e) {
                // Any other exception with a different message yields 2; the write succeeding
                // yields 1.
                return e.Message().startsWith("Cannot create file") ? 0 : 2;
            }
            return 1;
        }, {.asNobody = true});
        QCOMPARE(code, 0);
        // No file was created by the failed write.
        QVERIFY(!QFile::exists(file()));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

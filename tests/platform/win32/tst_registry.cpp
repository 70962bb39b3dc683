#include "platform/vcl/SysUtils.h"
#include "platform/win32/Registry.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString locales = QStringLiteral("Software\\Borland\\Locales");
} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    QString file() const { return RegistryFilePath(HKEY_CURRENT_USER); }

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
    }

    void fileLivesInTheUsersConfigFolder()
    {
        QCOMPARE(file(), home->path() + "/VORN/HKEY_CURRENT_USER.reg");
        qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
        QCOMPARE(file(), QDir::homePath() + "/.config/VORN/HKEY_CURRENT_USER.reg");
    }

    void missingReadsAsNothing()
    {
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/usr/bin/VORN"), std::nullopt);
    }

    void writeCreatesTheKeyAndReadsBack()
    {
        RegSetString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN", "ENU");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN"), QString("ENU"));
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, "software\\BORLAND\\locales", "/OPT/A \"QUOTED\" \\PATH\\vorn"), QString("ENU"));
        QCOMPARE(ReadWholeFile(file()),
                 QByteArray("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n"
                            "\"/opt/a \\\"quoted\\\" \\\\path\\\\VORN\"=\"ENU\"\n"));
        RegSetString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN", "EXE");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/opt/a \"quoted\" \\path\\VORN"), QString("EXE"));
    }

    void writeKeepsEverythingElse()
    {
        QDir().mkpath(home->path() + "/VORN");
        WriteWholeFile(file(), "Windows Registry Editor Version 5.00\r\n\r\n"
                               "; a comment\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                               "@=\"default\"\r\n"
                               "\"Count\"=dword:0000002a\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\r\n"
                               "\"/other/VORN\"=\"ENU\"\r\n");
        RegSetString(HKEY_CURRENT_USER, locales, "/mine/VORN", "EXE");
        const std::optional<TRegistryData> data = ParseRegistryFile(ReadWholeFile(file()));
        QVERIFY(data);
        QCOMPARE(data->String("Software\\Other", "@"), QString("default"));
        QCOMPARE(data->keys[0].values[1].data, QString("dword:0000002a"));
        QCOMPARE(data->String(locales, "/other/VORN"), QString("ENU"));
        QCOMPARE(data->String(locales, "/mine/VORN"), QString("EXE"));
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, "Software\\Other", "Count"), std::nullopt); // not a string
    }

    void unreadableFilesAreMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("\x7f" "ELF\x01\x02\0\0 binary", 14);
        QTest::newRow("no header") << QByteArray("[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v\"=\"ENU\"\n");
        QTest::newRow("invalid escape") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v\"=\"E\\qNU\"\n");
        QTest::newRow("unclosed quote") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Borland\\Locales]\n\"/v=\"ENU\n");
        QTest::newRow("value before any key") << QByteArray("Windows Registry Editor Version 5.00\n\"/v\"=\"ENU\"\n");
        QTest::newRow("another root") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software]\n");
        QTest::newRow("truncated section") << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Softw");
        QTest::newRow("overlong line") << QByteArray("Windows Registry Editor Version 5.00\n") + QByteArray(1 << 20, 'x');
        QTest::newRow("too large") << QByteArray("Windows Registry Editor Version 5.00\n") + QByteArray(17 << 20, '\n');
    }

    void unreadableFilesAreMovedAside()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(home->path() + "/VORN");
        WriteWholeFile(file(), content);
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v"), std::nullopt);
        RegSetString(HKEY_CURRENT_USER, locales, "/v", "EXE");
        QCOMPARE(RegQueryString(HKEY_CURRENT_USER, locales, "/v"), QString("EXE"));
        QCOMPARE(ReadWholeFile(file() + ".bad"), content);
    }

    void concurrentWritersLoseNothing()
    {
        constexpr int writers = 4, rounds = 15;
        QList<pid_t> children;
        for (int w = 0; w < writers; ++w) {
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
        QCOMPARE(data->keys[0].values.size(), writers * rounds);
    }

    void unwritableFolderIsAnError()
    {
        QDir().mkpath(home->path() + "/VORN");
        QFile::setPermissions(home->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(home->path() + "/VORN", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const int code = RunInChild([] {
            try {
                RegSetString(HKEY_CURRENT_USER, locales, "/v", "EXE");
            } catch (const Exception& e) {
                return e.Message().startsWith("Cannot create file") ? 0 : 2;
            }
            return 1;
        }, {.asNobody = true});
        QCOMPARE(code, 0);
        QVERIFY(!QFile::exists(file()));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

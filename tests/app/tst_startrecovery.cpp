// The start's recovery of interrupted saves runs off the main thread: while a
// mount that may hold a record's disk answers nothing at all, the window goes
// on answering, the record whose disk did not answer is kept, and the box of
// what was put right comes once the recovery has ended. The disks are the
// tests' own FUSE file system, which can be made to answer nothing. A
// journal no key of this computer proves is asked about in the window, from
// the recovery's own thread.

#include "app/BackgroundWork.h"
#include "app/Main.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/Programs.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

class TestStartRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QString path(const QString& name) const { return scratch.filePath(name); }
    QStringList records() const
    {
        QStringList names = QDir(path("state/VORN")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeOne("key"); // the user's journal key stays
        names.removeOne("ended"); // and the list of saves that have ended
        return names;
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        KLocalizerOnFly->InitLanguages("", "");
    }

    void hungMountHoldsNeitherTheWindowNorItsBox()
    {
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldA = Pattern(100000, 'a'), oldB = Pattern(100000, 'b');
        for (const char* disk : {"a", "b"}) {
            QDir().mkpath(path(disk) + "/photos");
            QDir().mkpath(path(QStringLiteral("mnt-") + disk));
        }
        WriteWholeFile(path("a/photos/image.bin"), oldA);
        WriteWholeFile(path("b/photos/image.bin"), oldB);
        const QString hang = path("hang");
        const QString source = QStringLiteral("vorn-%1-").arg(::getpid());
        // The one that will hang is mounted first, so that it is looked at first.
        TFaultFs b(path("b"), path("mnt-b"), {"--fsname", source + "b", "--hang-while", hang});
        if (!b.Failure().isEmpty())
            QSKIP(qPrintable(b.Failure()));
        TFaultFs a(path("a"), path("mnt-a"), {"--fsname", source + "a"});
        QVERIFY2(a.Failure().isEmpty(), qPrintable(a.Failure()));
        QVERIFY(InterruptSaveInPlace(path("mnt-b/photos/image.bin"), 200000));
        QVERIFY(InterruptSaveInPlace(path("mnt-a/photos/image.bin"), 200000));
        QCOMPARE(records().size(), 2);

        WriteWholeFile(hang, "hang");
        // Should the recovery wait on the main thread after all, the disk
        // answers after a while, so that the test ends and says so.
        std::atomic<bool> over {false};
        std::thread rescue([&] {
            for (int i = 0; i < 500 && !over; ++i)
                QThread::msleep(20);
            QFile::remove(hang);
        });
        const auto answer = qScopeGuard([&] {
            over = true;
            rescue.join();
        });

        ScriptedInteraction user;
        std::optional<bool> lookStuckAtTheBox;
        user.onBox = [&](const TMessageBoxRequest&) { lookStuckAtTheBox = MountLooksStuck(); };
        TMainForm form;
        form.show();
        QElapsedTimer clock;
        clock.start();
        form.RestoreInterruptedSaves();
        const qint64 returnedAfter = clock.elapsed();

        // The event loop goes on meanwhile.
        qint64 last = clock.elapsed(), longestGap = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!user.boxes.isEmpty(), 12000);
        QTest::qWait(200);
        // A wait on the hung disk would be seconds; under emulation every
        // step is slower, and the bounds with it.
        QVERIFY2(returnedAfter < 200 * TimeScale(), qPrintable(QStringLiteral("the start waited %1 ms").arg(returnedAfter)));
        QVERIFY2(longestGap < 250 * TimeScale(), qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(longestGap)));

        // One box, for the disk that answered, once the other was given up.
        QCOMPARE(user.boxes.size(), 1);
        QVERIFY2(user.boxes[0].text.contains(path("mnt-a/photos/image.bin")), qPrintable(user.boxes[0].text));
        QCOMPARE(lookStuckAtTheBox, std::optional<bool>(true));
        QCOMPARE(ReadWholeFile(path("a/photos/image.bin")), oldA);
        QCOMPARE(records().size(), 1);
        QVERIFY(ReadWholeFile(path("b/photos/image.bin")) != oldB);

        // Once that disk answers, a later start puts its save right too.
        QFile::remove(hang);
        QTRY_VERIFY_WITH_TIMEOUT(!MountLooksStuck(), 5000);
        form.RestoreInterruptedSaves();
        QTRY_COMPARE_WITH_TIMEOUT(user.boxes.size(), 2, 10000);
        QVERIFY2(user.boxes[1].text.contains(path("mnt-b/photos/image.bin")), qPrintable(user.boxes[1].text));
        QCOMPARE(ReadWholeFile(path("b/photos/image.bin")), oldB);
        QCOMPARE(records(), QStringList());
    }

    void unkeyedJournalIsAskedInTheWindow_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("yes") << IDYES;
        QTest::newRow("no") << IDNO;
    }

    void unkeyedJournalIsAskedInTheWindow()
    {
        QFETCH(int, button);
        const QString file = path("stick/image.bin");
        const QByteArray oldContent = Pattern(100000, 'o');
        QDir().mkpath(path("stick"));
        WriteWholeFile(file, oldContent);
        // Another computer's VORN, whose key this one never saw.
        const QString state = path(QStringLiteral("state-%1").arg(button));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        const auto back = qScopeGuard([&] { qputenv("XDG_STATE_HOME", QFile::encodeName(path("state"))); });
        QCOMPARE(RunInChild([&] { return InterruptSaveInPlace(file, 200000) ? 0 : 1; }), 0);
        const QByteArray halfWritten = ReadWholeFile(file);
        WriteWholeFile(state + "/VORN/key", QByteArray(32, 'k')); // the key of this one

        ScriptedInteraction user;
        user.answerBox(button);
        TMainForm form;
        form.show();
        form.RestoreInterruptedSaves();
        QTRY_COMPARE_WITH_TIMEOUT(user.boxes.size(), 2, 10000);
        // Asked first, Yes the default; then told what became of it.
        QCOMPARE(user.boxes[0].type & 0xF, MB_YESNO);
        QCOMPARE(user.boxes[0].type & MB_DEFMASK, MB_DEFBUTTON1);
        QVERIFY2(user.boxes[0].text.contains(file) && user.boxes[0].text.contains("/.vorn-"), qPrintable(user.boxes[0].text));
        QVERIFY2(user.boxes[1].text.contains(file), qPrintable(user.boxes[1].text));
        QCOMPARE(ReadWholeFile(file), button == IDYES ? oldContent : halfWritten);
        if (button == IDNO)
            QCOMPARE(ReadWholeFile(path("stick/image (contenuto di prima).bin")), oldContent);
        QCOMPARE(QDir(state + "/VORN").entryList({"*.record"}), QStringList());
    }

    // A state folder in a folder another user owns: the start reads nothing
    // there, and says so once in a run, naming the folder, the folder at
    // fault and whose it is.
    void sharedStateFolderIsToldOnce()
    {
        if (!RunningAsRoot())
            QSKIP("another user needs root");
        const QString shared = path("shared"), state = shared + "/state/VORN";
        QVERIFY(QDir().mkpath(state));
        QVERIFY(::chmod(QFile::encodeName(scratch.path()).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(shared).constData(), nobodyId, nobodyId) == 0);
        const QByteArray before = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(shared + "/state"));
        const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", before); });

        ScriptedInteraction user;
        TMainForm form;
        form.show();
        form.RestoreInterruptedSaves();
        QTRY_COMPARE_WITH_TIMEOUT(user.boxes.size(), 1, 10000);
        QCOMPARE(user.boxes[0].text,
                 QStringLiteral("La cartella di stato di VORN \"%1\" non è solo tua: \"%2\" appartiene a un altro utente "
                                "(nobody). VORN non vi legge né vi scrive nulla: salva senza registrare i salvataggi in "
                                "corso, e se uno si interrompe non lo può rimettere a posto al prossimo avvio.")
                     .arg(state, shared));
        form.RestoreInterruptedSaves(); // a second start's recovery in the same run
        QTRY_VERIFY_WITH_TIMEOUT(!BackgroundWorkRunning(), 10000);
        QCoreApplication::processEvents(); // what it ended with, told
        QCOMPARE(user.boxes.size(), 1);
    }
};

QTEST_MAIN(TestStartRecovery)
#include "tst_startrecovery.moc"

// VORN believes what its state folder holds only where the folder is the
// user's alone. Where another user owns it, or a folder above it, or may
// write in it, nothing there is read or written: not his records (a FIFO, a
// link to a file of the victim's), not his notes, not his key; a save in
// place goes on with its journal beside the file, a journal that could lie
// only there is refused with the reason, the start ends, and the user is
// told once. In a folder of the user's alone, an entry that is no regular
// file of the user's is neither waited on nor followed.

#include "platform/disk/FileLoad.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/StateFolder.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/Programs.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool Chown(const QString& path, unsigned user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
}

bool Chmod(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The start's recovery, or nothing where it waited 5 s: the FIFOs are then
// opened for writing until it lets go, so that the test goes on to tell.
std::optional<QList<TInterruptedSave>> StartsRecovery(const QStringList& fifos)
{
    auto recovery = std::async(std::launch::async, RecoverInterruptedSaves);
    if (recovery.wait_for(std::chrono::seconds(5 * TimeScale())) == std::future_status::ready)
        return recovery.get();
    while (recovery.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const QString& fifo : fifos)
            TFd(::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    recovery.get();
    return std::nullopt;
}

} // namespace

class TestStateFolder : public QObject, TJournalFixture {
    Q_OBJECT

    // The victim's files in out/: one others may not read, and one with a
    // second name, which a save rewrites in place.
    const QByteArray privateContent = Pattern(50000, 'p');
    const QByteArray oldContent = Pattern(100000, 'o');
    QString privateFile() const { return path("out/private.bin"); }
    QString image() const { return path("out/image.bin"); }

    void WriteVictimsFiles(const QString& folder)
    {
        WriteWholeFile(folder + "/private.bin", privateContent);
        QVERIFY(Chmod(folder + "/private.bin", 0600));
        WriteWholeFile(folder + "/image.bin", oldContent);
        QVERIFY(::link(QFile::encodeName(folder + "/image.bin").constData(),
                       QFile::encodeName(folder + "/second.bin").constData()) == 0);
    }

    // In the state folder `state`, as the user "nobody": a FIFO and a link to
    // the victim's private file as records, a FIFO as a note, and a link to
    // his own key as the key.
    void Plant(const QString& state)
    {
        const int code = RunInChild(
            [&] {
                const auto at = [&](const char* name) { return QFile::encodeName(state + '/' + name); };
                TFd hisKey(::open(at("his-key").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
                const QByteArray key(32, 'K');
                const bool planted = hisKey.get() >= 0 && ::write(hisKey.get(), key.constData(), key.size()) == key.size()
                    && ::mkfifo(at("a.record").constData(), 0666) == 0
                    && ::symlink(QFile::encodeName(privateFile()).constData(), at("b.record").constData()) == 0
                    && ::mkfifo(at("c.temporary").constData(), 0666) == 0
                    && ::symlink("his-key", at("key").constData()) == 0;
                return planted ? 0 : 1;
            },
            {.asNobody = true});
        QCOMPARE(code, 0);
    }

private slots:
    void init()
    {
        SetUpFolders();
        QVERIFY(Chmod(dir->path(), 0755)); // the other user may come in, and write nowhere
        WriteVictimsFiles(path("out"));
    }
    void cleanup() { RemoveFolders(); }

    // Where the state folder lies: what is made there before the other user
    // plants his entries in it, and the folder VORN names as the fault.
    void sharedStateFolderIsNotBelieved_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("flaw");
        QTest::newRow("in a folder another user owns") << "owned" << "shared" << int(TStateFolderFlaw::OtherOwner);
        QTest::newRow("in a folder others may write") << "open" << "shared" << int(TStateFolderFlaw::OthersMayWrite);
        QTest::newRow("made by another user in a sticky folder")
            << "sticky" << "shared/state" << int(TStateFolderFlaw::OtherOwner);
        QTest::newRow("a link another user made in a sticky folder")
            << "link" << "shared/state" << int(TStateFolderFlaw::Link);
        QTest::newRow("the user's own, others may write it")
            << "writable" << "shared/state/VORN" << int(TStateFolderFlaw::OthersMayWrite);
    }

    void sharedStateFolderIsNotBelieved()
    {
        QFETCH(QString, where);
        QFETCH(QString, at);
        QFETCH(int, flaw);
        if (!RunningAsRoot())
            QSKIP("another user needs root");
        const QString shared = path("shared"), state = shared + "/state/VORN";
        qputenv("XDG_STATE_HOME", QFile::encodeName(shared + "/state"));
        QVERIFY(QDir().mkpath(where == "writable" ? state : shared));
        const QMap<QString, mode_t> modes {{"owned", 0755}, {"open", 0777}, {"sticky", 01777}, {"link", 01777}, {"writable", 0755}};
        QVERIFY(Chmod(shared, modes.value(where)));
        if (where == "owned")
            QVERIFY(Chown(shared, nobodyId));
        if (where == "writable")
            QVERIFY(Chmod(state, 0777));
        const int made = RunInChild(
            [&] {
                if (where == "link")
                    return QDir().mkpath(shared + "/his/VORN") && QFile::link(shared + "/his", shared + "/state") ? 0 : 1;
                return QDir().mkpath(state) ? 0 : 1;
            },
            {.asNobody = true});
        QCOMPARE(made, 0);
        Plant(state);
        const QStringList planted = listing(state);

        const std::optional<QList<TInterruptedSave>> found = StartsRecovery({state + "/a.record", state + "/c.temporary"});
        QVERIFY2(found, "the start waited on a FIFO of the other user's");
        QCOMPARE(found->size(), 0);
        QCOMPARE(ReadWholeFile(privateFile()), privateContent);
        const QList<TStateFolderDoubt> doubts = TakeStateFolderDoubts();
        QCOMPARE(doubts.size(), 1);
        QCOMPARE(doubts[0].stateFolder, state);
        QCOMPARE(doubts[0].at, path(at));
        QCOMPARE(int(doubts[0].flaw), flaw);

        // A load, then a save in place: its journal beside the file, no key
        // of his, and nothing written where he could read or change it.
        struct stat st {};
        OpenForLoad(image(), st);
        const QByteArray newContent = Pattern(150000, 'n');
        QCOMPARE(WriteFailure(image(), newContent), QString());
        QCOMPARE(ReadWholeFile(path("out/second.bin")), newContent);
        QCOMPARE(listing(path("out")), QStringList({"image.bin", "private.bin", "second.bin"}));
        QCOMPARE(listing(state), planted);
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QCOMPARE(TakeStateFolderDoubts().size(), 0); // told once
    }

    // A save in place left as a crash leaves it, while the state folder is
    // not the user's alone: no record, and its journal beside the file
    // checks in this run, so that a load of the file puts it right.
    void journalOfThisRunIsPlayedBackInThisRun()
    {
        if (!RunningAsRoot())
            QSKIP("another user needs root");
        const QString shared = path("shared");
        QVERIFY(QDir().mkpath(shared + "/state/VORN"));
        QVERIFY(Chown(shared, nobodyId));
        qputenv("XDG_STATE_HOME", QFile::encodeName(shared + "/state"));

        QVERIFY(InterruptSaveInPlace(image(), 200000));
        QCOMPARE(listing(shared + "/state/VORN"), QStringList());
        QVERIFY(ReadWholeFile(image()) != oldContent);
        struct stat st {};
        OpenForLoad(image(), st);
        const QList<TInterruptedSave> found = TakeInterruptedSaves();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].outcome, TRecovery::Restored);
        QCOMPARE(ReadWholeFile(image()), oldContent);
        QCOMPARE(listing(path("out")), QStringList({"image.bin", "private.bin", "second.bin"}));
        QCOMPARE(TakeStateFolderDoubts().size(), 1);
    }

    // A save in place whose journal the file's folder does not take (made
    // immutable) while the state folder is not the user's alone: refused,
    // naming the file, the state folder and why; the file as it was.
    void journalWithNoPlaceIsRefused()
    {
        TImmutableFolder fixed(path("disk"), path("disk.img"));
        if (!fixed.Failure().isEmpty())
            QSKIP(qPrintable(fixed.Failure()));
        WriteVictimsFiles(fixed.Path());
        if (!fixed.Seal())
            QSKIP(qPrintable(fixed.Failure()));
        const QString shared = path("shared");
        QVERIFY(QDir().mkpath(shared + "/state/VORN"));
        QVERIFY(Chown(shared, nobodyId));
        qputenv("XDG_STATE_HOME", QFile::encodeName(shared + "/state"));

        const QString file = fixed.Path() + "/image.bin";
        QCOMPARE(WriteFailure(file, "new content"),
                 QStringLiteral("Impossibile salvare il file \"%1\": il suo giornale non si può mettere accanto al file "
                                "(Operation not permitted), e la cartella di stato \"%2\" non è solo tua: \"%3\" "
                                "appartiene a un altro utente (nobody)")
                     .arg(file, shared + "/state/VORN", shared));
        QCOMPARE(ReadWholeFile(file), oldContent);
        QCOMPARE(listing(shared + "/state/VORN"), QStringList());
        QCOMPARE(TakeStateFolderDoubts().size(), 1);
    }

    // In the user's own state folder, what is not a regular file of the
    // user's under a record's or a note's name (put there by the user, or by
    // root): the start neither waits on it nor follows it, and saves go on.
    void entriesThatAreNoRecordsNeitherBlockNorMislead()
    {
        QCOMPARE(WriteFailure(image(), "first save"), QString()); // the state folder and its key are made
        const QString state = stateFolder();
        const QByteArray at = QFile::encodeName(state);
        QVERIFY(::mkfifo(at + "/a.record", 0600) == 0);
        QVERIFY(::symlink(QFile::encodeName(privateFile()).constData(), at + "/b.record") == 0);
        QVERIFY(::mkfifo(at + "/c.temporary", 0600) == 0);
        if (RunningAsRoot())
            QVERIFY(::mknod(at + "/d.record", S_IFCHR | 0600, makedev(1, 3)) == 0); // as /dev/null

        const std::optional<QList<TInterruptedSave>> found = StartsRecovery({state + "/a.record", state + "/c.temporary"});
        QVERIFY2(found, "the start waited on a FIFO");
        QCOMPARE(found->size(), 0);
        QCOMPARE(ReadWholeFile(privateFile()), privateContent);
        QCOMPARE(TakeStateFolderDoubts().size(), 0);
        QCOMPARE(WriteFailure(image(), "second save"), QString());
        QCOMPARE(ReadWholeFile(path("out/second.bin")), QByteArray("second save"));
        QCOMPARE(TakeInterruptedSaves().size(), 0);
    }
};

QTEST_MAIN(TestStateFolder)
#include "tst_statefolder.moc"

// A journal is believed only when VORN can prove it its own: what another
// user plants beside a file, or what a broken disk makes of a journal, is
// never played back, never blocks a save, and a damaged journal of the
// user's own is kept with the file as it is, and told once. A load never
// reads a file while a save rewrites it.

#include "platform/disk/DiskError.h"
#include "platform/disk/FileLoad.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/JournalProof.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RewriteLock.h"
#include "platform/disk/RollbackJournal.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <future>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList JournalsIn(const QString& folder)
{
    return Listing(folder).filter(QRegularExpression(QStringLiteral("^\\.vorn-[0-9]+-[0-9a-f]+\\.journal$")));
}

quint64 InodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A whole journal header, as anyone can make one (keyed with a key of his
// own): what a forger writes.
QByteArray ForgedHeader(quint64 inode, const QString& path, qint64 oldLength)
{
    TJournalHeader header;
    header.inode = inode;
    header.oldLength = header.newLength = oldLength;
    header.path = header.pathInFileSystem = QFile::encodeName(path);
    header.fileName = path;
    header.salt = QByteArray(journalSaltSize, 's');
    header.content = ClonedContent();
    return FormatJournalHeader(header, QByteArray(32, 'f'));
}

// Another user, where hard links are not protected: a second name `link` of
// `file` (not his), open for reading and locked with flock, held until the
// object goes.
class TLockHolder {
public:
    TLockHolder() = default;
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;
    ~TLockHolder()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool Start(const QString& file, const QString& link)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        child_ = ::fork();
        if (child_ == 0) {
            const bool held = ::setgid(nobodyId) == 0 && ::setuid(nobodyId) == 0
                && ::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) == 0;
            const int fd = held ? ::open(QFile::encodeName(link).constData(), O_RDONLY) : -1;
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            if (::write(ready[1], locked ? "y" : "n", 1) != 1 || !locked)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool started = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        return started;
    }

private:
    pid_t child_ = -1;
};

// Rewrites `count` bytes of a file at `offset`.
bool Poke(const QString& path, qint64 offset, const QByteArray& bytes)
{
    TFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY));
    return fd.get() >= 0 && ::pwrite(fd.get(), bytes.constData(), bytes.size(), offset) == bytes.size();
}

} // namespace

class TestJournalProof : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
    QStringList records() const { return Listing(path("state/VORN")).filter(QRegularExpression("^(?!(key|ended)$)")); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QDir(dir->path()).mkdir("out");
        qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
    }
    void cleanup() { dir.reset(); }

    // Another user, in a shared sticky folder on a real disk, puts something
    // under a journal's name for the victim's file: a name without VORN's
    // random part, or one of today's form. The victim's loads, saves into the
    // folder, saves of the file itself and starts neither read it as a
    // journal nor tell of it, nor wait for it, and the file is only ever what
    // the victim saved. Where hard links are not protected, a second name of
    // the victim's own file, locked through a descriptor for reading, holds
    // nothing up either.
    void plantedEntriesAreNotVorns_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("oldName");
        for (const char* plant : {"hard link to a file of the victim's", "symbolic link", "FIFO",
                                  "sparse file of 4 GiB", "crafted journal",
                                  "second name of the victim's file, locked"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, a name without random part").arg(plant))) << QString(plant) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, today's name").arg(plant))) << QString(plant) << false;
        }
    }

    void plantedEntriesAreNotVorns()
    {
        QFETCH(QString, plant);
        QFETCH(bool, oldName);
        if (!RunningAsRoot())
            QSKIP("another user and a loop-mounted ext4 need root");
        const QString disk = path("disk");
        QDir(dir->path()).mkdir("disk");
        if (const QString why = MountLoop("ext4", disk, path("disk.img"), qint64(64) << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { Unmount(disk); });
        const QString shared = disk + "/shared";
        QDir(disk).mkdir("shared");
        for (const QString& way : {dir->path(), disk})
            QVERIFY(::chmod(QFile::encodeName(way).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);

        // The victim's file, with a second name (so saves rewrite it in
        // place), and a file of the victim's that the team may write.
        const QString file = shared + "/image.bin", team = shared + "/team.bin";
        const QByteArray oldContent = Pattern(100000, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(shared + "/second.bin").constData()) == 0);
        WriteWholeFile(team, "the team's notes");
        QVERIFY(::chown(QFile::encodeName(team).constData(), 0, nobodyId) == 0);
        QVERIFY(::chmod(QFile::encodeName(team).constData(), 0660) == 0);
        const quint64 inode = InodeOf(file);
        const QString planted = shared + '/'
            + (oldName ? QStringLiteral(".vorn-%1.journal").arg(inode) : QStringLiteral(".vorn-%1-0123abcd.journal").arg(inode));
        const QByteArray evil = ForgedHeader(inode, file, 100000) + QByteArray(100000, 'E');
        std::optional<TSysctl> unprotected;
        TLockHolder holder;
        if (plant.startsWith("second name")) {
            unprotected.emplace("/proc/sys/fs/protected_hardlinks", "0");
            if (!unprotected->ok())
                QSKIP("fs.protected_hardlinks cannot be set here");
            QVERIFY(holder.Start(file, planted));
        }

        const int code = plant.startsWith("second name") ? 0 : RunInChild(
            [&] {
                const QByteArray at = QFile::encodeName(planted);
                if (plant.startsWith("hard link"))
                    return Poke(team, 0, evil) && ::link(QFile::encodeName(team).constData(), at.constData()) == 0 ? 0 : 1;
                if (plant == "symbolic link")
                    return ::symlink("image.bin", at.constData()) == 0 ? 0 : 1;
                if (plant == "FIFO")
                    return ::mkfifo(at.constData(), 0666) == 0 ? 0 : 1;
                TFd fd(::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
                if (plant.startsWith("sparse"))
                    return fd.get() >= 0 && ::ftruncate(fd.get(), qint64(4) << 30) == 0 ? 0 : 1;
                return fd.get() >= 0 && ::write(fd.get(), evil.constData(), evil.size()) == evil.size() ? 0 : 1;
            },
            {.asNobody = true});
        QCOMPARE(code, 0);
        const QStringList plantedListing = Listing(shared);

        struct stat st {};
        OpenForLoad(file, st);
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QCOMPARE(ReadWholeFile(file), oldContent);

        WriteFileContent(shared + "/other.bin", std::span<const TByteSpan>());
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QCOMPARE(ReadWholeFile(file), oldContent);

        // The file itself is saved in place, with the planted entry still there.
        const QByteArray newContent = Pattern(150000, 'n');
        QCOMPARE(WriteFailure(file, newContent), QString());
        QCOMPARE(ReadWholeFile(file), newContent);
        QCOMPARE(ReadWholeFile(shared + "/second.bin"), newContent);
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        QCOMPARE(TakeInterruptedSaves().size(), 0);

        QStringList expected = plantedListing;
        expected << "other.bin";
        expected.sort();
        QCOMPARE(Listing(shared), expected);
        QCOMPARE(records(), QStringList());
        if (plant.startsWith("hard link"))
            QCOMPARE(ReadWholeFile(team), evil);
    }

    // A file of the user's own that is no journal, under a journal's name
    // beside the file (a deleted file brought back from the trash under
    // that name): no box, and the file is saved in place as any.
    void filesOfTheUsersOwnAreNoJournals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a photo") << QByteArray("\xff\xd8\xff\xe0 JFIF and the rest of a photo");
        QTest::newRow("text") << QByteArray("shopping list\nmilk\n");
    }

    void filesOfTheUsersOwnAreNoJournals()
    {
        QFETCH(QByteArray, content);
        const QString file = path("out/image.bin");
        WriteWholeFile(file, Pattern(100000, 'o'));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
        const QString mine = path("out/") + QStringLiteral(".vorn-%1-0123abcd.journal").arg(InodeOf(file));
        WriteWholeFile(mine, content);
        QVERIFY(::chmod(QFile::encodeName(mine).constData(), 0600) == 0);

        struct stat st {};
        OpenForLoad(file, st);
        QCOMPARE(RecoverInterruptedSaves().size() + TakeInterruptedSaves().size(), 0);
        QCOMPARE(WriteFailure(file, "new content"), QString());
        QCOMPARE(ReadWholeFile(path("out/second.bin")), QByteArray("new content"));
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QCOMPARE(ReadWholeFile(mine), content);
    }

    // A journal of the user's own that a broken disk or a stray write has
    // changed: never played back, in part or whole; the file is left as the
    // crash left it, the journal stays, the user is told once, naming both,
    // and the file is not rewritten in place over it until it goes. A
    // journal marked as ended goes, untold.
    void damagedJournalIsNeverPlayedBack_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("foundBy");
        for (const char* damage : {"a byte of the header changed", "a byte of the old content changed",
                                   "cut short by one byte", "cut in half", "emptied", "its old length changed",
                                   "one byte too many", "ended", "none"}) {
            for (const char* by : {"start", "load", "save"})
                QTest::newRow(qPrintable(QStringLiteral("%1, at a %2").arg(damage, by))) << QString(damage) << QString(by);
        }
    }

    void damagedJournalIsNeverPlayedBack()
    {
        QFETCH(QString, damage);
        QFETCH(QString, foundBy);
        const QString file = path("out/image.bin");
        const QByteArray oldContent = Pattern(100000, 'o');
        WriteWholeFile(file, oldContent);
        // In a VORN of its own: this one has not yet read the user's key.
        QCOMPARE(RunInChild([&] { return InterruptSaveInPlace(file, 200000) ? 0 : 1; }), 0);
        const QStringList journals = JournalsIn(path("out"));
        QCOMPARE(journals.size(), 1);
        const QString journal = path("out/") + journals[0];
        const QByteArray halfWritten = ReadWholeFile(file);
        QVERIFY(halfWritten != oldContent);

        const QByteArray whole = ReadWholeFile(journal);
        QFile j(journal);
        if (damage == "a byte of the header changed") {
            QVERIFY(Poke(journal, whole.indexOf("inode=") + 6, QByteArray(1, whole[whole.indexOf("inode=") + 6] ^ 1)));
        } else if (damage == "a byte of the old content changed") {
            QVERIFY(Poke(journal, journalHeaderSize + 77777, QByteArray(1, whole[journalHeaderSize + 77777] ^ 0x20)));
        } else if (damage == "cut short by one byte") {
            QVERIFY(j.resize(whole.size() - 1));
        } else if (damage == "cut in half") {
            QVERIFY(j.resize(whole.size() / 2));
        } else if (damage == "emptied") {
            QVERIFY(j.resize(0));
        } else if (damage == "its old length changed") {
            const qsizetype at = whole.indexOf("\nold=100000\n");
            QVERIFY(at > 0);
            QVERIFY(Poke(journal, at + 5, "0"));
        } else if (damage == "one byte too many") {
            QVERIFY(j.open(QIODevice::Append) && j.write("x") == 1);
            j.close();
        } else if (damage == "ended") {
            QVERIFY(Poke(journal, 0, EndedJournalBlock()));
        }
        const bool intact = damage == "none", ended = damage == "ended";

        QList<TInterruptedSave> found;
        if (foundBy == "start") {
            found = RecoverInterruptedSaves();
        } else {
            for (const QString& record : Listing(path("state/VORN")).filter(QRegularExpression("\\.record$")))
                QVERIFY(QFile::remove(path("state/VORN/") + record)); // the record lost: found beside the file
            if (foundBy == "load") {
                struct stat st {};
                OpenForLoad(file, st);
            } else {
                WriteFileContent(path("out/other.bin"), std::span<const TByteSpan>());
            }
            found = TakeInterruptedSaves();
        }
        if (ended) {
            QCOMPARE(found.size(), 0);
            QCOMPARE(ReadWholeFile(file), halfWritten);
            QCOMPARE(JournalsIn(path("out")), QStringList());
            return;
        }
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fileName, file);
        if (intact) {
            QCOMPARE(found[0].outcome, TRecovery::Restored);
            QCOMPARE(ReadWholeFile(file), oldContent);
            QCOMPARE(JournalsIn(path("out")), QStringList());
            return;
        }
        QCOMPARE(found[0].outcome, TRecovery::Unproven);
        QCOMPARE(found[0].keptAt, journal);
        QCOMPARE(ReadWholeFile(file), halfWritten);
        QCOMPARE(JournalsIn(path("out")), journals);
        // Told once. The file is not rewritten in place over it: should it
        // one day read whole (a disk that failed for a while), it could undo
        // that save. Once the user removes it, the file is saved as any.
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        struct stat st {};
        OpenForLoad(file, st);
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
        QCOMPARE(WriteFailure(file, "new content"), CannotCreate(file, SaveStillInterrupted()));
        QCOMPARE(ReadWholeFile(file), halfWritten);
        QVERIFY(QFile::remove(journal));
        QCOMPARE(WriteFailure(file, "new content"), QString());
        QCOMPARE(ReadWholeFile(path("out/second.bin")), QByteArray("new content"));
        QCOMPARE(TakeInterruptedSaves().size(), 0);
    }

    // A save onto a stick killed half way, its journal whole, met where no
    // key proves it: on another computer (a state folder of its own), or
    // here after the key was lost, replaced or spoiled. The user is asked,
    // naming the file and the journal: yes puts the old content back, no
    // leaves the file as it is with its old content kept beside it, and a
    // question nobody answers leaves both as they are. A key spoiled is
    // replaced by the next save in place, which goes through.
    void unkeyedJournalIsAsked_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("answer");
        const QList<std::pair<const char*, TUnkeyedAnswer>> answers = {
            {"yes", TUnkeyedAnswer::PlayBack}, {"no", TUnkeyedAnswer::KeepAside}, {"no answer", TUnkeyedAnswer::Later}};
        for (const char* where : {"another computer", "the key removed", "another key", "the key readable by all",
                                  "the key cut short"}) {
            for (const auto& [said, answer] : answers)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(where, said))) << QString(where) << int(answer);
        }
    }

    void unkeyedJournalIsAsked()
    {
        QFETCH(QString, where);
        QFETCH(int, answer);
        const QString file = path("out/image.bin"), key = path("state/VORN/key");
        const QByteArray oldContent = Pattern(100000, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
        QCOMPARE(RunInChild([&] { return InterruptSaveInPlace(file, 200000) ? 0 : 1; }), 0);
        const QStringList journals = JournalsIn(path("out"));
        QCOMPARE(journals.size(), 1);
        const QByteArray halfWritten = ReadWholeFile(file);
        if (where == "another computer")
            QVERIFY(QDir(path("state")).removeRecursively());
        else if (where == "the key removed")
            QVERIFY(QFile::remove(key));
        else if (where == "another key")
            WriteWholeFile(key, QByteArray(32, 'k'));
        else if (where == "the key readable by all")
            QVERIFY(::chmod(QFile::encodeName(key).constData(), 0644) == 0);
        else if (where == "the key cut short")
            QVERIFY(QFile(key).resize(16));

        QStringList asked;
        SetUnkeyedJournalQuestion([&](const QString& fileName, const QString& journal) {
            asked << fileName << journal;
            return TUnkeyedAnswer(answer);
        });
        const auto unset = qScopeGuard([] { SetUnkeyedJournalQuestion({}); });
        // Found where the user meets it: the start where a record remains,
        // else as the file is chosen.
        QList<TInterruptedSave> found = RecoverInterruptedSaves();
        if (where == "another computer") {
            QCOMPARE(found.size(), 0);
            struct stat st {};
            OpenForLoad(file, st);
            found = TakeInterruptedSaves();
        }
        QCOMPARE(asked, QStringList({file, path("out/") + journals[0]}));
        const QString kept = path("out/image (old content).bin");
        switch (TUnkeyedAnswer(answer)) {
        case TUnkeyedAnswer::PlayBack:
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].outcome, TRecovery::Restored);
            QCOMPARE(ReadWholeFile(file), oldContent);
            QCOMPARE(JournalsIn(path("out")), QStringList());
            break;
        case TUnkeyedAnswer::KeepAside:
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].outcome, TRecovery::KeptAside);
            QCOMPARE(found[0].keptAt, kept);
            QCOMPARE(ReadWholeFile(kept), oldContent);
            QCOMPARE(ReadWholeFile(file), halfWritten);
            QCOMPARE(JournalsIn(path("out")), QStringList());
            break;
        case TUnkeyedAnswer::Later:
            QCOMPARE(found.size(), 0);
            QCOMPARE(ReadWholeFile(file), halfWritten);
            QCOMPARE(JournalsIn(path("out")), journals);
            QCOMPARE(WriteFailure(file, "new content"), CannotCreate(file, SaveStillInterrupted()));
            return;
        }
        QCOMPARE(WriteFailure(file, "new content"), QString());
        QCOMPARE(ReadWholeFile(path("out/second.bin")), QByteArray("new content"));
        QCOMPARE(JournalsIn(path("out")), QStringList());
    }

    // A copy of a journal brought back after its save had ended (a backup
    // put back, a snapshot), with its record or without, after a later save
    // of another length: never played back, never told, never in the way.
    void endedSaveStaysEnded_data()
    {
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<QString>("foundBy");
        for (const bool withRecord : {true, false}) {
            for (const char* by : {"start", "load", "save"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, at a %2").arg(withRecord ? "with its record" : "alone", by)))
                    << withRecord << QString(by);
            }
        }
    }

    void endedSaveStaysEnded()
    {
        QFETCH(bool, withRecord);
        QFETCH(QString, foundBy);
        const QString file = path("out/image.bin");
        WriteWholeFile(file, Pattern(100000, 'o'));
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
        QCOMPARE(RunInChild([&] { return InterruptSaveInPlace(file, 200000) ? 0 : 1; }), 0);
        const QString journal = path("out/") + JournalsIn(path("out")).value(0);
        const QStringList recorded = records().filter(QRegularExpression("\\.record$"));
        QCOMPARE(recorded.size(), 1);
        const QByteArray journalCopy = ReadWholeFile(journal), recordCopy = ReadWholeFile(path("state/VORN/") + recorded[0]);
        QCOMPARE(RecoverInterruptedSaves().value(0).outcome, TRecovery::Restored);
        const QByteArray later = Pattern(150000, 'l');
        QCOMPARE(WriteFailure(file, later), QString());

        WriteWholeFile(journal, journalCopy);
        QVERIFY(::chmod(QFile::encodeName(journal).constData(), 0600) == 0);
        if (withRecord)
            WriteWholeFile(path("state/VORN/") + recorded[0], recordCopy);
        QList<TInterruptedSave> found;
        if (foundBy == "start") {
            found = RecoverInterruptedSaves();
        } else if (foundBy == "load") {
            struct stat st {};
            OpenForLoad(file, st);
        } else {
            QCOMPARE(WriteFailure(file, later), QString());
        }
        found += TakeInterruptedSaves();
        QCOMPARE(found.size(), 0);
        QCOMPARE(ReadWholeFile(file), later);
        QCOMPARE(ReadWholeFile(path("out/second.bin")), later);
    }

    // Two VORNs rewrite the same file in place at the same moment: one waits
    // for the other, and the file ends whole, as the one that came last.
    void twoRewritesOfOneFileTakeTurns()
    {
        const QString file = path("out/image.bin");
        const QByteArray first = Pattern(16 << 20, 'a'), second = Pattern(16 << 20, 'b');
        for (int round = 0; round < 4; ++round) {
            WriteWholeFile(file, Pattern(16 << 20, 'o'));
            ::unlink(QFile::encodeName(path("out/second.bin")).constData());
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
            pid_t children[2];
            for (int i = 0; i < 2; ++i) {
                children[i] = ::fork();
                if (children[i] == 0) {
                    if (i == 1)
                        QThread::msleep(5 + 5 * round);
                    ::_exit(WriteFailure(file, i == 0 ? first : second).isEmpty() ? 0 : 1);
                }
            }
            for (pid_t child : children) {
                int status = 0;
                ::waitpid(child, &status, 0);
                QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            const QByteArray now = ReadWholeFile(file);
            QVERIFY2(now == first || now == second, qPrintable(QStringLiteral("a mix in round %1").arg(round)));
            QCOMPARE(ReadWholeFile(path("out/second.bin")), now);
            QCOMPARE(JournalsIn(path("out")), QStringList());
        }
    }

    // A file whose folder takes no journal (here, a folder made immutable): its
    // journal lies in the state folder. A save of it interrupted is put right
    // by the next start, or, missed by the start (its disk was elsewhere,
    // another VORN was running), when the file is loaded, or before it is
    // rewritten in place again, never left to undo that later save at a
    // later start.
    void journalInTheStateFolderIsNotMissed_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("the next start") << "start";
        QTest::newRow("a load of the file") << "load";
        QTest::newRow("a save of the file in place") << "save";
    }

    void journalInTheStateFolderIsNotMissed()
    {
        QFETCH(QString, then);
        TImmutableFolder fixed(path("disk"), path("disk.img"));
        if (!fixed.Failure().isEmpty())
            QSKIP(qPrintable(fixed.Failure()));
        const QString file = fixed.Path() + "/image.bin";
        const QByteArray oldContent = Pattern(100000, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(fixed.Path() + "/second.bin").constData()) == 0);
        if (!fixed.Seal())
            QSKIP(qPrintable(fixed.Failure()));
        QVERIFY(InterruptSaveInPlace(file, 200000));
        QCOMPARE(Listing(path("state/VORN")).filter(QRegularExpression("\\.journal$")).size(), 1);
        const QByteArray halfWritten = ReadWholeFile(file);
        QVERIFY(halfWritten != oldContent);

        if (then != "save") {
            struct stat st {};
            if (then == "load")
                OpenForLoad(file, st);
            const QList<TInterruptedSave> found = then == "load" ? TakeInterruptedSaves() : RecoverInterruptedSaves();
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].outcome, TRecovery::Restored);
            QCOMPARE(ReadWholeFile(file), oldContent);
        } else {
            QCOMPARE(WriteFailure(file, "new content"), QString());
            QCOMPARE(TakeInterruptedSaves().size(), 1);
            QCOMPARE(ReadWholeFile(file), QByteArray("new content"));
        }
        const QByteArray now = ReadWholeFile(file);
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        QCOMPARE(ReadWholeFile(file), now);
        QCOMPARE(ReadWholeFile(fixed.Path() + "/second.bin"), now);
        QCOMPARE(Listing(path("state/VORN")).filter(QRegularExpression("\\.(journal|record)$")), QStringList());
    }

    // Journal headers as VORN 1.0 and this release write them, made by
    // another tool (SHA-256 and BLAKE2b-256 as any library computes them): a
    // journal left by an earlier VORN stays readable by the next, one of
    // this release is whole without the key too, and a header whose fields
    // were moved is not.
    void headersReadBack_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<bool>("wholeWithoutKey");
        QTest::newRow("VORN 1.0's") << "header-3" << false;
        QTest::newRow("this release's") << "header-4" << true;
    }

    void headersReadBack()
    {
        QFETCH(QString, seed);
        QFETCH(bool, wholeWithoutKey);
        QFile file(QStringLiteral(VORN_SOURCE_DIR "/tests/fuzz/corpus/journal/") + seed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray block = file.readAll();
        const QByteArray key = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
        const std::optional<TJournalHeader> header = ParseJournalHeader(block, key);
        QVERIFY(header);
        QVERIFY(header->keyed);
        QCOMPARE(header->inode, quint64(1311));
        QCOMPARE(header->oldLength, qint64(65536));
        QCOMPARE(header->path, QByteArray("/home/ada/roms/joined.bin"));
        QCOMPARE(header->salt.size(), journalSaltSize);
        QByteArray moved = block;
        moved.replace("old=65536", "old=65535");
        QVERIFY(!ParseJournalHeader(moved, key));
        for (const QByteArray& otherKey : {QByteArray(32, 'x'), QByteArray()}) { // another computer's, or none
            const std::optional<TJournalHeader> unkeyed = ParseJournalHeader(block, otherKey);
            QCOMPARE(bool(unkeyed), wholeWithoutKey);
            QVERIFY(!unkeyed || !unkeyed->keyed);
        }
        if (wholeWithoutKey) {
            QCOMPARE(header->content, QByteArray("crc32:0d9e1c7a"));
            const std::optional<TJournalHeader> again = ParseJournalHeader(FormatJournalHeader(*header, key), key);
            QVERIFY(again && again->keyed && again->content == header->content && again->generation == header->generation);
        }
    }

    // A load while a save rewrites the file in place, in another VORN or in
    // this one (a save the user walked away from): it waits for the save's
    // end and reads the whole new content; the user may stop the wait.
    void loadWaitsForASaveUnderWay_data()
    {
        QTest::addColumn<bool>("sameProcess");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("another process") << false << false << false;
        QTest::newRow("this process") << true << false << false;
        QTest::newRow("another user's, in a shared folder") << false << true << false;
        QTest::newRow("another process, the wait stopped") << false << false << true;
    }

    void loadWaitsForASaveUnderWay()
    {
        QFETCH(bool, sameProcess);
        QFETCH(bool, otherUser);
        QFETCH(bool, stopped);
        if (otherUser && !RunningAsRoot())
            QSKIP("another user needs root");
        const QString file = path("out/image.bin");
        const QByteArray oldContent = Pattern(4 << 20, 'o'), newContent = Pattern(4 << 20, 'n');
        WriteWholeFile(file, oldContent);
        if (otherUser) { // a team's file in a shared folder
            QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(path("out")).constData(), 01777) == 0);
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
        }
        int ready[2], finish[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(finish) == 0);
        // Half the new content written, then held until told to end.
        const auto save = [&] {
            if (otherUser && (::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0))
                return 4;
            const TFileTarget target = ResolveFileTarget(file);
            TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR));
            const TRewriteLock rewriting(fd.get());
            if (otherUser) {
                // Its journal lies where that user keeps one; only its lock matters here.
                const QByteArray half = newContent.left(newContent.size() / 2);
                if (::pwrite(fd.get(), half.constData(), half.size(), 0) != half.size() || ::write(ready[1], "r", 1) != 1)
                    return 1;
                char c = 0;
                if (::read(finish[0], &c, 1) != 1)
                    return 2;
                QThread::msleep(300);
                return ::pwrite(fd.get(), newContent.constData(), newContent.size(), 0) == newContent.size() ? 0 : 3;
            }
            TRollbackJournal journal(file, target, fd.get(), newContent.size());
            if (::pwrite(fd.get(), newContent.constData(), newContent.size() / 2, 0) != newContent.size() / 2
                || ::write(ready[1], "r", 1) != 1)
                return 1;
            char c = 0;
            if (::read(finish[0], &c, 1) != 1)
                return 2;
            QThread::msleep(300); // the load is waiting by now
            const qint64 rest = newContent.size() - newContent.size() / 2;
            return ::pwrite(fd.get(), newContent.constData() + newContent.size() / 2, rest, newContent.size() / 2) == rest
                    && ::fsync(fd.get()) == 0 && journal.Forget()
                ? 0
                : 3;
        };
        std::future<int> inThisProcess;
        pid_t child = -1;
        if (sameProcess) {
            inThisProcess = std::async(std::launch::async, save);
        } else {
            child = ::fork();
            if (child == 0)
                ::_exit(save());
        }
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        // Whatever this test finds, the save is let go in the end.
        bool finished = false;
        const auto letGo = qScopeGuard([&] {
            if (!finished && ::write(finish[1], "f", 1) != 1)
                qWarning("the save could not be let go");
        });

        TWorkProgress work;
        std::future<QByteArray> loaded = std::async(std::launch::async, [&] {
            TCurrentWork current(&work);
            struct stat st {};
            TFd fd = OpenForLoad(file, st);
            QByteArray bytes(st.st_size, '\0');
            return ::pread(fd.get(), bytes.data(), bytes.size(), 0) == bytes.size() ? bytes : QByteArray("short");
        });
        for (int i = 0; i < 200 && work.Phase() != TWorkPhase::Waiting; ++i)
            QThread::msleep(10);
        QCOMPARE(work.Phase(), TWorkPhase::Waiting);
        if (stopped) {
            QVERIFY(work.Cancel());
            bool cancelled = false;
            try {
                loaded.get();
            } catch (const TDiskCancelled&) {
                cancelled = true;
            }
            QVERIFY(cancelled);
        }
        QCOMPARE(::write(finish[1], "f", 1), ssize_t(1));
        finished = true;
        if (sameProcess) {
            QCOMPARE(inThisProcess.get(), 0);
        } else {
            int status = 0;
            ::waitpid(child, &status, 0);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (!stopped)
            QVERIFY(loaded.get() == newContent);
        QCOMPARE(ReadWholeFile(file), newContent);
        QCOMPARE(JournalsIn(path("out")), QStringList());
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        for (int fd : {ready[0], ready[1], finish[0], finish[1]})
            ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestJournalProof)
#include "tst_journalproof.moc"

// Power cuts in the middle of a save, on ext4, XFS and btrfs, both roads, and
// in the middle of the start's playback of a save in place that died.
//
// The save runs on a loop device whose backing file lies on the tests' own
// FUSE file system, which logs every write the disk was sent and every flush
// of its cache. A crash state is the disk as it was before the save, with
// every write up to a flush, and any of the writes after it that were not yet
// flushed. Each is mounted afresh (another device, another folder) and put
// right as VORN's start does it, then saved into once more: the file must be
// old or new, whole, under every name it has, and nothing else be left.

#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/UniqueFd.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12);
}

// One thing the disk was sent: a write, a range zeroed, or a flush.
struct TSent {
    char kind;         // 'W', 'Z' or 'F'
    qint64 offset = 0;
    qint64 length = 0;
    qint64 bytesAt = 0; // where a write's bytes lie in the log
};

QList<TSent> ReadLog(const QByteArray& log)
{
    QList<TSent> sent;
    for (qint64 at = 0; at < log.size();) {
        TSent entry {log[at]};
        if (entry.kind == 'F') {
            ++at;
        } else {
            quint64 offset = 0, length = 0;
            std::memcpy(&offset, log.constData() + at + 1, 8);
            std::memcpy(&length, log.constData() + at + 9, 8);
            entry.offset = qint64(offset);
            entry.length = qint64(length);
            at += 17;
            if (entry.kind == 'W') {
                entry.bytesAt = at;
                at += entry.length;
            }
        }
        sent.append(entry);
    }
    return sent;
}

bool Apply(int image, const QByteArray& log, const TSent& entry)
{
    if (entry.kind == 'W')
        return ::pwrite(image, log.constData() + entry.bytesAt, entry.length, entry.offset) == entry.length;
    if (entry.kind == 'Z') {
        const QByteArray zeros(entry.length, '\0');
        return ::pwrite(image, zeros.constData(), zeros.size(), entry.offset) == zeros.size();
    }
    return true;
}

bool Run(const QString& program, const QStringList& arguments)
{
    return RunCommand(program, arguments).has_value();
}

QStringList Listing(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const char* own : {"lost+found", "state", "next.bin"})
        names.removeOne(QString::fromLatin1(own));
    return names;
}

// A moment the power could have gone: the disk with every write sent
// before `cut` (each flush of the save, and before its first), and of the
// writes sent after it that were not yet flushed, those in `extra`.
struct TCrashState {
    qsizetype cut;
    QList<qsizetype> extra;
    QString name;
};

// The writes and flushes the disk was sent during the save (or the playback).
struct TSaveLog {
    QByteArray bytes;   // the log as written
    QList<TSent> sent;  // what it holds, up to the save's end
    qsizetype first = 0; // the save's first entry
};

// The states: cut at each flush of the save (and before its first), the
// writes sent since then lost, or a random half of them kept (three draws).
QList<TCrashState> CrashStates(const TSaveLog& log)
{
    QList<TCrashState> states;
    QRandomGenerator random(20261213);
    QList<qsizetype> cuts {log.first};
    for (qsizetype i = log.first; i < log.sent.size(); ++i)
        if (log.sent[i].kind == 'F')
            cuts << i + 1;
    for (qsizetype c = 0; c < cuts.size(); ++c) {
        const qsizetype from = cuts[c], to = c + 1 < cuts.size() ? cuts[c + 1] - 1 : log.sent.size();
        states.append({from, {}, QStringLiteral("flush %1, nothing after").arg(c)});
        for (int draw = 0; draw < 3; ++draw) {
            QList<qsizetype> some;
            for (qsizetype i = from; i < to; ++i)
                if (log.sent[i].kind != 'F' && random.bounded(2) == 0)
                    some << i;
            if (!some.isEmpty() && some.size() < to - from)
                states.append({from, some, QStringLiteral("flush %1, %2 of %3 writes after").arg(c).arg(some.size()).arg(to - from)});
        }
    }
    qInfo("%lld flushes, %lld crash states", qlonglong(cuts.size() - 1), qlonglong(states.size()));
    return states;
}

// What the disk was sent during the save, for a failure's message: each
// write or zeroed range as offset+length in KiB, each flush as F; the writes
// the state keeps after its cut are marked with *.
QString Sequence(const TSaveLog& log, const TCrashState& state)
{
    QStringList items;
    for (qsizetype i = log.first; i < log.sent.size(); ++i) {
        const TSent& entry = log.sent[i];
        if (i == state.cut)
            items << QStringLiteral("|");
        if (entry.kind == 'F') {
            items << QStringLiteral("F");
            continue;
        }
        const bool kept = i < state.cut || state.extra.contains(i);
        items << QStringLiteral("%1%2%3+%4").arg(QChar(entry.kind), i >= state.cut && kept ? QStringLiteral("*") : QString())
                     .arg(entry.offset / 1024).arg(entry.length / 1024);
    }
    return items.join(u' ');
}

// What the crash states came back as.
struct TTally {
    int old = 0, fresh = 0, restored = 0, temporaries = 0;
};

} // namespace

class TestPowerCut : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
    QString image() const { return path("backing/disk.img"); }
    QString saved() const { return path("saved"); }
    QString replayed() const { return path("replayed"); }

    const QByteArray oldContent = Pattern(300 * 1024 + 7, 'o');
    const QByteArray off = Pattern(200 * 1024, 'a'), on = Pattern(200 * 1024, 'b');

    // The file's names: a second one on the road in place.
    static QStringList Names(bool inPlace)
    {
        return inPlace ? QStringList {"joined.bin", "second.bin"} : QStringList {"joined.bin"};
    }

    // The disk before the save, kept as before.img: the old file (and its
    // second name), and where asked (`diedAt` bytes) a save of it in place to
    // that many bytes of `off` that died once it had written them all, its
    // journal beside it. `unavailable` says why there can be no such disk here.
    void MakeOldDisk(const QString& type, bool inPlace, QString& unavailable, qint64 diedAt = -1)
    {
        unavailable = MountLoop(type, saved(), image(), qint64(320) << 20);
        if (!unavailable.isEmpty())
            return;
        if (type == "xfs") {
            // Each crash state comes back on another loop device.
            if (unavailable = WhyNoXfsUuid(saved()); !unavailable.isEmpty()) {
                Unmount(saved());
                return;
            }
        }
        WriteWholeFile(saved() + "/joined.bin", oldContent);
        if (inPlace)
            QVERIFY(::link(QFile::encodeName(saved() + "/joined.bin").constData(),
                           QFile::encodeName(saved() + "/second.bin").constData()) == 0);
        if (diedAt >= 0) {
            qputenv("XDG_STATE_HOME", QFile::encodeName(saved() + "/state"));
            QVERIFY(InterruptSaveInPlace(saved() + "/joined.bin", diedAt, off.left(diedAt)));
        }
        Unmount(saved());
        QVERIFY(Run("cp", {"--sparse=always", image(), path("before.img")}));
    }

    // The save (or what `work` does, VORN's state folder on the disk), on the
    // disk mounted from a loop device whose backing file is on the tests' FUSE
    // file system, which logs every write and flush it is sent. `unavailable`
    // says why the FUSE file system cannot be had here.
    void LogSave(TSaveLog& into, QString& unavailable, const std::function<void()>& work = {})
    {
        const QString log = path("disk.log");
        qint64 start = 0, end = 0;
        {
            TFaultFs fuse(path("backing"), path("fuse"), {"--log", log});
            unavailable = fuse.Failure();
            if (!unavailable.isEmpty())
                return;
            const QString device
                = QString::fromLocal8Bit(RunCommand("losetup", {"--find", "--show", path("fuse/disk.img")}).value_or("")).trimmed();
            QVERIFY(!device.isEmpty());
            auto detach = qScopeGuard([&] { Run("losetup", {"-d", device}); });
            QVERIFY(Run("mount", {device, saved()}));
            auto unmount = qScopeGuard([&] { Unmount(saved()); });
            qputenv("XDG_STATE_HOME", QFile::encodeName(saved() + "/state"));
            ::sync();
            start = QFileInfo(log).size();
            const TByteSpan parts[] = {{off.constData(), off.size()}, {on.constData(), on.size()}};
            if (work)
                work();
            else
                WriteFileContent(saved() + "/joined.bin", parts);
            end = QFileInfo(log).size();
        }
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        into.bytes = logFile.readAll();
        into.sent = ReadLog(into.bytes.left(end));
        into.first = ReadLog(into.bytes.left(start)).size();
    }

    // The disk as a crash in that state leaves it, in crashed.img.
    void MakeCrashedImage(const TCrashState& state, const TSaveLog& log)
    {
        const QString crashed = path("crashed.img");
        QFile::remove(crashed);
        QVERIFY(Run("cp", {"--sparse=always", path("before.img"), crashed}));
        TFd fd(::open(QFile::encodeName(crashed).constData(), O_WRONLY));
        for (qsizetype i = 0; i < state.cut; ++i)
            QVERIFY(Apply(fd.get(), log.bytes, log.sent[i]));
        for (qsizetype i : state.extra)
            QVERIFY(Apply(fd.get(), log.bytes, log.sent[i]));
    }

    // The crashed disk mounted afresh (another device, another folder), put
    // right as VORN's start does it and saved into once more: the file old
    // or new, whole, under every name it has, and nothing else left.
    void CheckCrashedDisk(const TCrashState& state, bool inPlace, TTally& tally)
    {
        const QByteArray oldDigest = Digest(oldContent), newDigest = Digest(off + on);
        QVERIFY2(Run("mount", {"-o", "loop", path("crashed.img"), replayed()}), qPrintable(state.name));
        auto unmount = qScopeGuard([&] { Unmount(replayed()); });
        qputenv("XDG_STATE_HOME", QFile::encodeName(replayed() + "/state"));
        for (const TInterruptedSave& save : RecoverInterruptedSaves()) {
            QVERIFY2(save.outcome == TRecovery::Restored, qPrintable(state.name + ": " + save.reason));
            ++tally.restored;
        }
        tally.temporaries += Listing(replayed()).filter(QStringLiteral(".tmp")).size();
        // The next save into the folder takes away what a dead one left there.
        WriteFileContent(replayed() + "/next.bin", std::span<const TByteSpan>());

        const QByteArray now = Digest(ReadWholeFile(replayed() + "/joined.bin"));
        QVERIFY2(now == oldDigest || now == newDigest, qPrintable(state.name + ": a mix"));
        (now == oldDigest ? tally.old : tally.fresh) += 1;
        if (inPlace)
            QVERIFY2(Digest(ReadWholeFile(replayed() + "/second.bin")) == now, qPrintable(state.name));
        QVERIFY2(Listing(replayed()) == Names(inPlace), qPrintable(state.name + ": " + Listing(replayed()).join(u' ')));
        QStringList kept = Listing(replayed() + "/state/VORN");
        kept.removeOne("key"); // the user's journal key stays
        kept.removeOne("ended"); // and the list of saves that have ended
        QVERIFY2(kept.isEmpty(), qPrintable(state.name + ": a record left: " + kept.join(u' ')));
    }

    // Every crash state of what `work` does (the save, where none) on the disk
    // MakeOldDisk makes, put right and checked as CheckCrashedDisk does.
    // `unavailable` says why that cannot be done here.
    void CheckEveryCrashState(const QString& type, bool inPlace, qint64 diedAt, const std::function<void()>& work,
                              TTally& tally, QString& unavailable)
    {
        for (const char* folder : {"backing", "fuse", "saved", "replayed"})
            QDir(dir->path()).mkdir(folder);
        MakeOldDisk(type, inPlace, unavailable, diedAt);
        if (!unavailable.isEmpty() || QTest::currentTestFailed())
            return;
        TSaveLog log;
        LogSave(log, unavailable, work);
        if (!unavailable.isEmpty() || QTest::currentTestFailed())
            return;
        qInfo("the disk was sent (KiB): %s", qPrintable(Sequence(log, {log.sent.size(), {}, {}})));
        for (const TCrashState& state : CrashStates(log)) {
            MakeCrashedImage(state, log);
            if (!QTest::currentTestFailed())
                CheckCrashedDisk(state, inPlace, tally);
            if (QTest::currentTestFailed()) {
                qInfo("the disk was sent (KiB): %s", qPrintable(Sequence(log, state)));
                return;
            }
        }
    }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { dir.reset(); }

    void everyCrashStateEndsOldOrNew_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("inPlace");
        for (const char* type : {"ext4", "xfs", "btrfs"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, beside").arg(type))) << QString(type) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, in place").arg(type))) << QString(type) << true;
        }
    }

    void everyCrashStateEndsOldOrNew()
    {
        QFETCH(QString, type);
        QFETCH(bool, inPlace);
        if (!RunningAsRoot())
            QSKIP("loop devices and FUSE need root");
        TTally tally;
        QString unavailable;
        CheckEveryCrashState(type, inPlace, -1, {}, tally, unavailable);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        if (QTest::currentTestFailed())
            return;
        qInfo("%d states came back old (%d of them played back), %d new; %d temporary files taken away",
              tally.old, tally.restored, tally.fresh, tally.temporaries);
        QVERIFY(tally.old > 0 && tally.fresh > 0);
        if (inPlace)
            QVERIFY2(tally.restored > 0, "no state fell inside the rewrite");
    }

    // The start's playback of a save that made the file shorter and died,
    // cut by a power cut: whatever of it reached the disk, the start after
    // takes the file for the save's and puts the old content back whole.
    void everyCrashStateOfAPlaybackEndsOld_data()
    {
        QTest::addColumn<QString>("type");
        for (const char* type : {"ext4", "xfs", "btrfs"})
            QTest::newRow(type) << QString(type);
    }

    void everyCrashStateOfAPlaybackEndsOld()
    {
        QFETCH(QString, type);
        if (!RunningAsRoot())
            QSKIP("loop devices and FUSE need root");
        TTally tally;
        QString unavailable;
        const auto playback = [] { QCOMPARE(RecoverInterruptedSaves().size(), 1); };
        CheckEveryCrashState(type, true, off.size() / 2, playback, tally, unavailable);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        if (QTest::currentTestFailed())
            return;
        qInfo("%d states came back old (%d of them played back again)", tally.old, tally.restored);
        QCOMPARE(tally.fresh, 0);
        QVERIFY2(tally.restored > 0, "no state fell inside the playback");
    }
};

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"

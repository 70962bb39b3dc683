// A side's checksums against known vectors and against the tools people
// compare ROM images with (crc32, sha1sum, a byte sum in one line of perl),
// on real files as VORN loads them: in memory, mapped, and cloned on XFS,
// where a clone's sums read the file cloned while its read lease stands.

#include "join/Checksums.h"
#include "platform/disk/Crc32.h"
#include "join/SideFacts.h"
#include "platform/vcl/Classes.h"
#include "tests/support/Programs.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Tool(const QString& program, const QStringList& arguments)
{
    const TProgramRun tool = RunProgram(program, arguments, 120000);
    if (!tool.Succeeded())
        return QStringLiteral("%1 failed: %2").arg(program, tool.Why());
    return QString::fromUtf8(tool.out).trimmed();
}

// What the tools say of a file: byte sum (decimal), CRC-32 and SHA-1 (hex).
struct TToolFigures {
    QString sum, crc32, sha1;
};

TToolFigures ToolFigures(const QString& path)
{
    return {Tool(QStringLiteral("perl"), {QStringLiteral("-0777"), QStringLiteral("-ne"),
                                           QStringLiteral("print unpack('%32C*', $_)"), path}),
            Tool(QStringLiteral("crc32"), {path}),
            Tool(QStringLiteral("sha1sum"), {path}).section(u' ', 0, 0)};
}

QString Hex(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QChar(u'0'));
}

// CRC-32 a bit at a time, straight from its definition.
quint32 BitwiseCrc32(quint32 crc, const unsigned char* bytes, qint64 size)
{
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The figures VORN's side of that file gets: loaded as a side is, summed on
// the side's own thread.
std::optional<TChecksums> SideFigures(const QString& path)
{
    auto side = std::make_shared<TMemoryStream>();
    side->LoadFromFile(path);
    const auto facts = TSideFacts::Start(side, {});
    facts->Wait({});
    const std::optional<TChecksums> first = facts->Sums(); // the sum and CRC-32 come first
    while (!facts->Ended())
        QTest::qSleep(5);
    const std::optional<TChecksums> all = facts->Result();
    if (!first || !all || first->sum != all->sum || first->crc32 != all->crc32 || !first->sha1.isEmpty())
        return std::nullopt;
    return all;
}

// Whether this process holds a lease on the file, as /proc/locks lists them
// ("1: LEASE  ACTIVE    READ <pid> <major>:<minor>:<inode> 0 EOF").
bool Leased(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(::getpid());
    const QByteArray inode = ':' + QByteArray::number(quint64(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype at = fields.indexOf("LEASE");
        if (at >= 0 && fields.size() > at + 4 && fields[at + 3] == pid && fields[at + 4].endsWith(inode))
            return true;
    }
    return false;
}

// How long the kernel holds a writer back for a lease holder that does not answer.
int LeaseBreakSeconds()
{
    QFile time(QStringLiteral("/proc/sys/fs/lease-break-time"));
    return time.open(QIODevice::ReadOnly) ? time.readAll().trimmed().toInt() : 0;
}

} // namespace

class TestChecksums : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<QTemporaryDir> scratch;
    QString xfs; // mounted on first use, for the test's life
    QString noXfs;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        WriteWholeFile(path, bytes);
        return path;
    }

    // XFS with reflink, where a side is cloned; empty when it cannot be mounted (noXfs says why).
    QString clonesFolder()
    {
        if (!xfs.isEmpty() || !noXfs.isEmpty())
            return xfs;
        if (!RunningAsRoot()) {
            noXfs = QStringLiteral("mounting XFS needs root");
            return {};
        }
        scratch.emplace(QDir::currentPath() + "/checksums-XXXXXX");
        const QString folder = scratch->filePath("xfs");
        QDir().mkpath(folder);
        noXfs = MountXfs(folder, scratch->filePath("xfs.img"), qint64(512) << 20);
        if (noXfs.isEmpty())
            xfs = folder;
        return xfs;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"crc32", "sha1sum", "perl"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    }

    void knownVectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("sum");
        QTest::addColumn<quint32>("crc32");
        QTest::addColumn<QByteArray>("sha1");
        QTest::newRow("empty") << QByteArray() << 0u << 0u << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("abc") << QByteArray("abc") << 294u << 0x352441C2u
                             << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("123456789") << QByteArray("123456789") << 477u << 0xCBF43926u
                                   << QByteArray("f7c3bc1d808e04732adf679965ccc34ca7ae3441");
        // 255 x 16843010 = 2^32 + 254: the sum wraps
        QTest::newRow("sum past 32 bits") << QByteArray(16843010, '\xff') << 254u << 0u << QByteArray();
    }

    void knownVectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, sum);
        QFETCH(quint32, crc32);
        QFETCH(QByteArray, sha1);
        const TChecksums sums = ChecksumsOf(bytes);
        QCOMPARE(sums.length, bytes.size());
        QCOMPARE(sums.sum, sum);
        QCOMPARE(sums.Sum16(), quint16(sum & 0xFFFF));
        if (!sha1.isEmpty()) {
            QCOMPARE(sums.crc32, crc32);
            QCOMPARE(sums.sha1.toHex(), sha1);
        }
    }

    // The fast CRC-32 folds 64 bytes, then 16, at a time, and leaves the rest
    // to zlib: every length around those steps, at every alignment, carried
    // on from a CRC so far, against the definition.
    void crcAgainstItsDefinition()
    {
        const QByteArray bytes = Pattern(1200, 13);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        for (int offset = 0; offset < 16; ++offset) {
            for (qint64 size = 0; size + offset <= bytes.size(); ++size) {
                for (quint32 before : {0u, 0xCBF43926u}) {
                    if (Crc32(before, data + offset, size) != BitwiseCrc32(before, data + offset, size))
                        QFAIL(qPrintable(QStringLiteral("%1 bytes at offset %2, after CRC %3").arg(size).arg(offset).arg(Hex(before))));
                }
            }
        }
    }

    // Real files of every kind of length, as VORN loads them, against the tools.
    void sidesAgainstTheTools_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("0 bytes") << write("empty", {});
        QTest::newRow("1 byte") << write("one", "\x9c");
        QTest::newRow("odd, 4097 bytes") << write("odd", Pattern(4097, 3));
        QTest::newRow("every byte value") << write("values", AllByteValues(65536));
        // from 2 MiB a side is mapped rather than copied
        QTest::newRow("mapped, 3 MiB + 3 bytes") << write("mapped", Pattern((qint64(3) << 20) + 3, 11));
        const QString sources = QFINDTESTDATA("../../resources");
        for (const char* file : {"pictures/bulb-on.jpg", "pictures/MAINICON.ico",
                                 "icons/hicolor/256x256/apps/it.vorn.VORN.png"})
            QTest::newRow(file) << sources + "/" + file;
        QTest::newRow("this program") << QCoreApplication::applicationFilePath();
    }

    void sidesAgainstTheTools()
    {
        QFETCH(QString, path);
        QVERIFY(QFileInfo::exists(path));
        const TToolFigures tools = ToolFigures(path);
        const std::optional<TChecksums> side = SideFigures(path);
        QVERIFY(side);
        QCOMPARE(side->length, QFileInfo(path).size());
        QCOMPARE(QString::number(side->sum), tools.sum);
        QCOMPARE(Hex(side->crc32), tools.crc32);
        QCOMPARE(QString::fromLatin1(side->sha1.toHex()), tools.sha1);
    }

    void cleanupTestCase()
    {
        if (!xfs.isEmpty())
            Unmount(xfs);
    }

    // A clone (XFS with reflink) is read as a file, not as memory: from the
    // file cloned while its lease stands, from the clone where no lease can
    // be had (the file open for writing elsewhere). Either way the lease is
    // gone once summed, the side still held.
    void clonedSide_data()
    {
        QTest::addColumn<bool>("openForWriting");
        QTest::newRow("leased while summed") << false;
        QTest::newRow("open for writing elsewhere") << true;
    }

    void clonedSide()
    {
        QFETCH(bool, openForWriting);
        const QString folder = clonesFolder();
        if (folder.isEmpty())
            QSKIP(qPrintable(noXfs));
        const QString path = folder + "/side";
        WriteWholeFile(path, Pattern((qint64(1) << 20) + 5, 7));
        const TToolFigures tools = ToolFigures(path);
        std::optional<QFile> writer;
        if (openForWriting) {
            writer.emplace(path);
            QVERIFY(writer->open(QIODevice::ReadWrite));
        }
        auto side = std::make_shared<TMemoryStream>();
        side->LoadFromFile(path);
        QCOMPARE(Leased(path), !openForWriting);
        const auto facts = TSideFacts::Start(side, {});
        QTRY_VERIFY(facts->Ended());
        QVERIFY(!Leased(path));
        const std::optional<TChecksums> figures = facts->Result();
        QVERIFY(figures);
        QCOMPARE(QString::number(figures->sum), tools.sum);
        QCOMPARE(Hex(figures->crc32), tools.crc32);
        QCOMPARE(QString::fromLatin1(figures->sha1.toHex()), tools.sha1);
    }

    // Another program writes the file cloned while its side is summed: it is
    // let through at once, not at the kernel's deadline, and the figures are
    // still those of the bytes loaded (the rest is read from the clone).
    void clonedSideWrittenMeanwhile_data()
    {
        QTest::addColumn<bool>("betweenPasses"); // else before the sums begin
        QTest::addColumn<bool>("cut");           // opened with O_TRUNC, else rewritten in place
        QTest::newRow("rewritten in place before the sums") << false << false;
        QTest::newRow("rewritten in place between the passes") << true << false;
        QTest::newRow("cut and rewritten between the passes") << true << true;
    }

    void clonedSideWrittenMeanwhile()
    {
        QFETCH(bool, betweenPasses);
        QFETCH(bool, cut);
        const QString folder = clonesFolder();
        if (folder.isEmpty())
            QSKIP(qPrintable(noXfs));
        const int breakSeconds = LeaseBreakSeconds();
        if (breakSeconds < 10)
            QSKIP("the kernel's lease-break-time is too short to tell a prompt answer from it");
        const QString path = folder + "/written";
        const qint64 size = (qint64(4) << 20) + 3;
        WriteWholeFile(path, Pattern(size, 21));
        const TToolFigures loadedFigures = ToolFigures(path);
        const QString other = write("other", Pattern(size, 22));

        auto side = std::make_shared<TMemoryStream>();
        side->LoadFromFile(path);
        QVERIFY(Leased(path));
        std::optional<TSha1sHeldBack> join(std::in_place); // the SHA-1 waits, the lease standing
        std::shared_ptr<TSideFacts> facts;
        if (betweenPasses) {
            facts = TSideFacts::Start(side, {});
            facts->Wait({});
            QVERIFY(facts->Sums());
            QVERIFY(Leased(path));
        }

        QElapsedTimer waited;
        waited.start();
        const TProgramRun writer = cut ? RunProgram(QStringLiteral("cp"), {other, path}, 2 * breakSeconds * 1000)
                                       : RunProgram(QStringLiteral("dd"),
                                                    {"if=" + other, "of=" + path, "conv=notrunc", "status=none"},
                                                    2 * breakSeconds * 1000);
        QVERIFY2(writer.Succeeded(), qPrintable(writer.Why()));
        QVERIFY2(waited.elapsed() < breakSeconds * 1000 / 2,
                 qPrintable(QStringLiteral("the writer waited %1 ms").arg(waited.elapsed())));
        QVERIFY(!Leased(path));
        QCOMPARE(ToolFigures(path).sha1, ToolFigures(other).sha1);

        if (!facts)
            facts = TSideFacts::Start(side, {});
        join.reset();
        QTRY_VERIFY(facts->Ended());
        const std::optional<TChecksums> figures = facts->Result();
        QVERIFY(figures);
        QCOMPARE(figures->length, size);
        QCOMPARE(QString::number(figures->sum), loadedFigures.sum);
        QCOMPARE(Hex(figures->crc32), loadedFigures.crc32);
        QCOMPARE(QString::fromLatin1(figures->sha1.toHex()), loadedFigures.sha1);
    }

    // The joined file's sum and CRC-32 come from the halves' alone, and are
    // what the tools find in the joined file.
    void joinedAgainstTheTools_data()
    {
        QTest::addColumn<QByteArray>("off");
        QTest::addColumn<QByteArray>("on");
        QTest::newRow("two empty halves") << QByteArray() << QByteArray();
        QTest::newRow("1 byte each") << QByteArray("\x01") << QByteArray("\xfe");
        QTest::newRow("odd halves") << Pattern(1001, 1) << Pattern(1001, 2);
        QTest::newRow("one empty half") << Pattern(77, 5) << QByteArray();
        QTest::newRow("1 MiB + 1 each") << Pattern((1 << 20) + 1, 9) << Pattern((1 << 20) + 1, 4);
    }

    void joinedAgainstTheTools()
    {
        QFETCH(QByteArray, off);
        QFETCH(QByteArray, on);
        const TChecksums joined = JoinedChecksums(ChecksumsOf(off), ChecksumsOf(on));
        const TToolFigures tools = ToolFigures(write("joined", off + on));
        QCOMPARE(joined.length, off.size() + on.size());
        QCOMPARE(QString::number(joined.sum), tools.sum);
        QCOMPARE(Hex(joined.crc32), tools.crc32);
    }

    // A side let go while it is summed: its figures are dropped and nobody
    // is told of them once Discard has returned.
    void discardedWhileSumming()
    {
        auto side = std::make_shared<TMemoryStream>();
        side->LoadFromFile(write("big", Pattern(qint64(64) << 20, 1)));
        std::atomic<int> told {0};
        const auto facts = TSideFacts::Start(side, [&] { ++told; });
        facts->Discard();
        const int toldThen = told.load();
        facts->Wait({});
        QTRY_VERIFY(facts->Ended());
        QVERIFY(!facts->Result());
        QCOMPARE(told.load(), toldThen);
        QVERIFY(facts->Summed() < side->Size()); // it stopped rather than summing on
    }

    // While a join holds them back, the SHA-1s wait and the sums a join
    // needs do not; a side discarded meanwhile stops waiting.
    void sha1HeldBackDuringAJoin()
    {
        auto side = std::make_shared<TMemoryStream>();
        const QString path = write("held", Pattern(qint64(8) << 20, 6));
        side->LoadFromFile(path);
        std::optional<TSha1sHeldBack> join(std::in_place);
        const auto facts = TSideFacts::Start(side, {});
        const auto dropped = TSideFacts::Start(side, {});
        facts->Wait({});
        QVERIFY(facts->Sums());
        QTest::qWait(300); // the SHA-1 of 8 MiB takes a few milliseconds
        QVERIFY(!facts->Ended());
        dropped->Discard();
        QTRY_VERIFY(dropped->Ended());
        join.reset();
        QTRY_VERIFY(facts->Ended());
        QCOMPARE(QString::fromLatin1(facts->Result()->sha1.toHex()), ToolFigures(path).sha1);
    }
};

QTEST_GUILESS_MAIN(TestChecksums)
#include "tst_checksums.moc"

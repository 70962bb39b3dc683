// Files of 2 GiB and more: run by `make test-large`, not by `make test`
// (needs about 5 GiB of memory and 5 GiB of disk).

#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/Programs.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 2,147,483,649 bytes per side, so the joined file has 4,294,967,298 bytes, past 4 GiB.
constexpr qint64 side = (qint64(2) << 30) + 1; // past every 32-bit offset

// Returns the first word of the program's trimmed output, such as a checksum before its file name.
// On failure it returns a message instead, which then fails the comparison with the reason
// visible.
QString Tool(const QString& program, const QStringList& arguments)
{
    const TProgramRun tool = RunProgram(program, arguments, 600000);
    if (!tool.Succeeded())
        return program + QStringLiteral(" failed: ") + tool.Why();
    return QString::fromUtf8(tool.out).trimmed().section(u' ', 0, 0);
}

// pread takes a 64-bit offset, which reaches offsets past 4 GiB without any seeking. A short read
// or error gives '?', which equals none of the expected bytes.
char ByteAt(int fd, qint64 offset)
{
    char c = 0;
    return ::pread(fd, &c, 1, offset) == 1 ? c : '?';
}

} // namespace

class TestLargeFiles : public QObject {
    Q_OBJECT

private slots:
    void joinsPastFourGiB()
    {
        // Created under the working directory rather than the default temporary location, so the
        // sparse sides and the output land on that disk.
        QTemporaryDir dir(QDir::currentPath() + "/large-XXXXXX");
        KLocalizerOnFly->InitLanguages("", "");
        ScriptedInteraction user;
        TMainForm form;
        QVERIFY(MakeSparseFile(dir.filePath("off"), side, 'A', 'B'));
        QVERIFY(MakeSparseFile(dir.filePath("on"), side, 'C', 'D'));
        // Three answers, used in order by the OFF click, the ON click and the join click.
        user.answerFileDialog(dir.filePath("off"));
        user.answerFileDialog(dir.filePath("on"));
        user.answerFileDialog(dir.filePath("out"));
        QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
        QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
        // Collected so that, if the join button stays disabled, the failure message shows the
        // boxes that explain why.
        QStringList said;
        for (const auto& box : user.boxes)
            said << box.text;
        QVERIFY2(form.JoinFilesButton->isEnabled(), qPrintable(said.join(u'\n')));
        QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        // The sums of halves past 2 GiB, combined into those of a 4 GiB file,
        // as the tools find them in the joined file: 'A' + 'B' + 'C' + 'D'.
        const QString crc = Tool(QStringLiteral("crc32"), {dir.filePath("out")}).toUpper();
        // The box came at once; its figures follow as the sides are summed.
        QString facts;
        // The box's figures are filled in later. This re-reads them on each try, up to 600000 ms,
        // until the word "calcolo" is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!(facts = user.boxes[0].factsNow()).contains(u"calcolo"), 600000);
        // Every byte other than the four markers is zero, so the sum is 65 + 66 + 67 + 68 = 266 =
        // 0x10A. The byte count uses dot grouping.
        QCOMPARE(facts.section(QStringLiteral("\n\n"), 0, 0),
                 QStringLiteral("File unito:\t4.294.967.298 byte\n"
                                "Somma dei byte (checksum):\t0x0000010A (16 bit: 0x010A)\n"
                                "CRC-32:\t") + crc + QStringLiteral("\n"
                                "Nessuna memoria da 2 KiB a 16 MiB ha questa dimensione."));
        // The edits' tooltips are filled in after loading, so the test waits for each one before
        // checking its length, CRC-32 and SHA-1.
        for (auto [edit, name] : {std::pair {form.OffEdit, "off"}, std::pair {form.OnEdit, "on"}}) {
            QTRY_VERIFY(!edit->toolTip().isEmpty());
            const QString tip = edit->toolTip();
            QVERIFY(tip.startsWith(QStringLiteral("Lunghezza: 2.147.483.649 byte\n")));
            QVERIFY2(tip.contains(QStringLiteral("CRC-32: ") + Tool(QStringLiteral("crc32"), {dir.filePath(name)}).toUpper()), qPrintable(tip));
            QVERIFY2(tip.endsWith(QStringLiteral("SHA-1: ") + Tool(QStringLiteral("sha1sum"), {dir.filePath(name)})), qPrintable(tip));
        }

        QCOMPARE(QFile(dir.filePath("out")).size(), 2 * side);
        const int fd = ::open(QFile::encodeName(dir.filePath("out")).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(ByteAt(fd, 0), 'A');
        // Offset 1 lies in the sparse hole after the marker 'A', so it reads as zero.
        QCOMPARE(ByteAt(fd, 1), '\0');
        QCOMPARE(ByteAt(fd, side - 1), 'B');
        QCOMPARE(ByteAt(fd, side), 'C');
        QCOMPARE(ByteAt(fd, 2 * side - 1), 'D');
        ::close(fd);
    }
};

QTEST_MAIN(TestLargeFiles)
#include "tst_largefiles.moc"

/*
 * These tests drive the main form the way a user would. Each test queues answers for the file
 * dialogs in a ScriptedInteraction, clicks the OFF, ON and join buttons, and then checks several
 * results: which buttons are enabled, what the edits show, the boxes and sounds recorded, and the
 * bytes of the output file. init gives every test function, and every data row, a new temporary
 * directory holding two 4-byte files, two 7-byte files and a folder, plus a new form. The tests
 * cover length matching, load and save failures, files that are shared or overwritten, size and
 * address-space limits, and special files.
 */
#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// Compared against the recorded box texts: a refused ON or OFF of another length produces the
// first, a finished join the second.
const QString mismatchText = QStringLiteral("Il file ha una lunghezza diversa dal primo file selezionato");
const QString doneText = QStringLiteral("Operazione completata");
} // namespace

class TestFilePair : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<TMainForm> form;

    // Every name the tests use goes through here, including ones that are never created such as
    // "gone" and "out", so the assertions can compare absolute paths.
    QString path(const QString& name) const { return dir->filePath(name); }

    // The user picks a file in a row's dialog (or cancels it) and presses the button.
    void chooseOff(std::optional<QString> name) { press(form->BrowseOffButton, name); }
    void chooseOn(std::optional<QString> name) { press(form->BrowseOnButton, name); }
    void join(std::optional<QString> name) { press(form->JoinFilesButton, name); }
    // The answer is queued before the click so that the dialog the click opens finds it; nullopt
    // scripts a cancelled dialog.
    void press(QPushButton* button, std::optional<QString> name)
    {
        user->answerFileDialog(name ? std::optional<QString>(path(*name)) : std::nullopt);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Keeps every box shown so far, in order, so a test that compares the whole list also catches
    // extra or repeated boxes.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto& box : user->boxes)
            texts << box.text;
        return texts;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Runs before the form is built, so the form's texts come out in Italian, which is what
        // the expected strings assume.
        KLocalizerOnFly->InitLanguages("", ""); // VORN starts this way: Italian, nothing saved
        user = std::make_unique<ScriptedInteraction>();
        form = std::make_unique<TMainForm>();
        // a4 and b4 pair with each other, and so do c7 and d7, but a 4-byte side never pairs with
        // a 7-byte one.
        WriteWholeFile(path("a4"), "OFF!");
        WriteWholeFile(path("b4"), "on!!");
        WriteWholeFile(path("c7"), "seven!!");
        WriteWholeFile(path("d7"), "SEVEN..");
        // Used by the rows that choose a folder as a side, which must be refused.
        QDir(dir->path()).mkdir("folder");
    }

    // Tears down in the reverse of init's order, so the form is gone before the interaction and
    // the directory whose files it used.
    void cleanup()
    {
        form.reset();
        user.reset();
        dir.reset();
    }

    // Steps: "off NAME", "on NAME", "join NAME", or "off -" (and so on) for a cancelled dialog.
    void stateTable_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("onEnabled");
        QTest::addColumn<bool>("joinEnabled");
        QTest::addColumn<QStringList>("boxes");
        // %1 is filled with the path of the failed choice by stateTable, which cannot know that
        // path here.
        const QString cannotOpen = QStringLiteral("Cannot open file \"%1\". No such file or directory.");
        QTest::newRow("nothing chosen") << QStringList {} << false << false << QStringList {};
        QTest::newRow("OFF chosen") << QStringList {"off a4"} << true << false << QStringList {};
        QTest::newRow("OFF chosen again") << QStringList {"off a4", "off c7"} << true << false << QStringList {};
        QTest::newRow("paired") << QStringList {"off a4", "on b4"} << true << true << QStringList {};
        QTest::newRow("same file twice") << QStringList {"off a4", "on a4"} << true << true << QStringList {};
        // a4 has 4 bytes and c7 has 7, so the ON choice brings mismatchText, yet the ON edit still
        // shows c7's path.
        QTest::newRow("mismatched") << QStringList {"off a4", "on c7"} << true << false << QStringList {mismatchText};
        QTest::newRow("mismatched, then the right length") << QStringList {"off a4", "on c7", "on b4"} << true << true << QStringList {mismatchText};
        // The length check also runs when OFF changes: a new 7-byte OFF against the loaded 4-byte
        // ON disables the join.
        QTest::newRow("paired, then OFF of another length") << QStringList {"off a4", "on b4", "off c7"} << true << false << QStringList {mismatchText};
        // A later OFF that matches the rejected ON's 7 bytes enables the join.
        QTest::newRow("mismatched, then OFF that matches") << QStringList {"off a4", "on c7", "off d7"} << true << true << QStringList {mismatchText};
        QTest::newRow("paired, then OFF of the same length") << QStringList {"off a4", "on b4", "off b4"} << true << true << QStringList {};
        QTest::newRow("cancelling changes nothing") << QStringList {"off a4", "on b4", "off -", "on -", "join -"} << true << true << QStringList {};
        QTest::newRow("joined") << QStringList {"off a4", "on b4", "join out"} << true << true << QStringList {doneText};
        QTest::newRow("OFF fails to load") << QStringList {"off a4", "on b4", "off gone"} << true << false << QStringList {cannotOpen};
        // When no OFF side is loaded, the ON button stays disabled.
        QTest::newRow("first OFF fails to load") << QStringList {"off gone"} << false << false << QStringList {cannotOpen};
        QTest::newRow("ON fails to load") << QStringList {"off a4", "on b4", "on gone"} << true << false << QStringList {cannotOpen};
        QTest::newRow("ON fails, then loads") << QStringList {"off a4", "on b4", "on gone", "on b4"} << true << true << QStringList {cannotOpen};
        // After a failed OFF, a good ON brings no second box, but the join stays disabled.
        QTest::newRow("OFF fails, ON chosen") << QStringList {"off a4", "off gone", "on b4"} << true << false << QStringList {cannotOpen};
        QTest::newRow("a folder") << QStringList {"off folder"} << false << false
                                  << QStringList {"Cannot open file \"%1\". Is a directory."};
    }

    // Runs the steps, then checks state against the table. Every answered browse step sets its
    // edit to the full path, even if the load fails, while a cancelled one leaves it as it was.
    // failedPath keeps the last failing name for the %1 in the expected texts.
    void stateTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, onEnabled);
        QFETCH(bool, joinEnabled);
        QFETCH(QStringList, boxes);
        QString offShown, onShown;
        QString failedPath;
        for (const QString& step : steps) {
            // For example, "off a4" splits into side "off" and name "a4"; a name of "-" means a
            // cancelled dialog.
            const QString side = step.section(' ', 0, 0);
            const QString name = step.section(' ', 1);
            const std::optional<QString> answer = name == "-" ? std::nullopt : std::optional<QString>(name);
            if (side == "off")
                chooseOff(answer);
            else if (side == "on")
                chooseOn(answer);
            else
                join(answer);
            // Join steps never change either edit.
            if (answer && side != "join") {
                (side == "off" ? offShown : onShown) = path(name);
                if (name == "gone" || name == "folder")
                    failedPath = path(name);
            }
        }
        QCOMPARE(form->BrowseOnButton->isEnabled(), onEnabled);
        QCOMPARE(form->JoinFilesButton->isEnabled(), joinEnabled);
        QCOMPARE(form->OffEdit->text(), offShown);
        QCOMPARE(form->OnEdit->text(), onShown);
        for (QString& text : boxes)
            text = text.contains("%1") ? text.arg(failedPath) : text;
        QCOMPARE(boxTexts(), boxes);
        // Each step, cancelled or not, opens exactly one dialog.
        QCOMPARE(user->dialogs.size(), steps.size());
    }

    void mismatchNoticeComesBeforeTheButtonIsDisabled()
    {
        chooseOff("a4");
        chooseOn("b4");
        QVERIFY(form->JoinFilesButton->isEnabled());
        bool enabledWhileShown = false;
        // Runs while the box is shown, capturing the button's state at that moment.
        user->onBox = [&](const TMessageBoxRequest&) { enabledWhileShown = form->JoinFilesButton->isEnabled(); };
        chooseOn("c7");
        QVERIFY(enabledWhileShown);
        QVERIFY(!form->JoinFilesButton->isEnabled());
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].type, 0x2010u);
        QCOMPARE(user->sounds, QList<unsigned> {0x10});
        // The sound is recorded just before the last event.
        QCOMPARE(user->events[user->events.size() - 2].kind, ScriptedInteraction::Event::Sound);
        QCOMPARE(form->OnEdit->text(), path("c7"));
    }

    void completionNotice()
    {
        chooseOff("a4");
        chooseOn("b4");
        join("out");
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].type, 0x2040u);
        QCOMPARE(user->boxes[0].text, doneText);
        QCOMPARE(user->sounds, QList<unsigned> {0x30});
    }

    // Dialog 1 starts at a4 because one open dialog serves both rows. The save dialog starts
    // empty, then remembers "out" for the cancelled second join. The cancelled ON dialog starts at
    // b4, the last ON choice.
    void dialogsRememberTheirNames()
    {
        chooseOff("a4");
        chooseOn("b4");
        join("out");
        join("-");
        chooseOn("-");
        QCOMPARE(user->dialogs.size(), 5);
        QCOMPARE(user->dialogs[0].initialName, QString());
        QCOMPARE(user->dialogs[1].initialName, path("a4")); // one open dialog serves both rows
        QCOMPARE(user->dialogs[2].kind, TFileDialogKind::Save);
        QCOMPARE(user->dialogs[2].initialName, QString());
        QCOMPARE(user->dialogs[3].initialName, path("out"));
        QCOMPARE(user->dialogs[4].initialName, path("b4"));
    }

    void joinedBytes_data()
    {
        QTest::addColumn<QByteArray>("off");
        QTest::addColumn<QByteArray>("on");
        QTest::addColumn<QString>("output");
        QTest::newRow("two empty files") << QByteArray() << QByteArray() << "out";
        // Two 1000-byte sides taken from runs of different length, so that the two halves of the
        // output are not the same bytes.
        QTest::newRow("every byte value") << AllByteValues(1000) << AllByteValues(1001).right(1000) << "out";
        QTest::newRow("NUL bytes and line ends") << QByteArray("\0\r\n\0", 4) << QByteArray("\n\r\0\x1a", 4) << "out";
        QTest::newRow("output over an existing file") << QByteArray("aa") << QByteArray("bb") << "existing";
        // Writing the output over a side's own file must still produce the sides as they were
        // loaded.
        QTest::newRow("output named as the OFF file") << QByteArray("first") << QByteArray("secnd") << "off";
        QTest::newRow("output named as the ON file") << QByteArray("first") << QByteArray("secnd") << "on";
        QTest::newRow("output without extension") << QByteArray("x") << QByteArray("y") << "joined";
    }

    void joinedBytes()
    {
        QFETCH(QByteArray, off);
        QFETCH(QByteArray, on);
        QFETCH(QString, output);
        WriteWholeFile(path("off"), off);
        WriteWholeFile(path("on"), on);
        // 100 bytes, longer than the "existing" row's 4-byte result, so an output that was not
        // truncated would fail the exact comparison.
        WriteWholeFile(path("existing"), QByteArray(100, 'z'));
        chooseOff("off");
        chooseOn("on");
        QVERIFY(form->JoinFilesButton->isEnabled());
        join(output);
        QCOMPARE(ReadWholeFile(path(output)), off + on);
        // a second join with no new choice writes the same bytes, from the sides as loaded
        join("again");
        QCOMPARE(ReadWholeFile(path("again")), off + on);
        QCOMPARE(boxTexts(), (QStringList {doneText, doneText}));
    }

    void joinFailures_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder") << "nowhere/out" << "Cannot create file \"%1\". No such file or directory.";
        QTest::newRow("read-only file") << "readonly" << "Cannot create file \"%1\". Permission denied.";
        QTest::newRow("a folder") << "folder" << "Cannot create file \"%1\". Is a directory.";
    }

    void joinFailures()
    {
        QFETCH(QString, output);
        QFETCH(QString, message);
        // Recreated in every row and made read-only, so a join onto it must fail and leave "keep"
        // untouched.
        WriteWholeFile(path("readonly"), "keep");
        ::chmod(QFile::encodeName(path("readonly")).constData(), 0444);
        chooseOff("a4");
        chooseOn("b4");
        join(output);
        QCOMPARE(boxTexts(), QStringList {message.arg(path(output))});
        QCOMPARE(user->boxes[0].type, unsigned(MB_OK | MB_ICONSTOP));
        QCOMPARE(ReadWholeFile(path("readonly")), QByteArray("keep"));
        QVERIFY(form->JoinFilesButton->isEnabled());
        // both sides are as they were: the next join works
        join("out");
        // The 4-byte a4 followed by the 4-byte b4, as loaded in init.
        QCOMPARE(ReadWholeFile(path("out")), QByteArray("OFF!on!!"));
    }

    void joinThatFailsPartWayLeavesTheOldFile()
    {
        const QByteArray big = AllByteValues(1 << 20);
        WriteWholeFile(path("big1"), big);
        WriteWholeFile(path("big2"), big);
        WriteWholeFile(path("out"), "earlier");
        chooseOff("big1");
        chooseOn("big2");

        // The disk "fills" at 1 MiB: the joined file needs 2 MiB.
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending
        // the process. Both limits are restored right after the join, so the checks and later
        // tests run unlimited.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {1 << 20, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        join("out");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);

        QCOMPARE(boxTexts(), QStringList {QStringLiteral("Cannot create file \"%1\". File too large.").arg(path("out"))});
        QCOMPARE(ReadWholeFile(path("out")), QByteArray("earlier"));
        // Only "out" matches, among the files and hidden files, so the failed join left no partial
        // or temporary file beside it.
        QCOMPARE(QDir(dir->path()).entryList({"out*", ".out*"}, QDir::Files | QDir::Hidden), QStringList {"out"});
    }

    // Sides that no run of the address space can hold (as two of 2 GiB on a
    // 32-bit system; here under ulimit -v) are copied to the cache folder's
    // disk when chosen and joined from there, byte for byte.
    void sidesLargerThanTheAddressSpaceAreJoined()
    {
        if (UnderAddressSanitizer())
            QSKIP("address-space limits do not mix with AddressSanitizer");
        if (const QString why = WhyNoAddressSpaceLimit(); !why.isEmpty())
            QSKIP(qPrintable(why));
        constexpr qint64 size = qint64(384) << 20;
        QVERIFY(MakeSparseFile(path("big off"), size, 'A', 'B'));
        QVERIFY(MakeSparseFile(path("big on"), size, 'C', 'D'));

        rlimit saved {};
        ::getrlimit(RLIMIT_AS, &saved);
        const rlim_t cap = static_cast<rlim_t>(AddressSpaceInUse() + (256L << 20));
        rlimit limit {cap, saved.rlim_max};
        ::setrlimit(RLIMIT_AS, &limit);
        chooseOff("big off");
        chooseOn("big on");
        join("out");
        ::setrlimit(RLIMIT_AS, &saved);

        QCOMPARE(boxTexts(), QStringList {doneText});
        QFile out(path("out"));
        QCOMPARE(out.size(), 2 * size);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // Checks the marker bytes at the first and last offset of each half, and a zero byte from
        // the middle of the first half.
        for (auto [at, expected] : {std::pair {qint64(0), 'A'}, std::pair {size - 1, 'B'}, std::pair {size, 'C'},
                                    std::pair {2 * size - 1, 'D'}, std::pair {size / 2, '\0'}}) {
            char c = '?';
            QVERIFY(out.seek(at) && out.getChar(&c));
            QCOMPARE(c, expected);
        }
    }

    // A file that reports no length is read whole: /proc/version is not empty.
    void fileThatReportsNoLengthIsNotEmpty()
    {
        WriteWholeFile(path("empty"), {});
        // Answered with an absolute path directly, since press would put it under the temporary
        // directory.
        user->answerFileDialog(QStringLiteral("/proc/version"));
        QTest::mouseClick(form->BrowseOffButton, Qt::LeftButton);
        chooseOn("empty");
        // /proc/version reports a length of 0 yet has content; it is read whole, so its nonzero
        // length mismatches the empty ON.
        QCOMPARE(boxTexts(), QStringList {mismatchText});
        QVERIFY(!form->JoinFilesButton->isEnabled());
    }

    // A FIFO is refused as not being a regular file, and the ON button stays disabled.
    void fifoIsRefusedWithoutHanging()
    {
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
        chooseOff("fifo");
        QCOMPARE(boxTexts(), QStringList {QStringLiteral("Cannot open file \"%1\". Not a regular file.").arg(path("fifo"))});
        QVERIFY(!form->BrowseOnButton->isEnabled());
    }
};

QTEST_MAIN(TestFilePair)
#include "tst_filepair.moc"

#include "platform/vcl/Dialogs.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Once the real dialog is up, runs `user` on it (the dialog must close by then).
void WhenDialogIsUp(std::function<void(QFileDialog*)> user)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, user] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            user(dialog);
        }
    });
    poll->start(10);
}

// Types the text into the dialog's name box and presses Enter.
void TypeNameAndEnter(QFileDialog* dialog, const QString& text)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setFocus();
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Every name is the one typed, whole: nothing in it is read as a list of
    // names, a pattern or an escape. The files of the "decoy" names exist too.
    void typedNameIsTakenLiterally_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        const QStringList names {"x\"b.bin", "qu\"o'te.bin", "\"quoted\"", " leading blank", "trailing blank ",
                                 "star*", "what?", "back\\slash", "new\nline", "[ab]", "~tilde"};
        for (const QString& name : names) {
            QTest::addRow("open %s", qPrintable(name)) << int(TFileDialogKind::Open) << name;
            QTest::addRow("save %s", qPrintable(name)) << int(TFileDialogKind::Save) << name;
        }
    }

    void typedNameIsTakenLiterally()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        for (const char* decoy : {"b.bin", "o'te.bin", "quoted", "x", "qu", "star", "what"})
            WriteWholeFile(dir.filePath(decoy), "decoy");
        WriteWholeFile(dir.filePath(typed), "the file");
        WhenDialogIsUp([&](QFileDialog* dialog) { TypeNameAndEnter(dialog, typed); });
        const std::optional<QString> chosen = RunRealFileDialog(TFileDialogKind(kind), dir.filePath("start"));
        QCOMPARE(chosen.value_or("(cancelled)"), dir.filePath(typed));
    }

    void dialogComesUpOnTheLastNameAndGivesItBack()
    {
        const QString last = dir.filePath("x\"b.bin");
        WhenDialogIsUp([](QFileDialog* dialog) {
            QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Save, last), std::optional<QString>(last));
    }

    void folderTypedOpensIt()
    {
        QDir(dir.path()).mkdir("sub folder");
        WhenDialogIsUp([&](QFileDialog* dialog) {
            TypeNameAndEnter(dialog, "sub folder");
            QCOMPARE(dialog->directory().absolutePath(), dir.filePath("sub folder"));
            TypeNameAndEnter(dialog, "inner");
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, dir.filePath("start")),
                 std::optional<QString>(dir.filePath("sub folder/inner")));
    }

    // Browsing a folder reads no file's content: in /proc, reading kmsg would
    // never return, and the dialog could then never close.
    void browsingProcNeverHangs()
    {
        if (!RunningAsRoot())
            QSKIP("only root may read /proc/kmsg, where a read blocks");
        bool listed = false;
        WhenDialogIsUp([&](QFileDialog* dialog) {
            auto* model = dialog->findChild<QFileSystemModel*>();
            QVERIFY(model);
            QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index("/proc")) > 10, 10000);
            // the model's thread goes through every entry, kmsg among them
            QTest::qWait(1500);
            listed = true;
            dialog->reject();
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, QStringLiteral("/proc/kmsg")), std::nullopt);
        QVERIFY(listed);
    }

    void cancelGivesNothing()
    {
        WhenDialogIsUp([](QFileDialog* dialog) { dialog->reject(); });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, QString()), std::nullopt);
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"

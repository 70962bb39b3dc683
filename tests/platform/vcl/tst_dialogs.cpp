#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FileChooser.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

namespace {

// Once the real window is up, runs `user` on it (the window must close by then).
void WhenChooserIsUp(std::function<void(TFileChooser*)> user)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, user] {
        if (auto* chooser = dynamic_cast<TFileChooser*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            user(chooser);
        }
    });
    poll->start(10);
}

QLineEdit* NameBox(TFileChooser* chooser)
{
    return chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QTreeView* List(TFileChooser* chooser)
{
    return chooser->findChild<QTreeView*>(QStringLiteral("fileList"));
}

// Types the text into the name box key by key, as a user does (a text with a
// line break, which no key gives, is pasted), waits while the list fills, and
// presses Enter.
void TypeNameAndEnter(TFileChooser* chooser, const QString& text)
{
    QLineEdit* edit = NameBox(chooser);
    QVERIFY(edit);
    edit->setFocus();
    edit->clear();
    if (text.contains(u'\n'))
        edit->setText(text);
    else
        QTest::keyClicks(edit, text);
    QTest::qWait(50);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Waits until the list shows the entry `name` and returns its row.
QModelIndex Entry(TFileChooser* chooser, const QString& name)
{
    QTreeView* list = List(chooser);
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    const QString path = chooser->Folder() + u'/' + name;
    for (int i = 0; i < 500 && list->model()->rowCount(list->rootIndex()) == 0; ++i)
        QTest::qWait(10);
    return model->index(path);
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Every name is the one typed, whole: nothing in it is read as a list of
    // names, a pattern or an escape. The files of the "decoy" names exist too,
    // so a chooser that selected them in its list would give one back.
    void typedNameIsTakenLiterally_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        const QStringList names {"x\"b.bin", "qu\"o'te.bin", "\"quoted\"", "\"b.bin\" \"x\"", " leading blank",
                                 "trailing blank ", "star*", "*", "what?", "back\\slash", "new\nline", "[ab]",
                                 "~tilde", "$HOME", "b.bin\\"};
        for (const QString& name : names) {
            QTest::addRow("open %s", qPrintable(name)) << int(TFileDialogKind::Open) << name;
            QTest::addRow("save %s", qPrintable(name)) << int(TFileDialogKind::Save) << name;
        }
    }

    void typedNameIsTakenLiterally()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        for (const char* decoy : {"b.bin", "o'te.bin", "quoted", "x", "qu", "star", "what", "a", "b"})
            WriteWholeFile(dir.filePath(decoy), "decoy");
        WriteWholeFile(dir.filePath(typed), "the file");
        WhenChooserIsUp([&](TFileChooser* chooser) { TypeNameAndEnter(chooser, typed); });
        const std::optional<QString> chosen = RunRealFileDialog(TFileDialogKind(kind), dir.filePath("start"));
        QCOMPARE(chosen.value_or("(cancelled)"), dir.filePath(typed));
    }

    void chooserComesUpOnTheLastNameAndGivesItBack()
    {
        const QString last = dir.filePath("x\"b.bin");
        WhenChooserIsUp([](TFileChooser* chooser) { QTest::keyClick(NameBox(chooser), Qt::Key_Return); });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Save, last), std::optional<QString>(last));
    }

    void folderTypedOpensIt()
    {
        QDir(dir.path()).mkdir("sub folder");
        WhenChooserIsUp([&](TFileChooser* chooser) {
            TypeNameAndEnter(chooser, "sub folder");
            QCOMPARE(chooser->Folder(), dir.filePath("sub folder"));
            QCOMPARE(NameBox(chooser)->text(), QString());
            TypeNameAndEnter(chooser, "inner");
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, dir.filePath("start")),
                 std::optional<QString>(dir.filePath("sub folder/inner")));
    }

    // A file picked in the list puts its own name in the box, quotes and all;
    // Enter on a folder in the list opens it and chooses nothing.
    void listPicksNamesAsTheyAre()
    {
        QDir(dir.path()).mkdir("folder");
        WriteWholeFile(dir.filePath("folder/q\"uote d.bin"), "the file");
        WhenChooserIsUp([&](TFileChooser* chooser) {
            QTreeView* list = List(chooser);
            list->setFocus();
            const QModelIndex folder = Entry(chooser, "folder");
            QVERIFY(folder.isValid());
            list->setCurrentIndex(folder);
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(chooser->Folder(), dir.filePath("folder"));
            QVERIFY(chooser->isVisible());
            QCOMPARE(NameBox(chooser)->text(), QStringLiteral("start"));
            const QModelIndex file = Entry(chooser, "q\"uote d.bin");
            QVERIFY(file.isValid());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(file).center());
            QCOMPARE(NameBox(chooser)->text(), QStringLiteral("q\"uote d.bin"));
            QTest::keyClick(NameBox(chooser), Qt::Key_Return);
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, dir.filePath("start")),
                 std::optional<QString>(dir.filePath("folder/q\"uote d.bin")));
    }

    // Browsing a folder reads no file's content: in /proc, reading kmsg would
    // never return, and the window could then never close.
    void browsingProcNeverHangs()
    {
        if (!RunningAsRoot())
            QSKIP("only root may read /proc/kmsg, where a read blocks");
        bool listed = false;
        WhenChooserIsUp([&](TFileChooser* chooser) {
            QTreeView* list = List(chooser);
            QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()) > 10, 10000);
            // the model's thread goes through every entry, kmsg among them
            QTest::qWait(1500);
            listed = true;
            chooser->reject();
        });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, QStringLiteral("/proc/kmsg")), std::nullopt);
        QVERIFY(listed);
    }

    void cancelGivesNothing()
    {
        WhenChooserIsUp([](TFileChooser* chooser) { QTest::keyClick(NameBox(chooser), Qt::Key_Escape); });
        QCOMPARE(RunRealFileDialog(TFileDialogKind::Open, QString()), std::nullopt);
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"

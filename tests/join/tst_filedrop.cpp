/*
 * Drives the real main window with drag-and-drop events on its OFF and ON rows, then checks which
 * controls take a dropped file and what the edit boxes, buttons, boxes and the next file dialog
 * show afterwards. Each test gets a fresh temporary folder holding two 4-byte files, a 7-byte file
 * and an empty subfolder, plus a scripted user that answers dialogs and records boxes, and a new
 * form. Cleanup frees the form before the user and the folder.
 */
#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TestFileDrop : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<TMainForm> form;

    QString path(const QString& name) const { return dir->filePath(name); }

    // Drags the payload over a control and drops it; true when the control took it.
    bool drop(const QString& target, QMimeData* data)
    {
        // The control is found by its object name, so each target in the data table has to match a
        // child's name on the form.
        auto* widget = form->findChild<QWidget*>(target);
        const QPoint at(5, 5);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &dropped);
        // The caller hands the payload over. It is freed here once both events have been sent.
        delete data;
        // A drop counts as taken only when the control accepted both the enter and the drop.
        return enter.isAccepted() && dropped.isAccepted();
    }
    QMimeData* files(const QStringList& names)
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& n : names)
            urls << QUrl::fromLocalFile(path(n));
        data->setUrls(urls);
        return data;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        KLocalizerOnFly->InitLanguages("", "");
        user = std::make_unique<ScriptedInteraction>();
        form = std::make_unique<TMainForm>();
        // a4 and b4 are the same length, so they can be joined. c7 is 7 bytes, which brings up the
        // length-mismatch box when it is paired with a4.
        WriteWholeFile(path("a4"), "OFF!");
        WriteWholeFile(path("b4"), "on!!");
        WriteWholeFile(path("c7"), "seven!!");
        // An empty folder, so that a dropped directory can be tried and refused.
        QDir(dir->path()).mkdir("folder");
    }

    void cleanup()
    {
        form.reset();
        user.reset();
        dir.reset();
    }

    void dropsOnTheRows_data()
    {
        QTest::addColumn<bool>("offFirst"); // the OFF file chosen in its dialog beforehand
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("payload"); // file names; "url:..." or "text:..." for other things
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("joinEnabled");
        QTest::newRow("OFF label") << false << "Label1" << QStringList {"a4"} << true << false;
        QTest::newRow("OFF picture") << false << "Image1" << QStringList {"a4"} << true << false;
        QTest::newRow("OFF edit box") << false << "OffEdit" << QStringList {"a4"} << true << false;
        QTest::newRow("ON edit box") << true << "OnEdit" << QStringList {"b4"} << true << true;
        QTest::newRow("ON picture") << true << "Image2" << QStringList {"b4"} << true << true;
        QTest::newRow("ON label, other length") << true << "Label2" << QStringList {"c7"} << true << false;
        QTest::newRow("ON row before the OFF file") << false << "OnEdit" << QStringList {"b4"} << false << false;
        QTest::newRow("two files") << false << "OffEdit" << QStringList {"a4", "b4"} << false << false;
        QTest::newRow("a folder") << false << "Image1" << QStringList {"folder"} << false << false;
        QTest::newRow("a web address") << true << "OnEdit" << QStringList {"url:https://example.org/b4"} << false << false;
        QTest::newRow("text") << false << "OffEdit" << QStringList {"text:/tmp/a4"} << false << false;
        QTest::newRow("the button") << false << "BrowseOffButton" << QStringList {"a4"} << false << false;
    }

    void dropsOnTheRows()
    {
        QFETCH(bool, offFirst);
        QFETCH(QString, target);
        QFETCH(QStringList, payload);
        QFETCH(bool, taken);
        QFETCH(bool, joinEnabled);
        if (offFirst) {
            user->answerFileDialog(path("a4"));
            QTest::mouseClick(form->BrowseOffButton, Qt::LeftButton);
        }
        const QString offBefore = form->OffEdit->text(), onBefore = form->OnEdit->text();
        QMimeData* data = nullptr;
        // The url: and text: rows build payloads that are not local files, to check that the rows
        // refuse them.
        if (payload.front().startsWith("url:")) {
            data = new QMimeData;
            data->setUrls({QUrl(payload.front().mid(4))});
        } else if (payload.front().startsWith("text:")) {
            data = new QMimeData;
            data->setText(payload.front().mid(5));
        } else {
            data = files(payload);
        }
        QCOMPARE(drop(target, data), taken);

        // Targets containing 2 (Label2, Image2) or starting with On belong to the ON row, and all
        // others to the OFF row. For example, BrowseOffButton checks the OFF edit box.
        const bool onRow = target.contains("2") || target.startsWith("On");
        QLineEdit* edit = onRow ? form->OnEdit : form->OffEdit;
        // A refused drop leaves the row's text as it was before the drop.
        QCOMPARE(edit->text(), taken ? path(payload.front()) : (onRow ? onBefore : offBefore));
        // The ON browse button is enabled once an OFF file is set, whether by dialog or by drop.
        QCOMPARE(form->BrowseOnButton->isEnabled(), offFirst || taken);
        QCOMPARE(form->JoinFilesButton->isEnabled(), joinEnabled);
        // Only c7, whose length differs from a4's, brings up a box.
        const bool mismatch = taken && payload.front() == "c7";
        QCOMPARE(user->boxes.size(), mismatch ? 1 : 0);

        // the dialog comes up on the dropped file, as after a choice in it
        user->answerFileDialog(std::nullopt);
        QTest::mouseClick(form->BrowseOffButton, Qt::LeftButton);
        // With no drop taken, the dialog opens on the file chosen earlier, or on no name at all.
        QCOMPARE(user->dialogs.back().initialName, taken ? path(payload.front()) : (offFirst ? path("a4") : QString()));
    }

    void droppedFileThatCannotBeOpened()
    {
        // The missing file is still taken as a drop, and the failure is reported afterwards.
        QVERIFY(drop("OffEdit", files({"missing"})));
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].text, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(path("missing")));
        // The failed name stays in the edit box, but the ON row stays closed.
        QCOMPARE(form->OffEdit->text(), path("missing"));
        QVERIFY(!form->BrowseOnButton->isEnabled());
    }
};

QTEST_MAIN(TestFileDrop)
#include "tst_filedrop.moc"

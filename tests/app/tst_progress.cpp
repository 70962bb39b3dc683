// Long loads and joins run while the window goes on answering: a progress
// window comes up after half a second, its Cancel (or closing the main
// window) stops the work and leaves everything as it was. The slow medium
// is the tests' own FUSE file system, reading and writing at a few MB/s.

#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/FormSteps.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// Watches, from the window's own event loop, for the progress window while
// the work runs; `act` is called with it every 50 ms until it returns true.
class TWatcher {
public:
    explicit TWatcher(std::function<bool(QDialog*)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QDialog* window = ProgressWindow()) {
                if (firstSeen_ < 0)
                    firstSeen_ = clock_.elapsed();
                const int value = window->findChild<QProgressBar*>()->value();
                if (values.isEmpty() || values.back() != value)
                    values << value;
                if (!done_ && act_(window))
                    done_ = true;
            }
        });
        clock_.start();
        timer_.start(50);
    }
    QList<int> values; // the bar's values as they moved
    qint64 FirstSeen() const { return firstSeen_; }

private:
    std::function<bool(QDialog*)> act_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 firstSeen_ = -1;
    bool done_ = false;
};

// Counts every time a progress window is shown.
class TShowCounter : public QObject {
public:
    TShowCounter() { qApp->installEventFilter(this); }
    ~TShowCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("ProgressWindow"))
            ++shown;
        return false;
    }
};

} // namespace

class TestProgress : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QString local, backing, slow;
    std::optional<TFaultFs> medium;

private slots:
    void initTestCase()
    {
        qputenv("XDG_STATE_HOME", scratch.filePath("state").toUtf8()); // where journals may go
        qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toUtf8()); // where the language is remembered
        KLocalizerOnFly->InitLanguages("", "");
        local = scratch.filePath("local");
        backing = scratch.filePath("backing");
        slow = scratch.filePath("slow");
        for (const QString& d : {local, backing, slow})
            QDir().mkpath(d);
        medium.emplace(backing, slow, QStringList {"--rate", QString::number(4 << 20)}); // 4 MiB/s
    }

    void cleanupTestCase() { medium.reset(); }

    void init()
    {
        if (!medium->Failure().isEmpty())
            QSKIP(qPrintable(medium->Failure()));
        for (const QString& d : {local, backing}) {
            for (const QString& name : QDir(d).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(d + "/" + name);
        }
    }

    // A load from the slow medium shows its progress; no other input reaches
    // the window meanwhile; Cancel stops it at once and leaves the side that
    // was there before.
    void cancelledLoadKeepsThePreviousSide()
    {
        const QByteArray previous = AllByteValues(1 << 20), on = AllByteValues((1 << 20) + 1).mid(1);
        WriteWholeFile(local + "/previous.bin", previous);
        WriteWholeFile(local + "/on.bin", on);
        WriteWholeFile(backing + "/slow.bin", AllByteValues(16 << 20)); // 4 s to read
        ScriptedInteraction user;
        TMainForm form;
        Choose(user, form.BrowseOffButton, local + "/previous.bin");

        QElapsedTimer sinceCancel;
        bool clickedElsewhere = false;
        TWatcher watcher([&](QDialog* window) {
            if (!clickedElsewhere) { // the other buttons take no click during the work
                QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
                QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
                clickedElsewhere = true;
            }
            if (watcher.values.size() < 3)
                return false; // the bytes moving first
            sinceCancel.start();
            QTest::mouseClick(window->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            return true;
        });
        Choose(user, form.BrowseOffButton, slow + "/slow.bin");

        QVERIFY(sinceCancel.isValid());
        qInfo("the load stopped %lld ms after Cancel", static_cast<long long>(sinceCancel.elapsed()));
        QVERIFY2(sinceCancel.elapsed() < 1500, "the load went on after Cancel");
        QVERIFY(watcher.FirstSeen() >= 0);
        QVERIFY(watcher.values.size() >= 3);
        QVERIFY(std::is_sorted(watcher.values.begin(), watcher.values.end()));
        QVERIFY(!ProgressWindow());
        QCOMPARE(user.boxes.size(), 0);
        QCOMPARE(user.dialogs.size(), 2); // the two choices; the clicks during the load opened nothing
        QCOMPARE(form.OffEdit->text(), local + "/previous.bin");
        // The previous side is still loaded, and joins.
        Choose(user, form.BrowseOnButton, local + "/on.bin");
        Choose(user, form.JoinFilesButton, local + "/joined.bin");
        QVERIFY(ReadWholeFile(local + "/joined.bin") == previous + on);
    }

    // A join onto the slow medium stopped half way, by Cancel or by closing
    // the main window: nothing is written, the old output stays as it was,
    // nothing is left beside it, no box; a close then closes the window.
    void stoppedJoinLeavesTheOldOutput_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::addColumn<bool>("inPlace"); // an output with a second name is rewritten in place, journalled
        QTest::newRow("Cancel") << false << false;
        QTest::newRow("Cancel, in place") << false << true;
        QTest::newRow("main window closed") << true << false;
    }

    void stoppedJoinLeavesTheOldOutput()
    {
        QFETCH(bool, byClosing);
        QFETCH(bool, inPlace);
        const QByteArray side = AllByteValues(8 << 20); // 16 MiB to write: 4 s
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side);
        WriteWholeFile(backing + "/joined.bin", "old output");
        QStringList left {"joined.bin"};
        if (inPlace) {
            QVERIFY(::link(qPrintable(backing + "/joined.bin"), qPrintable(backing + "/joined-link.bin")) == 0);
            left.prepend("joined-link.bin");
        }
        ScriptedInteraction user;
        TMainForm form;
        form.show();
        ChooseSides(user, form, local + "/off.bin", local + "/on.bin");

        TWatcher watcher([&](QDialog* window) {
            if (window->findChild<QProgressBar*>()->value() < 250)
                return false;
            if (byClosing)
                form.close();
            else
                QTest::keyClick(window, Qt::Key_Escape);
            return true;
        });
        Choose(user, form.JoinFilesButton, slow + "/joined.bin");

        QVERIFY(watcher.values.size() >= 2);
        QCOMPARE(user.boxes.size(), 0);
        QCOMPARE(ReadWholeFile(slow + "/joined.bin"), QByteArray("old output"));
        QCOMPARE(QDir(backing).entryList(QDir::Files | QDir::Hidden), left);
        QCOMPARE(QFileInfo(backing + "/joined.bin").size(), qint64(10)); // and nothing reserved beyond its end
        if (inPlace)
            QCOMPARE(ReadWholeFile(backing + "/joined-link.bin"), QByteArray("old output"));
        QVERIFY(form.isVisible()); // the window waited for the work
        QCoreApplication::processEvents();
        QCOMPARE(form.isVisible(), !byClosing);
        QCOMPARE(user.boxes.size(), 0);
    }

    // Work that ends within half a second shows no progress window (small
    // sides, so that a busy disk's flush does not take that long).
    void quickWorkShowsNothing()
    {
        const QByteArray side = AllByteValues(256 << 10);
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side);
        TShowCounter counter;
        ScriptedInteraction user;
        TMainForm form;
        ChooseSides(user, form, local + "/off.bin", local + "/on.bin");
        Choose(user, form.JoinFilesButton, local + "/joined.bin");
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        QCOMPARE(counter.shown, 0);
    }

    // A slow load that is let run is loaded; its window speaks the language
    // in force.
    void slowLoadLetRunIsLoaded_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("Italian") << "Italian" << "Annulla";
        QTest::newRow("English") << "English (United States)" << "Cancel";
    }

    void slowLoadLetRunIsLoaded()
    {
        QFETCH(QString, language);
        QFETCH(QString, cancel);
        WriteWholeFile(backing + "/slow.bin", AllByteValues(4 << 20)); // 1 s
        ScriptedInteraction user;
        TMainForm form;
        const auto speak = [&](const QString& name) {
            for (QAction* item : form.Languages->actions()) {
                if (item->text() == name && !item->isChecked())
                    item->trigger();
            }
        };
        speak(language);
        QString caption;
        TWatcher watcher([&](QDialog* window) {
            caption = window->findChild<QPushButton*>("CancelButton")->text();
            return true;
        });
        Choose(user, form.BrowseOffButton, slow + "/slow.bin");
        speak("Italian");
        QCOMPARE(caption, cancel);
        QCOMPARE(form.OffEdit->text(), slow + "/slow.bin"); // not cancelled: loaded
        QVERIFY(form.BrowseOnButton->isEnabled());
        QCOMPARE(user.boxes.size(), 0);
    }

    // Escape in the first moments of a load or a join, before the progress
    // window shows, stops the work as Annulla in that window does: the side
    // chosen before stays, the old output stays and nothing is left beside
    // it, no box. Escape reaches the main window as the window system gives
    // it (to the window) or as a widget of it takes it.
    void escapeBeforeTheWindowShowsStops_data()
    {
        QTest::addColumn<bool>("join");
        QTest::addColumn<bool>("toTheWindow");
        QTest::newRow("load, to the main window") << false << true;
        QTest::newRow("load, to its button") << false << false;
        QTest::newRow("join, to the main window") << true << true;
        QTest::newRow("join, to its button") << true << false;
    }

    void escapeBeforeTheWindowShowsStops()
    {
        QFETCH(bool, join);
        QFETCH(bool, toTheWindow);
        const QByteArray previous = AllByteValues(1 << 20), side = AllByteValues(8 << 20);
        WriteWholeFile(local + "/previous.bin", previous);
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side);
        WriteWholeFile(backing + "/slow.bin", AllByteValues(16 << 20)); // 4 s to read
        WriteWholeFile(backing + "/joined.bin", "old output");
        ScriptedInteraction user;
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (join)
            ChooseSides(user, form, local + "/off.bin", local + "/on.bin");
        else
            Choose(user, form.BrowseOffButton, local + "/previous.bin");
        QPushButton* button = join ? form.JoinFilesButton : form.BrowseOffButton;

        // Escape as soon as the work runs, its window not yet up.
        bool beforeTheWindow = false;
        QElapsedTimer sinceEscape;
        QTimer first;
        QObject::connect(&first, &QTimer::timeout, [&] {
            if (sinceEscape.isValid() || !WorkRunning())
                return;
            beforeTheWindow = !ProgressWindow();
            sinceEscape.start();
            if (toTheWindow)
                QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
            else
                QTest::keyClick(button, Qt::Key_Escape);
        });
        first.start(10);
        Choose(user, button, join ? slow + "/joined.bin" : slow + "/slow.bin");
        first.stop();

        QVERIFY(sinceEscape.isValid());
        QVERIFY(beforeTheWindow);
        qInfo("the work stopped %lld ms after Escape", static_cast<long long>(sinceEscape.elapsed()));
        QVERIFY2(sinceEscape.elapsed() < 1500, "the work went on after Escape");
        QCOMPARE(user.boxes.size(), 0);
        if (join) {
            QCOMPARE(ReadWholeFile(backing + "/joined.bin"), QByteArray("old output"));
            QCOMPARE(QDir(backing).entryList(QDir::Files | QDir::Hidden), QStringList({"joined.bin", "slow.bin"}));
            QVERIFY(form.JoinFilesButton->isEnabled()); // the pair is still there, and joins
            Choose(user, form.JoinFilesButton, local + "/joined.bin");
            QVERIFY(ReadWholeFile(local + "/joined.bin") == side + side);
        } else {
            QCOMPARE(form.OffEdit->text(), local + "/previous.bin");
            Choose(user, form.BrowseOnButton, local + "/previous.bin");
            Choose(user, form.JoinFilesButton, local + "/joined.bin");
            QVERIFY(ReadWholeFile(local + "/joined.bin") == previous + previous);
        }
        QCOMPARE(user.boxes.size(), 1); // the join's own "Operazione completata", no more
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"

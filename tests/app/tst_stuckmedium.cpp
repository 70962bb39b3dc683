// Annulla means annulla: Cancel, Escape and closing give the user back the
// window within a second even when the medium stops answering, a cancel is
// honoured until the new content takes the file's place, and the progress
// window says what it is doing in figures the user recognises. The medium is
// the tests' own FUSE file system: it stalls while a marker file exists, and
// its flushes can be made slow.

#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/FormSteps.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

QPushButton* Button(QDialog* window)
{
    return window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
}

QString Step(QDialog* window)
{
    return window->findChild<QLabel*>(QStringLiteral("Step"))->text();
}

// Calls `act` with the progress window every 20 ms, from the window's own
// event loop, until it returns true.
class TWatcher {
public:
    explicit TWatcher(std::function<bool(QDialog*)> act) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QDialog* window = ProgressWindow(); window && !done_ && act_(window))
                done_ = true;
        });
        timer_.start(20);
    }
    bool Done() const { return done_; }

private:
    std::function<bool(QDialog*)> act_;
    QTimer timer_;
    bool done_ = false;
};

// Waits until work that was left to itself has ended.
bool LeftWorkEnds(int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (WorkLeftBehind() && clock.elapsed() < ms)
        QTest::qWait(20);
    return !WorkLeftBehind();
}

} // namespace

class TestStuckMedium : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QString local, backing, mount, stall;
    std::optional<TFaultFs> medium;

    void Stall() { WriteWholeFile(stall, "stalled"); }
    void Release() { QFile::remove(stall); }

    // The output as it is before a join onto the medium: `old` under one
    // name, or under two (a hard link, so the join rewrites it in place).
    // Its names, as the medium's folder lists them.
    QStringList OldOutput(const QByteArray& old, bool inPlace)
    {
        WriteWholeFile(backing + "/joined.bin", old);
        if (!inPlace)
            return {"joined.bin"};
        [&] { QVERIFY(::link(qPrintable(backing + "/joined.bin"), qPrintable(backing + "/joined-link.bin")) == 0); }();
        return {"joined-link.bin", "joined.bin"};
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_STATE_HOME", scratch.filePath("state").toUtf8());
        qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toUtf8());
        KLocalizerOnFly->InitLanguages("", "");
        local = scratch.filePath("local");
        backing = scratch.filePath("backing");
        mount = scratch.filePath("medium");
        stall = scratch.filePath("stall");
        for (const QString& d : {local, backing, mount})
            QDir().mkpath(d);
        // 8 MiB/s, flushes of half a second, and a stall on request.
        medium.emplace(backing, mount,
                       QStringList {"--rate", QString::number(8 << 20), "--fsync-ms", "500", "--stall-while", stall});
    }

    void cleanupTestCase()
    {
        Release();
        LeftWorkEnds();
        medium.reset();
    }

    void init()
    {
        if (!medium->Failure().isEmpty())
            QSKIP(qPrintable(medium->Failure()));
        Release();
        QVERIFY(LeftWorkEnds());
        for (const QString& d : {local, backing}) {
            for (const QString& name : QDir(d).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(d + "/" + name);
        }
    }

    // A load from a medium that stops answering: the window says so, and
    // Cancel, Escape or closing VORN give the window back within a second,
    // with the side chosen before. Once the medium answers again, the work
    // left behind ends and leaves nothing.
    void stuckLoadIsLeft_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("close box") << "close box";
        QTest::newRow("main window closed") << "main window closed";
    }

    void stuckLoadIsLeft()
    {
        QFETCH(QString, how);
        WriteWholeFile(local + "/previous.bin", AllByteValues(1 << 20));
        WriteWholeFile(backing + "/stick.bin", AllByteValues(8 << 20));
        ScriptedInteraction user;
        TMainForm form;
        form.show();
        Choose(user, form.BrowseOffButton, local + "/previous.bin");

        Stall();
        QElapsedTimer sinceStop;
        QString said;
        bool offered = false;
        TWatcher watcher([&](QDialog* window) {
            const auto* stalled = window->findChild<QLabel*>(QStringLiteral("Stalled"));
            if (!stalled->isVisible())
                return false; // the medium's silence is told first
            said = stalled->text();
            offered = Button(window)->isVisible() && Button(window)->isEnabled();
            sinceStop.start();
            if (how == "Cancel")
                QTest::mouseClick(Button(window), Qt::LeftButton);
            else if (how == "Escape")
                QTest::keyClick(window, Qt::Key_Escape);
            else if (how == "close box")
                window->close();
            else
                form.close();
            return true;
        });
        Choose(user, form.BrowseOffButton, mount + "/stick.bin");

        QVERIFY(watcher.Done());
        qInfo("the window came back %lld ms after the stop", static_cast<long long>(sinceStop.elapsed()));
        QVERIFY2(sinceStop.elapsed() < 1500, "the window waited on the medium");
        QVERIFY(said.startsWith(QStringLiteral("Il supporto non risponde")));
        QVERIFY(offered); // a way out, not a greyed button
        QVERIFY(!ProgressWindow());
        QCOMPARE(user.boxes.size(), 0);
        QCOMPARE(form.OffEdit->text(), local + "/previous.bin");
        QVERIFY(WorkLeftBehind());
        QCoreApplication::processEvents();
        QCOMPARE(form.isVisible(), how != "main window closed");

        Release();
        QVERIFY(LeftWorkEnds());
        QCOMPARE(QDir(backing).entryList(QDir::Files | QDir::Hidden), QStringList {"stick.bin"});
    }

    // A join onto a medium that stops answering half way, on both roads: the
    // window comes back within a second of the stop; once the medium answers
    // again the output is old under every name and nothing is left beside it.
    void stuckJoinIsLeft_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("beside, Escape") << false << false;
        QTest::newRow("in place, Escape") << true << false;
        QTest::newRow("beside, main window closed") << false << true;
        QTest::newRow("in place, main window closed") << true << true;
    }

    void stuckJoinIsLeft()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, byClosing);
        const QByteArray side = AllByteValues(8 << 20);
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side.mid(1) + 'x');
        const QStringList names = OldOutput("old output", inPlace);
        ScriptedInteraction user;
        TMainForm form;
        form.show();
        ChooseSides(user, form, local + "/off.bin", local + "/on.bin");

        QElapsedTimer sinceStop;
        TWatcher watcher([&](QDialog* window) {
            const auto* bar = window->findChild<QProgressBar*>();
            if (!sinceStop.isValid()) {
                if (Step(window) != QStringLiteral("Scrittura del file") || bar->value() < 250)
                    return false;
                Stall(); // a quarter written: the stick is pulled
                sinceStop.start();
                return false;
            }
            if (sinceStop.elapsed() < 300)
                return false;
            sinceStop.start();
            if (byClosing)
                form.close();
            else
                QTest::keyClick(window, Qt::Key_Escape);
            return true;
        });
        Choose(user, form.JoinFilesButton, mount + "/joined.bin");

        QVERIFY(watcher.Done());
        qInfo("the window came back %lld ms after the stop", static_cast<long long>(sinceStop.elapsed()));
        QVERIFY2(sinceStop.elapsed() < 1500, "the window waited on the medium");
        QCOMPARE(user.boxes.size(), 0);
        QVERIFY(WorkLeftBehind());
        QCoreApplication::processEvents();
        QCOMPARE(form.isVisible(), !byClosing);

        Release();
        QVERIFY(LeftWorkEnds());
        for (const QString& name : names)
            QCOMPARE(ReadWholeFile(backing + "/" + name), QByteArray("old output"));
        QCOMPARE(QDir(backing).entryList(QDir::Files | QDir::Hidden), names);
        QStringList records = QDir(scratch.filePath("state/VORN")).entryList(QDir::Files | QDir::Hidden | QDir::System);
        records.removeOne("key"); // the user's journal key stays
        records.removeOne("ended"); // and the list of saves that have ended
        QCOMPARE(records, QStringList());
    }

    // Escape while the progress window offers Annulla, at every step of a
    // join (its flushes are slow, as on a disk with a large cache): the old
    // output every time, under every name. Where the window no longer offers
    // it, it has said why.
    void escapeAtAnyStepKeepsTheOldOutput_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("step");
        for (const bool inPlace : {false, true}) {
            const char* road = inPlace ? "in place" : "beside";
            QTest::addRow("%s, writing", road) << inPlace << "Scrittura del file";
            QTest::addRow("%s, flushing", road) << inPlace << "Scrittura dei dati sul supporto";
        }
        QTest::addRow("in place, setting aside") << true << "Copia di sicurezza del contenuto attuale del file";
    }

    void escapeAtAnyStepKeepsTheOldOutput()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, step);
        const QByteArray side = AllByteValues(6 << 20);
        const QByteArray old = AllByteValues(12 << 20).mid(7);
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side);
        const QStringList names = OldOutput(old, inPlace);
        ScriptedInteraction user;
        TMainForm form;
        ChooseSides(user, form, local + "/off.bin", local + "/on.bin");

        QStringList steps;
        bool pressed = false;
        QString offered;
        TWatcher watcher([&](QDialog* window) {
            const QString now = Step(window);
            if (steps.isEmpty() || steps.back() != now)
                steps << now;
            if (now != step)
                return false;
            offered = Button(window)->isVisible() ? Button(window)->text() : QStringLiteral("(nothing)");
            QTest::keyClick(window, Qt::Key_Escape);
            pressed = true;
            return true;
        });
        Choose(user, form.JoinFilesButton, mount + "/joined.bin");

        QVERIFY2(pressed, qPrintable("never at the step; seen: " + steps.join(" | ")));
        QCOMPARE(offered, QStringLiteral("Annulla"));
        QVERIFY(LeftWorkEnds());
        QCOMPARE(user.boxes.size(), 0);
        for (const QString& name : names)
            QVERIFY2(ReadWholeFile(backing + "/" + name) == old, qPrintable(name + " is not the old output"));
        QCOMPARE(QDir(backing).entryList(QDir::Files | QDir::Hidden), names);
    }

    // The window says what it does, step by step, each step with its own
    // bar, never more than the file's size, in the language's own figures.
    void stepsAndFiguresSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("total");
        QTest::newRow("Italian") << "Italian"
                                 << QStringList {"Copia di sicurezza del contenuto attuale del file", "Scrittura del file",
                                                 "Scrittura dei dati sul supporto"}
                                 << "12,0 MiB";
        QTest::newRow("English") << "English (United States)"
                                 << QStringList {"Setting the file's current content aside", "Writing the file",
                                                 "Flushing the data to the medium"}
                                 << "12.0 MiB";
    }

    void stepsAndFiguresSpeakTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        QFETCH(QString, total);
        const QByteArray side = AllByteValues(6 << 20);
        WriteWholeFile(local + "/off.bin", side);
        WriteWholeFile(local + "/on.bin", side);
        OldOutput(AllByteValues(12 << 20), true);
        ScriptedInteraction user;
        TMainForm form;
        const auto speak = [&](const QString& name) {
            for (QAction* item : form.Languages->actions()) {
                if (item->text() == name && !item->isChecked())
                    item->trigger();
            }
        };
        speak(language);
        ChooseSides(user, form, local + "/off.bin", local + "/on.bin");
        QStringList steps, figures;
        TWatcher watcher([&](QDialog* window) {
            const QString now = Step(window);
            if (steps.isEmpty() || steps.back() != now)
                steps << now;
            const auto* bar = window->findChild<QProgressBar*>();
            if (bar->maximum() > 0)
                figures << bar->text();
            return false;
        });
        Choose(user, form.JoinFilesButton, mount + "/joined.bin");
        speak("Italian");

        QCOMPARE(user.boxes.size(), 1);
        for (const QString& step : expected)
            QVERIFY2(steps.contains(step), qPrintable("not said: " + step + "; said: " + steps.join(" | ")));
        QVERIFY(!figures.isEmpty());
        for (const QString& figure : figures)
            QVERIFY2(figure.endsWith(" / " + total), qPrintable(figure));
    }
};

QTEST_MAIN(TestStuckMedium)
#include "tst_stuckmedium.moc"

// Long loads and joins run while the window goes on answering: a progress
// window comes up after half a second, its Cancel (or closing the main
// window) stops the work and leaves everything as it was. The slow medium
// is the tests' own FUSE file system, reading and writing at a few MB/s.

#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "platform/disk/Progress.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/Forms.h"
#include "tests/support/FormSteps.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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

// The least contrast between the figures drawn on a progress bar and the
// ground under them, measured from its pixels: the ground of each row where
// the figures lie is read at both ends of the bar, beyond the figures; their
// colour is the pixel of the middle that stands out most from its row.
double FiguresContrast(const QImage& bar)
{
    const int w = bar.width(), h = bar.height();
    const int left = 6, right = w - 7, from = w / 2 - 80, to = w / 2 + 80;
    QColor figures;
    double best = 1;
    for (int y = 3; y < h - 3; ++y) {
        for (int x = from; x <= to; ++x) {
            const double c = ContrastRatio(bar.pixelColor(x, y), bar.pixelColor(left, y));
            if (c > best) {
                best = c;
                figures = bar.pixelColor(x, y);
            }
        }
    }
    if (!figures.isValid())
        return 1; // nothing drawn on the ground
    double least = 21;
    for (int y = 3; y < h - 3; ++y) {
        bool carries = false; // whether the figures cross this row
        for (int x = from; x <= to && !carries; ++x)
            carries = ContrastRatio(bar.pixelColor(x, y), bar.pixelColor(left, y)) >= 2;
        if (carries)
            least = std::min({least, ContrastRatio(figures, bar.pixelColor(left, y)),
                              ContrastRatio(figures, bar.pixelColor(right, y))});
    }
    return least;
}

// Long work of the tests' own making: a step of `total` bytes, `done` of them
// moved, then waiting until `release` says so (or until cancelled, and then
// `linger` more).
using TRelease = std::shared_ptr<std::atomic<bool>>;
std::function<void()> HeldWork(qint64 total, qint64 done, TRelease release, std::chrono::milliseconds linger = {})
{
    return [total, done, release, linger] {
        WorkPhase(TWorkPhase::Writing, total);
        WorkAdvance(done);
        while (!*release && !WorkCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (WorkCancelled())
            std::this_thread::sleep_for(linger);
    };
}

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

    // The bar's figures read on its fill and on its groove (a contrast of
    // 4.5 to 1 at least, measured from the drawn pixels), under the default
    // palette and desktop ones, light or dark.
    void figuresReadOnTheBar_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<QColor>("highlightedText");
        const QPalette standard = QApplication::palette();
        QTest::newRow("default") << standard.color(QPalette::Base) << standard.color(QPalette::Text)
                                 << standard.color(QPalette::Highlight) << standard.color(QPalette::HighlightedText);
        QTest::newRow("dark") << QColor(45, 45, 45) << QColor(238, 238, 238) << QColor(53, 132, 228) << QColor(Qt::white);
        QTest::newRow("pale fill, white figures") << QColor(Qt::white) << QColor(Qt::black) << QColor(153, 193, 241)
                                                  << QColor(Qt::white);
        QTest::newRow("dark fill, black figures") << QColor(Qt::white) << QColor(Qt::black) << QColor(20, 50, 110)
                                                  << QColor(Qt::black);
        QTest::newRow("grey text on grey") << QColor(90, 90, 90) << QColor(140, 140, 140) << QColor(48, 140, 198)
                                           << QColor(Qt::white);
    }

    void figuresReadOnTheBar()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, highlight);
        QFETCH(QColor, highlightedText);
        const QPalette before = QApplication::palette();
        QPalette desktop = before;
        desktop.setColor(QPalette::Base, base);
        desktop.setColor(QPalette::Text, text);
        desktop.setColor(QPalette::Highlight, highlight);
        desktop.setColor(QPalette::HighlightedText, highlightedText);
        QApplication::setPalette(desktop);
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        QWidget owner;
        owner.show();
        const qint64 total = 12 << 20;
        // Nothing moved yet: the figures on the groove; all of it: on the fill.
        for (const qint64 done : {qint64(0), total}) {
            const auto release = std::make_shared<std::atomic<bool>>(false);
            QImage drawn;
            TWatcher watcher([&](QDialog* window) {
                auto* bar = window->findChild<QProgressBar*>();
                if (bar->value() != done * 1000 / total)
                    return false;
                drawn = bar->grab().toImage();
                *release = true;
                return true;
            });
            RunWithProgress(&owner, local + "/figures.bin", total, TWorkPhase::Writing, HeldWork(total, done, release));
            QVERIFY(!drawn.isNull());
            const double contrast = FiguresContrast(drawn);
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1 of %2 moved: contrast %3").arg(done).arg(total).arg(contrast)));
        }
    }

    // Where the button goes (a cancel taken, the work still stopping), the
    // labels and the bar stay where they were.
    void labelsStayWhenTheButtonHides()
    {
        QWidget owner;
        owner.show();
        const auto release = std::make_shared<std::atomic<bool>>(false);
        QList<QRect> shown, hidden;
        bool offered = false;
        const auto places = [](QDialog* window) {
            QList<QRect> rects;
            for (const char* name : {"Step", "FileName", "Bar"})
                rects << window->findChild<QWidget*>(name)->geometry();
            return rects;
        };
        TWatcher watcher([&](QDialog* window) {
            auto* button = window->findChild<QPushButton*>("CancelButton");
            if (shown.isEmpty()) {
                shown = places(window);
                offered = button->isVisible();
                QTest::keyClick(window, Qt::Key_Escape);
                return false;
            }
            if (button->isVisible())
                return false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            hidden = places(window);
            return true;
        });
        const TWorkOutcome outcome = RunWithProgress(&owner, local + "/still.bin", 12 << 20, TWorkPhase::Writing,
                                                     HeldWork(12 << 20, 1 << 20, release, std::chrono::milliseconds(600)));
        QVERIFY(offered);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.abandoned);
        QCOMPARE(hidden.size(), 3); // the button did go
        QCOMPARE(hidden, shown);
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"

#include "app/ProgressWindow.h"

#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int showAfterMs = 500;
constexpr int pollMs = 20;
constexpr auto leaveAfter = 1s;   // a stop not obeyed by then is a stop of the waiting
constexpr auto stalledAfter = 3s; // no byte moved for this long: the medium does not answer
bool running = false;
std::atomic<int> workers {0};

// What the work and the window share; the work's thread keeps it alive as
// long as it runs, whether or not anybody still waits for it.
struct TWorkState {
    TWorkState(qint64 total, TWorkPhase phase, std::function<void()> work)
        : progress(total, phase), work(std::move(work))
    {
    }
    TWorkProgress progress;
    std::function<void()> work;
    std::exception_ptr failure;
    std::atomic<bool> ended {false};
    // The loop that waits for the end, while one does: told at once.
    std::mutex waiting;
    QEventLoop* loop = nullptr;
};

QString Mebibytes(const QLocale& locale, qint64 bytes)
{
    return locale.toString(double(bytes) / double(1 << 20), 'f', 1);
}

int PhaseText(TWorkPhase phase)
{
    switch (phase) {
    case TWorkPhase::Waiting: return STR_PHASE_WAITING;
    case TWorkPhase::Reading: return STR_PHASE_READING;
    case TWorkPhase::SettingAside: return STR_PHASE_SETTING_ASIDE;
    case TWorkPhase::Writing: return STR_PHASE_WRITING;
    case TWorkPhase::Flushing: return STR_PHASE_FLUSHING;
    case TWorkPhase::Finishing: return STR_PHASE_FINISHING;
    case TWorkPhase::Restoring: return STR_PHASE_RESTORING;
    case TWorkPhase::Summing: return STR_PHASE_SUMMING;
    }
    return STR_PHASE_WRITING;
}

// A colour `t` of the way from `a` to `b`.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The bar's fill where its figures read on it (a contrast of 4.5 to 1, a
// little more so that 8-bit drawing keeps it): `fill` where they already do,
// else the nearest colour towards black (light figures) or white (dark ones).
// The style shades the fill from a lighter tone (a fifth lighter, at its top)
// down to the fill itself: both are measured.
QColor FillUnder(const QColor& figures, const QColor& fill)
{
    constexpr double wanted = 4.6;
    const auto reads = [&](const QColor& ground) {
        return ContrastRatio(figures, ground) >= wanted && ContrastRatio(figures, ground.lighter(120)) >= wanted;
    };
    if (reads(fill))
        return fill;
    const QColor end = ContrastRatio(figures, Qt::black) >= ContrastRatio(figures, Qt::white) ? QColor(Qt::black)
                                                                                                 : QColor(Qt::white);
    for (int step = 1; step < 64; ++step) {
        const QColor candidate = Mix(fill, end, step / 64.0);
        if (reads(candidate))
            return candidate;
    }
    return end;
}

// The bar's figures read on its fill and on its groove, in every state of
// the window; its colours are otherwise the desktop's.
void KeepFiguresReadable(QProgressBar* bar)
{
    QPalette palette = bar->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight,
                         FillUnder(palette.color(group, QPalette::HighlightedText), palette.color(group, QPalette::Highlight)));
        const QColor ground = palette.color(group, QPalette::Base);
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
            palette.setColor(group, role, ReadableOn(palette.color(group, role), ground));
    }
    bar->setPalette(palette);
}

class TProgressWindow : public QDialog {
public:
    TProgressWindow(QWidget* owner, const QString& fileName, const TWorkProgress& work)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), work_(work)
    {
        setObjectName(QStringLiteral("ProgressWindow"));
        setWindowTitle(Application ? Application->Title() : QString());
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        step_ = new QLabel(this);
        step_->setObjectName(QStringLiteral("Step"));
        auto* name = new QLabel(this);
        name->setObjectName(QStringLiteral("FileName"));
        name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideMiddle, 360));
        name->setToolTip(fileName);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("Bar"));
        bar_->setMinimumWidth(360);
        bar_->setTextVisible(true);
        KeepFiguresReadable(bar_);
        stalled_ = new QLabel(this);
        stalled_->setObjectName(QStringLiteral("Stalled"));
        stalled_->setWordWrap(true);
        stalled_->setMinimumWidth(360);
        stalled_->hide();
        button_ = new QPushButton(this);
        button_->setObjectName(QStringLiteral("CancelButton"));
        button_->setDefault(true);
        // Hidden while nothing can be done, its room stays: nothing above it moves.
        QSizePolicy keepRoom = button_->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        button_->setSizePolicy(keepRoom);
        connect(button_, &QPushButton::clicked, this, &QDialog::reject);
        layout->addWidget(step_);
        layout->addWidget(name);
        layout->addWidget(bar_);
        layout->addWidget(stalled_);
        layout->addWidget(button_, 0, Qt::AlignRight);
    }

    // Called on Cancel, Escape and the close box.
    std::function<void()> onStop;

    // `stopping`: the user asked to stop and the work has not yet; `stalled`:
    // no byte has moved for a while.
    void Refresh(bool stopping, bool stalled)
    {
        const QLocale locale = LanguageFigures();
        const TWorkPhase phase = work_.Phase();
        const bool restoring = phase == TWorkPhase::Restoring;
        step_->setText(LoadStr(stopping && !restoring ? STR_PHASE_CANCELLING : PhaseText(phase)));
        const qint64 total = work_.Total(), done = std::min(work_.Done(), std::max<qint64>(total, 0));
        if (total > 0) {
            bar_->setRange(0, 1000);
            bar_->setValue(static_cast<int>(done * 1000 / total));
            bar_->setFormat(QStringLiteral("%1 / %2 MiB").arg(Mebibytes(locale, done), Mebibytes(locale, total)));
        } else {
            bar_->setRange(0, 0); // a step of no known length: the bar moves by itself
        }
        stalled_->setText(LoadStr(STR_MEDIUM_STALLED));
        if (stalled_->isVisibleTo(this) != stalled) {
            stalled_->setVisible(stalled);
            adjustSize(); // the window grows to the words, and back
        }
        // Annulla while the work can still be stopped; Chiudi where it waits
        // on a medium that does not answer; nothing while old content is put
        // back or the new content takes the file's place.
        const bool canCancel = !stopping && !work_.Committing() && !restoring;
        button_->setText(LoadStr(canCancel ? STR_CANCEL : STR_CLOSE));
        button_->setVisible(canCancel || stalled);
        if (button_->isVisible())
            button_->setFocus();
    }

    void reject() override
    {
        if (onStop)
            onStop();
    }

private:
    const TWorkProgress& work_;
    QLabel* step_;
    QProgressBar* bar_;
    QLabel* stalled_;
    QPushButton* button_;
};

// While work runs: no input reaches VORN's windows but the progress window;
// closing the owner stops the work instead, and Escape pressed in any of
// VORN's windows is the stop the progress window's own Escape would be (the
// user may press it before that window shows, or while another has the keys).
class TInputGate : public QObject {
public:
    TInputGate(QWidget* owner, std::function<void()> onClose, std::function<void()> onEscape)
        : owner_(owner), onClose_(std::move(onClose)), onEscape_(std::move(onEscape))
    {
    }
    void Open(QWidget* window) { open_ = window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            if (watched != owner_)
                return false;
            onClose_();
            event->ignore();
            return true;
        case QEvent::KeyPress:
            if (Open(watched))
                return false;
            if (const auto* key = static_cast<QKeyEvent*>(event); key->key() == Qt::Key_Escape && !key->isAutoRepeat())
                onEscape_();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return !Open(watched);
        default:
            return false;
        }
    }

private:
    bool Open(QObject* watched) const
    {
        if (!open_)
            return false;
        if (watched->isWidgetType())
            return static_cast<QWidget*>(watched)->window() == open_;
        return watched == open_->windowHandle();
    }

    QWidget* owner_;
    std::function<void()> onClose_;
    std::function<void()> onEscape_;
    QPointer<QWidget> open_;
};

// Starts the work on a thread that nobody joins: it ends when the work does,
// holding what the work holds until then.
void StartWorker(const std::shared_ptr<TWorkState>& state)
{
    ++workers;
    std::thread([state] {
        {
            const TCurrentWork current(&state->progress);
            try {
                state->work();
            } catch (...) {
                state->failure = std::current_exception();
            }
            state->work = nullptr; // what it held goes here, on this thread
        }
        state->ended = true;
        {
            const std::lock_guard<std::mutex> lock(state->waiting);
            if (state->loop)
                QMetaObject::invokeMethod(qApp, [state] {
                    const std::lock_guard<std::mutex> lock(state->waiting);
                    if (state->loop)
                        state->loop->quit();
                }, Qt::QueuedConnection);
        }
        --workers;
    }).detach();
}

// One long work as the window's thread waits for it, from its start to the
// end of the wait. Its states, and the steps between them:
//
//   Started ──ShowWindow──► Shown          half a second into the work
//      │                      │
//      │ AskStop              │ AskStop    Annulla, Escape, the close box,
//      ▼                      │            closing the owner
//   Stopping ◄────────────────┘
//      │ ShowWindow                        half a second in: the window too
//      │ Leave ──► Left                    a second later, or a second word
//
//   Started, Shown, Stopping ──Finish──► Ended   the work has ended
//
// Started: the work runs and nothing shows but the busy pointer. Shown: the
// progress window is up. Stopping: the user asked the work to stop (it may
// not take the cancel any more: then only the wait stops); the window, if
// up, says so. Ended and Left are final: the wait is over. Ended: the work's
// result (its failure, if any) is the caller's. Left: the work goes on alone
// and its result is not heard.
class TWorkRun {
public:
    TWorkRun(QWidget* owner, const QString& fileName, qint64 total, TWorkPhase phase, std::function<void()> work)
        : owner_(owner), fileName_(fileName), work_(std::make_shared<TWorkState>(total, phase, std::move(work))),
          gate_(owner, [this] { AskStop(true); }, [this] { StopWord(); })
    {
    }

    TWorkOutcome Run()
    {
        const TBusyCursor busy;
        Start();
        loop_.exec();
        if (!Final()) // woken by the work's end (or by the application's, which leaves it)
            Leave();
        EndWait();
        if (outcome_.closing && owner_)
            QMetaObject::invokeMethod(owner_, [owner = QPointer<QWidget>(owner_)] {
                if (owner)
                    owner->close();
            }, Qt::QueuedConnection);
        if (state_ == TState::Ended && work_->failure)
            std::rethrow_exception(work_->failure);
        return outcome_;
    }

private:
    enum class TState { Started, Shown, Stopping, Ended, Left };

    bool Final() const { return state_ == TState::Ended || state_ == TState::Left; }

    // → Started: the work on its thread, the gate over VORN's windows, the look at every tick.
    void Start()
    {
        qApp->installEventFilter(&gate_);
        running = true;
        {
            const std::lock_guard<std::mutex> lock(work_->waiting);
            work_->loop = &loop_;
        }
        StartWorker(work_);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
        poll_.start(pollMs);
        state_ = TState::Started;
    }

    // At every tick, from Started, Shown and Stopping: which step comes next.
    void Look()
    {
        if (work_->ended)
            return Finish();
        const TClock::time_point now = TClock::now();
        const bool stalled = now - work_->progress.LastMoved() >= stalledAfter;
        if (state_ == TState::Stopping && now - stopAsked_ >= leaveAfter && MayLeave(stalled))
            return Leave();
        if (!window_ && ++ticks_ * pollMs >= showAfterMs)
            ShowWindow();
        // Every look: a step that can no longer be stopped shows as soon as it begins.
        if (window_)
            window_->Refresh(state_ == TState::Stopping && work_->progress.Cancelled(), stalled);
    }

    // Whether work asked to stop a second ago is left now. Old content being
    // put back, new content taking the file's place, or the written file's
    // checksums, keep their window while they move, unless VORN is closing;
    // everything else is left to itself.
    bool MayLeave(bool stalled) const
    {
        const TWorkPhase phase = work_->progress.Phase();
        const bool lastStep = phase == TWorkPhase::Restoring || phase == TWorkPhase::Finishing
                              || phase == TWorkPhase::Summing;
        return outcome_.closing || stalled || !lastStep;
    }

    // Started → Shown; in Stopping the window comes up as well, saying so.
    void ShowWindow()
    {
        window_ = std::make_unique<TProgressWindow>(owner_, fileName_, work_->progress);
        window_->onStop = [this] { StopWord(); };
        gate_.Open(window_.get());
        QApplication::setOverrideCursor(Qt::ArrowCursor); // over the window, a pointer to click with
        window_->Refresh(false, false);
        window_->show();
        window_->activateWindow();
        if (state_ == TState::Started)
            state_ = TState::Shown;
    }

    // The user's word: Annulla (or Chiudi), Escape, the window's close box.
    // The first asks the work to stop; a second one leaves it now, unless
    // VORN is closing, which waits its second anyway.
    void StopWord()
    {
        if (state_ == TState::Stopping && !outcome_.closing)
            Leave();
        else
            AskStop(false);
    }

    // Started, Shown → Stopping; in Stopping, a close starts the second again.
    void AskStop(bool closing)
    {
        if (Final())
            return;
        outcome_.closing = outcome_.closing || closing;
        if (work_->progress.Cancel())
            outcome_.cancelled = true;
        if (state_ != TState::Stopping || closing)
            stopAsked_ = TClock::now();
        state_ = TState::Stopping;
    }

    // Started, Shown, Stopping → Ended.
    void Finish()
    {
        state_ = TState::Ended;
        loop_.quit();
    }

    // Stopping → Left; work that has ended meanwhile is Ended instead.
    void Leave()
    {
        if (work_->ended)
            return Finish();
        outcome_.abandoned = true;
        state_ = TState::Left;
        loop_.quit();
    }

    // Once final: the loop is no longer told of the work's end, the window
    // goes, the gate opens.
    void EndWait()
    {
        {
            const std::lock_guard<std::mutex> lock(work_->waiting);
            work_->loop = nullptr;
        }
        poll_.stop();
        if (window_) {
            window_.reset();
            QApplication::restoreOverrideCursor();
        }
        qApp->removeEventFilter(&gate_);
        running = false;
    }

    QWidget* const owner_;
    const QString fileName_;
    const std::shared_ptr<TWorkState> work_;
    TInputGate gate_;
    QEventLoop loop_;
    QTimer poll_;
    TState state_ = TState::Started;
    int ticks_ = 0;                             // the looks while no window shows
    TClock::time_point stopAsked_;              // in Stopping: since when
    std::unique_ptr<TProgressWindow> window_;   // in Shown, and in Stopping once half a second has passed
    TWorkOutcome outcome_;
};

} // namespace

TWorkOutcome RunWithProgress(QWidget* owner, const QString& fileName, qint64 total, TWorkPhase phase,
                             std::function<void()> work)
{
    return TWorkRun(owner, fileName, total, phase, std::move(work)).Run();
}

bool WorkRunning()
{
    return running;
}

bool WorkLeftBehind()
{
    return workers.load() > 0;
}

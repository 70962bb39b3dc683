#include "app/ProgressWindow.h"

#include "platform/localizer/KLocalizerOnFly.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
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
    case TWorkPhase::Checking: return STR_PHASE_CHECKING;
    case TWorkPhase::Writing: return STR_PHASE_WRITING;
    case TWorkPhase::Flushing: return STR_PHASE_FLUSHING;
    case TWorkPhase::Finishing: return STR_PHASE_FINISHING;
    case TWorkPhase::Restoring: return STR_PHASE_RESTORING;
    case TWorkPhase::Summing: return STR_PHASE_SUMMING;
    }
    return STR_PHASE_WRITING;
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
        stalled_ = new QLabel(this);
        stalled_->setObjectName(QStringLiteral("Stalled"));
        stalled_->setWordWrap(true);
        stalled_->setMinimumWidth(360);
        stalled_->hide();
        button_ = new QPushButton(this);
        button_->setObjectName(QStringLiteral("CancelButton"));
        button_->setDefault(true);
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

// While work runs: no input reaches VORN's windows but the progress window,
// and closing the owner stops the work instead.
class TInputGate : public QObject {
public:
    TInputGate(QWidget* owner, std::function<void()> onClose) : owner_(owner), onClose_(std::move(onClose)) {}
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
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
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

} // namespace

TWorkOutcome RunWithProgress(QWidget* owner, const QString& fileName, qint64 total, TWorkPhase phase,
                             std::function<void()> work)
{
    const auto state = std::make_shared<TWorkState>(total, phase, std::move(work));
    TWorkOutcome outcome;
    std::optional<TClock::time_point> stopAsked;
    const auto stop = [&](bool closing) {
        outcome.closing = outcome.closing || closing;
        if (state->progress.Cancel())
            outcome.cancelled = true;
        if (!stopAsked || closing)
            stopAsked = TClock::now();
    };

    QEventLoop loop;
    TBusyCursor busy;
    TInputGate gate(owner, [&] { stop(true); });
    qApp->installEventFilter(&gate);
    running = true;
    {
        const std::lock_guard<std::mutex> lock(state->waiting);
        state->loop = &loop;
    }
    StartWorker(state);

    std::unique_ptr<TProgressWindow> window;
    bool leaveNow = false;
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (state->ended) {
            loop.quit();
            return;
        }
        const TClock::time_point now = TClock::now();
        const bool stalled = now - state->progress.LastMoved() >= stalledAfter;
        if (stopAsked && now - *stopAsked >= leaveAfter) {
            // Old content being put back, new content taking the file's
            // place, or the written file's checksums, keep their window while
            // they move, unless VORN is closing; everything else is left to itself.
            const TWorkPhase phase = state->progress.Phase();
            const bool lastStep = phase == TWorkPhase::Restoring || phase == TWorkPhase::Finishing
                                  || phase == TWorkPhase::Summing;
            if (outcome.closing || stalled || !lastStep)
                leaveNow = true;
        }
        if (leaveNow) {
            outcome.abandoned = true;
            loop.quit();
            return;
        }
        if (!window && ++ticks * pollMs >= showAfterMs) {
            window = std::make_unique<TProgressWindow>(owner, fileName, state->progress);
            window->onStop = [&] {
                if (stopAsked && !outcome.closing)
                    leaveNow = true; // a second word, or Chiudi: leave it now
                else
                    stop(false);
            };
            gate.Open(window.get());
            QApplication::setOverrideCursor(Qt::ArrowCursor); // over the window, a pointer to click with
            window->Refresh(false, false);
            window->show();
            window->activateWindow();
        }
        // Every look: a step that can no longer be stopped shows as soon as it begins.
        if (window)
            window->Refresh(stopAsked.has_value() && state->progress.Cancelled(), stalled);
    });
    poll.start(pollMs);
    loop.exec();
    {
        const std::lock_guard<std::mutex> lock(state->waiting);
        state->loop = nullptr;
    }

    poll.stop();
    if (window) {
        window.reset();
        QApplication::restoreOverrideCursor();
    }
    qApp->removeEventFilter(&gate);
    running = false;
    if (outcome.closing && owner)
        QMetaObject::invokeMethod(owner, [owner = QPointer<QWidget>(owner)] {
            if (owner)
                owner->close();
        }, Qt::QueuedConnection);
    if (outcome.abandoned)
        return outcome;
    if (state->failure)
        std::rethrow_exception(state->failure);
    return outcome;
}

bool WorkRunning()
{
    return running;
}

bool WorkLeftBehind()
{
    return workers.load() > 0;
}

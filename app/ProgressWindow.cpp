#include "app/ProgressWindow.h"

#include "platform/vcl/Forms.h"
#include "platform/disk/Progress.h"
#include "platform/vcl/SysUtils.h"
#include "resources/StringTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int showAfterMs = 500;
constexpr int refreshMs = 100;
bool running = false;

QString Mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(1 << 20), 'f', 1);
}

class TProgressWindow : public QDialog {
public:
    TProgressWindow(QWidget* owner, const QString& fileName, TWorkProgress& work)
        : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), work_(work)
    {
        setObjectName(QStringLiteral("ProgressWindow"));
        setWindowTitle(Application ? Application->Title() : QString());
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(this);
        name->setObjectName(QStringLiteral("FileName"));
        name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideMiddle, 360));
        name->setToolTip(fileName);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("Bar"));
        bar_->setRange(0, 1000);
        bar_->setMinimumWidth(360);
        bar_->setTextVisible(true);
        cancel_ = new QPushButton(LoadStr(STR_CANCEL), this);
        cancel_->setObjectName(QStringLiteral("CancelButton"));
        cancel_->setDefault(true);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        layout->addWidget(name);
        layout->addWidget(bar_);
        layout->addWidget(cancel_, 0, Qt::AlignRight);
        Refresh();
    }

    void Refresh()
    {
        const qint64 total = work_.Total(), done = std::min(work_.Done(), std::max<qint64>(total, 0));
        bar_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
        bar_->setFormat(QStringLiteral("%1 / %2 MiB").arg(Mebibytes(done), Mebibytes(total)));
    }

    // Escape, Cancel and the close button: the work stops; the window stays
    // until it has.
    void reject() override
    {
        work_.Cancel();
        cancel_->setEnabled(false);
    }

private:
    TWorkProgress& work_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

// While work runs: no input reaches VORN's windows but the progress window,
// and closing the owner stops the work instead.
class TInputGate : public QObject {
public:
    TInputGate(QWidget* owner, TWorkProgress& work) : owner_(owner), work_(work) {}
    void Open(QWidget* window) { open_ = window; }
    bool closing = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            if (watched != owner_)
                return false;
            closing = true;
            work_.Cancel();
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
    TWorkProgress& work_;
    QPointer<QWidget> open_;
};

} // namespace

TWorkOutcome RunWithProgress(QWidget* owner, const QString& fileName, qint64 total, const std::function<void()>& work)
{
    TWorkProgress progress(total);
    std::exception_ptr failure;
    QEventLoop loop;
    TBusyCursor busy;
    TInputGate gate(owner, progress);
    qApp->installEventFilter(&gate);
    running = true;

    std::thread worker([&] {
        {
            const TCurrentWork current(&progress);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    std::unique_ptr<TProgressWindow> window;
    QTimer show, refresh;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, [&] {
        window = std::make_unique<TProgressWindow>(owner, fileName, progress);
        gate.Open(window.get());
        QApplication::setOverrideCursor(Qt::ArrowCursor); // over the window, a pointer to click with
        window->show();
        window->activateWindow();
    });
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (window)
            window->Refresh();
    });
    show.start(showAfterMs);
    refresh.start(refreshMs);
    loop.exec();
    worker.join();

    show.stop();
    refresh.stop();
    if (window) {
        window.reset();
        QApplication::restoreOverrideCursor();
    }
    qApp->removeEventFilter(&gate);
    running = false;
    if (gate.closing && owner)
        QMetaObject::invokeMethod(owner, [owner = QPointer<QWidget>(owner)] {
            if (owner)
                owner->close();
        }, Qt::QueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return {progress.Cancelled(), gate.closing};
}

bool WorkRunning()
{
    return running;
}

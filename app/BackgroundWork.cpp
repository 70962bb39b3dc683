#include "app/BackgroundWork.h"

#include "platform/vcl/Forms.h"

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace {

std::atomic<int> running {0};

} // namespace

void RunInBackground(QObject* receiver, std::function<void()> work, std::function<void()> then)
{
    ++running;
    std::thread([receiver = QPointer<QObject>(receiver), work = std::move(work), then = std::move(then)]() mutable {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        work = nullptr; // what it held goes here, on this thread
        // Posted before the count goes down: VORN, ending, either sees this
        // work still running or finds its answer already posted.
        QMetaObject::invokeMethod(qApp, [receiver = std::move(receiver), then = std::move(then), failure] {
            if (!receiver)
                return;
            Application->Dispatch([&] {
                if (failure)
                    std::rethrow_exception(failure);
                then();
            });
        }, Qt::QueuedConnection);
        --running;
    }).detach();
}

bool BackgroundWorkRunning()
{
    return running.load() > 0;
}

#include "app/JournalQuestion.h"

#include "app/WaitMessage.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"
#include "resources/StringTable.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::atomic<bool> questionsClosed {false};

// A question on its way to the window's thread, and its answer.
struct TPendingAnswer {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    int pressed = 0;
};

TUnkeyedAnswer AnswerOf(int pressed)
{
    switch (pressed) {
    case IDYES:
        return TUnkeyedAnswer::PlayBack;
    case IDNO:
        return TUnkeyedAnswer::KeepAside;
    default:
        return TUnkeyedAnswer::Later;
    }
}

} // namespace

void CloseJournalQuestions()
{
    questionsClosed = true;
}

TUnkeyedAnswer AskOfUnkeyedJournal(QObject* window, const std::function<CWaitMessage*()>& box, const QString& fileName,
                                   const QString& journal)
{
    const QString text = LoadStrFilled(STR_SAVE_UNKEYED, {fileName, journal});
    const auto ask = [box, text] {
        CWaitMessage* message = box();
        return message ? message->ShowText(text, mkQuestion, MB_YESNO) : 0;
    };
    if (QThread::currentThread() == window->thread())
        return AnswerOf(ask());
    auto pending = std::make_shared<TPendingAnswer>();
    const auto answer = [pending](int pressed) {
        std::lock_guard<std::mutex> lock(pending->lock);
        pending->pressed = pressed;
        pending->done = true;
        pending->answered.notify_all();
    };
    // A window destroyed before it asks drops the question with it.
    const QMetaObject::Connection gone = QObject::connect(window, &QObject::destroyed, [answer] { answer(0); });
    QMetaObject::invokeMethod(window, [ask, answer] { answer(ask()); }, Qt::QueuedConnection);
    // Once VORN's windows have gone nobody answers: the journal waits for a
    // later start, and the work that asked can end.
    std::unique_lock<std::mutex> lock(pending->lock);
    while (!pending->done && !questionsClosed)
        pending->answered.wait_for(lock, std::chrono::milliseconds(100));
    const int pressed = pending->done ? pending->pressed : 0;
    lock.unlock();
    QObject::disconnect(gone);
    return AnswerOf(pressed);
}

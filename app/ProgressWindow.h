#pragma once
// Long loads and joins: done on a thread of their own while VORN's windows
// go on answering, with a small window that says what is being done, how far
// it is, and lets the user stop it, or walk away from a medium that has
// stopped answering.

#include "platform/disk/Progress.h"

#include <QString>

#include <functional>

class QWidget;

struct TWorkOutcome {
    bool cancelled = false; // the user asked to stop (the work may have ended first)
    bool closing = false;   // by closing `owner`, which closes once this returns
    bool abandoned = false; // the work had not ended: it goes on alone, its result unheard
};

// Runs `work` on a thread of its own and returns when it has ended, as a
// modal dialog does: events go on meanwhile (windows are drawn, the window
// manager's pings answered), but no input reaches VORN's windows other than
// the progress window. Work that lasts more than half a second brings that
// window up over `owner`: what is being done to the file (reading, setting
// its content aside, writing, flushing, putting its content back), its name,
// a bar of the bytes of that step, and Annulla / Cancel.
//
// Cancel, Escape, closing the progress window or closing `owner` stop the
// work; so does Escape pressed in any of VORN's windows, whether the progress
// window shows yet or not, with the outcome Cancel in it would have. Work
// that has not stopped a second later is left to itself (a call the medium
// does not answer cannot be interrupted): this returns, and whatever the
// work holds (captured in `work`) lives until it ends. Only old content being
// put back, or new content taking the file's place (which no cancel stops),
// keeps the window while it moves; a second word leaves it. Where no byte
// has moved for a while, the window says the medium does not answer and
// offers to close. An exception the work throws is thrown here (EAbort, the
// silent one, when it stopped on the user's word); an abandoned work's is not.
TWorkOutcome RunWithProgress(QWidget* owner, const QString& fileName, qint64 total, TWorkPhase phase,
                             std::function<void()> work);

// Whether such work is running now with its window.
bool WorkRunning();
// Whether work that was left to itself has still not ended.
bool WorkLeftBehind();

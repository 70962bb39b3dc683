#pragma once
// Long loads and joins: done on a thread of their own while VORN's windows
// go on answering, with a small window that shows how far they are and lets
// the user stop them.

#include <QString>

#include <functional>

class QWidget;

struct TWorkOutcome {
    bool cancelled = false; // the user asked to stop (the work may have ended first)
    bool closing = false;   // by closing `owner`, which closes once the work has ended
};

// Runs `work` on a thread of its own and returns when it has ended, as a
// modal dialog does: events go on meanwhile (windows are drawn, the window
// manager's pings answered), but no input reaches VORN's windows other than
// the progress window. Work that lasts more than half a second brings that
// window up over `owner`: the file's name, a bar of the bytes done out of
// `total` (or of the total the work sets itself) and Annulla / Cancel.
// Cancel, Escape or closing the progress window stop the work; so does
// closing `owner`. An exception the work throws is thrown here (EAbort, the
// silent one, when it stopped on the user's word).
TWorkOutcome RunWithProgress(QWidget* owner, const QString& fileName, qint64 total, const std::function<void()>& work);

// Whether such work is running now.
bool WorkRunning();

#pragma once
// Work VORN does on its own behalf, with no window of its own, off the main
// thread (the start's recovery of interrupted saves): VORN's windows are
// drawn and answer meanwhile, and what the work found comes back to the main
// thread once it has ended.

#include <QObject>

#include <functional>

// Runs `work` on a thread of its own; once it has ended, `then` runs on the
// main thread, unless `receiver` is gone by then. An exception that leaves
// `work` is shown there, as one that leaves an event handler is.
void RunInBackground(QObject* receiver, std::function<void()> work, std::function<void()> then);

// Whether such work is still running: VORN then ends without waiting for it.
bool BackgroundWorkRunning();

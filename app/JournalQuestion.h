#pragma once
// The question VORN asks of an interrupted save whose journal is whole but
// proved by no key of this computer (a stick from another computer, another
// account, a journal key lost or changed): put the old content back into
// the file (Yes, the default), or leave the file as it is and keep the old
// content beside it (No).

#include "platform/disk/JournalRecovery.h"

#include <QObject>
#include <QString>

#include <functional>

class CWaitMessage;

// Asks in a box on `window`'s thread, from whichever thread found the
// journal, and waits for the answer; Later where no box could be shown
// (the window went meanwhile) or nobody can answer any more.
TUnkeyedAnswer AskOfUnkeyedJournal(QObject* window, const std::function<CWaitMessage*()>& box, const QString& fileName,
                                   const QString& journal);

// VORN's windows have gone: a question asked now, or still waiting, is
// answered Later.
void CloseJournalQuestions();

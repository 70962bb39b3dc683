/*
 * Implements the scripted user. Each call records what came, both in its own list and in the
 * shared ordered event list, then answers from its queue. The constructor installs the object and
 * the destructor clears the installed one to null, whichever object it is by then.
 */
#include "tests/support/ScriptedInteraction.h"

#include "platform/win32/MessageBox.h"

#include <QTest>

ScriptedInteraction::ScriptedInteraction()
{
    SetUserInteraction(this);
}

ScriptedInteraction::~ScriptedInteraction()
{
    SetUserInteraction(nullptr);
}

std::optional<QString> ScriptedInteraction::RunFileDialog(TFileDialogKind kind, const QString& initialName)
{
    dialogs.append({kind, initialName});
    events.append({Event::FileDialog, static_cast<unsigned>(kind), initialName});
    if (fileAnswers.isEmpty()) {
        // An unexpected dialog fails the test but still answers as a cancel, so the code under
        // test goes on.
        QTest::qFail("a file dialog came that the test did not expect", __FILE__, __LINE__);
        return std::nullopt;
    }
    return fileAnswers.dequeue();
}

int ScriptedInteraction::RunMessageBox(const TMessageBoxRequest& request)
{
    boxes.append(request);
    events.append({Event::Box, request.type, request.text});
    if (onBox)
        onBox(request);
    // Boxes never fail the test: with the queue empty each one is closed with IDOK.
    return boxAnswers.isEmpty() ? IDOK : boxAnswers.dequeue();
}

void ScriptedInteraction::PlaySound(unsigned soundType)
{
    sounds.append(soundType);
    events.append({Event::Sound, soundType, {}});
}

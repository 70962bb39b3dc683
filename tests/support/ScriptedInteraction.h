#pragma once
// A test's stand-in for the user: it answers file dialogs and message boxes
// from a script, records every box and sound, and never blocks. Installed for
// as long as it lives.

#include "platform/seam/UserInteraction.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <functional>
#include <optional>

class ScriptedInteraction final : public IUserInteraction {
public:
    struct Dialog {
        TFileDialogKind kind;
        QString initialName;
    };
    struct Event {
        enum Kind { Sound, Box, FileDialog } kind;
        unsigned value; // the sound type or the box type
        QString text;
    };

    ScriptedInteraction();
    ~ScriptedInteraction() override;

    // The next file dialog confirms this path; std::nullopt cancels it.
    void answerFileDialog(std::optional<QString> path) { fileAnswers.enqueue(std::move(path)); }
    // The next box is closed with this button id (IDOK when none is queued).
    void answerBox(int buttonId) { boxAnswers.enqueue(buttonId); }
    // Runs when a box is shown, before it is answered (to look at the window then).
    std::function<void(const TMessageBoxRequest&)> onBox;

    QList<Dialog> dialogs;
    QList<TMessageBoxRequest> boxes;
    QList<unsigned> sounds;
    QList<Event> events; // sounds, boxes and dialogs in the order they came

    std::optional<QString> RunFileDialog(TFileDialogKind kind, const QString& initialName) override;
    int RunMessageBox(const TMessageBoxRequest& request) override;
    void PlaySound(unsigned soundType) override;

private:
    QQueue<std::optional<QString>> fileAnswers;
    QQueue<int> boxAnswers;
};

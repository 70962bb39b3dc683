#pragma once
// Every modal interaction and every sound of VORN goes through here. With no
// agent installed the real dialogs, boxes and sounds are used; a test installs
// its own agent to answer them without ever blocking.

#include <QString>
#include <functional>
#include <optional>

class QWidget;

enum class TFileDialogKind { Open, Save };

struct TMessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString facts; // a second paragraph under the text, selectable (may be empty)
    // Where set, the facts as they are now: asked again while the box is up,
    // which shows them as they change (figures still being computed).
    std::function<QString()> factsNow;
    QString caption;
    unsigned type = 0;
    unsigned languageId = 0;
};

class IUserInteraction {
public:
    virtual ~IUserInteraction() = default;
    // The confirmed full path, or nothing when the user cancelled.
    virtual std::optional<QString> RunFileDialog(TFileDialogKind kind, const QString& initialName) = 0;
    // The id of the button pressed (IDOK, IDCANCEL, ...), or 0 when no box could be shown.
    virtual int RunMessageBox(const TMessageBoxRequest& request) = 0;
    virtual void PlaySound(unsigned soundType) = 0;
};

// The agent in force; never null (the real one when none is installed).
IUserInteraction& UserInteraction();
// Installs an agent (nullptr restores the real one). The caller keeps ownership.
void SetUserInteraction(IUserInteraction* agent);

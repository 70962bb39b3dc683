/*
 * Sends each dialog, message box and sound to one agent: the installed one, or a file-local object
 * that forwards every call to the real functions.
 */
#include "platform/seam/UserInteraction.h"

#include "platform/vcl/Dialogs.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/MessageBeep.h"

namespace {

class TRealInteraction final : public IUserInteraction {
public:
    std::optional<QString> RunFileDialog(TFileDialogKind kind, const QString& initialName) override
    {
        return RunRealFileDialog(kind, initialName);
    }
    int RunMessageBox(const TMessageBoxRequest& request) override { return RunRealMessageBox(request); }
    void PlaySound(unsigned soundType) override { PlayRealSound(soundType); }
};

TRealInteraction realInteraction;
IUserInteraction* installed = nullptr;

} // namespace

IUserInteraction& UserInteraction()
{
    // The pointer is kept exactly as given, so an installed agent has to outlive its installation.
    return installed ? *installed : realInteraction;
}

void SetUserInteraction(IUserInteraction* agent)
{
    installed = agent;
}

#include "platform/win32/MessageBeep.h"

#include "platform/seam/UserInteraction.h"
#include "platform/win32/MessageBox.h"

#include <canberra.h>

QStringList SoundNamesFor(unsigned soundType)
{
    switch (soundType) {
    case MB_ICONHAND: return {QStringLiteral("dialog-error")};
    case MB_ICONQUESTION: return {QStringLiteral("dialog-question"), QStringLiteral("window-question")};
    case MB_ICONEXCLAMATION: return {QStringLiteral("dialog-warning")};
    case MB_ICONASTERISK: return {QStringLiteral("dialog-information")};
    default: return {QStringLiteral("bell")};
    }
}

bool MessageBeep(unsigned soundType)
{
    UserInteraction().PlaySound(soundType);
    return true;
}

void PlayRealSound(unsigned soundType)
{
    // One context for the whole run, opened on first use; if there is no sound
    // system the sound is simply not heard.
    static ca_context* context = [] {
        ca_context* c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "VORN", nullptr);
        return c;
    }();
    if (!context)
        return;
    // The first name the desktop's sound theme has is heard.
    for (const QString& name : SoundNamesFor(soundType)) {
        const QByteArray id = name.toUtf8();
        if (ca_context_play(context, 0, CA_PROP_EVENT_ID, id.constData(), nullptr) != CA_ERROR_NOTFOUND)
            break;
    }
}

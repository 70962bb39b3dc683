#pragma once
// MessageBeep: the desktop's event sound of a message-box type, through libcanberra.

#include <QStringList>

// Plays the sound of the type (MB_ICONHAND, MB_ICONQUESTION, ...). Returns
// true when the sound was handed to the sound system; no sound device is not
// an error worth more than false.
bool MessageBeep(unsigned soundType);

// The freedesktop sound names of a type, the one to play first: "dialog-error",
// "dialog-question", "dialog-warning", "dialog-information", else "bell". The
// freedesktop theme has no "dialog-question": "window-question" stands in.
QStringList SoundNamesFor(unsigned soundType);

// The real sound (what runs when no test listens).
void PlayRealSound(unsigned soundType);

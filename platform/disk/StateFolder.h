#pragma once
// The folder of VORN's own state, ${XDG_STATE_HOME:-~/.local/state}/VORN: the
// records of saves under way, and the journals that cannot lie beside their files.

#include <QString>

QString StateFolder();

// Opens the state folder, creating it and those above it that are missing
// (private to the user); -1 with errno set when it cannot.
int OpenStateFolder();

// VORN's entry point.

#include "app/BackgroundWork.h"
#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "platform/localizer/KLocalizerOnFly.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int, char** argv)
{
    // Qt's runtime comes first: every text, translation and box needs it.
    // VORN reads no command line: Qt gets the program's name and nothing else.
    TQtRuntime qt(argv[0]);
    QApplication::setWindowIcon(VornIcon()); // the boxes and dialogs carry it too
    // The desktop entry's name: docks and task switchers match the window to
    // its name and icon by it (the app id on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("it.vorn.VORN"));
    try {
        // The saved language, before anything else: the window is built in it.
        KLocalizerOnFly->InitLanguages("", "");
        Application->Initialize();
        Application->CreateForm(MainForm);
        // Saves a crash interrupted are put right once the window is up, off
        // the main thread; their boxes come when that has ended.
        QTimer::singleShot(0, [] {
            if (MainForm)
                Application->Dispatch([] { MainForm->RestoreInterruptedSaves(); });
        });
        Application->Run();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
    // Work the user walked away from (a medium that stopped answering), or
    // the start's recovery, may still wait in the kernel: VORN ends without
    // waiting for it and without tearing down what it still uses. What it
    // leaves is what a kill leaves, which the journal puts right.
    if (WorkLeftBehind() || BackgroundWorkRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

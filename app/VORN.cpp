// VORN's entry point.

#include "app/BackgroundWork.h"
#include "app/JournalQuestion.h"
#include "app/Main.h"
#include "app/ProgressWindow.h"
#include "platform/localizer/KLocalizerOnFly.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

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
    CloseJournalQuestions();
    // Work the user walked away from (a medium that stopped answering), and
    // the start's recovery, may still wait in the kernel. The windows are
    // gone; the process stays until that work has ended, so that what it
    // leaves is put right here (a save in place played back, a temporary file
    // removed) as soon as the medium answers, then ends without tearing down
    // what the work used. A kill meanwhile leaves what any kill leaves, which
    // the next start puts right. (The recovery waits on no mount for long: it
    // leaves one that does not answer to a later start.)
    if (WorkLeftBehind() || BackgroundWorkRunning()) {
        while (WorkLeftBehind() || BackgroundWorkRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

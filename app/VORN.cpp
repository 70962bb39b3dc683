// VORN's entry point.

#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
    // Qt's runtime comes first: every text, translation and box needs it.
    QApplication qt(argc, argv);
    try {
        // The saved language, before anything else: the window is built in it.
        KLocalizerOnFly->InitLanguages("", "");
        Application->Initialize();
        Application->CreateForm(MainForm);
        Application->Run();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
    return 0;
}

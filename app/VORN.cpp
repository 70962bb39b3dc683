// VORN's entry point.

#include "app/Main.h"

#include <exception>

int main(int argc, char** argv)
{
    try {
        // The saved language is activated here, before anything else, once VORN has languages.
        Application->Initialize(argc, argv);
        Application->CreateForm(MainForm);
        Application->Run();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
    return 0;
}

#pragma once
// The steps a user takes in the main window, for the tests that drive it.

#include "app/Main.h"
#include "tests/support/ScriptedInteraction.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

// Chooses a file in a row's dialog: the button is clicked, the dialog answered.
inline void Choose(ScriptedInteraction& user, QPushButton* button, const QString& path)
{
    user.answerFileDialog(path);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The progress window of long work, while it shows.
inline QDialog* ProgressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("ProgressWindow") && w->isVisible())
            return static_cast<QDialog*>(w);
    }
    return nullptr;
}

// Chooses both sides, OFF then ON.
inline void ChooseSides(ScriptedInteraction& user, TMainForm& form, const QString& off, const QString& on)
{
    Choose(user, form.BrowseOffButton, off);
    Choose(user, form.BrowseOnButton, on);
}

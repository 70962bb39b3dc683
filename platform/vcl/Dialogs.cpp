/*
 * Runs file dialogs through the current interaction agent so that a test can answer them; the real
 * chooser opens over the active window.
 */
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/FileChooser.h"

#include <QApplication>

TFileDialog::TFileDialog(TFileDialogKind kind, QObject* owner) : QObject(owner), kind_(kind) {}

bool TFileDialog::Execute()
{
    const std::optional<QString> chosen = UserInteraction().RunFileDialog(kind_, FileName);
    // On cancel, FileName keeps its earlier value.
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

std::optional<QString> RunRealFileDialog(TFileDialogKind kind, const QString& initialName)
{
    TFileChooser chooser(kind, initialName, QApplication::activeWindow());
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    return chooser.Chosen();
}

#pragma once
// The open-file and save-file dialogs. Each keeps its FileName from one use
// to the next and comes up on it; neither has a filter, title, default
// extension or initial folder of its own.

#include "platform/seam/UserInteraction.h"

#include <QObject>
#include <QString>

class TFileDialog : public QObject {
public:
    // True when the user confirmed a name, now in FileName; false when cancelled.
    bool Execute();
    QString FileName;

protected:
    TFileDialog(TFileDialogKind kind, QObject* owner);

private:
    TFileDialogKind kind_;
};

// Does not insist that the named file exists.
class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(QObject* owner = nullptr) : TFileDialog(TFileDialogKind::Open, owner) {}
};

// Adds no extension and asks nothing before an existing file is replaced.
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QObject* owner = nullptr) : TFileDialog(TFileDialogKind::Save, owner) {}
};

// The real, modal window (what runs when no test answers it): FileChooser.h.
std::optional<QString> RunRealFileDialog(TFileDialogKind kind, const QString& initialName);

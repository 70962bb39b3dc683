#pragma once
// The window in which a user names a file to open or to save: a folder's
// entries, a box for the name, Open or Save and Cancel. VORN owns it whole, so
// the name in the box is the name that comes back, on every Qt: nothing in it
// is read as a list of names, a pattern or an escape, and nothing in the list
// rewrites it while the user types.

#include "platform/seam/UserInteraction.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QTreeView;

class TFileChooser final : public QDialog {
public:
    // Comes up in the folder of `initialName` with its last part in the box.
    TFileChooser(TFileDialogKind kind, const QString& initialName, QWidget* parent = nullptr);

    // The folder listed now.
    QString Folder() const { return folder_; }
    // Lists `folder` (its nearest existing ancestor, when it is gone).
    void EnterFolder(const QString& folder);
    // The full path confirmed, once the window was accepted.
    const std::optional<QString>& Chosen() const { return chosen_; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EntryChosen(const QModelIndex& index);
    void EntrySelected(const QModelIndex& index);
    void FillLookIn();

    QFileSystemModel* model_;
    QTreeView* list_;
    QComboBox* lookIn_;
    QLineEdit* name_;
    QString folder_;
    std::optional<QString> chosen_;
};

#include "platform/vcl/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

TFileDialog::TFileDialog(TFileDialogKind kind, QObject* owner) : QObject(owner), kind_(kind) {}

bool TFileDialog::Execute()
{
    const std::optional<QString> chosen = UserInteraction().RunFileDialog(kind_, FileName);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

std::optional<QString> RunRealFileDialog(TFileDialogKind kind, const QString& initialName)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(QFileDialog::AnyFile);
    if (kind == TFileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
    }
    if (!initialName.isEmpty()) {
        const QFileInfo info(initialName);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return QFileInfo(files.front()).absoluteFilePath();
}

#include "platform/vcl/Dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TFileDialog::TFileDialog(TFileDialogKind kind, QObject* owner) : QObject(owner), kind_(kind) {}

bool TFileDialog::Execute()
{
    const std::optional<QString> chosen = UserInteraction().RunFileDialog(kind_, FileName);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

namespace {

// Icons and type names from the kind of entry alone. Qt's own provider reads
// each file's first bytes to guess its type, and a read of /proc/kmsg, a FIFO
// or a dead network mount never returns.
class TKindOnlyIcons final : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo& info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override
    {
        return info.isDir() ? QFileDialog::tr("Folder") : QFileDialog::tr("File");
    }
};

// Qt's file dialog reads quotes in the typed name as a list of names and
// wildcards as a filter, so `x"b.bin` would give `b.bin`. Here the name in the
// box is the name: quotes, blanks, wildcards and backslashes are part of it.
class TLiteralFileDialog final : public QFileDialog {
public:
    explicit TLiteralFileDialog(QWidget* parent) : QFileDialog(parent)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::DontUseCustomDirectoryIcons);
        static TKindOnlyIcons icons; // outlives every dialog and its model's thread
        setIconProvider(&icons);
        nameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit_) {
            nameEdit_->installEventFilter(this);
            // Qt selects in the list what it reads the typed text as (`b.bin`
            // for `x"b.bin`), and a selection then rewrites the box.
            disconnect(nameEdit_, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
            // Qt greys the button out for names it reads as lists or patterns.
            connect(nameEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
                if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
                    for (QAbstractButton* button : box->buttons()) {
                        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                            button->setEnabled(!text.isEmpty());
                    }
                }
            });
        }
    }

    std::optional<QString> chosen;

    void accept() override
    {
        const QString text = nameEdit_ ? nameEdit_->text() : QString();
        if (text.isEmpty()) {
            QFileDialog::accept(); // a folder picked in the list: Qt opens it
            return;
        }
        QString folder = directory().absolutePath();
        if (!folder.endsWith(u'/'))
            folder += u'/';
        const QString path = text.startsWith(u'/') ? text : folder + text;
        if (QFileInfo(path).isDir()) {
            setDirectory(QDir::cleanPath(path));
            nameEdit_->clear();
            return;
        }
        chosen = path;
        QDialog::accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == nameEdit_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QLineEdit* nameEdit_ = nullptr;
};

} // namespace

std::optional<QString> RunRealFileDialog(TFileDialogKind kind, const QString& initialName)
{
    TLiteralFileDialog dialog(QApplication::activeWindow());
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
    return dialog.chosen;
}

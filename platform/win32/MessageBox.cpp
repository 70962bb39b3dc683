#include "platform/win32/MessageBox.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

QList<int> MessageBoxButtons(unsigned type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
    }
}

int MessageBoxExA(QWidget* owner, const char* text, const char* caption, unsigned type, unsigned short languageId)
{
    if (MessageBoxButtons(type).isEmpty())
        return 0;
    TMessageBoxRequest request;
    request.owner = owner;
    request.text = QString::fromUtf8(text ? text : "");
    request.caption = QString::fromUtf8(caption ? caption : "");
    request.type = type;
    request.languageId = languageId;
    return UserInteraction().RunMessageBox(request);
}

namespace {

QMessageBox::StandardButton StandardButtonFor(int id)
{
    switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconFor(unsigned type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// A box that can refuse Escape and the close box, as a Yes/No box does.
class TBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool canEscape = true;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!canEscape && event->matches(QKeySequence::Cancel))
            return;
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        if (!canEscape && !clickedButton()) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }
};

} // namespace

int RunRealMessageBox(const TMessageBoxRequest& request)
{
    const QList<int> ids = MessageBoxButtons(request.type);
    if (ids.isEmpty())
        return 0;

    TBox box(request.owner);
    box.setIcon(IconFor(request.type));
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    box.setTextFormat(Qt::PlainText);
    if (!request.owner)
        box.setWindowModality(Qt::ApplicationModal);

    QList<QAbstractButton*> buttons;
    for (int id : ids) {
        QAbstractButton* button = nullptr;
        if (const auto standard = StandardButtonFor(id); standard != QMessageBox::NoButton) {
            button = box.addButton(standard);
        } else {
            const QString label = id == IDTRYAGAIN ? QMessageBox::tr("&Try Again") : QMessageBox::tr("&Continue");
            button = box.addButton(label, QMessageBox::AcceptRole);
        }
        button->setProperty("vornResult", id);
        buttons.append(button);
    }
    const int defaultIndex = static_cast<int>((request.type & MB_DEFMASK) >> 8);
    if (defaultIndex < buttons.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons[defaultIndex]));
    else
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));

    // Escape and the close box answer as Win32 does: Cancel where there is one,
    // OK for a lone OK, and nothing at all otherwise.
    const int escapeId = ids.contains(IDCANCEL) ? IDCANCEL : (ids == QList<int>{IDOK} ? IDOK : 0);
    if (escapeId != 0)
        box.setEscapeButton(buttons[ids.indexOf(escapeId)]);
    box.canEscape = escapeId != 0;

    box.exec();
    if (QAbstractButton* clicked = box.clickedButton())
        return clicked->property("vornResult").toInt();
    return escapeId;
}

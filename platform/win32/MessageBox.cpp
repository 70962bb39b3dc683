#include "platform/win32/MessageBox.h"

#include "platform/vcl/FactsTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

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
    return MessageBoxWithFacts(owner, text, nullptr, caption, type, languageId);
}

int MessageBoxWithFacts(QWidget* owner, const char* text, const char* facts, const char* caption, unsigned type,
                        unsigned short languageId, const std::function<QString()>& factsNow)
{
    if (MessageBoxButtons(type).isEmpty())
        return 0;
    TMessageBoxRequest request;
    request.owner = owner;
    request.text = QString::fromUtf8(text ? text : "");
    request.facts = QString::fromUtf8(facts ? facts : "");
    request.caption = QString::fromUtf8(caption ? caption : "");
    request.type = type;
    request.languageId = languageId;
    request.factsNow = factsNow;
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

// On Wayland: the window's toplevel is told an empty title itself
// (xdg_toplevel.set_title, request 2 of the xdg-shell protocol).
void BlankWaylandTitle(QWidget* window)
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native || !window->windowHandle())
        return;
    auto* toplevel = static_cast<wl_proxy*>(native->nativeResourceForWindow("xdg_toplevel", window->windowHandle()));
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (!toplevel || !display)
        return;
    constexpr uint32_t setTitle = 2;
    wl_proxy_marshal(toplevel, setTitle, "");
    wl_display_flush(display);
}

// Qt titles a window whose caption is empty with the program's name; on the
// original platform the title bar then stays blank. Clears what the window
// system holds (X11, Wayland; elsewhere there is nothing to clear).
void BlankWindowSystemTitle(QWidget* window)
{
    if (QGuiApplication::platformName().startsWith(u"wayland")) {
        BlankWaylandTitle(window);
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
}

// A selection in the facts' table as plain text: a cell to a line, its
// non-breaking spaces plain ones.
QString PlainSelection(QString text)
{
    for (const char16_t mark : {u'\uFDD0', u'\uFDD1', u'\u2029'})
        text.replace(QChar(mark), u'\n');
    text.replace(QChar(0x00A0), u' ');
    while (text.contains(QStringLiteral("\n\n")))
        text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    return text.trimmed();
}

// A box that can refuse Escape and the close box, as a Yes/No box does.
class TBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool canEscape = true;
    QString facts; // as given, plain lines: what Ctrl+C copies of them

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (windowTitle().isEmpty()) {
            BlankWindowSystemTitle(this);
            // On Wayland the toplevel, and Qt's own title for it, come once
            // the window is shown: the title is cleared after them.
            QTimer::singleShot(0, this, [this] { BlankWindowSystemTitle(this); });
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!canEscape && event->matches(QKeySequence::Cancel))
            return;
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(CopiedText());
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    // What Ctrl+C copies: the text selected in the box, or else the whole
    // box as the original platform copies it (caption, text and facts,
    // buttons, between lines of dashes).
    QString CopiedText() const
    {
        for (const QLabel* label : findChildren<QLabel*>()) {
            if (label->hasSelectedText())
                return PlainSelection(label->selectedText());
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QString body = text() + u'\n';
        if (!facts.isEmpty())
            body += u'\n' + facts + u'\n';
        QStringList labels;
        for (const QAbstractButton* button : buttons())
            labels << button->text().remove(u'&');
        return rule + windowTitle() + u'\n' + rule + body + rule + labels.join(QStringLiteral("   ")) + u'\n' + rule;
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

// Abort, Retry, Ignore, Yes and No are pressed with Alt and a letter, as on
// the original platform; Qt's texts (in the desktop's language) leave some
// without one. Each takes the first letter of its text that no other button
// of the box has taken ("I&gnora" beside "&Interrompi").
void GiveAccessKeys(const QList<QAbstractButton*>& buttons)
{
    QString taken;
    for (QAbstractButton* button : buttons) {
        const QString text = button->text();
        const qsizetype amp = text.indexOf(u'&');
        if (amp >= 0 && amp + 1 < text.size())
            taken += text[amp + 1].toLower();
    }
    for (QAbstractButton* button : buttons) {
        const int id = button->property("vornResult").toInt();
        const QString text = button->text();
        if ((id != IDABORT && id != IDRETRY && id != IDIGNORE && id != IDYES && id != IDNO) || text.contains(u'&'))
            continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isLetterOrNumber() && !taken.contains(text[i].toLower())) {
                taken += text[i].toLower();
                button->setText(text.left(i) + u'&' + text.mid(i));
                break;
            }
        }
    }
}

// Lays a button row out as the original platform does: buttons in the order
// given, whatever the desktop's layout would make of their roles.
class TGivenButtonOrder final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_DialogButtonLayout)
            return QDialogButtonBox::WinLayout;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

void SetFacts(TBox& box, const QString& facts)
{
    if (facts == box.facts)
        return;
    box.facts = facts;
    box.setInformativeText(FactsTable(facts));
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // A second paragraph that the user can select, whatever the style says.
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

// The facts under the text, as a table; where they are still coming, looked
// at again every tenth of a second while the box is up.
void ShowFacts(TBox& box, const TMessageBoxRequest& request)
{
    SetFacts(box, request.factsNow ? request.factsNow() : request.facts);
    if (!request.factsNow)
        return;
    auto* again = new QTimer(&box);
    QObject::connect(again, &QTimer::timeout, &box, [&box, factsNow = request.factsNow] { SetFacts(box, factsNow()); });
    again->start(100);
}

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
    ShowFacts(box, request);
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
    GiveAccessKeys(buttons);
    // One role for all keeps them in the order of the button set; they are
    // centred, as Win32 centres them.
    for (QAbstractButton* button : std::as_const(buttons)) {
        box.removeButton(button);
        box.addButton(button, QMessageBox::ActionRole);
    }
    if (auto* row = box.findChild<QDialogButtonBox*>()) {
        auto* order = new TGivenButtonOrder(QApplication::style()->name());
        order->setParent(&box);
        row->setStyle(order);
        row->setCenterButtons(true);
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

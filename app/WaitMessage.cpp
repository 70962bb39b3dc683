/*
 * Shows VORN's own message boxes. BoxStyleFor turns a kind and a button set into a task-modal box
 * type, with its default button and icon, and the sound played first. Caption uses the application
 * title, or a name made from the executable when the title is empty. Each Show overload ends in
 * ShowBox, which beeps, converts text and caption to UTF-8, and picks the plain box or the one
 * with facts.
 */
#include "app/WaitMessage.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBeep.h"
#include "platform/win32/MessageBox.h"

CWaitMessage::~CWaitMessage() = default;

TBoxStyle BoxStyleFor(int kind, int buttons)
{
    unsigned type = MB_TASKMODAL | static_cast<unsigned>(buttons);
    switch (buttons) {
    // Abort/Retry/Ignore defaults to its third button and Retry/Cancel to its second; other listed
    // sets default to the first.
    case MB_ABORTRETRYIGNORE: type |= MB_DEFBUTTON3; break;
    case MB_RETRYCANCEL: type |= MB_DEFBUTTON2; break;
    case MB_OK:
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_YESNO: type |= MB_DEFBUTTON1; break;
    default: break;
    }
    // Information sounds the exclamation and warning the asterisk, as VORN always has.
    switch (kind) {
    case mkInformation: return {type | MB_ICONINFORMATION, MB_ICONEXCLAMATION};
    case mkQuestion: return {type | MB_ICONQUESTION, MB_ICONQUESTION};
    case mkWarning: return {type | MB_ICONEXCLAMATION, MB_ICONASTERISK};
    case mkError: return {type | MB_ICONHAND, MB_ICONHAND};
    // An unknown kind gets no icon and the MB_OK sound.
    default: return {type, MB_OK};
    }
}

QString FallbackCaptionFor(const QString& exeName)
{
    QString name = ExtractFileName(exeName);
    // Only the last dot is cut, so "a.tar.gz" becomes "A.TAR"; a name with no dot stays whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    // Only ASCII a to z are raised to upper case, so "vörn.exe" gives "VöRN".
    for (QChar& c : name) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return name;
}

QString CWaitMessage::Caption()
{
    const QString caption = Application->Title();
    return caption.isEmpty() ? FallbackCaptionFor(Application->ExeName()) : caption;
}

int CWaitMessage::ShowById(int id, int kind, int buttons, const QString& facts)
{
    return ShowText(LoadStr(id), kind, buttons, facts);
}

int CWaitMessage::ShowById(int id, int kind, int buttons, const std::function<QString()>& facts)
{
    // The function is called once here for the first text, then passed on to be asked again while
    // the box is up.
    return ShowBox(Caption(), LoadStr(id), kind, buttons, facts(), facts);
}

int CWaitMessage::ShowText(const QString& text, int kind, int buttons, const QString& facts)
{
    return ShowBox(Caption(), text, kind, buttons, facts);
}

int CWaitMessage::ShowBox(const QString& caption, const QString& text, int kind, int buttons, const QString& facts,
                          const std::function<QString()>& factsNow)
{
    const TBoxStyle style = BoxStyleFor(kind, buttons);
    MessageBeep(style.sound);
    const QByteArray textBytes = text.toUtf8();
    const QByteArray captionBytes = caption.toUtf8();
    // An empty facts text with a live function still takes the facts box.
    if (facts.isEmpty() && !factsNow)
        return MessageBoxExA(nullptr, textBytes.constData(), captionBytes.constData(), style.type, 0);
    const QByteArray factsBytes = facts.toUtf8();
    return MessageBoxWithFacts(nullptr, textBytes.constData(), factsBytes.constData(), captionBytes.constData(),
                               style.type, 0, factsNow);
}

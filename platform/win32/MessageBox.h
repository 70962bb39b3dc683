#pragma once
// MessageBoxExA: a modal message box drawn with Qt, with the Win32 encoding of
// its type word and of its result.

#include "platform/seam/UserInteraction.h"

class QWidget;

// Type word: buttons (low four bits), icon, default button, modality.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
constexpr unsigned MB_TYPEMASK = 0xF;

constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_ICONMASK = 0xF0;

constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFBUTTON4 = 0x300;
constexpr unsigned MB_DEFMASK = 0xF00;

constexpr unsigned MB_APPLMODAL = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Shows the box and returns the id of the button pressed, or 0 when the box
// cannot be shown (a button value it does not know). With no owner the box is
// application-modal. A null text or caption is taken as empty.
int MessageBoxExA(QWidget* owner, const char* text, const char* caption, unsigned type, unsigned short languageId);
// The same box with `facts` as a second paragraph under the text, which the
// user can select, and which copying the box (Ctrl+C) copies with the rest.
// Facts are lines, "label:\tvalue" or a sentence, drawn as a table. Where
// `factsNow` is given, it is asked again while the box is up, and the box
// shows what it answers as it changes.
int MessageBoxWithFacts(QWidget* owner, const char* text, const char* facts, const char* caption, unsigned type,
                        unsigned short languageId, const std::function<QString()>& factsNow = {});

// The buttons a type word shows, in order, as result ids; empty when unknown.
QList<int> MessageBoxButtons(unsigned type);

// The real box (what runs when no test answers it).
int RunRealMessageBox(const TMessageBoxRequest& request);

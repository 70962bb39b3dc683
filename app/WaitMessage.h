#pragma once
// CWaitMessage: the one road by which VORN tells the user something of its
// own. A message is named by its string-table id, a kind and a button set; the
// box is captioned with the application title and preceded by a system sound.

#include "platform/vcl/System.h"

#include <QString>

#include <functional>

enum TMessageKind : int {
    mkInformation = 0,
    mkQuestion = 1,
    mkWarning = 2,
    mkError = 3,
};

class CWaitMessage : public TObject {
public:
    CWaitMessage() = default;
    ~CWaitMessage() override;

    // Each returns the id of the button pressed, or 0 when the box could not be shown.
    // `facts`, where given, is a second paragraph under the text: figures the
    // user may select and copy.
    int ShowById(int id, int kind, int buttons, const QString& facts = {});
    // The same with facts still being computed: `facts` is asked again while
    // the box is up, which shows them as they change.
    int ShowById(int id, int kind, int buttons, const std::function<QString()>& facts);
    int ShowText(const QString& text, int kind, int buttons, const QString& facts = {});
    int ShowBox(const QString& caption, const QString& text, int kind, int buttons, const QString& facts = {},
                const std::function<QString()>& factsNow = {});

private:
    static QString Caption();
};

// The box type word and the sound of a kind and button set.
struct TBoxStyle {
    unsigned type;
    unsigned sound;
};
TBoxStyle BoxStyleFor(int kind, int buttons);

// The caption used when the application title is empty: the executable's file
// name without its extension, in upper case.
QString FallbackCaptionFor(const QString& exeName);

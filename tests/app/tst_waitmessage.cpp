/*
 * Checks how CWaitMessage and BoxStyleFor turn a message kind and button set into a box, and what
 * the user then sees and hears. ScopedExecutable swaps the global Application for one built from a
 * chosen path for one test. ScriptedInteraction records each sound and box, or answers a box as
 * scripted, so every test can read back the order of events and each box's type, text, caption and
 * owner. Each _data slot fills the rows that the slot of the same name then fetches.
 */
#include "app/WaitMessage.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/MessageBox.h"
#include "resources/StringTable.h"
#include "tests/support/ScriptedInteraction.h"

#include <QTest>

namespace {

// Runs VORN as if its executable had another name.
class ScopedExecutable {
public:
    // The constructor saves the current global Application and points it at app_. The destructor
    // puts the saved pointer back before app_ itself is destroyed, so Application never points at
    // a dead object once the scope ends.
    explicit ScopedExecutable(const QString& exeName) : app_(exeName), saved_(Application) { Application = &app_; }
    ~ScopedExecutable() { Application = saved_; }

private:
    TApplication app_;
    TApplication* saved_;
};

} // namespace

class TestWaitMessage : public QObject {
    Q_OBJECT

private slots:
    void boxTypeAndSound_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<unsigned>("sound");
        // kind -> (icon flag, sound); the information and warning sounds are swapped
        const struct { int kind; unsigned icon, sound; } kinds[] = {
            {mkInformation, 0x40, 0x30}, {mkQuestion, 0x20, 0x20}, {mkWarning, 0x30, 0x40}, {mkError, 0x10, 0x10}};
        // button set -> default-button flag
        const unsigned defaults[] = {0x000, 0x000, 0x200, 0x000, 0x000, 0x100, 0x000};
        // The expected type for each kind and each button set from 0 to 6 ORs together a fixed
        // flag, the button set itself, that set's default-button flag and the kind's icon. For
        // example, mkQuestion with buttons 5 gives 0x2000|5|0x100|0x20 = 0x2125, with sound 0x20.
        for (const auto& k : kinds) {
            for (int b = 0; b <= 6; ++b) {
                QTest::addRow("kind %d, buttons %d", k.kind, b)
                    << k.kind << b << (0x2000u | unsigned(b) | defaults[b] | k.icon) << k.sound;
            }
        }
        // Kind 7 gets neither icon nor sound. Buttons -1 becomes all ones once converted to
        // unsigned, so the ORed type is 0xFFFFFFFF whatever else is added.
        QTest::newRow("kind out of range") << 7 << 0 << 0x2000u << 0x0u;
        QTest::newRow("negative buttons") << int(mkError) << -1 << 0xFFFFFFFFu << 0x10u;
    }

    void boxTypeAndSound()
    {
        QFETCH(int, kind);
        QFETCH(int, buttons);
        QFETCH(unsigned, type);
        QFETCH(unsigned, sound);
        const TBoxStyle style = BoxStyleFor(kind, buttons);
        QCOMPARE(style.type, type);
        QCOMPARE(style.sound, sound);
    }

    void programNoticesSoundThenShow_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<unsigned>("sound");
        // Each text is the string table entry for its id, and an id with no entry shows an empty
        // text. The type is the fixed flag plus the kind's icon, because MB_OK adds no bits.
        QTest::newRow("length mismatch") << int(STR_LENGTH_MISMATCH) << int(mkError)
                                         << "Il file ha una lunghezza diversa dal primo file selezionato" << 0x2010u << 0x10u;
        QTest::newRow("operation done") << int(STR_OPERATION_DONE) << int(mkInformation) << "Operazione completata"
                                        << 0x2040u << 0x30u;
        QTest::newRow("id without text") << 4242 << int(mkWarning) << "" << 0x2030u << 0x40u;
    }

    void programNoticesSoundThenShow()
    {
        QFETCH(int, id);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(unsigned, type);
        QFETCH(unsigned, sound);
        // With the executable named VORN, ShowById must return IDOK and record exactly one sound
        // followed by one box. That box must have no owner and the caption "Vorn".
        ScopedExecutable exe(QStringLiteral("/usr/local/bin/VORN"));
        ScriptedInteraction user;
        CWaitMessage waitMsg;
        QCOMPARE(waitMsg.ShowById(id, kind, MB_OK), IDOK);
        QCOMPARE(user.events.size(), 2);
        QCOMPARE(user.events[0].kind, ScriptedInteraction::Event::Sound);
        QCOMPARE(user.events[0].value, sound);
        QCOMPARE(user.events[1].kind, ScriptedInteraction::Event::Box);
        QCOMPARE(user.boxes[0].type, type);
        QCOMPARE(user.boxes[0].text, text);
        QCOMPARE(user.boxes[0].caption, QStringLiteral("Vorn"));
        QVERIFY(user.boxes[0].owner == nullptr);
    }

    void returnsTheButtonPressed_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("pressed");
        QTest::newRow("Cancel") << int(MB_OKCANCEL) << IDCANCEL;
        QTest::newRow("No") << int(MB_YESNO) << IDNO;
        QTest::newRow("Retry") << int(MB_RETRYCANCEL) << IDRETRY;
    }

    void returnsTheButtonPressed()
    {
        QFETCH(int, buttons);
        QFETCH(int, pressed);
        ScriptedInteraction user;
        // answerBox scripts the reply to the next box, and ShowText must hand that reply back
        // unchanged.
        user.answerBox(pressed);
        QCOMPARE(CWaitMessage().ShowText("?", mkQuestion, buttons), pressed);
    }

    void unknownButtonSetReturnsZero()
    {
        ScriptedInteraction user;
        // Button set 9 lies outside 0 to 6, so no box is shown and 0 is returned.
        QCOMPARE(CWaitMessage().ShowText("x", mkError, 9), 0);
        QVERIFY(user.boxes.isEmpty());
    }

    void captionFromTheExecutable_data()
    {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("caption");
        // The caption is the file name's part before its first dot, with only its first letter in
        // upper case, so "MyTool.Setup.exe" gives "Mytool". A name that starts with a dot keeps
        // its name without ".exe", upper-cased in ASCII only, and ".exe" alone gives an empty
        // caption.
        QTest::newRow("VORN.exe") << "/x/VORN.exe" << "Vorn";
        QTest::newRow("JOIN.TOOL.EXE") << "/x/JOIN.TOOL.EXE" << "Join";
        QTest::newRow("MyTool.Setup.exe") << "/x/MyTool.Setup.exe" << "Mytool";
        QTest::newRow(".tool.exe falls back") << "/x/.tool.exe" << ".TOOL";
        QTest::newRow(".exe is blank") << "/x/.exe" << "";
        QTest::newRow("fall-back upper-cases ASCII only") << "/x/.\u00e0b.exe" << ".\u00e0B";
    }

    void captionFromTheExecutable()
    {
        QFETCH(QString, exeName);
        QFETCH(QString, caption);
        ScopedExecutable exe(exeName);
        ScriptedInteraction user;
        CWaitMessage().ShowText("t", mkInformation, MB_OK);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].caption, caption);
    }
};

QTEST_MAIN(TestWaitMessage)
#include "tst_waitmessage.moc"

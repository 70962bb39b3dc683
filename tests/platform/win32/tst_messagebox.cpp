/*
 * Tests the Win32-style message box and beep calls built on QMessageBox. It checks result codes,
 * icons, default and Escape buttons, access keys under Qt's translations, button order on each
 * desktop layout, and a box whose table of facts can be copied. MessageBoxExA and
 * MessageBoxWithFacts block until the box closes, so each test first arms WhenBoxIsUp, whose timer
 * finds the modal box and lets a lambda read it and press keys or buttons. What the lambda saw is
 * compared after the call returns. Cases without a real box put a ScriptedInteraction in scope and
 * read what it recorded and answered.
 */
#include "platform/win32/MessageBeep.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/ScriptedInteraction.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QApplication>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>
#include <QTranslator>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Waits until a message box is up, then lets `act` answer it.
void WhenBoxIsUp(std::function<void(QMessageBox*)> act)
{
    // A timer with no parent polls every 10 ms, because the box call blocks in its own event loop
    // and the timer has to be started before it.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The timer is stopped and queued for deletion before acting, so act runs once per box
            // found; waiting again needs a new call, as yesNoIgnoresEscapeUntilAnswered does.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(10);
}

QStringList ButtonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts << b->text().remove(u'&');
    return texts;
}

// The buttons' texts as they stand on the screen, left to right.
QStringList ButtonsLeftToRight(QMessageBox* box)
{
    QList<QAbstractButton*> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
        // Buttons are ordered by the x of each one's top-left corner on the screen.
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    QStringList texts;
    for (QAbstractButton* b : buttons)
        texts << b->text().remove(u'&');
    return texts;
}

// A desktop whose button rows follow a given layout.
class TDesktopLayout final : public QProxyStyle {
public:
    // Fusion supplies every hint except the button layout.
    explicit TDesktopLayout(int layout) : QProxyStyle(QStringLiteral("Fusion")), layout_(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        // layout_ holds one of QDialogButtonBox's layout values, e.g. WinLayout, and answers only
        // SH_DialogButtonLayout.
        return hint == SH_DialogButtonLayout ? layout_ : QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int layout_;
};

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    // Facts come as a second paragraph the user can select, the text above
    // them unchanged, drawn as a table of labels and values; Ctrl+C copies
    // the whole box with the facts' own lines, or what is selected.
    void factsUnderTheText()
    {
        QString text, shown, copied, selected;
        Qt::TextInteractionFlags flags;
        WhenBoxIsUp([&](QMessageBox* box) {
            text = box->text();
            // Qt's informative label of the box holds the facts.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            QVERIFY(label);
            flags = label->textInteractionFlags();
            shown = label->text();
            // Ctrl+C with nothing selected copies the whole box.
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            // Selecting 6 characters from offset 1 of the label's shown text gives "CRC-32", and
            // Ctrl+C then copies only that.
            label->setSelection(1, 6); // past the table's start
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            selected = QGuiApplication::clipboard()->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // A tab splits a fact into a label and a value; a line without a tab is a sentence.
        QCOMPARE(MessageBoxWithFacts(nullptr, "Operazione completata", "CRC-32:\tCBF43926\nDa 64 KiB a 16 MiB <A15>", "Vorn",
                                     MB_OK | MB_ICONASTERISK | MB_TASKMODAL, 0), IDOK);
        QCOMPARE(text, QStringLiteral("Operazione completata"));
        QVERIFY(flags & Qt::TextSelectableByMouse);
        // a row of two cells; a sentence across both, its numbers kept with their units
        QVERIFY2(shown.contains(QStringLiteral("<tr><td style=\"padding-right:12px\">CRC-32:</td><td>CBF43926</td></tr>")), qPrintable(shown));
        // Spaces beside a word holding a digit become U+00A0 ("Da 64", "64 KiB", "a 16", "16 MiB",
        // "MiB <A15>"); "KiB a", with no digit on either side, keeps a plain space, and '<' and
        // '>' are escaped.
        QVERIFY2(shown.contains(QStringLiteral("<td colspan=\"2\">Da\u00A064\u00A0KiB a\u00A016\u00A0MiB\u00A0&lt;A15&gt;</td>")), qPrintable(shown));
        // The copy holds the caption, the text, a blank line, the facts as given with tabs and
        // plain spaces, and then the button, each block between dashed lines.
        QCOMPARE(copied, QStringLiteral("---------------------------\nVorn\n---------------------------\n"
                                        "Operazione completata\n\nCRC-32:\tCBF43926\nDa 64 KiB a 16 MiB <A15>\n"
                                        "---------------------------\nOK\n---------------------------\n"));
        QCOMPARE(selected, QStringLiteral("CRC-32"));
    }

    // Facts still being computed when the box came up show as they arrive.
    void factsThatArriveWhileShown()
    {
        QString first, later;
        // The facts callback reads this variable each time, so changing it while the box is up
        // changes what the box shows.
        QString sha1 = QStringLiteral("in calcolo...");
        WhenBoxIsUp([&](QMessageBox* box) {
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            first = QGuiApplication::clipboard()->text();
            sha1 = QStringLiteral("f7c3bc1d808e04732adf679965ccc34ca7ae3441");
            // Waits 300 ms so the box can pick up the new value before the second copy.
            QTest::qWait(300);
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            later = QGuiApplication::clipboard()->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(MessageBoxWithFacts(nullptr, "Operazione completata", "", "Vorn", MB_OK | MB_TASKMODAL, 0,
                                     [&] { return QStringLiteral("SHA-1:\t") + sha1; }),
                 IDOK);
        QVERIFY2(first.contains(QStringLiteral("\nSHA-1:\tin calcolo...\n")), qPrintable(first));
        QVERIFY2(later.contains(QStringLiteral("\nSHA-1:\tf7c3bc1d808e04732adf679965ccc34ca7ae3441\n")), qPrintable(later));
    }

    void realBoxAnswersAsWin32_data()
    {
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        // Icon flags map to QMessageBox icons: HAND to Critical, QUESTION to Question, EXCLAMATION
        // to Warning, ASTERISK to Information; with no icon flag the box shows none.
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::newRow("OK, Enter") << unsigned(MB_OK) << int(Qt::Key_Return) << IDOK << QMessageBox::NoIcon;
        // Escape on a box whose only button is OK still answers IDOK.
        QTest::newRow("lone OK, Escape") << unsigned(MB_OK | MB_ICONHAND) << int(Qt::Key_Escape) << IDOK << QMessageBox::Critical;
        // With a Cancel button present, Escape answers IDCANCEL.
        QTest::newRow("OK/Cancel, Escape") << unsigned(MB_OKCANCEL | MB_ICONQUESTION) << int(Qt::Key_Escape) << IDCANCEL << QMessageBox::Question;
        QTest::newRow("Yes/No/Cancel, Enter") << unsigned(MB_YESNOCANCEL | MB_ICONEXCLAMATION) << int(Qt::Key_Return) << IDYES << QMessageBox::Warning;
        // MB_DEFBUTTON2 makes the second button, No, the one that Enter presses.
        QTest::newRow("Yes/No, second default") << unsigned(MB_YESNO | MB_DEFBUTTON2 | MB_ICONASTERISK) << int(Qt::Key_Return) << IDNO << QMessageBox::Information;
        QTest::newRow("Abort/Retry/Ignore, third default") << unsigned(MB_ABORTRETRYIGNORE | MB_DEFBUTTON3) << int(Qt::Key_Return) << IDIGNORE << QMessageBox::NoIcon;
        QTest::newRow("Retry/Cancel, second default") << unsigned(MB_RETRYCANCEL | MB_DEFBUTTON2) << int(Qt::Key_Return) << IDCANCEL << QMessageBox::NoIcon;
        QTest::newRow("Cancel/Try/Continue, third default") << unsigned(MB_CANCELTRYCONTINUE | MB_DEFBUTTON3) << int(Qt::Key_Return) << IDCONTINUE << QMessageBox::NoIcon;
        // Default 4 on a box of two buttons falls back to the first button, OK.
        QTest::newRow("default past the last button") << unsigned(MB_OKCANCEL | MB_DEFBUTTON4) << int(Qt::Key_Return) << IDOK << QMessageBox::NoIcon;
    }

    void realBoxAnswersAsWin32()
    {
        QFETCH(unsigned, type);
        QFETCH(int, key);
        QFETCH(int, result);
        QFETCH(QMessageBox::Icon, icon);
        QString caption, text;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        WhenBoxIsUp([&](QMessageBox* box) {
            caption = box->windowTitle();
            text = box->text();
            shownIcon = box->icon();
            QTest::keyClick(box, static_cast<Qt::Key>(key));
        });
        // MB_TASKMODAL is added to every row's type.
        QCOMPARE(MessageBoxExA(nullptr, "Testo", "", type | MB_TASKMODAL, 0), result);
        QCOMPARE(caption, QString()); // an empty caption stays empty
        QCOMPARE(text, QStringLiteral("Testo"));
        QCOMPARE(shownIcon, icon);
    }

    // Alt and a letter press Abort, Retry, Ignore, Yes and No, in English and
    // in Italian (Qt's own translations), each letter once in a box.
    void accessKeysPressTheirButtons_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<unsigned>("set");
        QTest::addColumn<QString>("letters");  // one per button, in the set's order
        QTest::addColumn<QList<int>>("results");
        // Letters follow the set's buttons in order: a, r and i press Abort, Retry and Ignore.
        QTest::newRow("en, abort retry ignore") << "en" << unsigned(MB_ABORTRETRYIGNORE) << "ari" << QList<int> {IDABORT, IDRETRY, IDIGNORE};
        // Cancel gets no letter here; only Yes and No are pressed.
        QTest::newRow("en, yes no cancel") << "en" << unsigned(MB_YESNOCANCEL) << "yn" << QList<int> {IDYES, IDNO};
        QTest::newRow("en, retry cancel") << "en" << unsigned(MB_RETRYCANCEL) << "r" << QList<int> {IDRETRY};
        // Under Qt's Italian texts the same three buttons take the letters i, r and g.
        QTest::newRow("it, abort retry ignore") << "it" << unsigned(MB_ABORTRETRYIGNORE) << "irg" << QList<int> {IDABORT, IDRETRY, IDIGNORE};
        QTest::newRow("it, yes no") << "it" << unsigned(MB_YESNO) << "sn" << QList<int> {IDYES, IDNO};
    }

    void accessKeysPressTheirButtons()
    {
        QFETCH(QString, language);
        QFETCH(unsigned, set);
        QFETCH(QString, letters);
        QFETCH(QList<int>, results);
        QTranslator qtTexts;
        if (language != u"en") {
            // Looks for qtbase_<language>.qm in Qt's translations folder; if it is missing, the
            // row skips.
            if (!qtTexts.load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QSKIP("Qt's translations are not installed");
            QCoreApplication::installTranslator(&qtTexts);
        }
        // One box per letter. Each lambda captures i by reference, which holds because the box is
        // answered before the loop moves on.
        for (qsizetype i = 0; i < letters.size(); ++i) {
            WhenBoxIsUp([&](QMessageBox* box) {
                // Should the key do nothing, the box is answered otherwise, and the test fails.
                QTimer::singleShot(3000, box, [box] { box->buttons().back()->click(); });
                // The key reaches the window only once the window is active.
                box->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(box));
                // Letter to key code: 'r' is 'a' + 17, so Qt::Key_A + 17 = Qt::Key_R.
                QTest::keyClick(box, static_cast<Qt::Key>(Qt::Key_A + (letters[i].unicode() - u'a')), Qt::AltModifier);
            });
            QCOMPARE(MessageBoxExA(nullptr, "x", "y", set | MB_TASKMODAL, 0), results[i]);
        }
        // Undoes the install so later tests see Qt's English texts.
        QCoreApplication::removeTranslator(&qtTexts);
    }

    // Each button set in the order of its Win32 box, on every desktop layout.
    void buttonsStandInTheOrderOfTheSet_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<unsigned>("set");
        QTest::addColumn<QStringList>("order");
        const QList<QPair<unsigned, QStringList>> sets {
            {MB_OK, {"OK"}},
            {MB_OKCANCEL, {"OK", "Cancel"}},
            {MB_ABORTRETRYIGNORE, {"Abort", "Retry", "Ignore"}},
            {MB_YESNOCANCEL, {"Yes", "No", "Cancel"}},
            {MB_YESNO, {"Yes", "No"}},
            {MB_RETRYCANCEL, {"Retry", "Cancel"}},
            {MB_CANCELTRYCONTINUE, {"Cancel", "Try Again", "Continue"}},
        };
        const QList<QPair<const char*, int>> layouts {{"Windows", QDialogButtonBox::WinLayout},
                                                      {"GNOME", QDialogButtonBox::GnomeLayout},
                                                      {"KDE", QDialogButtonBox::KdeLayout},
                                                      {"macOS", QDialogButtonBox::MacLayout}};
        // 7 sets on 4 layouts make 28 rows, named from the set's number, e.g. "GNOME, set 3".
        for (const auto& [name, layout] : layouts) {
            for (const auto& [set, order] : sets)
                QTest::addRow("%s, set %u", name, set) << layout << set << order;
        }
    }

    void buttonsStandInTheOrderOfTheSet()
    {
        QFETCH(int, layout);
        QFETCH(unsigned, set);
        QFETCH(QStringList, order);
        // Each row installs a style that answers the row's layout for the box's button row.
        QApplication::setStyle(new TDesktopLayout(layout));
        QStringList shown;
        WhenBoxIsUp([&](QMessageBox* box) {
            shown = ButtonsLeftToRight(box);
            // Any click ends the box; only the order seen before it counts.
            box->buttons().front()->click();
        });
        MessageBoxExA(nullptr, "x", "y", set | MB_TASKMODAL, 0);
        // Fusion is put back before the comparison, so a failing row leaves no custom layout for
        // the next.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QCOMPARE(shown, order);
    }

    void yesNoIgnoresEscapeUntilAnswered()
    {
        int escapes = 0;
        // The lambda captures itself by reference so it can wait again when Escape leaves the box
        // up.
        std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
            QCOMPARE(ButtonTexts(box), (QStringList {"Yes", "No"}));
            // On the first visit it presses Escape and waits for the box that is still shown; on
            // the second it clicks the second button, No.
            if (escapes++ == 0) {
                QTest::keyClick(box, Qt::Key_Escape);
                WhenBoxIsUp(answer);
            } else {
                box->buttons().at(1)->click();
            }
        };
        WhenBoxIsUp(answer);
        // No MB_TASKMODAL here; IDNO comes from the click, not from Escape.
        QCOMPARE(MessageBoxExA(nullptr, "?", "Vorn", MB_YESNO, 0), IDNO);
        // At least two visits show that Escape did not close the box.
        QVERIFY(escapes >= 2);
    }

    void unknownButtonSetsShowNothing_data()
    {
        QTest::addColumn<unsigned>("type");
        // The low four bits pick the button set, with 0 to 6 defined; 7 and 15 are not, and 0x2000
        // is MB_TASKMODAL.
        QTest::newRow("7") << 0x2007u;
        QTest::newRow("15") << 0x200Fu;
        QTest::newRow("all bits") << 0xFFFFFFFFu;
    }

    void unknownButtonSetsShowNothing()
    {
        QFETCH(unsigned, type);
        ScriptedInteraction user;
        // An unknown set returns 0 and nothing is shown.
        QCOMPARE(MessageBoxExA(nullptr, "x", "y", type, 0), 0);
        QVERIFY(user.boxes.isEmpty());
    }

    void nullTextsAreEmpty()
    {
        ScriptedInteraction user;
        // The scripted user answers the next box with IDCANCEL, which the call returns.
        user.answerBox(IDCANCEL);
        // Null caption and text reach the recorded box as empty texts.
        QCOMPARE(MessageBoxExA(nullptr, nullptr, nullptr, MB_OKCANCEL, 0), IDCANCEL);
        QCOMPARE(user.boxes.size(), 1);
        QVERIFY(user.boxes[0].caption.isEmpty());
        QVERIFY(user.boxes[0].text.isEmpty());
    }

    void soundNames_data()
    {
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<QString>("name"); // the one the stock freedesktop theme has
        // The type's icon bits: 0x10 hand, 0x20 question, 0x30 exclamation, 0x40 asterisk; no icon
        // bits or unknown bits give the plain bell.
        QTest::newRow("hand") << 0x10u << "dialog-error";
        QTest::newRow("question") << 0x20u << "window-question";
        QTest::newRow("exclamation") << 0x30u << "dialog-warning";
        QTest::newRow("asterisk") << 0x40u << "dialog-information";
        QTest::newRow("simple beep") << 0x0u << "bell";
        QTest::newRow("unknown") << 0xFFFFFFFFu << "bell";
    }

    void soundNames()
    {
        QFETCH(unsigned, type);
        QFETCH(QString, name);
        // Every kind is heard on a stock desktop: its first name that the
        // freedesktop theme holds is the expected one.
        const QString theme = QStringLiteral("/usr/share/sounds/freedesktop/stereo/");
        if (!QFileInfo::exists(theme + "bell.oga"))
            QSKIP("the freedesktop sound theme is not installed");
        QString heard;
        // SoundNamesFor gives names in order of preference; the first one the theme holds is the
        // one heard.
        for (const QString& candidate : SoundNamesFor(type)) {
            if (QFileInfo::exists(theme + candidate + ".oga")) {
                heard = candidate;
                break;
            }
        }
        QCOMPARE(heard, name);
        // With a scripted user in scope, MessageBeep records the type it was given.
        ScriptedInteraction user;
        MessageBeep(type);
        QCOMPARE(user.sounds, QList<unsigned> {type});
    }
};

// QTEST_MAIN builds a full QApplication, which the widgets here need.
QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"

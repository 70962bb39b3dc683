/*
 * Checks the form and application layer, beginning with how the title is derived from the
 * executable name and how an exception message gets its closing period. It then checks that
 * Dispatch catches whatever its handler throws, shows it in a stop box captioned with the title
 * and returns, and which window owns that box. Last, it checks that a form's layout scales with
 * its font's text height. The scripted interaction collects boxes and sounds instead of showing
 * them.
 */
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/MessageBox.h"
#include "tests/support/ScriptedInteraction.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <memory>
#include <new>
#include <stdexcept>

class TestForms : public QObject {
    Q_OBJECT

private slots:
    void titleComesFromTheExecutableName_data()
    {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<QString>("title");
        // The title is the executable's file name up to its first dot, with the first character
        // kept and the rest lower-cased. A name starting with a dot gives an empty title.
        QTest::newRow("VORN.exe") << "/opt/vorn/VORN.exe" << "Vorn";
        QTest::newRow("no extension") << "/usr/bin/VORN" << "Vorn";
        QTest::newRow("cut at the first dot") << "/x/JOIN.TOOL.EXE" << "Join";
        QTest::newRow("first character kept") << "/x/MyTool.Setup.exe" << "Mytool";
        QTest::newRow("lower-case first stays") << "/x/vORN" << "vorn";
        QTest::newRow("leading dot") << "/x/.tool.exe" << "";
        QTest::newRow("only an extension") << "/x/.exe" << "";
        QTest::newRow("one letter") << "/x/A.exe" << "A";
        // A 300-letter name gives a title of 255 characters, the first A followed by 254
        // lower-case letters.
        QTest::newRow("long name") << "/x/" + QString(300, u'A') << "A" + QString(254, u'a');
    }

    void titleComesFromTheExecutableName()
    {
        QFETCH(QString, exeName);
        QFETCH(QString, title);
        QCOMPARE(TApplication(exeName).Title(), title);
    }

    void displayAddsAPeriodAboveDot_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A period is added only when the last character comes after '.' in character order.
        // Letters, digits and '/' qualify, while '!' and '"' come before it and '.' itself does
        // not, so those messages stay as they are.
        QTest::newRow("ends in a letter") << "Stream read error" << "Stream read error.";
        QTest::newRow("ends in a digit") << "error 5" << "error 5.";
        QTest::newRow("ends in a period") << "Done." << "Done.";
        QTest::newRow("ends in !") << "Stop!" << "Stop!";
        QTest::newRow("ends in a quote") << "file \"x\"" << "file \"x\"";
        QTest::newRow("ends in a slash") << "in /tmp/" << "in /tmp/.";
        QTest::newRow("empty") << "" << "";
    }

    void displayAddsAPeriodAboveDot()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ExceptionDisplayText(message), shown);
    }

    void exceptionsLeavingAHandlerAreShown_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        // which selects a case in the switch below. The Exception text ends with the period that
        // the display rule adds.
        QTest::newRow("Exception") << 0 << true << "Cannot open file \"/x\". No such file or directory.";
        QTest::newRow("EAbort is silent") << 1 << false << "";
        QTest::newRow("bad_alloc") << 2 << true << "Out of memory.";
        // An int and a std::exception both still show a box, with empty text.
        QTest::newRow("anything else") << 3 << true << "";
        QTest::newRow("std::exception") << 4 << true << "";
    }

    void exceptionsLeavingAHandlerAreShown()
    {
        QFETCH(int, which);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        ScriptedInteraction user;
        TApplication app(QStringLiteral("/opt/VORN"));
        // after becomes true only if Dispatch returns instead of letting the exception through.
        bool after = false;
        app.Dispatch([&] {
            switch (which) {
            case 0: throw EFOpenError("/x", SysErrorMessage(ENOENT));
            case 1: throw EAbort();
            case 2: throw std::bad_alloc();
            case 3: throw 42;
            default: throw std::runtime_error("not shown");
            }
        });
        after = true;
        QVERIFY(after);
        QCOMPARE(user.boxes.size(), shown ? 1 : 0);
        if (shown) {
            // The caption is the title derived from /opt/VORN.
            QCOMPARE(user.boxes[0].caption, QStringLiteral("Vorn"));
            QCOMPARE(user.boxes[0].text, text);
            QCOMPARE(user.boxes[0].type, unsigned(MB_OK | MB_ICONSTOP));
        }
        QVERIFY(user.sounds.isEmpty());
    }

    // The exception display's box belongs to the active window; when Qt
    // reports none (right after a dialog closed), to the main form.
    void exceptionDisplayBelongsToTheActiveWindowOrTheMainForm()
    {
        ScriptedInteraction user;
        TApplication app(QStringLiteral("/opt/VORN"));
        TForm* form = nullptr;
        app.CreateForm(form);
        std::unique_ptr<TForm> owned(form);
        form->show();
        QWidget other;
        other.show();
        // The first dispatch runs with another window active and the second with none, so both
        // owner rules are checked.
        QApplication::setActiveWindow(&other);
        app.Dispatch([] { throw Exception(QStringLiteral("one")); });
        QApplication::setActiveWindow(nullptr);
        QVERIFY(!QApplication::activeWindow());
        app.Dispatch([] { throw Exception(QStringLiteral("two")); });
        QCOMPARE(user.boxes.size(), 2);
        QCOMPARE(user.boxes[0].owner, &other);
        QCOMPARE(user.boxes[1].owner, form);
    }

    void layoutScalesWithTheWindowFontsTextHeight_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("small font") << 8;
        QTest::newRow("large font") << 22;
    }

    void layoutScalesWithTheWindowFontsTextHeight()
    {
        QFETCH(int, pixelSize);
        struct Form : TForm {
            QWidget* box;
            explicit Form(int pixels)
            {
                QFont f = font();
                f.setPixelSize(pixels);
                setFont(f);
                setCentralWidget(new QWidget);
                box = new QWidget(centralWidget());
                box->setGeometry(26, 13, 130, 39);
                // The form is designed at a text height of 13 pixels with a 260 by 130 client
                // area. Each coordinate is scaled by h / 13, so with h = 26 the box moves to (52,
                // 26) and grows to 260 by 78.
                Loaded(13, QSize(260, 130));
            }
        } form(pixelSize);
        const int h = QFontMetrics(form.font()).height();
        // At exactly 13 the scaling would leave everything unchanged and prove nothing.
        QVERIFY(h != 13);
        QCOMPARE(form.box->geometry(), QRect(26 * h / 13, 13 * h / 13, 130 * h / 13, 39 * h / 13));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The client area scales the same way and is checked once the window is shown.
        QCOMPARE(form.centralWidget()->size(), QSize(260 * h / 13, 130 * h / 13));
    }
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"

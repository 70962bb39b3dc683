/*
 * Checks that TMainForm is built as designed: each control's place, font, text and enabled state,
 * the window's size, title, colours and icon, the tab and menu order, the bulb pictures at several
 * device pixel ratios, keyboard reach in both languages and label contrast under other desktop
 * palettes. Designed geometry is in pixels for a 13-pixel text height and goes through scaled(),
 * against the height of Tahoma 8 measured before each test. Languages start once, Italian, so
 * every caption is compared in Italian, and tests that switch language switch back at their end.
 * Tests that change the application palette restore it through a scope guard.
 */
#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/ScriptedInteraction.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QApplication>
#include <QScopeGuard>
#include <QTest>

namespace {

// The client area's own colour; pixels where nothing is drawn are compared exactly against it.
const QColor skyBlue(166, 202, 240);

// True when each channel differs by at most `tolerance`, for pixels that scaling or smoothing may
// shift a little: (250, 240, 235) is near white at the default 24, (220, 220, 220) is not.
bool Near(QColor a, QColor b, int tolerance = 24)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    // Positions and sizes as designed, scaled as the window scales them.
    int textHeight = 13;
    // Multiplies before dividing, so the value truncates once: with a text height of 16, 217
    // becomes 3472 / 13 = 267.
    int scaled(int v) const { return v * textHeight / 13; }
    // Each of x, y, width and height is scaled on its own, so a right edge may differ by one from
    // its scaled designed edge.
    QRect scaled(QRect r) const { return {scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height())}; }

private slots:
    // Runs once before all tests, so the language set here is shared by every test that follows.
    void initTestCase()
    {
        KLocalizerOnFly->InitLanguages("", ""); // VORN starts this way: Italian, nothing saved
    }

    // Runs before each test; whatever font Qt matches for Tahoma sets the height the expectations
    // scale by.
    void init()
    {
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(8);
        textHeight = QFontMetrics(font).height();
    }

    // Each row: object name, designed geometry before scaling, Italian text, font family, point
    // size, and whether the control is enabled as the form opens.
    void controlsAsDesigned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Label1") << "Label1" << QRect(72, 10, 217, 17) << "File da usare con l'interruttore spento" << "Times New Roman" << 11 << true;
        QTest::newRow("Image1") << "Image1" << QRect(24, 24, 33, 41) << "" << "Tahoma" << 8 << true;
        QTest::newRow("OffEdit") << "OffEdit" << QRect(72, 33, 280, 21) << "" << "Tahoma" << 8 << true;
        QTest::newRow("BrowseOffButton") << "BrowseOffButton" << QRect(358, 31, 60, 25) << "Sfoglia..." << "Tahoma" << 8 << true;
        QTest::newRow("Label2") << "Label2" << QRect(72, 70, 220, 17) << "File da usare con l'interruttore acceso" << "Times New Roman" << 11 << true;
        QTest::newRow("Image2") << "Image2" << QRect(24, 82, 33, 41) << "" << "Tahoma" << 8 << true;
        QTest::newRow("OnEdit") << "OnEdit" << QRect(72, 93, 280, 21) << "" << "Tahoma" << 8 << true;
        QTest::newRow("BrowseOnButton") << "BrowseOnButton" << QRect(358, 91, 60, 25) << "Sfoglia..." << "Tahoma" << 8 << false;
        QTest::newRow("JoinFilesButton") << "JoinFilesButton" << QRect(136, 130, 153, 40) << "Unisci file" << "Times New Roman" << 14 << false;
    }

    void controlsAsDesigned()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, family);
        QFETCH(int, points);
        QFETCH(bool, enabled);
        TMainForm form;
        // findChild searches at any depth, so the parent check below is what proves the control
        // sits directly on the central widget.
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget(), form.centralWidget());
        QCOMPARE(w->font().family(), family);
        QCOMPARE(w->font().pointSize(), points);
        QCOMPARE(w->isEnabled(), enabled);
        // For labels only the top-left corner follows the design; the size must be the label's own
        // size hint, so its text sets its width.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // labels size themselves to their text
            QCOMPARE(label->text(), text);
            QCOMPARE(label->pos(), scaled(geometry).topLeft());
            QCOMPARE(label->size(), label->sizeHint());
        } else {
            // Any other control must match its scaled designed rectangle exactly.
            QCOMPARE(w->geometry(), scaled(geometry));
            if (auto* button = qobject_cast<QPushButton*>(w)) {
                QCOMPARE(button->text(), text);
                // Neither flag may be set, so no button is made a default one.
                QVERIFY(!button->autoDefault() && !button->isDefault());
            } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                QCOMPARE(edit->text(), text);
                QVERIFY(!edit->isReadOnly());
            }
        }
    }

    void windowSettings()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("VORN"));
        // 434 by 180 as designed, scaled like every control.
        QCOMPARE(form.centralWidget()->size(), QSize(scaled(434), scaled(180)));
        QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(form.palette().color(QPalette::Window), skyBlue);
        // The menu bar keeps the application's window colour instead of the sky blue.
        QCOMPARE(form.MainMenu1->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        QVERIFY(!form.windowIcon().isNull());
        // The first size the window icon offers must be 24 pixels.
        QCOMPARE(form.windowIcon().availableSizes().value(0), QSize(24, 24));
    }

    // The icon every window carries: MAINICON at 24 pixels, as it always was,
    // and every size from 16 to 256 drawn for that size.
    void iconAtEverySize()
    {
        const QIcon icon = VornIcon();
        // VornIcon must offer each listed square size; the message names the size that is missing.
        QList<QSize> sizes = icon.availableSizes();
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        const QImage mainIcon = QIcon(QStringLiteral(":/vorn/pictures/MAINICON.ico")).pixmap(24, 24).toImage();
        // At 24 pixels it must be, pixel for pixel, the MAINICON resource drawn at that size.
        QCOMPARE(icon.pixmap(24, 24).toImage(), mainIcon);
    }

    // The bulbs are drawn for the screen's device pixel ratio and keep their
    // logical size; at scale 1 they are exactly the pictures of old.
    void picturesDrawnForTheScreensPixels_data()
    {
        // The rows expect the logical sizes, 22 by 32 off and 21 by 30 on, times the ratio and
        // rounded up: 21 × 1.25 = 26.25 gives 27.
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("offPixels");
        QTest::addColumn<QSize>("onPixels");
        QTest::newRow("1") << 1.0 << QSize(22, 32) << QSize(21, 30);
        QTest::newRow("1.25") << 1.25 << QSize(28, 40) << QSize(27, 38);
        QTest::newRow("1.5") << 1.5 << QSize(33, 48) << QSize(32, 45);
        QTest::newRow("2") << 2.0 << QSize(44, 64) << QSize(42, 60);
    }

    void picturesDrawnForTheScreensPixels()
    {
        QFETCH(qreal, ratio);
        QFETCH(QSize, offPixels);
        QFETCH(QSize, onPixels);
        TMainForm form;
        const QImage off = form.Image1->imageFor(ratio), on = form.Image2->imageFor(ratio);
        QCOMPARE(off.size(), offPixels);
        QCOMPARE(on.size(), onPixels);
        // The ratio stored in the image keeps it at its logical size when painted.
        QCOMPARE(off.devicePixelRatio(), ratio);
        if (ratio == 1.0)
            QCOMPARE(off, form.Image1->image());
        // The lit glass stands where it stands at scale 1, in more pixels.
        const QColor glass = on.pixelColor(QPoint(10, 4) * ratio);
        QVERIFY(qAbs(glass.red() - 255) < 24 && qAbs(glass.green() - 222) < 24 && qAbs(glass.blue() - 40) < 40);
    }

    // Walks the focus chain from OffEdit, naming only widgets that take Tab focus.
    void tabOrder()
    {
        TMainForm form;
        QStringList order;
        QWidget* w = form.OffEdit;
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != form.OffEdit && order.size() < 10);
        // Disabled buttons are still listed, since their focus policy is kept whatever their
        // state.
        QCOMPARE(order, (QStringList {"OffEdit", "OnEdit", "BrowseOffButton", "BrowseOnButton", "JoinFilesButton"}));
    }

    void menu()
    {
        TMainForm form;
        const QList<QAction*> bar = form.MainMenu1->actions();
        QCOMPARE(bar.size(), 1);
        QCOMPARE(bar[0]->text(), QStringLiteral("File"));
        const QList<QAction*> items = bar[0]->menu()->actions();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->text(), QStringLiteral("Lingue"));
        // The Languages submenu is already filled when the form is built.
        QCOMPARE(form.Languages->actions().size(), 2); // filled with the languages
        QCOMPARE(items[0]->menu(), form.Languages);
        QCOMPARE(items[1], form.Exit);
        QCOMPARE(form.Exit->text(), QStringLiteral("Uscita"));
    }

    void exitClosesWithoutAQuestion()
    {
        // Created before the form so that any message box is recorded; an empty list proves Exit
        // asked nothing.
        ScriptedInteraction user;
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Exit->trigger();
        QVERIFY(!form.isVisible());
        QVERIFY(user.boxes.isEmpty());
    }

    void renderedWindow()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The central widget is grabbed alone, at its scaled size.
        const QImage client = form.centralWidget()->grab().toImage();
        QCOMPARE(client.size(), QSize(scaled(434), scaled(180)));
        // where no control stands
        for (QPoint p : {QPoint(5, 5), QPoint(5, 170), QPoint(425, 5), QPoint(425, 175), QPoint(60, 75)})
            QVERIFY2(client.pixelColor(scaled(p.x()), scaled(p.y())) == skyBlue, qPrintable(QString::number(p.x())));
        // each picture at the top-left of its box, the rest of the box in the window colour
        const QPoint off = form.Image1->pos(), on = form.Image2->pos();
        // Offsets inside a picture are its own pixels, not scaled: (23, 5) lies past the
        // 22-pixel-wide off bulb and (5, 33) below its 32 rows; (22, 4) and (4, 31) do the same
        // for the 21 by 30 on bulb.
        QVERIFY(Near(client.pixelColor(off), Qt::white));
        QVERIFY(Near(client.pixelColor(off + QPoint(11, 5)), QColor(226, 228, 232)));
        QCOMPARE(client.pixelColor(off + QPoint(23, 5)), skyBlue);
        QCOMPARE(client.pixelColor(off + QPoint(5, 33)), skyBlue);
        QVERIFY(Near(client.pixelColor(on + QPoint(10, 4)), QColor(255, 222, 40)));
        QCOMPARE(client.pixelColor(on + QPoint(22, 4)), skyBlue);
        QCOMPARE(client.pixelColor(on + QPoint(4, 31)), skyBlue);
    }

    void resizingMovesNothing()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QList<QRect> before;
        // Only direct children, in a fixed order, so the same index finds each control again after
        // the resize.
        const auto controls = form.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* w : controls)
            before << w->geometry();
        form.resize(form.width() + 200, form.height() + 100);
        // Waits until the resize has reached the central widget before comparing geometry.
        QTRY_COMPARE(form.centralWidget()->width(), scaled(434) + 200);
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(controls[i]->geometry(), before[i]);
        const QImage client = form.centralWidget()->grab().toImage();
        // The area the resize added is filled with the window colour too.
        QCOMPARE(client.pixelColor(client.width() - 5, client.height() - 5), skyBlue);
    }

    // The keyboard alone: Alt+F and F10 open the File menu (its caption
    // unchanged, nothing typed into the focused box), Return clicks the
    // focused button as Space does; in both languages.
    void keyboardAloneReachesEverything_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Italian") << "Italian";
        // The text of the language's item in the Languages menu.
        QTest::newRow("English") << "English (United States)";
    }

    void keyboardAloneReachesEverything()
    {
        QFETCH(QString, language);
        TMainForm form;
        for (QAction* item : form.Languages->actions()) {
            // Only an unchecked item is triggered, so choosing the language already in force does
            // nothing.
            if (item->text() == language && !item->isChecked())
                item->trigger();
        }
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.OffEdit->setFocus();

        // Sent to the focused edit: the edit staying empty proves no "f" was typed, and "File" is
        // the caption in both languages.
        QTest::keyClick(form.OffEdit, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(form.File->isVisible());
        QCOMPARE(form.OffEdit->text(), QString());
        QCOMPARE(form.File->title(), QStringLiteral("File"));
        form.File->hide();
        // The menu must be closed before F10 can open it again.
        QTRY_VERIFY(!form.File->isVisible());

        QTest::keyClick(&form, Qt::Key_F10);
        QTRY_VERIFY(form.File->isVisible());
        form.File->hide();

        ScriptedInteraction user;
        // Two answers of no file, one for each time BrowseOffButton opens its dialog; each opening
        // adds one to user.dialogs.
        user.answerFileDialog(std::nullopt);
        user.answerFileDialog(std::nullopt);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.BrowseOffButton->setFocus();
        QTest::keyClick(form.BrowseOffButton, Qt::Key_Return);
        QTRY_COMPARE(user.dialogs.size(), 1);
        QTest::keyClick(form.BrowseOffButton, Qt::Key_Space);
        QTRY_COMPARE(user.dialogs.size(), 2);
        // Neither dialog chose a file, so BrowseOnButton is still disabled and the count stays 2.
        QTest::keyClick(form.BrowseOnButton, Qt::Key_Return); // disabled: nothing
        QCOMPARE(user.dialogs.size(), 2);
        // Back to Italian, so that later tests find Italian captions.
        for (QAction* item : form.Languages->actions()) {
            if (item->text() == QStringLiteral("Italian") && !item->isChecked())
                item->trigger();
        }
    }

    // Under any desktop palette the row labels stay readable on the sky blue
    // (a contrast of 4.5 to 1 at least, measured from the drawn pixels); a
    // text colour that already reads there is kept as it is.
    void labelsReadableUnderEveryPalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("kept");
        // `kept` says whether the form keeps the desktop's text colour: black and dark blue read
        // on sky blue, white, light grey and yellow do not and are replaced.
        QTest::newRow("light") << QColor(239, 239, 239) << QColor(Qt::black) << true;
        QTest::newRow("dark") << QColor(53, 53, 53) << QColor(Qt::white) << false;
        QTest::newRow("dark, grey text") << QColor(40, 40, 40) << QColor(220, 220, 220) << false;
        QTest::newRow("high contrast, yellow on black") << QColor(Qt::black) << QColor(Qt::yellow) << false;
        QTest::newRow("dark blue text") << QColor(239, 239, 239) << QColor(0, 0, 139) << true;
    }

    void labelsReadableUnderEveryPalette()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, kept);
        const QPalette before = QApplication::palette();
        QPalette desktop = before;
        desktop.setColor(QPalette::Window, window);
        desktop.setColor(QPalette::WindowText, text);
        QApplication::setPalette(desktop);
        // Restores the palette even when a failed check leaves the test early.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage client = form.centralWidget()->grab().toImage();
        for (QLabel* label : {form.Label1, form.Label2}) {
            // Starts at 1, the contrast of equal colours; the best pixel in each label's box
            // stands for its text, since ground pixels score 1.
            double best = 1;
            const QRect area = label->geometry();
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x)
                    best = std::max(best, ContrastRatio(client.pixelColor(x, y), skyBlue));
            }
            QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("%1: contrast %2").arg(label->objectName()).arg(best)));
        }
        // Exact equality: a replaced colour fails even when close to the desktop one.
        QCOMPARE(form.palette().color(QPalette::WindowText) == text, kept);
        // A corner pixel stays sky blue whatever window colour the desktop sets.
        QCOMPARE(client.pixelColor(2, 2), skyBlue); // the window keeps its own colour
    }
};

// Builds the application object and runs each private slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

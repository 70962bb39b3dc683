// What VORN says of the sides and of the joined file: the chip it fills and
// its halves, the checksums, the lengths that do not match; in the boxes and
// tooltips of the real window, in both languages.

#include "app/Main.h"
#include "join/Checksums.h"
#include "join/ChipTable.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString mismatchText = QStringLiteral("Il file ha una lunghezza diversa dal primo file selezionato");
const QString doneText = QStringLiteral("Operazione completata");
const QString doneTextEnglish = QStringLiteral("Operation complete");

QString Hex(quint32 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QChar(u'0')).toUpper();
}

} // namespace

class TestFacts : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<TMainForm> form;

    QString path(const QString& name) const { return dir->filePath(name); }
    void press(QPushButton* button, const QString& name)
    {
        user->answerFileDialog(path(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void speak(const QString& language)
    {
        for (QAction* item : form->Languages->actions()) {
            if (item->text() == language && !item->isChecked())
                item->trigger();
        }
    }
    bool english() const { return KLocalizerOnFly->ActiveLanguage() == langEnglishUnitedStates; }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        KLocalizerOnFly->InitLanguages("", "");
        user = std::make_unique<ScriptedInteraction>();
        form = std::make_unique<TMainForm>();
    }

    void cleanup()
    {
        speak(QStringLiteral("Italian"));
        form.reset();
        user.reset();
        dir.reset();
    }

    void chipTable_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("topLine"); // -1: no chip
        QTest::addColumn<bool>("flash");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("2 KiB") << qint64(2048) << 10 << false << QStringList {"2716"};
        QTest::newRow("64 KiB") << qint64(65536) << 15 << false << QStringList {"27C512"};
        QTest::newRow("1 MiB") << (qint64(1) << 20) << 19 << false << QStringList {"27C080"};
        QTest::newRow("2 MiB") << (qint64(2) << 20) << 20 << true << QStringList {"29F016"};
        QTest::newRow("16 MiB") << (qint64(16) << 20) << 23 << true << QStringList {"29GL128"};
        QTest::newRow("empty") << qint64(0) << -1 << false << QStringList {};
        QTest::newRow("1 KiB, below the smallest") << qint64(1024) << -1 << false << QStringList {};
        QTest::newRow("32 MiB, past the largest") << (qint64(32) << 20) << -1 << false << QStringList {};
        QTest::newRow("3 KiB, no power of two") << qint64(3072) << -1 << false << QStringList {};
        QTest::newRow("64 KiB + 2") << qint64(65538) << -1 << false << QStringList {};
    }

    void chipTable()
    {
        QFETCH(qint64, size);
        QFETCH(int, topLine);
        QFETCH(bool, flash);
        QFETCH(QStringList, parts);
        const std::optional<TChip> chip = ChipFor(size);
        QCOMPARE(chip.has_value(), topLine >= 0);
        if (!chip)
            return;
        QCOMPARE(chip->topLine, topLine);
        QCOMPARE(chip->flash, flash);
        QCOMPARE(chip->parts, parts);
    }

    // The mismatch box keeps its text and adds both lengths and which side is
    // longer by how much, in the language's figures.
    void lengthsThatDiffer_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("off");
        QTest::addColumn<qint64>("on");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("facts");
        // Whether Italian groups a number of four digits follows Qt's locale
        // data, which changed between Debian 12 and 13 ("4.096", "4096").
        const QLocale italian(QLocale::Italian, QLocale::Italy);
        const auto it = [&](qint64 n) { return italian.toString(n); };
        QTest::newRow("ON longer by one byte") << "Italian" << qint64(4096) << qint64(4097) << mismatchText
            << QStringLiteral("File OFF: %1 byte (4 KiB). File ON: %2 byte. Il file ON è più lungo di 1 byte.").arg(it(4096), it(4097));
        QTest::newRow("OFF longer, English") << "English (United States)" << qint64(65536) << qint64(1) 
            << "The file has a different dimension compared with the selected file"
            << "OFF file: 65,536 bytes (64 KiB). ON file: 1 byte. The OFF file is longer by 65,535 bytes.";
        QTest::newRow("an empty side") << "Italian" << qint64(0) << qint64(2048) << mismatchText
            << QStringLiteral("File OFF: 0 byte. File ON: %1 byte (2 KiB). Il file ON è più lungo di %1 byte (2 KiB).").arg(it(2048));
    }

    void lengthsThatDiffer()
    {
        QFETCH(QString, language);
        QFETCH(qint64, off);
        QFETCH(qint64, on);
        QFETCH(QString, text);
        QFETCH(QString, facts);
        speak(language);
        WriteWholeFile(path("off"), Pattern(off, 1));
        WriteWholeFile(path("on"), Pattern(on, 2));
        press(form->BrowseOffButton, "off");
        press(form->BrowseOnButton, "on");
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].text, text);
        QCOMPARE(user->boxes[0].facts, facts);
        QCOMPARE(form->JoinFilesButton->toolTip(), QString());
    }

    // The completion box keeps its text and adds the joined file's facts;
    // the sides' sums may still be running when Return is pressed.
    void joinedFile_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("side");
        QTest::addColumn<QString>("chip"); // the lines between the size and the sum
        QTest::addColumn<QString>("size");
        QTest::newRow("64 KiB, Italian") << "Italian" << qint64(32768)
            << "Linea di indirizzo più alta: A15. Metà bassa, A15 a 0 (livello basso): il file OFF. "
               "Metà alta, A15 a 1 (livello alto): il file ON. L'interruttore deve portare A15 a livello basso "
               "quando è spento, e non lasciarla mai flottante.\n"
               "Memorie di questa dimensione, ad esempio: 27C512"
            << "File unito: 65.536 byte (64 KiB)";
        QTest::newRow("64 KiB, English") << "English (United States)" << qint64(32768)
            << "Top address line: A15. Lower half, A15 at 0 (low): the OFF file. Upper half, A15 at 1 (high): "
               "the ON file. The switch must pull A15 low when it is off, and never leave it floating.\n"
               "Chips of this size, for example: 27C512"
            << "Joined file: 65,536 bytes (64 KiB)";
        QTest::newRow("16 MiB of flash, summed while joining") << "Italian" << (qint64(8) << 20)
            << "Linea di indirizzo più alta: A23. Metà bassa, A23 a 0 (livello basso): il file OFF. "
               "Metà alta, A23 a 1 (livello alto): il file ON. L'interruttore deve portare A23 a livello basso "
               "quando è spento, e non lasciarla mai flottante.\n"
               "Memorie flash a 8 bit di questa dimensione, ad esempio: 29GL128"
            << "File unito: 16.777.216 byte (16 MiB)";
        QTest::newRow("no chip's size, English") << "English (United States)" << qint64(7)
            << "This is not the size of a memory chip from 2 KiB to 16 MiB, so no address line is named."
            << "Joined file: 14 bytes";
        QTest::newRow("empty sides") << "Italian" << qint64(0)
            << "Non è la dimensione di una memoria da 2 KiB a 16 MiB: nessuna linea di indirizzo da indicare."
            << "File unito: 0 byte";
    }

    void joinedFile()
    {
        QFETCH(QString, language);
        QFETCH(qint64, side);
        QFETCH(QString, chip);
        QFETCH(QString, size);
        speak(language);
        const QByteArray off = Pattern(side, 3), on = Pattern(side, 90);
        WriteWholeFile(path("off"), off);
        WriteWholeFile(path("on"), on);
        press(form->BrowseOffButton, "off");
        press(form->BrowseOnButton, "on");
        press(form->JoinFilesButton, "out");
        QCOMPARE(ReadWholeFile(path("out")), off + on);
        // the whole file summed here in one piece, the box's from the halves'
        const TChecksums whole = ChecksumsOf(off + on);
        const QString sums = english()
            ? QStringLiteral("Byte sum: 0x%1 (16 bits: 0x%2)\nCRC-32: %3")
            : QStringLiteral("Somma dei byte: 0x%1 (16 bit: 0x%2)\nCRC-32: %3");
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].text, english() ? doneTextEnglish : doneText);
        QCOMPARE(user->boxes[0].facts,
                 size + "\n" + chip + "\n" + sums.arg(Hex(whole.sum, 8), Hex(whole.Sum16(), 4), Hex(whole.crc32, 8)));
        // the Join button says the same before and after
        QTRY_COMPARE(form->JoinFilesButton->toolTip(), user->boxes[0].facts);
    }

    // Each side's edit box shows its facts once they are summed, in the
    // language in force, and follows a switch at once, figures and all: a
    // side of 32 KiB (an erased 27256) is long enough for digit grouping.
    void sideTooltips()
    {
        WriteWholeFile(path("erased"), QByteArray(32768, '\xFF'));
        press(form->BrowseOffButton, "erased");
        QTRY_VERIFY(form->OffEdit->toolTip().contains(QStringLiteral("SHA-1")));
        const QString italian = QStringLiteral("Lunghezza: 32.768 byte (32 KiB)\n"
                                               "Somma dei byte: 0x007F8000 (16 bit: 0x8000)\n"
                                               "CRC-32: 1B43EABD\n"
                                               "SHA-1: ca711c69165e1fa5be72993b9a7870ef6d485249");
        const QString english = QStringLiteral("Length: 32,768 bytes (32 KiB)\n"
                                               "Byte sum: 0x007F8000 (16 bits: 0x8000)\n"
                                               "CRC-32: 1B43EABD\n"
                                               "SHA-1: ca711c69165e1fa5be72993b9a7870ef6d485249");
        QCOMPARE(form->OffEdit->toolTip(), italian);
        QCOMPARE(form->OnEdit->toolTip(), QString());
        speak(QStringLiteral("English (United States)"));
        QCOMPARE(form->OffEdit->toolTip(), english);
        speak(QStringLiteral("Italian"));
        QCOMPARE(form->OffEdit->toolTip(), italian);
    }

    // A side replaced while it is summed: the old figures never show.
    void sideReplacedWhileSummed()
    {
        WriteWholeFile(path("big"), Pattern(qint64(128) << 20, 5));
        WriteWholeFile(path("abc"), "abc");
        press(form->BrowseOffButton, "big");
        press(form->BrowseOffButton, "abc");
        QTRY_VERIFY(form->OffEdit->toolTip().contains(QStringLiteral("CRC-32: 352441C2")));
        QTest::qWait(1500); // well past the big side's sums, had they gone on
        QVERIFY(form->OffEdit->toolTip().startsWith(QStringLiteral("Lunghezza: 3 byte\n")));
    }

    // A load that fails leaves its side without figures.
    void failedLoadClearsTheTooltip()
    {
        WriteWholeFile(path("abc"), "abc");
        press(form->BrowseOffButton, "abc");
        QTRY_VERIFY(!form->OffEdit->toolTip().isEmpty());
        press(form->BrowseOffButton, "gone");
        QCOMPARE(form->OffEdit->toolTip(), QString());
    }
};

QTEST_MAIN(TestFacts)
#include "tst_facts.moc"

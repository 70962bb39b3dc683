// What VORN says of the sides and of the joined file: the chip it fills and
// its halves, the checksums, the lengths that do not match; in the boxes and
// tooltips of the real window, in both languages.

#include "app/Main.h"
#include "join/Checksums.h"
#include "join/ChipTable.h"
#include "join/SideFacts.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QDeadlineTimer>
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

// Whether Italian groups a number of four digits follows Qt's locale data,
// which changed between Debian 12 and 13 ("4.096", "4096").
QString Italian(qint64 n)
{
    return QLocale(QLocale::Italian, QLocale::Italy).toString(n);
}

// What the Italian box says of a larger chip than the file, whose top line is `line`.
QString LargerChip(int line)
{
    return QStringLiteral("In una memoria più grande, le linee sopra A%1 vanno a un livello fisso. Oppure si ripete "
                          "il file unito fino a riempirla: unirlo con sé stesso in VORN lo raddoppia.").arg(line);
}

// The rows a box gives a file's figures, as the tools would find them.
QString Figures(bool english, const QString& heading, const QString& length, const TChecksums& sums, bool sha1)
{
    QString text = QStringLiteral("%1:\t%2\n%3:\t0x%4 (16 %5: 0x%6)\nCRC-32:\t%7")
                       .arg(heading, length, english ? "Byte sum (checksum)" : "Somma dei byte (checksum)",
                            Hex(sums.sum, 8), english ? "bits" : "bit", Hex(sums.Sum16(), 4), Hex(sums.crc32, 8));
    if (sha1)
        text += QStringLiteral("\nSHA-1:\t") + QString::fromLatin1(sums.sha1.toHex());
    return text;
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
    // The last box's facts once every figure is known (as the box shows
    // them while it is up).
    QString finalFacts() const
    {
        const TMessageBoxRequest& box = user->boxes.back();
        const auto computing = [&] { return box.factsNow().contains(u"calcolo") || box.factsNow().contains(u"computed"); };
        QDeadlineTimer deadline(20000);
        while (computing() && !deadline.hasExpired())
            QTest::qWait(10);
        return box.factsNow();
    }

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

    // Every size from 2 KiB to 16 MiB has parts; each kind names the line
    // its own pins carry (an x8/x16 part in byte mode one lower, its lowest
    // being A-1), and the pin where the JEDEC pinout fixes it.
    void chipTable_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("topLine"); // -1: no chip
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("part"); // one of the first kind's
        QTest::newRow("2 KiB") << qint64(2048) << 10 << "DIP-24:19" << "2716";
        QTest::newRow("8 KiB") << qint64(8192) << 12 << "DIP-28:2" << "2764";
        QTest::newRow("32 KiB") << qint64(32768) << 14 << "DIP-28:27" << "27C256";
        QTest::newRow("64 KiB") << qint64(65536) << 15 << "DIP-28:1" << "27C512";
        QTest::newRow("128 KiB") << qint64(131072) << 16 << "DIP-32:2" << "27C010";
        QTest::newRow("512 KiB") << qint64(524288) << 18 << "DIP-32:31" << "27C040";
        QTest::newRow("1 MiB") << (qint64(1) << 20) << 19 << "DIP-32:1" << "27C080";
        QTest::newRow("16 MiB, x8/x16 in byte mode") << (qint64(16) << 20) << 22 << "" << "S29GL128";
        QTest::newRow("empty") << qint64(0) << -1 << "" << "";
        QTest::newRow("1 KiB, below the smallest") << qint64(1024) << -1 << "" << "";
        QTest::newRow("32 MiB, past the largest") << (qint64(32) << 20) << -1 << "" << "";
        QTest::newRow("3 KiB, no power of two") << qint64(3072) << -1 << "" << "";
        QTest::newRow("64 KiB + 2") << qint64(65538) << -1 << "" << "";
    }

    void chipTable()
    {
        QFETCH(qint64, size);
        QFETCH(int, topLine);
        QFETCH(QString, pin);
        QFETCH(QString, part);
        const std::optional<TChip> chip = ChipFor(size);
        QCOMPARE(chip.has_value(), topLine >= 0);
        if (!chip)
            return;
        const TChipParts& first = chip->kinds.front();
        QCOMPARE(first.topLine, topLine);
        QCOMPARE(first.pin == 0 ? QString() : QStringLiteral("%1:%2").arg(first.package).arg(first.pin), pin);
        QVERIFY2(first.parts.contains(part), qPrintable(first.parts.join(u',')));
    }

    void everyChipSize()
    {
        for (int n = 11; n <= 24; ++n) {
            const std::optional<TChip> chip = ChipFor(qint64(1) << n);
            QVERIFY2(chip && !chip->kinds.isEmpty(), qPrintable(QString::number(n)));
            for (const TChipParts& kind : chip->kinds) {
                QCOMPARE(kind.topLine, n - (kind.wordWide ? 2 : 1));
                QVERIFY(!kind.parts.isEmpty());
            }
            QCOMPARE(ChipAbove((qint64(1) << n) - 1)->size, qint64(1) << n);
        }
        QVERIFY(!ChipAbove(qint64(16) << 20));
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
        QTest::newRow("ON longer by one byte") << "Italian" << qint64(4096) << qint64(4097) << mismatchText
            << QStringLiteral("File OFF:\t%1 byte (4 KiB)\nFile ON:\t%2 byte\nIl file ON ha 1 byte in più.").arg(Italian(4096), Italian(4097));
        QTest::newRow("OFF longer, English") << "English (United States)" << qint64(65536) << qint64(1)
            << "The file has a different dimension compared with the selected file"
            << "OFF file:\t65,536 bytes (64 KiB)\nON file:\t1 byte\nThe OFF file is 65,535 bytes longer.";
        QTest::newRow("an empty side") << "Italian" << qint64(0) << qint64(2048) << mismatchText
            << QStringLiteral("File OFF:\t0 byte\nFile ON:\t%1 byte (2 KiB)\nIl file ON ha %1 byte (2 KiB) in più.").arg(Italian(2048));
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

    // The completion box keeps its text and adds the joined file's facts,
    // then each side's figures, as a ROM list is checked against them; the
    // sides may still be summed when Return is pressed.
    void joinedFile_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("side");
        QTest::addColumn<QString>("chip"); // the lines between the joined file's figures and the sides'
        QTest::addColumn<quint32>("erased"); // bytes of 0xFF a whole chip adds to the sum (-1: none said)
        const QString it = "Italian", en = "English (United States)";
        QTest::newRow("64 KiB, Italian") << it << qint64(32768)
            << "Linea di indirizzo più alta:\tA15 (piedino 1 del 27C512, DIP-28)\n"
               "A15 a 0 (livello basso):\tFile OFF\n"
               "A15 a 1 (livello alto):\tFile ON\n"
               "L'interruttore porta A15 a livello basso quando è spento. Non lasciarla mai flottante.\n"
               "EPROM:\t27C512\n"
               "EEPROM:\tW27C512\n"
               + LargerChip(15)
            << quint32(-1);
        QTest::newRow("64 KiB, English") << en << qint64(32768)
            << "Top address line:\tA15 (pin 1 of the 27C512, DIP-28)\n"
               "A15 at 0 (low):\tOFF file\n"
               "A15 at 1 (high):\tON file\n"
               "The switch pulls A15 low when it is off. Never leave it floating.\n"
               "EPROM:\t27C512\n"
               "EEPROM:\tW27C512\n"
               "In a larger chip, tie the lines above A15 to a fixed level. Or repeat the joined file to fill it: "
               "joining it with itself in VORN doubles it."
            << quint32(-1);
        QTest::newRow("16 MiB of x8/x16 flash, summed while joining") << it << (qint64(8) << 20)
            << "Linea di indirizzo più alta:\tA22\n"
               "A22 a 0 (livello basso):\tFile OFF\n"
               "A22 a 1 (livello alto):\tFile ON\n"
               "L'interruttore porta A22 a livello basso quando è spento. Non lasciarla mai flottante.\n"
               "Flash x8/x16, 3 V:\tS29GL128, MX29GL128\n"
               "In modo byte:\tBYTE# a livello basso; la linea più bassa è DQ15/A-1\n"
               + LargerChip(22)
            << quint32(-1);
        QTest::newRow("no chip's size, English: padded") << en << qint64(7)
            << "No memory chip from 2 KiB to 16 MiB has this size.\n"
               "The smallest chip that holds it is 2 KiB, for example 2716. It is 2,034 bytes larger.\n"
               "Pad each file with 0xFF to 1 KiB, as an erased EPROM reads. Then join them: the joined file is "
               "2 KiB, and the switch drives A10."
            << quint32(2034);
        QTest::newRow("no chip's size, Italian: padded") << it << qint64(3 * 16384)
            << "Nessuna memoria da 2 KiB a 16 MiB ha questa dimensione.\n"
               "La memoria più piccola che lo contiene è da 128 KiB, ad esempio 27C010. Ha 32.768 byte (32 KiB) in più.\n"
               "Riempire ciascun file con 0xFF fino a 64 KiB, come legge una EPROM cancellata. Poi unirli: il file "
               "unito è di 128 KiB, e l'interruttore porta A16."
            << quint32(32768);
        QTest::newRow("smaller than any chip") << it << qint64(512)
            << QStringLiteral("Nessuna memoria da 2 KiB a 16 MiB ha questa dimensione.\n"
               "La memoria più piccola che lo contiene è da 2 KiB, ad esempio 2716. Ha %1 byte (1 KiB) in più.\n").arg(Italian(1024)) +
               "Linea di indirizzo più alta:\tA9\n"
               "A9 a 0 (livello basso):\tFile OFF\n"
               "A9 a 1 (livello alto):\tFile ON\n"
               "L'interruttore porta A9 a livello basso quando è spento. Non lasciarla mai flottante.\n"
               + LargerChip(9)
            << quint32(-1);
        QTest::newRow("empty sides") << it << qint64(0)
            << "Nessuna memoria da 2 KiB a 16 MiB ha questa dimensione." << quint32(-1);
    }

    void joinedFile()
    {
        QFETCH(QString, language);
        QFETCH(qint64, side);
        QFETCH(QString, chip);
        QFETCH(quint32, erased);
        speak(language);
        const QByteArray off = Pattern(side, 3), on = Pattern(side, 90);
        WriteWholeFile(path("off"), off);
        WriteWholeFile(path("on"), on);
        press(form->BrowseOffButton, "off");
        press(form->BrowseOnButton, "on");
        press(form->JoinFilesButton, "out");
        QCOMPARE(ReadWholeFile(path("out")), off + on);
        QCOMPARE(user->boxes.size(), 1);
        QCOMPARE(user->boxes[0].text, english() ? doneTextEnglish : doneText);
        // the whole file summed here in one piece, the box's from the halves'
        const TChecksums whole = ChecksumsOf(off + on);
        const auto bytes = [&](qint64 n) {
            const QString unit = n >= 1024 && n % 1024 == 0 ? QStringLiteral(" (%1 KiB)").arg(n / 1024) : QString();
            if (n >= (1 << 20) && n % (1 << 20) == 0)
                return (english() ? QLocale(QLocale::English).toString(n) + " bytes" : Italian(n) + " byte")
                    + QStringLiteral(" (%1 MiB)").arg(n >> 20);
            return (english() ? QLocale(QLocale::English).toString(n) + " bytes" : Italian(n) + " byte") + unit;
        };
        const QString joined = Figures(english(), english() ? "Joined file" : "File unito", bytes(2 * side), whole, false);
        QString expected = joined + u'\n' + chip;
        if (erased != quint32(-1))
            expected += QString::fromUtf8(english() ? "\nSum of the whole chip, the rest at 0xFF:\t0x%1 (16 bits: 0x%2)"
                                                    : "\nSomma della memoria intera, il resto a 0xFF:\t0x%1 (16 bit: 0x%2)")
                            .arg(Hex(whole.sum + erased * 0xFF, 8), Hex((whole.sum + erased * 0xFF) & 0xFFFF, 4));
        // then each side's, SHA-1 included, as a ROM list gives them
        expected += QStringLiteral("\n\n") + Figures(english(), english() ? "OFF file" : "File OFF", bytes(side), ChecksumsOf(off), true)
            + QStringLiteral("\n\n") + Figures(english(), english() ? "ON file" : "File ON", bytes(side), ChecksumsOf(on), true);
        QCOMPARE(finalFacts(), expected);
        // the Join button says what the box says of the joined file
        QTRY_COMPARE(form->JoinFilesButton->accessibleDescription(), expected.section(QStringLiteral("\n\n"), 0, 0));
    }

    // A join never waits for the figures: with the sides' SHA-1s held back,
    // its box comes at once, says they are being computed, and shows them
    // as they come.
    void boxComesBeforeTheFigures()
    {
        auto held = std::make_unique<TSha1sHeldBack>();
        WriteWholeFile(path("off"), "abc");
        WriteWholeFile(path("on"), "def");
        press(form->BrowseOffButton, "off");
        press(form->BrowseOnButton, "on");
        press(form->JoinFilesButton, "out");
        QCOMPARE(user->boxes.size(), 1);
        QVERIFY2(user->boxes[0].facts.contains(QStringLiteral("SHA-1:\tin calcolo...")), qPrintable(user->boxes[0].facts));
        held.reset();
        QVERIFY(finalFacts().endsWith(QStringLiteral("SHA-1:\t") + QString::fromLatin1(ChecksumsOf("def").sha1.toHex())));
    }

    // Each side's edit box shows its sum and CRC-32 as soon as they are
    // known, says while the SHA-1 is computed, and follows a language switch
    // at once, figures and all: a side of 32 KiB (an erased 27256) is long
    // enough for digit grouping.
    void sideTooltips()
    {
        auto held = std::make_unique<TSha1sHeldBack>();
        WriteWholeFile(path("erased"), QByteArray(32768, '\xFF'));
        press(form->BrowseOffButton, "erased");
        const QString italian = QStringLiteral("Lunghezza: 32.768 byte (32 KiB)\n"
                                               "Somma dei byte (checksum): 0x007F8000 (16 bit: 0x8000)\n"
                                               "CRC-32: 1B43EABD\n"
                                               "SHA-1: ");
        const QString english = QStringLiteral("Length: 32,768 bytes (32 KiB)\n"
                                               "Byte sum (checksum): 0x007F8000 (16 bits: 0x8000)\n"
                                               "CRC-32: 1B43EABD\n"
                                               "SHA-1: ");
        const QString sha1 = QStringLiteral("ca711c69165e1fa5be72993b9a7870ef6d485249");
        QTRY_COMPARE(form->OffEdit->toolTip(), italian + "in calcolo...");
        speak(QStringLiteral("English (United States)"));
        QCOMPARE(form->OffEdit->toolTip(), english + "being computed...");
        held.reset();
        QTRY_COMPARE(form->OffEdit->toolTip(), english + sha1);
        QCOMPARE(form->OnEdit->toolTip(), QString());
        speak(QStringLiteral("Italian"));
        QCOMPARE(form->OffEdit->toolTip(), italian + sha1);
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

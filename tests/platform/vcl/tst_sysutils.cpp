/*
 * Tests the platform layer's texts. It covers how SysErrorMessage words errno values, the messages
 * of the file and stream exception classes, and how OnDisk turns TDiskError and TDiskCancelled
 * into those exceptions. It also covers how LoadStr finds program strings, in the built-in table
 * or in a TResourceModule set through SetCurrentResourceModule, and how ParseStringTable reads a
 * string-table script. Each slot builds its input directly and compares the exact text that comes
 * back.
 */
#include "platform/vcl/Resources.h"
#include "platform/vcl/DiskFailures.h"
#include "platform/vcl/SysUtils.h"

#include <QTest>

#include <cerrno>

class TestSysUtils : public QObject {
    Q_OBJECT

private slots:
    void systemTextLosesTrailingBlanksAndPeriods()
    {
        // ENOENT is compared exactly; EACCES is checked only for being non-empty and for how it
        // ends.
        QCOMPARE(SysErrorMessage(ENOENT), QStringLiteral("No such file or directory"));
        const QString text = SysErrorMessage(EACCES);
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.endsWith(u'.') && !text.endsWith(u' '));
    }

    void fileMessagesQuoteThePathAndReason()
    {
        // The path goes between double quotes, and the reason follows after a period and a space.
        QCOMPARE(EFOpenError("/a b/c", "Permission denied").Message(),
                 QStringLiteral("Cannot open file \"/a b/c\". Permission denied"));
        // A %1 in the path stays as written, with nothing substituted into it.
        QCOMPARE(EFCreateError("/x/%1", "Is a directory").Message(),
                 QStringLiteral("Cannot create file \"/x/%1\". Is a directory"));
        QCOMPARE(EReadError().Message(), QStringLiteral("Stream read error"));
        QCOMPARE(EWriteError().Message(), QStringLiteral("Stream write error"));
        QCOMPARE(EOutOfMemory().Message(), QStringLiteral("Out of memory"));
    }

    // The disk's failures reach the user as the class library words them.
    void diskFailuresBecomeTheLibrarysExceptions_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // The path holds a double quote of its own, kept as it is between the message's quotes.
        QTest::newRow("create") << int(TDiskOperation::Create) << ENOSPC
                                << QStringLiteral("Cannot create file \"/m/x\"b\". No space left on device");
        QTest::newRow("open") << int(TDiskOperation::Open) << EACCES
                              << QStringLiteral("Cannot open file \"/m/x\"b\". Permission denied");
        // Read and write failures drop both the path and the errno, so their text is fixed.
        QTest::newRow("read") << int(TDiskOperation::Read) << EIO << QStringLiteral("Stream read error");
        QTest::newRow("write") << int(TDiskOperation::Write) << EIO << QStringLiteral("Stream write error");
    }

    void diskFailuresBecomeTheLibrarysExceptions()
    {
        QFETCH(int, operation);
        QFETCH(int, error);
        QFETCH(QString, message);
        try {
            // OnDisk runs the lambda and rethrows a TDiskError as the library's exception;
            // catching the EStreamError base covers every row's class.
            OnDisk([&] { throw TDiskError(TDiskOperation(operation), QStringLiteral("/m/x\"b"), error); });
            // Reached only if OnDisk let the lambda return normally.
            QFAIL("nothing was thrown");
        } catch (const EStreamError& e) {
            QCOMPARE(e.Message(), message);
        }
        try {
            // NotRegularFile() in place of an errno gives the "Not a regular file" reason, and a
            // Create failure must arrive as EFCreateError itself.
            OnDisk([] { throw TDiskError(TDiskOperation::Create, QStringLiteral("/dev/null"), NotRegularFile()); });
            QFAIL("nothing was thrown");
        } catch (const EFCreateError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot create file \"/dev/null\". Not a regular file"));
        }
        // A cancellation becomes EAbort, not a stream error.
        QVERIFY_THROWS_EXCEPTION(EAbort, OnDisk([] { throw TDiskCancelled(); }));
        // Without a throw, OnDisk returns the lambda's value.
        QCOMPARE(OnDisk([] { return 7; }), 7);
    }

    // A failure of a named road reaches the user as what the road means, not
    // as an errno value standing in for it.
    void namedRoadsReachTheUserInTheirOwnWords_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // Swapped carries errno 0, so its words come from the failure kind alone.
        QTest::newRow("swapped") << int(TDiskFailure::Swapped) << int(TDiskOperation::Create) << 0
                                 << QStringLiteral("Cannot create file \"/m/x\". Its name was given to another file meanwhile");
        // A failed folder flush during a write reads like any other write error.
        QTest::newRow("folder flush") << int(TDiskFailure::FolderFlush) << int(TDiskOperation::Write) << EIO
                                      << QStringLiteral("Stream write error");
        // The spool failure names the file, the folder given as the last constructor argument, and
        // the errno text.
        QTest::newRow("spool") << int(TDiskFailure::SpoolUnavailable) << int(TDiskOperation::Open) << ENOSPC
                               << QStringLiteral("Impossibile caricare il file \"/m/x\": non sta nella memoria libera, e "
                                                 "la sua copia non si può mettere nella cartella \"/c/VORN\": No space left on device");
    }

    void namedRoadsReachTheUserInTheirOwnWords()
    {
        QFETCH(int, failure);
        QFETCH(int, operation);
        QFETCH(int, error);
        QFETCH(QString, message);
        // The last argument is the folder named by the spool row's message; the other rows' texts
        // do not use it.
        const TDiskError disk(TDiskOperation(operation), TDiskFailure(failure), QStringLiteral("/m/x"), error,
                              QStringLiteral("/c/VORN"));
        try {
            // Throws a copy of the const object, which OnDisk receives as a TDiskError.
            OnDisk([&] { throw disk; });
            QFAIL("nothing was thrown");
        } catch (const EStreamError& e) {
            QCOMPARE(e.Message(), message);
        }
    }

    void programStringsComeFromTheEmbeddedTable()
    {
        // Ids 500 to 513 come from the table built into the program; %s stays in the text for the
        // caller to fill.
        QCOMPARE(LoadStr(500), QStringLiteral("Il file ha una lunghezza diversa dal primo file selezionato"));
        QCOMPARE(LoadStr(501), QStringLiteral("Operazione completata"));
        QCOMPARE(LoadStr(502), QStringLiteral("Il salvataggio di \"%s\" è stato interrotto: il file è stato riportato com'era prima"));
        QCOMPARE(LoadStr(504), QStringLiteral("Il file \"%s\" è cambiato dopo essere stato scelto, o non si può più "
                                              "leggere: sceglierlo di nuovo"));
        QCOMPARE(LoadStr(505), QStringLiteral("Annulla"));
        // Only the first 25 characters of this longer text are checked.
        QCOMPARE(LoadStr(513).left(25), QStringLiteral("Il supporto non risponde."));
        // An id with no entry gives an empty text.
        QCOMPARE(LoadStr(599), QString());
    }

    void lookupAnswersFromTheModuleInUse()
    {
        struct Module final : TResourceModule {
            // Answers only id 500, with 3000 characters.
            QString String(int ident) const override { return ident == 500 ? QString(3000, u'x') : QString(); }
        } module;
        // From here on, LoadStr asks this module instead of the built-in table.
        SetCurrentResourceModule(&module);
        const QString longText = LoadStr(500);
        const QString missing = LoadStr(501);
        // The module is reset before any comparison, so a failed one cannot leave LoadStr pointing
        // at this local object; nullptr brings back the built-in table, as the last comparison
        // shows.
        SetCurrentResourceModule(nullptr);
        // The 3000 characters come back cut to 1023.
        QCOMPARE(longText.size(), 1023);
        QCOMPARE(missing, QString()); // no fall-back to the executable's own table
        QCOMPARE(LoadStr(501), QStringLiteral("Operazione completata"));
    }

    void stringTableScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("present");
        QTest::newRow("plain") << "STRINGTABLE\n{\n  7, \"abc\"\n}\n" << 7 << "abc" << true;
        // Inside a quoted text, two double quotes stand for one.
        QTest::newRow("doubled quote") << "7, \"say \"\"hi\"\"\"" << 7 << "say \"hi\"" << true;
        // Backslash escapes: \n gives a newline and a doubled backslash gives one.
        QTest::newRow("escapes") << "7, \"a\\nb\\\\c\"" << 7 << "a\nb\\c" << true;
        QTest::newRow("utf-8 and apostrophe") << "7, \"perch\u00e9 l'uso\"" << 7 << "perch\u00e9 l'uso" << true;
        // Malformed lines define nothing, so the id stays absent.
        QTest::newRow("no closing quote") << "7, \"abc" << 7 << "" << false;
        QTest::newRow("not a number") << "x7, \"abc\"" << 7 << "" << false;
        QTest::newRow("text before the quote") << "7, x \"abc\"" << 7 << "" << false;
        // An empty text is present, unlike the malformed rows, even though value() gives the same
        // empty text for both.
        QTest::newRow("empty text") << "7, \"\"" << 7 << "" << true;
    }

    void stringTableScript()
    {
        QFETCH(QString, script);
        QFETCH(int, id);
        QFETCH(QString, expected);
        QFETCH(bool, present);
        const auto table = ParseStringTable(script);
        // contains() tells an empty entry from a missing one, and value() gives an empty text for
        // a missing id.
        QCOMPARE(table.contains(id), present);
        QCOMPARE(table.value(id), expected);
    }
};

// No GUI application is needed.
QTEST_GUILESS_MAIN(TestSysUtils)
#include "tst_sysutils.moc"

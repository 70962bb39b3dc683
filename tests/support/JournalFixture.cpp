/*
 * Shared helpers for the journal tests: digests, free-space measurement and filling, and a fixture
 * owning one temporary folder per test. SetUpFolders makes the folder with out/ and points
 * XDG_STATE_HOME at state/ in it, so stateFolder() is where records of saves under way are looked
 * for. OldFileBehindFuse lays out the backing file, and SaveDiedBehindFuse mounts the fault file
 * system over it and interrupts a save in place through the mount.
 */
#include "tests/support/JournalFixture.h"

#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/statvfs.h>
#include <unistd.h>

QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

qint64 FreeBytes(const QString& folder)
{
    ::sync();
    struct statvfs fs {};
    ::statvfs(QFile::encodeName(folder).constData(), &fs);
    // Blocks available to ordinary users times the fragment size.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

void Fill(const QString& folder, qint64 leave)
{
    const QByteArray chunk(1 << 20, 'F');
    // 1 MiB files are added while more than one chunk beyond `leave` is free; a failed open, write
    // or flush stops it early.
    for (int i = 0; FreeBytes(folder) > leave + chunk.size(); ++i) {
        QFile filler(QStringLiteral("%1/filler-%2").arg(folder).arg(i));
        if (!filler.open(QIODevice::WriteOnly) || filler.write(chunk) != chunk.size() || !filler.flush())
            break;
    }
    ::sync();
}

void TJournalFixture::SetUpFolders()
{
    dir = std::make_unique<QTemporaryDir>();
    QDir(dir->path()).mkdir("out");
    // Set after the folder exists, so later journal calls in the process use this test's state
    // folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
}

QStringList TJournalFixture::listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList TJournalFixture::records() const
{
    // Every entry except ones named exactly "key" or "ended".
    return listing(stateFolder()).filter(QRegularExpression("^(?!(key|ended)$)"));
}

void TJournalFixture::LoseRecords() const
{
    for (const QString& name : listing(stateFolder()).filter(QRegularExpression("\\.record$")))
        QVERIFY(QFile::remove(stateFolder() + '/' + name));
}

bool TJournalFixture::OldFileBehindFuse(const QByteArray& oldContent, bool secondName) const
{
    QDir(dir->path()).mkdir("backing");
    QDir(dir->path()).mkdir("fuse");
    WriteWholeFile(path("backing/dump.bin"), oldContent);
    // Without a second name there is nothing to link, so true.
    return !secondName || ::link(QFile::encodeName(path("backing/dump.bin")).constData(),
                                 QFile::encodeName(path("backing/link.bin")).constData()) == 0;
}

bool TJournalFixture::SaveDiedBehindFuse(const QByteArray& oldContent, const QByteArray& newContent,
                                         QString& unavailable) const
{
    if (!OldFileBehindFuse(oldContent, false))
        return false;
    TFaultFs fuse(path("backing"), path("fuse"), {});
    // An empty failure means the mount succeeded.
    unavailable = fuse.Failure();
    return unavailable.isEmpty() && InterruptSaveInPlace(path("fuse/dump.bin"), newContent.size(), newContent);
}

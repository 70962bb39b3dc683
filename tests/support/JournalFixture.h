#pragma once
// What the tests of saves in place, their journals and the recovery of
// interrupted saves share: a fresh folder for each test, with out/ in it and
// the state folder (XDG_STATE_HOME) inside, and the looks at both that they
// assert on.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A digest of a content (SHA-256), for comparing large ones.
QByteArray Digest(const QByteArray& bytes);

// The bytes free on the file system holding the folder, once written out.
qint64 FreeBytes(const QString& folder);

// Fills a file system until at most `leave` bytes are free.
void Fill(const QString& folder, qint64 leave);

class TJournalFixture {
protected:
    // For the test class's init() and cleanup().
    void SetUpFolders();
    void RemoveFolders() { dir.reset(); }

    QString path(const QString& name) const { return dir->filePath(name); }
    QString stateFolder() const { return path("state/VORN"); }
    // Every entry of a folder, hidden ones too.
    static QStringList listing(const QString& folder);
    // What the state folder holds besides the user's journal key.
    QStringList records() const;
    // The records of saves under way lost (a state folder restored from an
    // old backup); the user's journal key stays.
    void LoseRecords() const;
    // backing/ (behind the tests' FUSE file system) and fuse/ (where it is
    // mounted), with backing/dump.bin holding `oldContent`, and a second name
    // backing/link.bin for it where asked (the road in place).
    bool OldFileBehindFuse(const QByteArray& oldContent, bool secondName) const;
    // The same (one name), then a save of it in place to `newContent`, through
    // the tests' FUSE file system, that died once it had written all of it:
    // its journal beside it in backing/, its record in the state folder. False
    // where it could not be left so, and `unavailable` says why where FUSE
    // cannot be mounted here.
    bool SaveDiedBehindFuse(const QByteArray& oldContent, const QByteArray& newContent, QString& unavailable) const;

    std::unique_ptr<QTemporaryDir> dir;
};

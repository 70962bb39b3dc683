#pragma once
// What a rollback journal and its record in the state folder say, on disk.
//
// A journal is one block of text (so that the old content after it stays
// block-aligned and can share blocks with the file), then the file's old
// content. It names its file by what survives a remount: the file system's
// identity, the path within it, the inode and its generation; and, for the
// user, the name the save was given and the path at the time.
//
// A journal proves itself. The header carries a digest of the old content and
// a digest of itself, both keyed with the user's journal key (JournalKey.h)
// and a random salt each save draws, which its record in the state folder
// repeats. A journal whose digests do not check (a broken disk, a journal cut
// short, a byte changed, a journal VORN did not write) is never played back.
//
// A journal lies beside its file as ".vorn-<inode>-<random>.journal": found
// by anyone who opens the file, yet no one can hold its name ahead of the
// save. A record in the state folder points at it. Where the file's folder
// takes no journal, the journal lies in the state folder itself, as
// "<inode>-<random>.journal".

#include "platform/disk/FileSystemIdentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where the old content begins in a journal: a fixed part of the format, not
// the page size. A disk that wants direct I/O aligned beyond it has the
// journal's copy written through the page cache (CopyToEnd).
constexpr qint64 journalHeaderSize = 4096;
constexpr int journalSaltSize = 16;

struct TJournalHeader {
    int format = 3;                 // 1 and 2: written by earlier VORNs, with no digests
    TFileSystemIdentity fileSystem; // empty type: found by `path` alone (VORN 1, or no mount showed the disk)
    quint64 inode = 0;
    qint64 generation = -1;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    QByteArray pathInFileSystem;    // the file's path from its file system's root
    QByteArray path;                // the file's path when the save began
    QString fileName;               // the name the user gave
    QByteArray salt;                // journalSaltSize random bytes (format 3)
    QByteArray contentDigest;       // of the old content, keyed with the key and the salt (format 3)
};

// The header block, journalHeaderSize bytes, its own digest (keyed with
// `key`) last; empty when the names do not fit.
QByteArray FormatJournalHeader(const TJournalHeader& header, const QByteArray& key);
// A header block as read; nothing when it is not a journal's, or (format 3)
// does not check with `key`. Earlier formats carry no digest: what they say
// is read as it is, and the caller weighs it.
std::optional<TJournalHeader> ParseJournalHeader(const QByteArray& block, const QByteArray& key);
std::optional<TJournalHeader> ReadJournalHeader(int journal, const QByteArray& key);

// The digest of old content, fed piece by piece.
class TContentDigest {
public:
    TContentDigest(const QByteArray& key, const QByteArray& salt);
    ~TContentDigest();
    TContentDigest(const TContentDigest&) = delete;
    TContentDigest& operator=(const TContentDigest&) = delete;
    void Add(const char* data, qint64 size);
    QByteArray Result();

private:
    struct TState;
    TState* state_;
};

// The digest of `length` bytes of `fd` from `offset`, read piece by piece
// (counted as work, and stopped with it); nothing (errno set) when a read fails.
std::optional<QByteArray> DigestOfRange(int fd, qint64 offset, qint64 length, const QByteArray& key,
                                        const QByteArray& salt);

// Whether the journal (open) holds exactly what its header says, checked
// to its last byte: format 3 by its digests; earlier formats by their length.
bool JournalChecks(int journal, const TJournalHeader& header, const QByteArray& key);

// A record in the state folder that points at a journal lying beside its file.
struct TJournalRecord {
    TFileSystemIdentity fileSystem;
    QByteArray pathInFileSystem;    // the journal's path from its file system's root
    QByteArray path;                // the journal's path when the save began
    QByteArray salt;                // the journal's salt (empty in records of VORN 2)
};

QByteArray FormatJournalRecord(const TJournalRecord& record);
std::optional<TJournalRecord> ParseJournalRecord(const QByteArray& text);

// A fresh journal name beside a file with that inode, and in the state folder.
QByteArray NewJournalNameBeside(quint64 inode);
QByteArray NewJournalNameInState(quint64 inode);
// Whether a folder entry is named as a journal beside a file; its inode in
// `inode` (either form: ".vorn-<inode>.journal" of VORN 2, or today's).
bool IsJournalBeside(const QByteArray& name, quint64* inode = nullptr);
// The same for a journal in the state folder ("<inode>-<random>.journal",
// or "<random>.journal" of VORN 2, whose inode is not told: 0).
bool IsJournalInState(const QByteArray& name, quint64* inode = nullptr);

// Names in the state folder: a journal held there, and a record.
extern const QByteArray journalSuffix; // ".journal"
extern const QByteArray recordSuffix;  // ".record"

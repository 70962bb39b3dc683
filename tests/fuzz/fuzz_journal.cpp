// A journal's header block, its record and the list of ended saves, as a
// broken disk or another user may leave them: anything at all is refused or
// read, and what is read is written back so that it reads the same again.
// The input is also closed with the digests VORN would give it, so that what
// lies behind them is reached too.

#include "platform/disk/EndedSaves.h"
#include "platform/disk/JournalFormat.h"

#include <QCryptographicHash>

#include <cstdlib>

namespace {

// A user's journal key, as fixed as the seeds made with it.
const QByteArray key = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");

bool Same(const TJournalHeader& a, const TJournalHeader& b)
{
    return a.format == b.format && a.fileSystem.type == b.fileSystem.type && a.fileSystem.uuid == b.fileSystem.uuid
        && a.fileSystem.fsid == b.fileSystem.fsid && a.inode == b.inode && a.generation == b.generation
        && a.oldLength == b.oldLength && a.newLength == b.newLength && a.pathInFileSystem == b.pathInFileSystem
        && a.path == b.path && a.fileName == b.fileName && a.salt == b.salt && a.content == b.content;
}

void CheckHeader(const QByteArray& block)
{
    const std::optional<TJournalHeader> header = ParseJournalHeader(block, key);
    if (!header || header->format != 4)
        return;
    const QByteArray again = FormatJournalHeader(*header, key);
    const std::optional<TJournalHeader> reread = ParseJournalHeader(again, key);
    // Written again with the key, it is proved by the key, whatever it was.
    if (again.isEmpty() || !reread || !reread->keyed || !Same(*header, *reread))
        std::abort();
}

// The text before its "digest=" line, closed with the digests VORN would
// give it with the key.
QByteArray Signed(const QByteArray& input)
{
    QByteArray text = input.left(journalHeaderSize - 200);
    const qsizetype digest = text.indexOf("\ndigest=");
    if (digest >= 0)
        text.truncate(digest);
    const qsizetype saltAt = text.indexOf("\nsalt=");
    const QByteArray salt = saltAt < 0 ? QByteArray() : QByteArray::fromHex(text.mid(saltAt + 6, 32));
    text += "\ndigest=" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    hash.addData(key);
    hash.addData(salt);
    hash.addData(text);
    text += "\ncheck=" + hash.result().toHex() + '\n';
    text.resize(journalHeaderSize, '\0');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray block = input.left(journalHeaderSize);
    block.resize(journalHeaderSize, '\0');
    CheckHeader(block);
    CheckHeader(Signed(input));

    if (const std::optional<TJournalRecord> record = ParseJournalRecord(input)) {
        const std::optional<TJournalRecord> again = ParseJournalRecord(FormatJournalRecord(*record));
        if (!again || again->pathInFileSystem != record->pathInFileSystem || again->path != record->path
            || again->salt != record->salt || again->fileSystem.uuid != record->fileSystem.uuid)
            std::abort();
    }
    for (const QByteArray& salt : ParseEndedSaves(input)) {
        if (salt.size() != journalSaltSize)
            std::abort();
    }
    quint64 inode = 0;
    const QByteArray name = input.left(255);
    if (IsJournalBeside(name, &inode) && !name.startsWith(".vorn-"))
        std::abort();
    if (IsJournalInState(name, &inode) && name.startsWith('.'))
        std::abort();
    return 0;
}

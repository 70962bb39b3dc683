/*
 * Turns journal headers and state-folder records into newline-separated "key=value" text and back,
 * hex-encoding most values. FormatJournalHeader writes the fields, then a SHA-256 digest of them,
 * then a keyed BLAKE2b digest of all before it, and pads the block with zeros. ParseJournalHeader
 * reverses this and accepts a header only when its fields, its content line and its closing
 * digests all check (ClosingDigestsCheck). JournalChecks then reads the old content after the
 * header with ReadRange and compares its length and CRC-32 or keyed digest. The name helpers build
 * and recognise "<inode>-<16 hex>" journal names.
 */
#include "platform/disk/JournalFormat.h"

#include "platform/disk/Crc32.h"
#include "platform/disk/DirectWrite.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray journalSuffix = QByteArrayLiteral(".journal");
const QByteArray recordSuffix = QByteArrayLiteral(".record");

namespace {

// The prefix both magics share, so that LooksLikeJournal knows a header of either format even when
// its first line is cut.
const QByteArray magicStart = QByteArrayLiteral("VORN rollback journal ");
const QByteArray journalMagic = QByteArrayLiteral("VORN rollback journal 4");
const QByteArray keyedJournalMagic = QByteArrayLiteral("VORN rollback journal 3");
const QByteArray recordMagic = QByteArrayLiteral("VORN journal record 2");
// The leading newline makes a search for these keys match only at the start of a line.
const QByteArray digestKey = QByteArrayLiteral("\ndigest=");
const QByteArray checkKey = QByteArrayLiteral("\ncheck=");
const QByteArray crcPrefix = QByteArrayLiteral("crc32:");

// BLAKE2b keyed: the key is read by nobody but the user. SHA-256 for the
// digest anyone computes.
constexpr QCryptographicHash::Algorithm keyedAlgorithm = QCryptographicHash::Blake2b_256;
constexpr QCryptographicHash::Algorithm wholeAlgorithm = QCryptographicHash::Sha256;

using TFields = QHash<QByteArray, QByteArray>;

// "key=value" lines after a first line that says what the text is.
std::optional<TFields> ParseFields(const QByteArray& text, QByteArray& magic)
{
    // Parsing stops at the first zero byte, so the padding of a header block is never read as
    // lines.
    const qsizetype end = text.indexOf('\0');
    const QList<QByteArray> lines = (end < 0 ? text : text.left(end)).split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    magic = lines.first();
    TFields fields;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        // Lines without '=' or with an empty key are skipped; a repeated key keeps its last value,
        // since insert replaces.
        if (eq > 0)
            fields.insert(line.left(eq), line.mid(eq + 1));
    }
    return fields;
}

void AddIdentity(QByteArray& text, const TFileSystemIdentity& identity)
{
    text += "type=" + identity.type.toHex() + '\n';
    // Unlike type and source, uuid and fsid are written as they are, so a newline in them would
    // end the line early.
    text += "uuid=" + identity.uuid + '\n';
    text += "fsid=" + identity.fsid + '\n';
    text += "source=" + identity.source.toHex() + '\n';
}

TFileSystemIdentity TakeIdentity(const TFields& fields)
{
    return {QByteArray::fromHex(fields.value("type")), fields.value("uuid"), fields.value("fsid"),
            QByteArray::fromHex(fields.value("source"))};
}

bool Number(const TFields& fields, const char* key, qint64& into)
{
    bool ok = false;
    // An absent key reads as an empty value, which fails the conversion and returns false.
    into = fields.value(key).toLongLong(&ok);
    return ok;
}

// The keyed digest: of the key, the salt and a text. BLAKE2b keyed by what
// comes first (it has no length extension to fear).
QByteArray KeyedDigest(const QByteArray& key, const QByteArray& salt, const QByteArray& text)
{
    QCryptographicHash hash(keyedAlgorithm);
    hash.addData(key);
    hash.addData(salt);
    hash.addData(text);
    return hash.result();
}

// The value of the line that begins at `at` (a "\nname=" found there) in
// `block`, and where the line ends; -1 there when it does not.
QByteArray LineValue(const QByteArray& block, qsizetype at, qsizetype keySize, qsizetype& lineEnd)
{
    // At -1 the value is empty and lineEnd -1. For "\ncheck=ab12\n" found at `at`, the value runs
    // from at+7 to the next newline: "ab12".
    lineEnd = at < 0 ? -1 : block.indexOf('\n', at + 1);
    return lineEnd < 0 ? QByteArray() : block.mid(at + keySize, lineEnd - at - keySize);
}

// A header's closing lines: its whole digest (format 4) over all before it,
// then its keyed one over all before that, then nothing but zeros. False when
// the header is not whole; `keyed` says whether `key` proves it.
bool ClosingDigestsCheck(const QByteArray& block, int format, const QByteArray& key, const QByteArray& salt, bool& keyed)
{
    qsizetype digestEnd = -1, checkEnd = -1;
    // Format 3 has no whole digest, so its line is not looked for.
    const qsizetype digestAt = format == 4 ? block.indexOf(digestKey) : -1;
    const QByteArray whole = LineValue(block, digestAt, digestKey.size(), digestEnd);
    const qsizetype checkAt = block.indexOf(checkKey);
    const QByteArray check = LineValue(block, checkAt, checkKey.size(), checkEnd);
    // Every byte after the check line must be zero: a check line ending at 900 leaves 4096-901 =
    // 3195 bytes that must all be zero.
    if (checkEnd < 0 || block.mid(checkEnd + 1).count('\0') != journalHeaderSize - checkEnd - 1)
        return false;
    // The digest line must end exactly where "\ncheck=" begins, and its hash covers the text
    // before "\ndigest=", as FormatJournalHeader computed it.
    if (format == 4
        && (digestEnd < 0 || digestEnd != checkAt
            || QByteArray::fromHex(whole) != QCryptographicHash::hash(block.left(digestAt), wholeAlgorithm)))
        return false;
    // The keyed digest covers everything before "\ncheck=", the whole digest included; an empty
    // key never proves a header.
    keyed = !key.isEmpty() && QByteArray::fromHex(check) == KeyedDigest(key, salt, block.left(checkAt));
    // Format 4 is accepted whole even when unkeyed; format 3 only when the key proves it.
    return format == 4 || keyed;
}

QByteArray RandomHex(int bytes)
{
    QByteArray random(bytes, '\0');
    // The range is filled in 32-bit words; with 8 bytes that is two words, giving 16 hex
    // characters.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + bytes));
    return random.toHex();
}

// "<inode>-<hex>"; the inode.
bool TakeInodeAndRandom(const QByteArray& middle, quint64* inode)
{
    const qsizetype dash = middle.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray number = middle.left(dash);
    const QByteArray random = middle.mid(dash + 1);
    // Only nonempty lowercase hex of even length survives the round trip through fromHex and
    // toHex: "1a2B" becomes "1a2b" and is refused, and an odd length can never match.
    if (random.isEmpty() || random.size() > 64 || QByteArray::fromHex(random).toHex() != random)
        return false;
    bool ok = false;
    const quint64 value = number.toULongLong(&ok);
    // Signs are refused explicitly, so only a plain run of digits is taken as the inode.
    if (!ok || number.isEmpty() || number.startsWith('+') || number.startsWith('-'))
        return false;
    if (inode)
        *inode = value;
    return true;
}

} // namespace

namespace {

// Reads go in pieces of at most 1 MiB.
constexpr qint64 checkPiece = qint64(1) << 20;

// Reads `length` bytes of `fd` from `offset` piece by piece (counted as
// work, and stopped with it) into `take`; false (errno set) when a read fails.
template <typename TTake>
bool ReadRange(int fd, qint64 offset, qint64 length, TTake take)
{
    // At least one byte is allocated; with length 0 the loop does not run and the answer is true.
    QByteArray buffer(std::min(checkPiece, std::max<qint64>(length, 1)), Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const qint64 wanted = std::min(WorkPiece(length - done), qint64(buffer.size()));
        const ssize_t n = RetryOnInterrupt([&] { return ::pread(fd, buffer.data(), static_cast<size_t>(wanted), offset + done); });
        if (n <= 0) {
            // End of file before `length` bytes is reported as EIO; a failed pread keeps its own
            // errno.
            if (n == 0)
                errno = EIO; // shorter than it should be
            return false;
        }
        take(buffer.constData(), n);
        done += n;
        // A false from WorkAdvance stops the read and returns false.
        if (!WorkAdvance(n))
            return false;
    }
    return true;
}

} // namespace

QByteArray CheckedContent(quint32 crc)
{
    // For crc 0x1f this gives "crc32:0000001f", the prefix and eight digits that
    // ParseJournalHeader requires.
    return crcPrefix + QByteArray::number(crc, 16).rightJustified(8, '0');
}

QByteArray ClonedContent()
{
    return QByteArrayLiteral("clone");
}

bool LooksLikeJournal(const QByteArray& block)
{
    return block.startsWith(magicStart);
}

QByteArray FormatJournalHeader(const TJournalHeader& h, const QByteArray& key)
{
    QByteArray text = journalMagic + '\n';
    AddIdentity(text, h.fileSystem);
    text += "inode=" + QByteArray::number(h.inode) + '\n';
    text += "generation=" + QByteArray::number(h.generation) + '\n';
    text += "old=" + QByteArray::number(h.oldLength) + '\n';
    text += "new=" + QByteArray::number(h.newLength) + '\n';
    text += "within=" + h.pathInFileSystem.toHex() + '\n';
    text += "path=" + h.path.toHex() + '\n';
    text += "name=" + h.fileName.toUtf8().toHex() + '\n';
    text += "salt=" + h.salt.toHex() + '\n';
    // No newline is added here: the "\ndigest=" that follows ends the line.
    text += "content=" + h.content;
    text += digestKey + QCryptographicHash::hash(text, wholeAlgorithm).toHex();
    text += checkKey + KeyedDigest(key, h.salt, text).toHex() + '\n';
    // At least one zero byte must follow the text; long paths or names that fill the block give an
    // empty result.
    if (text.size() >= journalHeaderSize)
        return {};
    text.resize(journalHeaderSize, '\0');
    return text;
}

std::optional<TJournalHeader> ParseJournalHeader(const QByteArray& block, const QByteArray& key)
{
    // Any block other than exactly journalHeaderSize bytes is refused.
    if (block.size() != journalHeaderSize)
        return std::nullopt;
    QByteArray magic;
    const std::optional<TFields> fields = ParseFields(block, magic);
    if (!fields || (magic != journalMagic && magic != keyedJournalMagic))
        return std::nullopt;
    TJournalHeader h;
    h.format = magic == journalMagic ? 4 : 3;
    bool inodeRead = false;
    const QByteArray inode = fields->value("inode");
    h.inode = inode.toULongLong(&inodeRead);
    // Negative inodes are refused explicitly; path and name need only be present here, and the
    // paths' leading '/' is checked below.
    if (!inodeRead || inode.startsWith('-') || !Number(*fields, "old", h.oldLength) || !Number(*fields, "new", h.newLength)
        || !Number(*fields, "generation", h.generation) || !fields->contains("path") || !fields->contains("name"))
        return std::nullopt;
    h.path = QByteArray::fromHex(fields->value("path"));
    h.fileName = QString::fromUtf8(QByteArray::fromHex(fields->value("name")));
    h.fileSystem = TakeIdentity(*fields);
    h.pathInFileSystem = QByteArray::fromHex(fields->value("within"));
    h.salt = QByteArray::fromHex(fields->value("salt"));
    h.content = fields->value("content");
    if (h.format == 3)
        h.content = QByteArray::fromHex(h.content);
    // The conditional binds last: format 3 needs a nonempty decoded digest, format 4 either
    // "clone" or "crc32:" and eight lowercase hex digits.
    const bool contentRead = h.format == 3 ? !h.content.isEmpty()
                                           : h.content == ClonedContent()
            || (h.content.size() == crcPrefix.size() + 8 && h.content.startsWith(crcPrefix)
                && QByteArray::fromHex(h.content.mid(crcPrefix.size())).toHex() == h.content.mid(crcPrefix.size()));
    // The salt must be exactly journalSaltSize (16) bytes.
    if (!contentRead || h.salt.size() != journalSaltSize || !ClosingDigestsCheck(block, h.format, key, h.salt, h.keyed))
        return std::nullopt;
    if (h.oldLength < 0 || h.newLength < 0 || !h.path.startsWith('/') || !h.pathInFileSystem.startsWith('/'))
        return std::nullopt;
    return h;
}

std::optional<TJournalHeader> ReadJournalHeader(int journal, const QByteArray& key)
{
    QByteArray block(journalHeaderSize, '\0');
    // A short read or an error yields nothing.
    if (::pread(journal, block.data(), block.size(), 0) != journalHeaderSize)
        return std::nullopt;
    return ParseJournalHeader(block, key);
}

bool JournalChecks(int journal, const TJournalHeader& header, const QByteArray& key)
{
    struct stat st {};
    if (::fstat(journal, &st) != 0)
        return false;
    // With oldLength 10000 the journal must be exactly 14096 bytes; any other size fails with EIO.
    if (st.st_size != journalHeaderSize + header.oldLength) {
        errno = EIO;
        return false;
    }
    // Format 3 passes only when the header was keyed and the keyed digest of key, salt and old
    // content equals the stored content.
    if (header.format == 3) {
        QCryptographicHash digest(keyedAlgorithm);
        digest.addData(key);
        digest.addData(header.salt);
        return header.keyed
            && ReadRange(journal, journalHeaderSize, header.oldLength,
                         [&](const char* data, qint64 n) { digest.addData(QByteArrayView(data, n)); })
            && digest.result() == header.content;
    }
    // A clone's content belongs to the file system, so only the length above is checked.
    if (header.content == ClonedContent())
        return true;
    // The CRC is carried piece by piece from 0 and compared in its text form.
    quint32 crc = 0;
    return ReadRange(journal, journalHeaderSize, header.oldLength,
                     [&](const char* data, qint64 n) { crc = Crc32(crc, reinterpret_cast<const unsigned char*>(data), n); })
        && CheckedContent(crc) == header.content;
}

QByteArray FormatJournalRecord(const TJournalRecord& record)
{
    QByteArray text = recordMagic + '\n';
    AddIdentity(text, record.fileSystem);
    text += "within=" + record.pathInFileSystem.toHex() + '\n';
    text += "path=" + record.path.toHex() + '\n';
    // The salt line is written only when there is a salt; parsing reads its absence as an empty
    // salt.
    if (!record.salt.isEmpty())
        text += "salt=" + record.salt.toHex() + '\n';
    return text;
}

std::optional<TJournalRecord> ParseJournalRecord(const QByteArray& text)
{
    QByteArray magic;
    const std::optional<TFields> fields = ParseFields(text, magic);
    if (!fields || magic != recordMagic)
        return std::nullopt;
    TJournalRecord record {TakeIdentity(*fields), QByteArray::fromHex(fields->value("within")),
                           QByteArray::fromHex(fields->value("path")), QByteArray::fromHex(fields->value("salt"))};
    // The salt is either absent or exactly 16 bytes.
    if (!record.pathInFileSystem.startsWith('/') || !record.path.startsWith('/')
        || (!record.salt.isEmpty() && record.salt.size() != journalSaltSize))
        return std::nullopt;
    return record;
}

QByteArray NewJournalNameBeside(quint64 inode)
{
    // Inode 1234 gives ".vorn-1234-" followed by 16 hex characters and ".journal".
    return ".vorn-" + QByteArray::number(inode) + '-' + RandomHex(8) + journalSuffix;
}

QByteArray NewJournalNameInState(quint64 inode)
{
    return QByteArray::number(inode) + '-' + RandomHex(8) + journalSuffix;
}

bool IsJournalBeside(const QByteArray& name, quint64* inode)
{
    const QByteArray prefix = QByteArrayLiteral(".vorn-");
    // The size check ensures there is something between the prefix and the suffix.
    if (!name.startsWith(prefix) || !name.endsWith(journalSuffix) || name.size() <= prefix.size() + journalSuffix.size())
        return false;
    return TakeInodeAndRandom(name.mid(prefix.size(), name.size() - prefix.size() - journalSuffix.size()), inode);
}

bool IsJournalInState(const QByteArray& name, quint64* inode)
{
    // A leading dot is refused, so a name like ".vorn-1-ab.journal" is never taken for a
    // state-folder journal.
    if (name.startsWith('.') || !name.endsWith(journalSuffix) || name.size() <= journalSuffix.size())
        return false;
    return TakeInodeAndRandom(name.left(name.size() - journalSuffix.size()), inode);
}

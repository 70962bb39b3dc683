#include "platform/disk/JournalFormat.h"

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

const QByteArray journalMagic = QByteArrayLiteral("VORN rollback journal 3");
const QByteArray secondJournalMagic = QByteArrayLiteral("VORN rollback journal 2");
const QByteArray firstJournalMagic = QByteArrayLiteral("VORN rollback journal 1");
const QByteArray recordMagic = QByteArrayLiteral("VORN journal record 2");
const QByteArray checkKey = QByteArrayLiteral("\ncheck=");

// BLAKE2b: a cryptographic digest, and the fastest Qt Core has.
constexpr QCryptographicHash::Algorithm digestAlgorithm = QCryptographicHash::Blake2b_256;
constexpr qint64 digestPiece = qint64(1) << 20;

using TFields = QHash<QByteArray, QByteArray>;

// "key=value" lines after a first line that says what the text is.
std::optional<TFields> ParseFields(const QByteArray& text, QByteArray& magic)
{
    const qsizetype end = text.indexOf('\0');
    const QList<QByteArray> lines = (end < 0 ? text : text.left(end)).split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    magic = lines.first();
    TFields fields;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            fields.insert(line.left(eq), line.mid(eq + 1));
    }
    return fields;
}

void AddIdentity(QByteArray& text, const TFileSystemIdentity& identity)
{
    text += "type=" + identity.type.toHex() + '\n';
    text += "uuid=" + identity.uuid + '\n';
    text += "fsid=" + identity.fsid + '\n';
    text += "source=" + identity.source.toHex() + '\n';
}

// Texts written before "source" was kept read with an empty one.
TFileSystemIdentity TakeIdentity(const TFields& fields)
{
    return {QByteArray::fromHex(fields.value("type")), fields.value("uuid"), fields.value("fsid"),
            QByteArray::fromHex(fields.value("source"))};
}

bool Number(const TFields& fields, const char* key, qint64& into)
{
    bool ok = false;
    into = fields.value(key).toLongLong(&ok);
    return ok;
}

// The digest that closes a header: of its text before the "check=" line.
// BLAKE2b keyed by what comes first (it has no length extension to fear).
QByteArray HeaderDigest(const QByteArray& key, const QByteArray& salt, const QByteArray& text)
{
    QCryptographicHash hash(digestAlgorithm);
    hash.addData(key);
    hash.addData(salt);
    hash.addData(text);
    return hash.result();
}

QByteArray RandomHex(int bytes)
{
    QByteArray random(bytes, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + bytes));
    return random.toHex();
}

// "<inode>-<hex>" or, where `legacyAllowed`, the older forms; the inode.
bool TakeInodeAndRandom(const QByteArray& middle, quint64* inode, bool randomRequired)
{
    const qsizetype dash = middle.indexOf('-');
    const QByteArray number = dash < 0 ? middle : middle.left(dash);
    if (dash < 0 && randomRequired)
        return false;
    if (dash >= 0) {
        const QByteArray random = middle.mid(dash + 1);
        if (random.isEmpty() || random.size() > 64 || QByteArray::fromHex(random).toHex() != random)
            return false;
    }
    bool ok = false;
    const quint64 value = number.toULongLong(&ok);
    if (!ok || number.isEmpty() || number.startsWith('+') || number.startsWith('-'))
        return false;
    if (inode)
        *inode = value;
    return true;
}

} // namespace

struct TContentDigest::TState {
    QCryptographicHash hash {digestAlgorithm};
};

TContentDigest::TContentDigest(const QByteArray& key, const QByteArray& salt) : state_(new TState)
{
    state_->hash.addData(key);
    state_->hash.addData(salt);
}

TContentDigest::~TContentDigest()
{
    delete state_;
}

void TContentDigest::Add(const char* data, qint64 size)
{
    state_->hash.addData(QByteArrayView(data, size));
}

QByteArray TContentDigest::Result()
{
    return state_->hash.result();
}

std::optional<QByteArray> DigestOfRange(int fd, qint64 offset, qint64 length, const QByteArray& key,
                                        const QByteArray& salt)
{
    TContentDigest digest(key, salt);
    QByteArray buffer(digestPiece, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const qint64 wanted = std::min(WorkPiece(length - done), qint64(buffer.size()));
        const ssize_t n = RetryOnInterrupt([&] { return ::pread(fd, buffer.data(), static_cast<size_t>(wanted), offset + done); });
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // shorter than it should be
            return std::nullopt;
        }
        digest.Add(buffer.constData(), n);
        done += n;
        if (!WorkAdvance(n))
            return std::nullopt;
    }
    return digest.Result();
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
    text += "content=" + h.contentDigest.toHex();
    text += checkKey + HeaderDigest(key, h.salt, text).toHex() + '\n';
    if (text.size() >= journalHeaderSize)
        return {};
    text.resize(journalHeaderSize, '\0');
    return text;
}

std::optional<TJournalHeader> ParseJournalHeader(const QByteArray& block, const QByteArray& key)
{
    if (block.size() != journalHeaderSize)
        return std::nullopt;
    QByteArray magic;
    const std::optional<TFields> fields = ParseFields(block, magic);
    if (!fields)
        return std::nullopt;
    TJournalHeader h;
    if (magic == journalMagic)
        h.format = 3;
    else if (magic == secondJournalMagic)
        h.format = 2;
    else if (magic == firstJournalMagic)
        h.format = 1;
    else
        return std::nullopt;
    bool inodeRead = false;
    const QByteArray inode = fields->value("inode");
    h.inode = inode.toULongLong(&inodeRead);
    if (!inodeRead || inode.startsWith('-') || !Number(*fields, "old", h.oldLength) || !Number(*fields, "new", h.newLength)
        || !fields->contains("path") || !fields->contains("name"))
        return std::nullopt;
    h.path = QByteArray::fromHex(fields->value("path"));
    h.fileName = QString::fromUtf8(QByteArray::fromHex(fields->value("name")));
    if (h.format >= 2) {
        h.fileSystem = TakeIdentity(*fields);
        h.pathInFileSystem = QByteArray::fromHex(fields->value("within"));
        if (!Number(*fields, "generation", h.generation) || !h.pathInFileSystem.startsWith('/'))
            return std::nullopt;
    }
    if (h.format == 3) {
        // Its own digest, over everything before it, and nothing but zeros after.
        const qsizetype check = block.indexOf(checkKey);
        const qsizetype lineEnd = check < 0 ? -1 : block.indexOf('\n', check + 1);
        h.salt = QByteArray::fromHex(fields->value("salt"));
        h.contentDigest = QByteArray::fromHex(fields->value("content"));
        if (lineEnd < 0 || key.isEmpty() || h.salt.size() != journalSaltSize || h.contentDigest.isEmpty()
            || block.mid(lineEnd + 1).count('\0') != journalHeaderSize - lineEnd - 1
            || QByteArray::fromHex(block.mid(check + checkKey.size(), lineEnd - check - checkKey.size()))
                != HeaderDigest(key, h.salt, block.left(check)))
            return std::nullopt;
    }
    if (h.oldLength < 0 || h.newLength < 0 || !h.path.startsWith('/'))
        return std::nullopt;
    return h;
}

std::optional<TJournalHeader> ReadJournalHeader(int journal, const QByteArray& key)
{
    QByteArray block(journalHeaderSize, '\0');
    if (::pread(journal, block.data(), block.size(), 0) != journalHeaderSize)
        return std::nullopt;
    return ParseJournalHeader(block, key);
}

bool JournalChecks(int journal, const TJournalHeader& header, const QByteArray& key)
{
    struct stat st {};
    if (::fstat(journal, &st) != 0 || st.st_size != journalHeaderSize + header.oldLength)
        return false;
    if (header.format < 3)
        return true;
    const std::optional<QByteArray> digest
        = DigestOfRange(journal, journalHeaderSize, header.oldLength, key, header.salt);
    return digest && *digest == header.contentDigest;
}

QByteArray FormatJournalRecord(const TJournalRecord& record)
{
    QByteArray text = recordMagic + '\n';
    AddIdentity(text, record.fileSystem);
    text += "within=" + record.pathInFileSystem.toHex() + '\n';
    text += "path=" + record.path.toHex() + '\n';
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
    if (!record.pathInFileSystem.startsWith('/') || !record.path.startsWith('/')
        || (!record.salt.isEmpty() && record.salt.size() != journalSaltSize))
        return std::nullopt;
    return record;
}

QByteArray NewJournalNameBeside(quint64 inode)
{
    return ".vorn-" + QByteArray::number(inode) + '-' + RandomHex(8) + journalSuffix;
}

QByteArray NewJournalNameInState(quint64 inode)
{
    return QByteArray::number(inode) + '-' + RandomHex(8) + journalSuffix;
}

bool IsJournalBeside(const QByteArray& name, quint64* inode)
{
    const QByteArray prefix = QByteArrayLiteral(".vorn-");
    if (!name.startsWith(prefix) || !name.endsWith(journalSuffix) || name.size() <= prefix.size() + journalSuffix.size())
        return false;
    return TakeInodeAndRandom(name.mid(prefix.size(), name.size() - prefix.size() - journalSuffix.size()), inode, false);
}

bool IsJournalInState(const QByteArray& name, quint64* inode)
{
    if (name.startsWith('.') || !name.endsWith(journalSuffix) || name.size() <= journalSuffix.size())
        return false;
    const QByteArray middle = name.left(name.size() - journalSuffix.size());
    if (!middle.contains('-')) { // VORN 2's: a random number alone
        if (inode)
            *inode = 0;
        return true;
    }
    return TakeInodeAndRandom(middle, inode, true);
}

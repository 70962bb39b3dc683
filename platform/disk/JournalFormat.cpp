#include "platform/disk/JournalFormat.h"

#include <QHash>
#include <QList>

#include <unistd.h>

const QByteArray journalSuffix = QByteArrayLiteral(".journal");
const QByteArray recordSuffix = QByteArrayLiteral(".record");

namespace {

const QByteArray journalMagic = QByteArrayLiteral("VORN rollback journal 2");
const QByteArray firstJournalMagic = QByteArrayLiteral("VORN rollback journal 1");
const QByteArray recordMagic = QByteArrayLiteral("VORN journal record 2");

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

} // namespace

QByteArray FormatJournalHeader(const TJournalHeader& h)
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
    if (text.size() >= journalHeaderSize)
        return {};
    text.resize(journalHeaderSize, '\0');
    return text;
}

std::optional<TJournalHeader> ReadJournalHeader(int journal)
{
    QByteArray block(journalHeaderSize, '\0');
    if (::pread(journal, block.data(), block.size(), 0) != journalHeaderSize)
        return std::nullopt;
    QByteArray magic;
    const std::optional<TFields> fields = ParseFields(block, magic);
    if (!fields || (magic != journalMagic && magic != firstJournalMagic))
        return std::nullopt;
    TJournalHeader h;
    qint64 inode = 0;
    if (!Number(*fields, "inode", inode) || !Number(*fields, "old", h.oldLength) || !Number(*fields, "new", h.newLength)
        || !fields->contains("path") || !fields->contains("name"))
        return std::nullopt;
    h.inode = static_cast<quint64>(inode);
    h.path = QByteArray::fromHex(fields->value("path"));
    h.fileName = QString::fromUtf8(QByteArray::fromHex(fields->value("name")));
    if (magic == journalMagic) {
        h.fileSystem = TakeIdentity(*fields);
        h.pathInFileSystem = QByteArray::fromHex(fields->value("within"));
        if (!Number(*fields, "generation", h.generation) || !h.pathInFileSystem.startsWith('/'))
            return std::nullopt;
    }
    if (h.oldLength < 0 || h.newLength < 0 || !h.path.startsWith('/'))
        return std::nullopt;
    return h;
}

QByteArray FormatJournalRecord(const TJournalRecord& record)
{
    QByteArray text = recordMagic + '\n';
    AddIdentity(text, record.fileSystem);
    text += "within=" + record.pathInFileSystem.toHex() + '\n';
    text += "path=" + record.path.toHex() + '\n';
    return text;
}

std::optional<TJournalRecord> ParseJournalRecord(const QByteArray& text)
{
    QByteArray magic;
    const std::optional<TFields> fields = ParseFields(text, magic);
    if (!fields || magic != recordMagic)
        return std::nullopt;
    TJournalRecord record {TakeIdentity(*fields), QByteArray::fromHex(fields->value("within")),
                           QByteArray::fromHex(fields->value("path"))};
    if (!record.pathInFileSystem.startsWith('/') || !record.path.startsWith('/'))
        return std::nullopt;
    return record;
}

QByteArray JournalNameBeside(quint64 inode)
{
    return ".vorn-" + QByteArray::number(inode) + journalSuffix;
}

bool IsJournalBeside(const QByteArray& name)
{
    return name.startsWith(".vorn-") && name.endsWith(journalSuffix);
}

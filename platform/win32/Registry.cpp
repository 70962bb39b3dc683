#include "platform/win32/Registry.h"

#include "platform/disk/RetryOnInterrupt.h"

#include "platform/vcl/DiskFailures.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileLoad.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/RetryOnInterrupt.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringView>
#include <QUtf8StringView>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString header5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString header4 = QStringLiteral("REGEDIT4");
const QString rootName = QStringLiteral("HKEY_CURRENT_USER");
// A registry file larger than this is not ours: it is treated as unparseable.
constexpr qint64 maxFileSize = qint64(16) << 20;

// Reads a quoted, escaped text starting at `pos` (on the opening quote);
// returns the position after the closing quote, or -1.
qsizetype ReadQuoted(QStringView line, qsizetype pos, QString& out)
{
    if (pos >= line.size() || line[pos] != u'"')
        return -1;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == u'"')
            return pos + 1;
        if (c == u'\\') {
            if (++pos >= line.size() || (line[pos] != u'\\' && line[pos] != u'"'))
                return -1;
            out += line[pos];
            continue;
        }
        out += c;
    }
    return -1;
}

QString Quote(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

QString FullKey(const QString& key)
{
    return rootName + u'\\' + key;
}

TRegistryKey* FindKey(QList<TRegistryKey>& keys, const QString& path)
{
    for (TRegistryKey& k : keys) {
        if (k.path.compare(path, Qt::CaseInsensitive) == 0)
            return &k;
    }
    return nullptr;
}

// The text of an export: UTF-16LE (what regedit writes), UTF-8, or the 8-bit
// text of REGEDIT4 files; a byte-order mark is dropped.
QString DecodeExport(const QByteArray& content)
{
    if (content.startsWith("\xFF\xFE") || (content.size() >= 2 && content[0] != 0 && content[1] == 0)) {
        QStringDecoder utf16(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        QString text = utf16(content);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The data of a value that is not a string: dword, qword and hex of any type.
bool IsBinaryData(const QString& data)
{
    static const QRegularExpression form(QStringLiteral(
        "^(dword:[0-9a-fA-F]{1,8}|hex(\\([0-9a-fA-F]{1,8}\\))?:([0-9a-fA-F]{1,2}(,[0-9a-fA-F]{1,2})*,?)?)$"));
    return form.match(data).hasMatch();
}

// Where the value's data starts (after "="), or -1; the name goes to `name`.
qsizetype ReadValueName(QStringView line, QString& name)
{
    qsizetype pos = 0;
    if (line.startsWith(u'@')) {
        name = QStringLiteral("@");
        pos = 1;
    } else {
        pos = ReadQuoted(line, 0, name);
        if (pos < 0)
            return -1;
    }
    return pos < line.size() && line[pos] == u'=' ? pos + 1 : -1;
}

} // namespace

std::optional<TRegistryData> ParseRegistryFile(const QByteArray& content)
{
    const QString text = DecodeExport(content);
    QList<QStringView> lines = QStringView(text).split(u'\n');
    TRegistryData data;
    TRegistryKey* current = nullptr;
    bool deleting = false; // values after [-KEY] belong to no key and are passed over
    bool sawHeader = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed().toString();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (!sawHeader) {
            if (line != header5 && line != header4)
                return std::nullopt;
            sawHeader = true;
            continue;
        }
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return std::nullopt;
            const bool remove = line.startsWith(QStringLiteral("[-"));
            const QString name = line.mid(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
            if (!name.startsWith(QStringLiteral("HKEY_")) || name.endsWith(u'\\'))
                return std::nullopt;
            current = nullptr;
            deleting = remove;
            if (remove) {
                data.keys.removeIf([&](const TRegistryKey& k) {
                    return k.path.compare(name, Qt::CaseInsensitive) == 0
                        || k.path.startsWith(name + u'\\', Qt::CaseInsensitive);
                });
                continue;
            }
            current = FindKey(data.keys, name);
            if (!current) {
                data.keys.append({name, {}});
                current = &data.keys.last();
            }
            continue;
        }
        TRegistryValue value;
        const qsizetype start = ReadValueName(line, value.name);
        if (start < 0 || (!current && !deleting))
            return std::nullopt;
        value.data = line.mid(start);
        // Binary data goes on over the following lines while a line ends in "\".
        if (!value.data.startsWith(u'"')) {
            while (value.data.endsWith(u'\\') && i + 1 < lines.size()) {
                value.data.chop(1);
                value.data += lines[++i].trimmed();
            }
        }
        if (value.data.startsWith(u'"')) {
            QString unused;
            if (ReadQuoted(value.data, 0, unused) != value.data.size())
                return std::nullopt;
        } else if (value.data != u"-" && !IsBinaryData(value.data)) {
            return std::nullopt;
        }
        if (deleting)
            continue;
        const auto same = [&](const TRegistryValue& v) { return v.name.compare(value.name, Qt::CaseInsensitive) == 0; };
        current->values.removeIf(same);
        if (value.data != u"-")
            current->values.append(value);
    }
    if (!sawHeader)
        return std::nullopt;
    return data;
}

QByteArray FormatRegistryFile(const TRegistryData& data)
{
    QString out = header5 + u'\n';
    for (const TRegistryKey& key : data.keys) {
        out += QStringLiteral("\n[%1]\n").arg(key.path);
        for (const TRegistryValue& value : key.values)
            out += (value.name == u"@" ? QStringLiteral("@") : Quote(value.name)) + u'=' + value.data + u'\n';
    }
    return out.toUtf8();
}

std::optional<QString> TRegistryData::String(const QString& key, const QString& name) const
{
    const QString path = FullKey(key);
    for (const TRegistryKey& k : keys) {
        if (k.path.compare(path, Qt::CaseInsensitive) != 0)
            continue;
        for (const TRegistryValue& v : k.values) {
            if (v.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            QString text;
            if (ReadQuoted(v.data, 0, text) != v.data.size())
                return std::nullopt; // not a REG_SZ
            return text;
        }
    }
    return std::nullopt;
}

void TRegistryData::SetString(const QString& key, const QString& name, const QString& value)
{
    const QString path = FullKey(key);
    TRegistryKey* k = FindKey(keys, path);
    if (!k) {
        keys.append({path, {}});
        k = &keys.last();
    }
    for (TRegistryValue& v : k->values) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            v.data = Quote(value);
            return;
        }
    }
    k->values.append({name, Quote(value)});
}

QString RegistryFilePath(HKEY)
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/VORN/HKEY_CURRENT_USER.reg");
}

namespace {

// Holds the registry folder locked: one reader-writer at a time, across
// processes. Locking the folder itself leaves no lock file beside the registry.
class TFolderLock {
public:
    explicit TFolderLock(const QString& folder)
    {
        fd_ = ::open(EncodedFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            (void)RetryOnInterrupt([&] { return ::flock(fd_, LOCK_EX); }); // a folder that cannot be locked (some network shares) is used unlocked
    }
    ~TFolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int fd_ = -1;
};

// The file's bytes, read as a load reads a file (only a regular file, never
// blocking on a FIFO, an interrupted save of it put right first); nothing
// when there is no file. Throws ERegistryUnreadable when it cannot be opened
// or read.
std::optional<QByteArray> ReadRegistryBytes(const QString& path)
{
    try {
        struct stat st {};
        const TFd file = OpenForLoad(path, st);
        QByteArray bytes;
        char buffer[65536];
        while (bytes.size() <= maxFileSize) {
            const qint64 n = ReadPiece(path, file.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    } catch (const TDiskError& error) {
        if (error.Operation() == TDiskOperation::Open && error.ErrorCode() == ENOENT)
            return std::nullopt;
        throw ERegistryUnreadable(EFOpenError(path, error.Reason()).Message());
    }
}

// Moves an unparseable file to the first of NAME.bad, NAME.bad.1, ... that
// does not exist; returns the new name.
QString MoveAside(const QString& name)
{
    // A registry file that is a symbolic link (a dotfiles folder) stays one:
    // what it points to is moved aside, and a later save writes it anew.
    QString path = name;
    if (TFd file(::open(EncodedFileName(name).constData(), O_PATH | O_CLOEXEC)); file.get() >= 0) {
        if (const QByteArray real = DescriptorPath(file.get()); real.startsWith('/'))
            path = QFile::decodeName(real);
    }
    for (int n = 0; n < 1000; ++n) {
        const QString aside = path + QStringLiteral(".bad") + (n ? QStringLiteral(".%1").arg(n) : QString());
        const QByteArray from = EncodedFileName(path), to = EncodedFileName(aside);
        // A name taken is passed over before the move too: where the file
        // system can neither refuse to replace nor link, the move is a rename.
        struct stat taken {};
        if (::fstatat(AT_FDCWD, to.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (MoveIntoPlace(AT_FDCWD, from, to, false))
            return aside;
        if (errno != EEXIST)
            throw ERegistryUnreadable(QStringLiteral("The registry file \"%1\" cannot be read and cannot be moved aside. %2")
                                          .arg(path, SysErrorMessage(errno)));
    }
    throw ERegistryUnreadable(QStringLiteral("The registry file \"%1\" cannot be read and cannot be moved aside").arg(path));
}

QString MovedAsideMessage(const QString& path, const QString& aside)
{
    return QStringLiteral("The registry file \"%1\" could not be read. It has been kept as \"%2\" and a new one started")
        .arg(path, aside);
}

// The registry as the file holds it. A file that cannot be parsed is moved
// aside and `movedTo` names where; the registry is then empty.
TRegistryData ReadRegistry(const QString& path, QString& movedTo)
{
    const std::optional<QByteArray> bytes = ReadRegistryBytes(path);
    if (!bytes)
        return {};
    std::optional<TRegistryData> parsed;
    if (bytes->size() <= maxFileSize)
        parsed = ParseRegistryFile(*bytes);
    if (parsed)
        return std::move(*parsed);
    movedTo = MoveAside(path);
    return {};
}

} // namespace

std::optional<QString> RegQueryString(HKEY root, const QString& key, const QString& name)
{
    const QString path = RegistryFilePath(root);
    TFolderLock lock(QFileInfo(path).absolutePath());
    QString movedTo;
    const TRegistryData data = ReadRegistry(path, movedTo);
    if (!movedTo.isEmpty())
        throw ERegistryMovedAside(MovedAsideMessage(path, movedTo));
    return data.String(key, name);
}

void RegSetString(HKEY root, const QString& key, const QString& name, const QString& value)
{
    const QString path = RegistryFilePath(root);
    const QString folder = QFileInfo(path).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        throw EFCreateError(path, SysErrorMessage(errno ? errno : EACCES));

    TFolderLock lock(folder);
    QString movedTo;
    TRegistryData data = ReadRegistry(path, movedTo);
    data.SetString(key, name, value);

    const QByteArray bytes = FormatRegistryFile(data);
    const TByteSpan content[] = {{bytes.constData(), bytes.size()}};
    OnDisk([&] { WriteFileContent(path, content); });
    if (!movedTo.isEmpty())
        throw ERegistryMovedAside(MovedAsideMessage(path, movedTo));
}

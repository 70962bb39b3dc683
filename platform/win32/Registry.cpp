#include "platform/win32/Registry.h"

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringView>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString header = QStringLiteral("Windows Registry Editor Version 5.00");
const QString rootName = QStringLiteral("HKEY_CURRENT_USER");
// A registry file larger than this is not ours: it is treated as unreadable.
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

TRegistryKey* FindKey(QList<TRegistryKey>& keys, const QString& path)
{
    for (TRegistryKey& k : keys) {
        if (k.path.compare(path, Qt::CaseInsensitive) == 0)
            return &k;
    }
    return nullptr;
}

class TLockedFile {
public:
    explicit TLockedFile(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~TLockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class TReadResult { Missing, Parsed, Unreadable };

TReadResult ReadRegistry(const QString& path, TRegistryData& data)
{
    QFile file(path);
    if (!file.exists())
        return TReadResult::Missing;
    if (file.size() > maxFileSize || !file.open(QIODevice::ReadOnly))
        return TReadResult::Unreadable;
    std::optional<TRegistryData> parsed = ParseRegistryFile(file.readAll());
    if (!parsed)
        return TReadResult::Unreadable;
    data = std::move(*parsed);
    return TReadResult::Parsed;
}

} // namespace

std::optional<TRegistryData> ParseRegistryFile(const QByteArray& content)
{
    QString text = QString::fromUtf8(content);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    TRegistryData data;
    TRegistryKey* current = nullptr;
    bool sawHeader = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        if (!sawHeader) {
            if (trimmed != header)
                return std::nullopt;
            sawHeader = true;
            continue;
        }
        if (trimmed.startsWith(u'[')) {
            if (!trimmed.endsWith(u']'))
                return std::nullopt;
            const QStringView name = trimmed.mid(1, trimmed.size() - 2);
            if (name.compare(rootName, Qt::CaseInsensitive) == 0) {
                current = nullptr;
            } else if (name.startsWith(rootName + u'\\', Qt::CaseInsensitive)) {
                const QString path = name.mid(rootName.size() + 1).toString();
                current = FindKey(data.keys, path);
                if (!current) {
                    data.keys.append({path, {}});
                    current = &data.keys.last();
                }
                continue;
            } else {
                return std::nullopt; // another root: not a file of ours
            }
            continue;
        }
        // "name"=data  or  @=data
        TRegistryValue value;
        qsizetype pos = 0;
        if (trimmed.startsWith(u'@')) {
            value.name = QStringLiteral("@");
            pos = 1;
        } else {
            pos = ReadQuoted(trimmed, 0, value.name);
            if (pos < 0)
                return std::nullopt;
        }
        if (pos >= trimmed.size() || trimmed[pos] != u'=' || !current)
            return std::nullopt;
        value.data = trimmed.mid(pos + 1).toString();
        if (value.data.startsWith(u'"')) {
            QString unused;
            if (ReadQuoted(value.data, 0, unused) != value.data.size())
                return std::nullopt;
        }
        current->values.append(value);
    }
    if (!sawHeader)
        return std::nullopt;
    return data;
}

QByteArray FormatRegistryFile(const TRegistryData& data)
{
    QString out = header + u'\n';
    for (const TRegistryKey& key : data.keys) {
        out += QStringLiteral("\n[%1\\%2]\n").arg(rootName, key.path);
        for (const TRegistryValue& value : key.values)
            out += (value.name == u"@" ? QStringLiteral("@") : Quote(value.name)) + u'=' + value.data + u'\n';
    }
    return out.toUtf8();
}

std::optional<QString> TRegistryData::String(const QString& key, const QString& name) const
{
    for (const TRegistryKey& k : keys) {
        if (k.path.compare(key, Qt::CaseInsensitive) != 0)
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
    TRegistryKey* k = FindKey(keys, key);
    if (!k) {
        keys.append({key, {}});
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

std::optional<QString> RegQueryString(HKEY root, const QString& key, const QString& name)
{
    TRegistryData data;
    if (ReadRegistry(RegistryFilePath(root), data) != TReadResult::Parsed)
        return std::nullopt;
    return data.String(key, name);
}

void RegSetString(HKEY root, const QString& key, const QString& name, const QString& value)
{
    const QString path = RegistryFilePath(root);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw EFCreateError(path, SysErrorMessage(errno ? errno : EACCES));

    TLockedFile lock(path + QStringLiteral(".lock"));
    if (!lock.ok())
        throw EFCreateError(path + QStringLiteral(".lock"), SysErrorMessage(errno));

    TRegistryData data;
    if (ReadRegistry(path, data) == TReadResult::Unreadable) {
        // Keep what we cannot read for the user to look at, never overwrite it silently.
        const QString aside = path + QStringLiteral(".bad");
        QFile::remove(aside);
        if (!QFile::rename(path, aside))
            throw EFCreateError(aside, SysErrorMessage(EACCES));
        data = {};
    }
    data.SetString(key, name, value);

    const QByteArray bytes = FormatRegistryFile(data);
    TMemoryStream stream;
    stream.Write(bytes.constData(), bytes.size());
    stream.SaveToFile(path);
}

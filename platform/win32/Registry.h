#pragma once
// The per-user registry: HKEY_CURRENT_USER kept in one text file in the format
// of a registry export, at ${XDG_CONFIG_HOME:-$HOME/.config}/VORN/HKEY_CURRENT_USER.reg.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Borland\Locales]
//   "/usr/local/bin/VORN"="EXE"
//
// What an export may hold is read: either header, a byte-order mark, CRLF,
// UTF-16LE, values continued over lines with "\", deletions ([-KEY] and
// "name"=-) and every value type, kept as it stands. Comments are dropped.
// Key and value names compare without regard to case.

#include "platform/vcl/SysUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

enum class HKEY { CurrentUser };
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;

struct TRegistryValue {
    QString name;  // "@" for a key's default value
    QString data;  // what stands after "=", as written (a REG_SZ keeps its quotes)
    bool operator==(const TRegistryValue&) const = default;
};
struct TRegistryKey {
    QString path;  // the full name, root included: "HKEY_CURRENT_USER\\Software\\Borland\\Locales"
    QList<TRegistryValue> values;
    bool operator==(const TRegistryKey&) const = default;
};
struct TRegistryData {
    QList<TRegistryKey> keys;

    // `key` below HKEY_CURRENT_USER, e.g. "Software\\Borland\\Locales".
    std::optional<QString> String(const QString& key, const QString& name) const;
    void SetString(const QString& key, const QString& name, const QString& value);
};

// The file's content, or nothing when it is not a registry export we can read.
std::optional<TRegistryData> ParseRegistryFile(const QByteArray& content);
QByteArray FormatRegistryFile(const TRegistryData& data);

QString RegistryFilePath(HKEY root);

// The registry file exists but cannot be opened or read (permissions, a
// folder in its place). It is left exactly as it is.
class ERegistryUnreadable : public Exception {
public:
    using Exception::Exception;
};

// The registry file could not be parsed: it was moved aside, under a name
// that replaces no earlier copy, and the message says where.
class ERegistryMovedAside : public Exception {
public:
    using Exception::Exception;
};

// A REG_SZ value, or nothing when the file, key or value is missing or the
// value is of another type. Throws ERegistryUnreadable or ERegistryMovedAside.
std::optional<QString> RegQueryString(HKEY root, const QString& key, const QString& name);

// Writes a REG_SZ value, creating the key when missing and keeping every other
// key and value. The folder is locked across read-modify-write and the file
// replaced whole. Throws ERegistryUnreadable (nothing written), Exception when
// the file cannot be written, or, after the value was written to a fresh file,
// ERegistryMovedAside for an earlier file that could not be parsed.
void RegSetString(HKEY root, const QString& key, const QString& name, const QString& value);

#pragma once
// The per-user registry: HKEY_CURRENT_USER kept in one text file in the format
// of a registry export, at ${XDG_CONFIG_HOME:-$HOME/.config}/VORN/HKEY_CURRENT_USER.reg.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Borland\Locales]
//   "/usr/local/bin/VORN"="EXE"
//
// Key and value names compare without regard to case. Values of other types
// (dword:, hex:...) are kept as they stand.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

enum class HKEY { CurrentUser };
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;

struct TRegistryValue {
    QString name;  // "@" for a key's default value
    QString data;  // what stands after "=", as written (a REG_SZ keeps its quotes)
};
struct TRegistryKey {
    QString path;  // without the root, e.g. "Software\\Borland\\Locales"
    QList<TRegistryValue> values;
};
struct TRegistryData {
    QList<TRegistryKey> keys;

    std::optional<QString> String(const QString& key, const QString& name) const;
    void SetString(const QString& key, const QString& name, const QString& value);
};

// The file's content, or nothing when it is not a registry export we can read.
std::optional<TRegistryData> ParseRegistryFile(const QByteArray& content);
QByteArray FormatRegistryFile(const TRegistryData& data);

QString RegistryFilePath(HKEY root);

// A REG_SZ value, or nothing when the file, key or value is missing, the value
// is of another type, or the file cannot be read.
std::optional<QString> RegQueryString(HKEY root, const QString& key, const QString& name);

// Writes a REG_SZ value, creating the key when missing and keeping every other
// key and value. The file is locked across read-modify-write and replaced by a
// rename. A file that cannot be parsed is first moved aside (".bad" added).
// Throws Exception when the file cannot be written.
void RegSetString(HKEY root, const QString& key, const QString& name, const QString& value);

/*
 * Reads this process's mount table and turns each whole line into a TMount. The device comes from
 * the major:minor field, root and mount point from the fields after it, and type and source from
 * the two fields after the lone "-". Names are unescaped, and lines missing fields or a proper
 * device number are dropped.
 */
#include "platform/disk/MountTable.h"

#include <QFile>

#include <sys/sysmacros.h>

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as a backslash and
// three octal digits; nothing else is taken for an escape.
QByteArray Unescape(const QByteArray& field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The first digit is held to 0-3 so the value fits one byte: "\040" gives 0*64 + 4*8 + 0 =
        // 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && octal(field[i + 2])
            && octal(field[i + 3])) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

bool DeviceNumber(const QByteArray& field, unsigned& into)
{
    bool ok = false;
    into = field.toUInt(&ok);
    // Besides parsing, the field must begin with a digit.
    return ok && !field.isEmpty() && field.front() >= '0' && field.front() <= '9';
}

} // namespace

QList<TMount> ParseMountInfo(const QByteArray& text)
{
    QList<TMount> mounts;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        // Optional fields start at index 6, so the "-" can come no earlier; a type must follow it,
        // while a missing source becomes empty through value().
        if (fields.size() < 5 || separator < 6 || separator + 1 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        unsigned major = 0, minor = 0;
        if (numbers.size() != 2 || !DeviceNumber(numbers[0], major) || !DeviceNumber(numbers[1], minor))
            continue;
        mounts.append({makedev(major, minor), Unescape(fields[3]), Unescape(fields[4]), Unescape(fields[separator + 1]),
                       Unescape(fields.value(separator + 2))});
    }
    return mounts;
}

QList<TMount> Mounts()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    return file.open(QIODevice::ReadOnly) ? ParseMountInfo(file.readAll()) : QList<TMount>();
}

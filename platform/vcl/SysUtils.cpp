/*
 * Defines the exception classes with fixed English messages, file-name extraction and the loading
 * of string-table texts from the resource module in use, with "%s" placeholders filled in order.
 */
#include "platform/vcl/SysUtils.h"

#include "platform/disk/DiskError.h"
#include "platform/vcl/Resources.h"

#include <utility>

Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8())
{
}

EOutOfMemory::EOutOfMemory() : Exception(QStringLiteral("Out of memory")) {}

EFOpenError::EFOpenError(const QString& fileName, const QString& reason)
    : EStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason))
{
}

EFCreateError::EFCreateError(const QString& fileName, const QString& reason)
    : EStreamError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason))
{
}

EReadError::EReadError() : EStreamError(QStringLiteral("Stream read error")) {}

EWriteError::EWriteError() : EStreamError(QStringLiteral("Stream write error")) {}

QString ExtractFileName(const QString& path)
{
    // Without a '/', lastIndexOf gives -1 and the whole path is returned; a trailing '/' gives an
    // empty name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString SysErrorMessage(int errorCode)
{
    return SystemReason(errorCode);
}

QString LoadStr(int ident)
{
    constexpr qsizetype maxChars = 1023;
    // Missing ids give an empty string; longer texts are cut to 1023 characters.
    return CurrentResourceModule().String(ident).left(maxChars);
}

QString LoadStrFilled(int ident, const QStringList& values)
{
    QString text = LoadStr(ident);
    qsizetype at = 0;
    for (const QString& value : values) {
        // Values fill the "%s" placeholders in order: "Copy %s to %s" with a and b gives "Copy a
        // to b". The search resumes after each inserted value, so a value containing "%s" is not
        // filled again. Extra values are ignored, and placeholders left over stay.
        at = text.indexOf(QStringLiteral("%s"), at);
        if (at < 0)
            break;
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

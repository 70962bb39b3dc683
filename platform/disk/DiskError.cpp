#include "platform/disk/DiskError.h"

#include <cstring>
#include <utility>

namespace {

QByteArray Describe(TDiskOperation operation, const QString& fileName, const QString& reason)
{
    static constexpr const char* verbs[] = {"create", "open", "read", "write"};
    return QByteArray("cannot ") + verbs[int(operation)] + " \"" + fileName.toUtf8() + "\": " + reason.toUtf8();
}

} // namespace

TDiskError::TDiskError(TDiskOperation operation, QString fileName, int errorCode)
    : TDiskError(operation, std::move(fileName), SystemReason(errorCode))
{
    errorCode_ = errorCode;
}

TDiskError::TDiskError(TDiskOperation operation, QString fileName, QString reason)
    : operation_(operation), fileName_(std::move(fileName)), errorCode_(0), reason_(std::move(reason)),
      what_(Describe(operation_, fileName_, reason_))
{
}

const char* TDiskError::what() const noexcept
{
    return what_.constData();
}

QString SystemReason(int errorCode)
{
    QString text = QString::fromLocal8Bit(std::strerror(errorCode));
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'.'))
        --end;
    text.truncate(end);
    return text;
}

QString NotRegularFile()
{
    return QStringLiteral("Not a regular file");
}

QString SaveStillInterrupted()
{
    return QStringLiteral("Its last save was interrupted and has not been put right yet");
}

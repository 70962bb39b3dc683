/*
 * Builds the text and reason of TDiskError. Each constructor chooses the reason: the strerror text
 * for an errno value, a fixed text of VORN's own for a named failure, or one given by the caller.
 * The what() string is composed once at construction from the operation, the file name, an
 * optional folder and the reason.
 */
#include "platform/disk/DiskError.h"

#include <cstring>
#include <utility>

namespace {

QByteArray Describe(TDiskOperation operation, const QString& fileName, const QString& reason, const QString& place)
{
    // The verbs are indexed in the order of TDiskOperation: Create, Open, Read, Write.
    static constexpr const char* verbs[] = {"create", "open", "read", "write"};
    // For example, Write on "a.txt" in place "/cache" with reason "No space left on device" gives:
    // cannot write "a.txt" (in "/cache"): No space left on device.
    QByteArray text = QByteArray("cannot ") + verbs[int(operation)] + " \"" + fileName.toUtf8() + "\"";
    if (!place.isEmpty())
        text += " (in \"" + place.toUtf8() + "\")";
    return text + ": " + reason.toUtf8();
}

// VORN's own reasons for the named roads that have no errno value.
QString RoadReason(TDiskFailure failure)
{
    // System and FolderFlush only arrive here when errorCode is 0, and they fall through to the
    // generic text.
    switch (failure) {
    case TDiskFailure::Swapped:
        return QStringLiteral("Its name was given to another file meanwhile");
    case TDiskFailure::SpoolUnavailable:
        return QStringLiteral("The folder is held in memory");
    case TDiskFailure::StateFolderShared:
        return QStringLiteral("The state folder is not the user's alone");
    case TDiskFailure::System:
    case TDiskFailure::FolderFlush:
        break;
    }
    return QStringLiteral("Unknown error");
}

} // namespace

TDiskError::TDiskError(TDiskOperation operation, QString fileName, int errorCode)
    : TDiskError(operation, std::move(fileName), SystemReason(errorCode))
{
    // The delegated constructor stores 0, so the errno value is put back here.
    errorCode_ = errorCode;
}

// what_ is declared after place_, so place_ (empty here) is already initialized when Describe
// reads it.
TDiskError::TDiskError(TDiskOperation operation, QString fileName, QString reason)
    : operation_(operation), fileName_(std::move(fileName)), errorCode_(0), reason_(std::move(reason)),
      what_(Describe(operation_, fileName_, reason_, place_))
{
}

TDiskError::TDiskError(TDiskOperation operation, TDiskFailure failure, QString fileName, int errorCode, QString place)
    : operation_(operation), failure_(failure), fileName_(std::move(fileName)), errorCode_(errorCode),
      reason_(errorCode != 0 ? SystemReason(errorCode) : RoadReason(failure)), place_(std::move(place)),
      what_(Describe(operation_, fileName_, reason_, place_))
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
    // For example, a text ending in ". " is cut back to the last word.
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

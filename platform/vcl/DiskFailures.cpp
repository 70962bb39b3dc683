/*
 * Turns disk errors into the class library's exceptions. A spool failure and a shared state folder
 * become EStreamError with a filled string-table message, and any other error is chosen by the
 * operation that failed. Also words a state folder's flaw for the user, naming another owner by
 * login name.
 */
#include "platform/vcl/DiskFailures.h"

#include "resources/StringTable.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// The user's login name, else the number.
QString UserName(uid_t user)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r puts the entry's strings in this buffer; when it is too small or there is no
    // entry, the number is shown instead.
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(user);
}

} // namespace

QString StateFolderFlawText(const TStateFolderDoubt& doubt)
{
    switch (doubt.flaw) {
    case TStateFolderFlaw::NotFolder:
        return LoadStrFilled(STR_STATE_FLAW_NOT_FOLDER, {doubt.at});
    case TStateFolderFlaw::Link:
        return LoadStrFilled(STR_STATE_FLAW_LINK, {doubt.at});
    case TStateFolderFlaw::OtherOwner:
        return LoadStrFilled(STR_STATE_FLAW_OWNER, {doubt.at, UserName(doubt.owner)});
    case TStateFolderFlaw::OthersMayWrite:
        // OthersMayWrite leaves the switch for the writable text below, which any value not named
        // here also gets.
        break;
    }
    return LoadStrFilled(STR_STATE_FLAW_WRITABLE, {doubt.at});
}

void ThrowStreamError(const TDiskError& error)
{
    if (error.Failure() == TDiskFailure::SpoolUnavailable)
        throw EStreamError(LoadStrFilled(STR_SPOOL_UNAVAILABLE, {error.FileName(), error.Place(), error.Reason()}));
    if (error.Failure() == TDiskFailure::StateFolderShared) {
        // When no current doubt is known, one is built from the error's place alone.
        const TStateFolderDoubt doubt = StateFolderDoubt().value_or(TStateFolderDoubt {error.Place(), error.Place()});
        throw EStreamError(LoadStrFilled(STR_STATE_FOLDER_NO_JOURNAL, {error.FileName(), error.Reason(), error.Place(),
                                                                       StateFolderFlawText(doubt)}));
    }
    switch (error.Operation()) {
    case TDiskOperation::Create:
        throw EFCreateError(error.FileName(), error.Reason());
    case TDiskOperation::Open:
        throw EFOpenError(error.FileName(), error.Reason());
    case TDiskOperation::Read:
        throw EReadError();
    case TDiskOperation::Write:
        break;
    }
    // A write, and any operation not named above, ends as EWriteError.
    throw EWriteError();
}

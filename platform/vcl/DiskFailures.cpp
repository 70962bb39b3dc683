#include "platform/vcl/DiskFailures.h"

#include "resources/StringTable.h"

void ThrowStreamError(const TDiskError& error)
{
    if (error.Failure() == TDiskFailure::SpoolUnavailable)
        throw EStreamError(LoadStrFilled(STR_SPOOL_UNAVAILABLE, {error.FileName(), error.Place(), error.Reason()}));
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
    throw EWriteError();
}

#include "platform/vcl/DiskFailures.h"

void ThrowStreamError(const TDiskError& error)
{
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

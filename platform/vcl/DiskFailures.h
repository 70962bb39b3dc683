#pragma once
// Where the disk's failures become the class library's exceptions, and so
// the messages the user reads: a create as EFCreateError and an open as
// EFOpenError ("Cannot create file "<name>". <reason>"), a read as
// EReadError, a write as EWriteError, a stop asked by the user as EAbort;
// and, in the user's words, why a state folder is not the user's alone.

#include "platform/disk/DiskError.h"
#include "platform/disk/StateFolder.h"
#include "platform/vcl/SysUtils.h"

#include <utility>

[[noreturn]] void ThrowStreamError(const TDiskError& error);

// "<folder> belongs to another user (<name>)", and the like.
QString StateFolderFlawText(const TStateFolderDoubt& doubt);

// Runs disk work, turning what it throws into the class library's exceptions.
template <class Work>
decltype(auto) OnDisk(Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const TDiskError& error) {
        ThrowStreamError(error);
    } catch (const TDiskCancelled&) {
        throw EAbort();
    }
}

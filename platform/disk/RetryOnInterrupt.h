#pragma once
// A system call that a signal interrupted (EINTR) is made again: the one
// place VORN says so. The call is a function object returning what the
// system call returns; a result that is not negative, or a failure for any
// other reason (errno set), is handed back as it is.

#include <cerrno>

template <class Call>
auto RetryOnInterrupt(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

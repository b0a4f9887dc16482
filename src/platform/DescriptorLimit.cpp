// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DescriptorLimit.h"

#include "platform/Logging.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

// Reads the process's RLIMIT_NOFILE pair and can lift the soft value to the hard one, handing back
// either both numbers or the errno of the call that failed.
Result<DescriptorLimit::Limits, int> DescriptorLimit::current()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Result<Limits, int>::failure(errno);
    return Limits { quint64(limit.rlim_cur), quint64(limit.rlim_max) };
}

Result<DescriptorLimit::Limits, int> DescriptorLimit::raiseToHardLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return Result<Limits, int>::failure(errno);
    // Nothing is set when the two are already equal, so repeated calls are harmless.
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        // Raising the soft value as far as the hard one needs no privilege; with 1024 and 4096,
        // both end at 4096.
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            const int error = errno;
            qCWarning(lcPlatform) << "cannot raise the open-file limit from" << quint64(before) << "to"
                                  << quint64(limit.rlim_max) << ":" << std::strerror(error);
            return Result<Limits, int>::failure(error);
        }
        qCDebug(lcPlatform) << "open-file limit raised from" << quint64(before) << "to" << quint64(limit.rlim_max);
    }
    return Limits { quint64(limit.rlim_cur), quint64(limit.rlim_max) };
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace PosixIO {

// Writes all of `bytes`, going on after short writes and interruptions. Only calls
// write(2), so signal handlers may use it.
inline bool writeAll(int fd, const char* bytes, std::size_t length) noexcept
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= std::size_t(written);
    }
    return true;
}

} // namespace PosixIO

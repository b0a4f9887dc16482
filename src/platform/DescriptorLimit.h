// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QtGlobal>

// The process's limit on open file descriptors. The usual soft limit of 1,024 is
// reached by a server that holds a few hundred peers while it also writes manifests
// and lists network interfaces; the hard limit is what the system grants, so the
// process takes it at start-up.
class DescriptorLimit {
public:
    struct Limits {
        quint64 soft = 0;
        quint64 hard = 0;
    };

    static Result<Limits, int> current();
    // Raises the soft limit to the hard one; the limits in force afterwards, or errno.
    static Result<Limits, int> raiseToHardLimit();
};

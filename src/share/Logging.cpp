// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/Logging.h"

// Logging category for sharing; informational messages and above are enabled by default.
Q_LOGGING_CATEGORY(lcShare, "murmo.share", QtInfoMsg)

// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/Logging.h"

// Sets the threshold at info, so debug messages are dropped by default.
Q_LOGGING_CATEGORY(lcCompanion, "murmo.companion", QtInfoMsg)

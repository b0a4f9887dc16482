// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/Logging.h"

// Defines the sync log category, whose debug messages are off by default.
Q_LOGGING_CATEGORY(lcSync, "murmo.sync", QtInfoMsg)

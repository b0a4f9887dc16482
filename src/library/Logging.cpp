// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/Logging.h"

// Defines the log category, whose debug messages are off by default.
Q_LOGGING_CATEGORY(lcLibrary, "murmo.library", QtInfoMsg)

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Logging.h"

// Defines a log category whose debug messages are off by default.
Q_LOGGING_CATEGORY(lcApp, "murmo.app", QtInfoMsg)

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Logging.h"

// Debug messages are off by default; info and above are logged.
Q_LOGGING_CATEGORY(lcUi, "murmo.ui", QtInfoMsg)

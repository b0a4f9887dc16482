// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Logging.h"

// Debug messages of this category are off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcPlatform, "murmo.platform", QtInfoMsg)

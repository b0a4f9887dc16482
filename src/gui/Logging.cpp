// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/Logging.h"

// Defines the two logging categories, both silent below info by default.
Q_LOGGING_CATEGORY(lcGui, "murmo.gui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcQml, "murmo.qml", QtInfoMsg)

// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/Logging.h"

// Debug messages stay hidden by default; logging rules can enable them.
Q_LOGGING_CATEGORY(lcAudio, "murmo.audio", QtInfoMsg)

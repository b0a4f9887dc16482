// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGui)
// What the QML engines warn about, apart from the front end's C++, so either can be turned
// on or off by itself.
Q_DECLARE_LOGGING_CATEGORY(lcQml)

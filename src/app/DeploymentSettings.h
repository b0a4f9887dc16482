// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Keys and addresses that a deployment fixes: read from the settings store (an
// installation or a packager sets them there, or in the environment for a single run)
// and never written to the log.
class DeploymentSettings {
public:
    static QString analyticsApplicationKey();
    static QString cloudApplicationKey();
    static QString cloudApplicationSecret();

private:
    static QString value(const char* settingsKey, const char* environmentVariable);
};

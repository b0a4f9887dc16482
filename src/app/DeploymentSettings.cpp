// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DeploymentSettings.h"

#include "platform/UserDefaults.h"

// Looks a deployment value up afresh on each call, the environment before the settings store, so a
// variable overrides the stored key for one run.
QString DeploymentSettings::value(const char* settingsKey, const char* environmentVariable)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    // A variable set to nothing counts as unset, so it cannot blank a stored value.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(settingsKey));
}

QString DeploymentSettings::analyticsApplicationKey()
{
    return value("Deployment/AnalyticsApplicationKey", "MURMO_ANALYTICS_KEY");
}

QString DeploymentSettings::cloudApplicationKey()
{
    return value("Deployment/CloudApplicationKey", "MURMO_CLOUD_APP_KEY");
}

QString DeploymentSettings::cloudApplicationSecret()
{
    return value("Deployment/CloudApplicationSecret", "MURMO_CLOUD_APP_SECRET");
}

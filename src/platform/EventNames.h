// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1StringView>

// The names under which the parts of Murmo post to and observe one another through
// the NotificationCenter. Every event is posted on the main thread.
namespace EventNames {

inline constexpr QLatin1StringView ApplicationTerminating { "ApplicationTerminating" };
inline constexpr QLatin1StringView RecordingStopped { "RecordingStopped" };
inline constexpr QLatin1StringView PlayingStopped { "PlayingStopped" };
inline constexpr QLatin1StringView PhoneInterruptBeginning { "PhoneInterruptBeginning" };
inline constexpr QLatin1StringView PhoneInterruptEnding { "PhoneInterruptEnding" };
inline constexpr QLatin1StringView RecordSessionEnding { "RecordSessionEnding" };
inline constexpr QLatin1StringView TimeSliderValueChanged { "TimeSliderValueChanged" };
inline constexpr QLatin1StringView TimeSliderActive { "TimeSliderActive" };
inline constexpr QLatin1StringView TimeSliderInactive { "TimeSliderInactive" };
inline constexpr QLatin1StringView SyncStarting { "SyncStarting" };
inline constexpr QLatin1StringView SyncEnding { "SyncEnding" };
inline constexpr QLatin1StringView StartNotesEditing { "StartNotesEditing" };
inline constexpr QLatin1StringView DownloadProgress { "Murmo_DownloadProgressNotification" };
inline constexpr QLatin1StringView DataDoneSending { "Murmo_DataDoneSendingNotification" };
inline constexpr QLatin1StringView DownloadFinished { "Murmo_DownloadFinishedNotification" };
inline constexpr QLatin1StringView Disconnect { "Murmo_DisconnectNotification" };
inline constexpr QLatin1StringView LostConnection { "Murmo_LostConnectionNotification" };
inline constexpr QLatin1StringView HTTPRequest { "Murmo_HTTPRequestNotification" };
inline constexpr QLatin1StringView NetworkReachabilityChanged { "kNetworkReachabilityChangedNotification" };
// Posted once the application has gone to the background (minimised or suspended).
inline constexpr QLatin1StringView ApplicationDidEnterBackground { "UIApplicationDidEnterBackgroundNotification" };
// Posted when the application returns from the background, before it becomes active.
inline constexpr QLatin1StringView ApplicationWillEnterForeground { "UIApplicationWillEnterForegroundNotification" };

} // namespace EventNames

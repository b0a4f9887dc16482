// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstddef>
#include <mutex>

// The usage-analytics reporter: a local log of sessions, named events and errors, one
// JSON object per line in Folders::libraryPath()/Analytics.jsonl. Nothing leaves the
// machine. Each line holds "time" (ISO 8601, UTC, milliseconds), "kind" ("session",
// "event" or "error"), "name" and "parameters" (an object). An error's parameters are
// "message" and "exception". The file is kept near maximumFileSize: a line that would
// take it past the limit first moves it to Analytics.1.jsonl, replacing the older one.
//
// The log is written through a file descriptor opened for appending and kept open, so
// the crash report can add its line from a fatal-signal handler (writeCrashRecord).
// Failing to write is reported once through the platform log and is otherwise ignored.
class AnalyticsLog {
public:
    static constexpr qint64 maximumFileSize = 1024 * 1024;

    // The reporter of the process. The folder is read when the file is opened, so
    // Folders must be configured before the first line is written.
    static AnalyticsLog& sharedReporter();

    AnalyticsLog();
    ~AnalyticsLog();
    AnalyticsLog(const AnalyticsLog&) = delete;
    AnalyticsLog& operator=(const AnalyticsLog&) = delete;

    // Opens a session. The application key is a deployment setting and never reaches the
    // file; the session records only a short digest of it, to tell deployments apart.
    void startSession(const QString& applicationKey);
    void logEvent(const QString& name, const QVariantMap& parameters = {});
    void logError(const QString& identifier, const QString& message, const QString& exceptionDescription);

    QString filePath() const;
    QString previousFilePath() const;

    // Opens the file now, so that a crash before the first line still finds it open.
    // Returns false when it cannot be opened.
    bool prepareForCrashRecords();
    // Appends `length` bytes as they are, with write(2) only: no allocation, no locks, so
    // it is safe in a signal handler. The caller formats the line, newline included.
    // Does nothing when the file is not open.
    void writeCrashRecord(const char* bytes, std::size_t length) const noexcept;

private:
    void writeLine(const QString& kind, const QString& name, const QVariantMap& parameters);
    bool openCurrentFile(qint64 incomingBytes);
    void closeFile();
    void reportFailure(const QString& what, int error = 0);

    // A recursive lock: the crash report may log from inside a logging call that failed
    // on the same thread.
    mutable std::recursive_mutex m_lock;
    std::atomic<int> m_fd { -1 };
    bool m_failureReported = false;
};

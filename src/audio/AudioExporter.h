// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QThread;

// The forms a recording can be copied out in. A recording itself is always AIFF.
enum class AudioExportFormat { Opus, Flac, Mp3, Wav, Aiff };

struct AudioExportOptions {
    // Speech in Opus: about 180 KB a minute with nothing a listener misses.
    static constexpr int kDefaultOpusBitrate = 24000;
    static constexpr int kDefaultMp3Bitrate = 64000;

    AudioExportFormat format = AudioExportFormat::Opus;
    int opusBitrate = kDefaultOpusBitrate; // bits per second, 6000 to 256000
    int mp3Bitrate = kDefaultMp3Bitrate; // bits per second, constant
    // Written into the copy's tags where the format has them (not into AIFF, copied as is).
    QString title;
    QString comment;
};

struct AudioExportError {
    enum class Code {
        CannotOpen, // the recording is missing or not audio libsndfile reads
        CannotCreate, // the target folder refuses a new file
        WriteFailed, // the disk refused the bytes (full, I/O error) or the encoder failed
        Cancelled,
    };
    Code code;
    QString message;
};

// Copies a recording's AIFF into another format through libsndfile, streaming a block at
// a time, so memory stays the same whatever the length. Opus takes only a few sample
// rates: other rates are resampled on the way to the nearest one above.
//
// The copy is written under a hidden temporary name in the target's folder, synced, and
// renamed over the target only once it is whole; after a failure or a cancel nothing of
// it remains and a file already at the target is left as it was.
class AudioExporter {
public:
    using Status = Result<std::monostate, AudioExportError>;
    // Called now and then with the fraction done; returning false cancels.
    using Progress = std::function<bool(double fraction)>;

    static Status exportFile(const QString& sourcePath, const QString& targetPath, const AudioExportOptions& options,
        const Progress& progress = {});

    // "opus", "flac", "mp3", "wav", "aiff": the command line's names and the extensions.
    static QString formatName(AudioExportFormat format);
    static std::optional<AudioExportFormat> formatNamed(const QString& name);
    static QStringList formatNames();
    static QString fileExtension(AudioExportFormat format) { return formatName(format); }
    // The MIME type of a mail attachment in this format ("audio/ogg" for Opus).
    static QString mimeType(AudioExportFormat format);
    // A format's name for a person ("Opus", "FLAC", ...).
    static QString displayName(AudioExportFormat format);
    // The Opus bitrate of the settings ("ExportOpusBitrate", bits per second), kept in range.
    static int opusBitrateSetting();
};

// One export on a thread of its own, for the window: progress and the end come back as
// signals on the thread that made the job. Destroying the job cancels it and waits.
class AudioExportJob : public QObject {
    Q_OBJECT
public:
    AudioExportJob(QString sourcePath, QString targetPath, AudioExportOptions options, QObject* parent = nullptr);
    ~AudioExportJob() override;

    void start();
    void cancel();

    // Starts an Opus copy at the settings' bitrate, tagged with `title` and `comment`;
    // `progress` and `done` (an empty text once it is whole, else the reason) are called
    // on this thread. Releasing the handle cancels it; a cancelled copy calls nothing.
    static std::shared_ptr<void> startOpusCopy(const QString& sourcePath, const QString& targetPath,
        const QString& title, const QString& comment, std::function<void(double)> progress,
        std::function<void(const QString&)> done);
    bool isRunning() const;
    QString targetPath() const { return m_targetPath; }

signals:
    void progressChanged(double fraction);
    // ok, or else the reason; a cancel ends with cancelled true and no message to show.
    void finished(bool ok, const QString& message, bool cancelled);

private:
    QString m_sourcePath;
    QString m_targetPath;
    AudioExportOptions m_options;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QThread* m_thread = nullptr;
};

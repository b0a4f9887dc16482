// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>

class UserDefaults;

// Looks after the main window as a desktop user expects: it comes back at the size and
// place it had when it was closed, and closing it while a recording goes on asks first
// ("Stop and Save" or "Keep Recording") instead of cutting the recording off.
class MainWindowKeeper : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // Borrowed; the settings the geometry is kept in.
        UserDefaults* defaults = nullptr;
        // Whether a recording session is under way (recording or paused, not ended).
        std::function<bool()> recordingInProgress;
        // Ends the session and keeps the recording, as Done does.
        std::function<void()> stopAndSave;
    };

    // The settings key: "x,y,width,height" in logical pixels.
    static const QString kGeometryKey;
    // The answers of the question, the cancel one first.
    static const QString kKeepRecordingTitle;
    static const QString kStopAndSaveTitle;

    // `window` is borrowed; the keeper watches its close events.
    MainWindowKeeper(QWindow* window, Dependencies dependencies, QObject* parent = nullptr);
    ~MainWindowKeeper() override;

    // Gives the window the geometry kept last, when there is one that still fits on one
    // of the screens; false when it left the window as it was.
    bool restoreGeometry();
    // Keeps the window's geometry now; false when the settings could not be written.
    bool saveGeometry();

    // Reads a kept geometry; an empty rectangle when `text` is not one.
    static QRect parseGeometry(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> m_window;
    Dependencies m_dependencies;
    // The user chose Stop and Save: the next close goes through.
    bool m_closing = false;
    bool m_asking = false;
};

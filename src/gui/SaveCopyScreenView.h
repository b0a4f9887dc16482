// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioExporter.h"
#include "ui/share/ShareFileView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ScreenHost;

// The screen behind "Save a Copy…" and the small copy of a mail: first the file dialog
// (FileDialog of QtQuick.Dialogs, which is the desktop's own, through its portal, where
// the platform theme has one), with one filter per format; then, while the copy is made,
// a panel with its title, a progress bar and "Cancel". Presented modally by the share
// chooser, which takes it away when the copy is done.
class SaveCopyScreenView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the share chooser")
    Q_PROPERTY(bool choosing READ choosing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QUrl folder READ folder CONSTANT)
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile CONSTANT)
public:
    // A file dialog first; `chosen` hears the answer once.
    SaveCopyScreenView(const QString& suggestedName, ShareFileView::SaveCopyChosen chosen, QObject* parent = nullptr);
    // Straight to the progress panel.
    explicit SaveCopyScreenView(QObject* parent = nullptr);

    bool choosing() const { return m_choosing; }
    QString title() const { return m_title; }
    double progress() const { return m_progress; }
    QStringList nameFilters() const;
    QUrl folder() const;
    QUrl suggestedFile() const;

    // The dialog's answer: the file and the index of the filter in use. A name without
    // one of the formats' extensions gets the filter's; a name with one is in that format.
    Q_INVOKABLE void fileChosen(const QUrl& file, int filterIndex);
    Q_INVOKABLE void dialogCancelled();
    // The panel's "Cancel".
    Q_INVOKABLE void cancelClicked();

    void showProgress(const QString& title, std::function<void()> cancel);
    void setProgress(double fraction);

    // The formats in the dialog's order.
    static QList<AudioExportFormat> formats();
    static QString folderPath();
    // The format and the path the dialog's answer stands for.
    static std::pair<QString, AudioExportFormat> resolveChoice(const QString& path, int filterIndex);

signals:
    void changed();
    void progressChanged();

private:
    QString m_suggestedName;
    ShareFileView::SaveCopyChosen m_chosen;
    std::function<void()> m_cancel;
    bool m_choosing = false;
    QString m_title;
    double m_progress = 0.0;
};

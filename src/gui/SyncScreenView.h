// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/sync/SyncView.h"
#include "ui/sync/SyncViewController.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

// Declares the sync screen as an object that QML can bind to. The controller writes text, hidden
// and enabled states by element, and the property getters read them back from arrays indexed by
// that element. The properties share one change signal, so a single change has QML read them all
// again. User input comes in through the invokable methods and is passed to the controller.
class ScreenHost;

// The sync screen in the window: shows what its controller sets and hands the taps back.
// It is presented modally by the screen host and owns its controller.
class SyncScreenView : public QObject, public SyncView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the screen host")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString computerName READ computerName NOTIFY changed)
    Q_PROPERTY(QString downloadingText READ downloadingText NOTIFY changed)
    Q_PROPERTY(bool downloadingVisible READ downloadingVisible NOTIFY changed)
    Q_PROPERTY(QString recordingName READ recordingName NOTIFY changed)
    Q_PROPERTY(bool recordingNameVisible READ recordingNameVisible NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool progressTextVisible READ progressTextVisible NOTIFY changed)
    Q_PROPERTY(QString fileSharingTitle READ fileSharingTitle NOTIFY changed)
    Q_PROPERTY(QString disconnectTitle READ disconnectTitle NOTIFY changed)
    Q_PROPERTY(bool disconnectEnabled READ disconnectEnabled NOTIFY changed)
public:
    // Opens a help page; false when it could not be opened. The desktop's browser
    // unless a test sets its own.
    using PageOpener = std::function<bool(const QUrl&)>;

    SyncScreenView(ScreenHost* host, SyncViewController::Dependencies dependencies, QObject* parent = nullptr);
    ~SyncScreenView() override;

    // Borrowed: the pointer is valid only as long as the screen.
    SyncViewController* controller() const { return m_controller.get(); }
    // presentHelpPage calls the opener without checking it, so it must not be empty.
    void setPageOpener(PageOpener opener) { m_pageOpener = std::move(opener); }

    QString statusText() const { return text(Element::StatusLabel); }
    QString computerName() const { return text(Element::ComputerNameLabel); }
    QString downloadingText() const { return text(Element::DownloadingLabel); }
    // The visible properties are the inverse of the stored hidden flags, and so start out true.
    bool downloadingVisible() const { return !hidden(Element::DownloadingLabel); }
    QString recordingName() const { return text(Element::RecordingNameLabel); }
    bool recordingNameVisible() const { return !hidden(Element::RecordingNameLabel); }
    bool progressVisible() const { return !hidden(Element::ProgressView); }
    double progress() const { return m_progress; }
    QString progressText() const { return text(Element::ProgressLabel); }
    bool progressTextVisible() const { return !hidden(Element::ProgressLabel); }
    QString fileSharingTitle() const { return text(Element::FileSharingButton); }
    QString disconnectTitle() const { return text(Element::DisconnectButton); }
    bool disconnectEnabled() const { return enabled(Element::DisconnectButton); }

    Q_INVOKABLE void fileSharingClicked();
    Q_INVOKABLE void disconnectClicked();
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewWillDisappear();

    // SyncView
    void setText(Element element, const QString& text) override;
    void setHidden(Element element, bool hidden) override;
    void setEnabled(Element element, bool enabled) override;
    void setProgress(float fraction) override;
    void showAlert(const Alert& alert) override;
    void withdrawAlert(const QString& tag) override;
    void presentHelpPage(const QUrl& url) override;
    void dismiss() override;

signals:
    void changed();

private:
    // DisconnectButton has to stay the last element, because its value sizes the arrays. An
    // element added after it would index past their ends.
    static constexpr int kElements = int(Element::DisconnectButton) + 1;
    QString text(Element e) const { return m_texts[int(e)]; }
    bool hidden(Element e) const { return m_hidden[int(e)]; }
    bool enabled(Element e) const { return m_enabled[int(e)]; }

    // Becomes null when the host goes, after which dismiss() does nothing.
    QPointer<ScreenHost> m_host;
    QString m_texts[kElements];
    bool m_hidden[kElements] = {};
    // One entry per element: an element added without its own true here would be zero-initialized
    // and start out disabled.
    bool m_enabled[kElements] = { true, true, true, true, true, true, true, true };
    double m_progress = 0.0;
    bool m_loaded = false;
    // Set once the controller has been told of the leave, so that the destructor does not tell it
    // again.
    bool m_leaving = false;
    PageOpener m_pageOpener;
    // Made in the constructor body, when the fields above have their starting values, so the
    // controller can draw on the screen from its own constructor.
    std::unique_ptr<SyncViewController> m_controller;
};

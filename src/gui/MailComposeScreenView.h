// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MailDraft.h"
#include "ui/share/MailComposeView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class MailComposeController;
class ScreenHost;

// The mail compose screen in the window: the fields its controller holds, the
// attachment, Cancel and Send, and a status line while the message goes out. It is
// presented modally as a navigation stack of its own and owns its controller. When the
// composer ends it takes itself away and then reports the result, once.
class MailComposeScreenView : public QObject, public MailComposeView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by MailComposeScreenView::present")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString toText READ toText WRITE setToText NOTIFY toTextChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY bodyChanged)
    Q_PROPERTY(bool hasAttachment READ hasAttachment CONSTANT)
    Q_PROPERTY(QString attachmentName READ attachmentName CONSTANT)
    Q_PROPERTY(QString attachmentSize READ attachmentSize CONSTANT)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool toEnabled READ toEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool subjectEnabled READ subjectEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool bodyEnabled READ bodyEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
public:
    // Gets the result when the composer has ended and its screen is on its way out.
    using Finished = std::function<void(MailComposeResult result, QString errorText)>;

    // Presents a composer for `draft` modally over everything shown, animated.
    static void present(ScreenHost* host, const MailDraft& draft, Finished finished);

    MailComposeScreenView(ScreenHost* host, const MailDraft& draft, Finished finished, QObject* parent = nullptr);
    // A composer that goes without having ended (the window closed under it) reports
    // that it was cancelled.
    ~MailComposeScreenView() override;

    MailComposeController* controller() const { return m_controller.get(); }

    QString title() const { return m_title; }
    QString toText() const;
    QString subject() const;
    QString body() const;
    void setToText(const QString& text);
    void setSubject(const QString& text);
    void setBody(const QString& text);
    bool hasAttachment() const;
    QString attachmentName() const;
    QString attachmentSize() const;
    bool cancelEnabled() const { return enabled(Element::CancelButton); }
    bool sendEnabled() const { return enabled(Element::SendButton); }
    bool toEnabled() const { return enabled(Element::ToField); }
    bool subjectEnabled() const { return enabled(Element::SubjectField); }
    bool bodyEnabled() const { return enabled(Element::BodyField); }
    QString statusText() const { return m_statusText; }

    Q_INVOKABLE void cancelClicked();
    Q_INVOKABLE void sendClicked();

    // MailComposeView
    void setTitle(const QString& title) override;
    void setEnabled(Element element, bool enabled) override;
    void setStatusText(const QString& text) override;
    void showActionSheet(const ActionSheet& sheet) override;
    void showAlert(const Alert& alert) override;
    void composeDidFinish(MailComposeResult result, const QString& errorText) override;

signals:
    void titleChanged();
    void toTextChanged();
    void subjectChanged();
    void bodyChanged();
    void enabledChanged();
    void statusTextChanged();

private:
    static constexpr int kElements = int(Element::BodyField) + 1;
    bool enabled(Element e) const { return m_enabled[int(e)]; }

    QPointer<ScreenHost> m_host;
    Finished m_finished;
    bool m_reported = false;
    QString m_title;
    QString m_statusText;
    bool m_enabled[kElements] = {};
    std::unique_ptr<MailComposeController> m_controller;
};

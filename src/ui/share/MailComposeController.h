// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MailDraft.h"

#include <QObject>
#include <QString>

#include <memory>

class MailComposeView;
class SmtpMailer;

// The mail compose screen's logic. It starts from the draft the share chooser filled
// (subject, body, the recording attached) and lets the user type the recipients and
// change the subject and the text. Send hands the message to the SMTP account; Cancel
// asks whether to delete the draft or save it as a message file in the Library's
// "Drafts" folder. The composer ends exactly once: cancelled, saved, sent or failed.
//
// Send is possible with at least one recipient, every recipient typed a valid address,
// and a mail account set up. While the message goes out every control is disabled and
// a status line tells how far it is.
class MailComposeController : public QObject {
    Q_OBJECT
public:
    // Buttons of the sheet that Cancel shows.
    enum CancelSheetButton { DeleteDraftButton = 0, SaveDraftButton = 1, CancelButton = 2 };

    // `view` is borrowed and must outlive the controller.
    MailComposeController(MailComposeView* view, MailDraft draft, QObject* parent = nullptr);
    ~MailComposeController() override;

    // The screen is up: sets its title and which controls are enabled.
    void viewDidLoad();

    // The fields, as the user edits them. The recipients are the To field's text.
    void setToText(const QString& text);
    void setSubject(const QString& subject);
    void setBody(const QString& body);
    const QString& toText() const { return m_toText; }
    const QString& subject() const { return m_draft.subject; }
    const QString& body() const { return m_draft.body; }
    QString title() const;

    bool hasAttachment() const;
    QString attachmentName() const { return m_draft.attachmentFileName; }
    // The attachment's size as the list shows sizes ("1.2 MB").
    QString attachmentSizeText() const;

    // The taps.
    void sendButtonClick();
    void cancelButtonClick();
    // The answer to the sheet that Cancel shows.
    void actionSheetClickedButtonAtIndex(int buttonIndex);

    bool canSend() const;
    bool isSending() const { return m_sending; }
    bool isFinished() const { return m_finished; }
    // Where drafts are saved, and the file the last save wrote.
    static QString draftsPath();
    const QString& savedDraftPath() const { return m_savedDraftPath; }

private:
    void update();
    void finish(MailComposeResult result, const QString& errorText = {});
    void sendingFinished(bool sent, const QString& errorText);
    bool saveDraft(QString* error);

    MailComposeView* m_view = nullptr;
    MailDraft m_draft;
    QString m_toText;
    bool m_accountConfigured = false;
    bool m_sending = false;
    bool m_finished = false;
    int m_percent = -1;
    QString m_savedDraftPath;
    std::unique_ptr<SmtpMailer> m_mailer;
};

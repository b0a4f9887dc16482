// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/MailComposeController.h"

#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "share/MailAccount.h"
#include "share/MailMessage.h"
#include "share/SmtpMailer.h"
#include "ui/Logging.h"
#include "ui/common/ActionSheet.h"
#include "ui/share/MailComposeView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <sys/stat.h>

// Runs one outgoing mail from editing to a single final result. Edits go into m_draft and
// m_toText, and update() redraws the title, controls and status line from that state. A send
// builds the message, then the mailer, and only then locks the screen; the mailer's signals drive
// the percentage and the end. Cancel leads through a sheet to dropping the draft or writing it to
// disk. All endings pass through finish(), and m_finished then blocks further edits, sends and
// screen updates.
MailComposeController::MailComposeController(MailComposeView* view, MailDraft draft, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_draft(std::move(draft))
    , m_toText(m_draft.to.join(QLatin1String(", ")))
    , m_accountConfigured(MailAccount::isConfigured())
{
}

// Defined here because the header only declares SmtpMailer, and the unique_ptr needs the full type
// to delete it.
MailComposeController::~MailComposeController() = default;

void MailComposeController::viewDidLoad()
{
    update();
}

QString MailComposeController::title() const
{
    // Runs of white space shrink to one space for the bar, so "  Take   2 " shows as "Take 2" and
    // a subject of blanks counts as none. The draft keeps the subject as typed.
    const QString subject = m_draft.subject.simplified();
    return subject.isEmpty() ? QStringLiteral("New Message") : subject;
}

bool MailComposeController::hasAttachment() const
{
    // A name alone is enough, so an attachment of zero bytes still counts.
    return !m_draft.attachment.isEmpty() || !m_draft.attachmentFileName.isEmpty();
}

QString MailComposeController::attachmentSizeText() const
{
    return StringFormatter::formattedFileSizeString(quint64(m_draft.attachment.size()));
}

void MailComposeController::setToText(const QString& text)
{
    if (m_sending || m_finished || text == m_toText)
        return;
    m_toText = text;
    update();
}

void MailComposeController::setSubject(const QString& subject)
{
    if (m_sending || m_finished || subject == m_draft.subject)
        return;
    m_draft.subject = subject;
    update();
}

void MailComposeController::setBody(const QString& body)
{
    if (m_sending || m_finished)
        return;
    // No update() here: neither the title nor the enabled controls depend on the body.
    m_draft.body = body;
}

bool MailComposeController::canSend() const
{
    if (m_sending || m_finished || !m_accountConfigured)
        return false;
    const MailMessage::AddressList recipients = MailMessage::parseAddressList(m_toText);
    // One good address beside one bad entry is still refused, so no recipient is dropped silently.
    return !recipients.mailboxes.isEmpty() && recipients.invalid.isEmpty();
}

void MailComposeController::update()
{
    if (m_finished)
        return;
    m_view->setTitle(title());
    m_view->setEnabled(MailComposeView::Element::SendButton, canSend());
    const bool editable = !m_sending;
    for (const auto element : { MailComposeView::Element::CancelButton, MailComposeView::Element::ToField,
             MailComposeView::Element::SubjectField, MailComposeView::Element::BodyField })
        m_view->setEnabled(element, editable);
    // A negative percentage means that the mailer has not reported progress yet.
    if (!m_sending)
        m_view->setStatusText(QString());
    else if (m_percent < 0)
        m_view->setStatusText(QStringLiteral("Sending…"));
    else
        m_view->setStatusText(QStringLiteral("Sending… %1%").arg(m_percent));
}

void MailComposeController::sendButtonClick()
{
    if (!canSend())
        return;
    MailDraft draft = m_draft;
    // The whole To text goes in as one entry, replacing the recipients the draft started with.
    draft.to = QStringList { m_toText };
    const MailAccount account = MailAccount::load();
    // What is wrong before anything is sent (the account's sender, its security, its
    // certificate file) is the user's to fix: the message stays on screen, nothing lost.
    auto message = MailMessage::create(draft, account.from, MailMessage::Kind::Outgoing);
    if (!message) {
        m_view->showAlert(Alert { QStringLiteral("Cannot Send Mail"), message.error(), { QStringLiteral("Close") } });
        return;
    }
    auto mailer = SmtpMailer::create(account);
    if (!mailer) {
        m_view->showAlert(Alert { QStringLiteral("Cannot Send Mail"), mailer.error(), { QStringLiteral("Close") } });
        return;
    }
    m_mailer = std::move(mailer.value());
    connect(m_mailer.get(), &SmtpMailer::progress, this, [this](double fraction) {
        // The fraction is cut to a whole percent, so 0.426 and 0.429 both give 42 and the second
        // causes no redraw.
        const int percent = int(fraction * 100);
        if (percent == m_percent)
            return;
        m_percent = percent;
        update();
    });
    connect(m_mailer.get(), &SmtpMailer::finished, this, &MailComposeController::sendingFinished);
    // The state is set and the signals are connected before send(), so a mailer that reports at
    // once finds the composer already in its sending state.
    m_sending = true;
    m_percent = -1;
    update();
    m_mailer->send(message.value());
}

void MailComposeController::sendingFinished(bool sent, const QString& errorText)
{
    // The mailer stays in m_mailer, because this runs inside its own signal. A failure ends the
    // composer as well; there is no return to editing.
    m_sending = false;
    // The chooser that opened the composer says that sending failed; the reason goes
    // with the result and to the log.
    finish(sent ? MailComposeResult::Sent : MailComposeResult::Failed, errorText);
}

void MailComposeController::cancelButtonClick()
{
    if (m_sending || m_finished)
        return;
    ActionSheet sheet;
    // The order must match CancelSheetButton, since the answer comes back as an index into this
    // list.
    sheet.buttons
        = QStringList { QStringLiteral("Delete Draft"), QStringLiteral("Save Draft"), QStringLiteral("Cancel") };
    sheet.destructiveButtonIndex = DeleteDraftButton;
    sheet.cancelButtonIndex = CancelButton;
    // The sheet may be answered after the composer is gone; the guarded pointer then makes the
    // answer do nothing.
    QPointer<MailComposeController> self(this);
    sheet.completion = [self](int index) {
        if (self)
            self->actionSheetClickedButtonAtIndex(index);
    };
    m_view->showActionSheet(sheet);
}

void MailComposeController::actionSheetClickedButtonAtIndex(int buttonIndex)
{
    // Checked again because the state may have changed while the sheet was open.
    if (m_sending || m_finished)
        return;
    switch (buttonIndex) {
    case DeleteDraftButton:
        finish(MailComposeResult::Cancelled);
        return;
    case SaveDraftButton: {
        QString error;
        if (saveDraft(&error)) {
            finish(MailComposeResult::Saved);
            return;
        }
        qCWarning(lcUi) << "Draft not saved:" << error;
        // The composer stays open after a failed save, so the text can still be sent or saved
        // again.
        m_view->showAlert(Alert { QStringLiteral("Draft Not Saved"), error, { QStringLiteral("Close") } });
        return;
    }
    default:
        return;
    }
}

QString MailComposeController::draftsPath()
{
    return Folders::libraryPath() + QLatin1String("/Drafts");
}

// Works on a copy, so what is on screen stays as typed whether or not the save succeeds. `error`
// must not be null; it is set on each failing path.
bool MailComposeController::saveDraft(QString* error)
{
    // A draft keeps what can be kept safely: the recipients that are addresses, and the
    // sender when an account is set up.
    MailDraft draft = m_draft;
    draft.to.clear();
    for (const MailAddress& mailbox : MailMessage::parseAddressList(m_toText).mailboxes)
        draft.to << MailMessage::formatMailbox(mailbox);
    const QString from = MailAccount::load().from;
    // A sender that does not parse is replaced by an empty one, so a half-made account does not
    // stop the draft from being saved.
    auto message
        = MailMessage::create(draft, MailMessage::parseMailbox(from) ? from : QString(), MailMessage::Kind::Draft);
    if (!message) {
        *error = message.error();
        return false;
    }

    // The draft holds the recording and the addresses: only the user may read it.
    const QString folder = draftsPath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("The folder %1 could not be made.").arg(folder);
        return false;
    }
    // Set on every save, which also tightens a folder that existed before. The owner's execute bit
    // is needed to reach files inside it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AtomicFile::removeStaleTemporaries(folder);
    const QString stem
        = QStringLiteral("Draft ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString path = folder + QLatin1Char('/') + stem + QLatin1String(".eml");
    // Two saves within one second get the same stem: the first is "Draft 2024-03-05 14.07.09.eml",
    // the next ends in "09 (2).eml".
    for (int n = 2; QFile::exists(path); ++n)
        path = folder + QLatin1Char('/') + stem + QStringLiteral(" (%1).eml").arg(n);

    const auto written = AtomicFile::write(path, message.value().bytes(), S_IRUSR | S_IWUSR);
    if (!written) {
        *error = QStringLiteral("The draft could not be written to %1: %2.").arg(path, written.error());
        return false;
    }
    m_savedDraftPath = path;
    qCInfo(lcUi) << "Draft saved to" << path;
    return true;
}

void MailComposeController::finish(MailComposeResult result, const QString& errorText)
{
    if (m_finished)
        return;
    // Set before the view is told, so a call that comes back from composeDidFinish cannot end the
    // composer a second time.
    m_finished = true;
    if (!errorText.isEmpty())
        qCWarning(lcUi) << "Composer ended:" << errorText;
    m_view->composeDidFinish(result, errorText);
}

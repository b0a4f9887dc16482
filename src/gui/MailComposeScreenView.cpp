// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/MailComposeScreenView.h"

#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"
#include "ui/common/ActionSheet.h"
#include "ui/share/MailComposeController.h"

// Stands between the compose screen in QML and its controller. present() builds the screen and
// hands it to the host; from then on edits and clicks pass inward to the controller, while the
// title, enabled flags and status text that it sets are kept here and announced by signals. A
// composer ends through composeDidFinish() or, failing that, in the destructor, and the two share
// m_reported so that the callback runs once.
void MailComposeScreenView::present(ScreenHost* host, const MailDraft& draft, Finished finished)
{
    // With no host nothing can be shown, so the callback hears Cancelled before present() returns.
    if (!host) {
        if (finished)
            finished(MailComposeResult::Cancelled, QString());
        return;
    }
    auto* screen = new MailComposeScreenView(host, draft, std::move(finished));
    host->presentModalNavigationController({ { screen, QStringLiteral("MailComposeScreen.qml") } }, true);
}

MailComposeScreenView::MailComposeScreenView(
    ScreenHost* host, const MailDraft& draft, Finished finished, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_finished(std::move(finished))
{
    m_controller = std::make_unique<MailComposeController>(this, draft);
    // Comes after m_controller is set, because the field getters and setters here go straight
    // through that pointer.
    m_controller->viewDidLoad();
}

MailComposeScreenView::~MailComposeScreenView()
{
    // The controller (and a send it may be running) goes first, so nothing reaches
    // this half-gone screen; then whoever opened it learns that it has ended.
    m_controller.reset();
    // Still false when composeDidFinish() never ran, and then the callback gets its one answer
    // here.
    if (!m_reported) {
        m_reported = true;
        if (Finished finished = std::move(m_finished))
            finished(MailComposeResult::Cancelled, QString());
    }
}

QString MailComposeScreenView::toText() const
{
    return m_controller->toText();
}

QString MailComposeScreenView::subject() const
{
    return m_controller->subject();
}

QString MailComposeScreenView::body() const
{
    return m_controller->body();
}

void MailComposeScreenView::setToText(const QString& text)
{
    const QString before = m_controller->toText();
    m_controller->setToText(text);
    // Compares what the controller now holds, not `text`: if it kept its old value, nothing is
    // announced.
    if (m_controller->toText() != before)
        emit toTextChanged();
}

void MailComposeScreenView::setSubject(const QString& text)
{
    const QString before = m_controller->subject();
    m_controller->setSubject(text);
    if (m_controller->subject() != before)
        emit subjectChanged();
}

void MailComposeScreenView::setBody(const QString& text)
{
    const QString before = m_controller->body();
    m_controller->setBody(text);
    if (m_controller->body() != before)
        emit bodyChanged();
}

bool MailComposeScreenView::hasAttachment() const
{
    return m_controller->hasAttachment();
}

QString MailComposeScreenView::attachmentName() const
{
    return m_controller->attachmentName();
}

QString MailComposeScreenView::attachmentSize() const
{
    return m_controller->attachmentSizeText();
}

void MailComposeScreenView::cancelClicked()
{
    // A click that arrives while the button is disabled is dropped here.
    if (cancelEnabled())
        m_controller->cancelButtonClick();
}

void MailComposeScreenView::sendClicked()
{
    if (sendEnabled())
        m_controller->sendButtonClick();
}

void MailComposeScreenView::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

// Every flag starts false, so a control stays unusable until the controller enables it. One signal
// serves them all.
void MailComposeScreenView::setEnabled(Element element, bool enabled)
{
    if (m_enabled[int(element)] == enabled)
        return;
    m_enabled[int(element)] = enabled;
    emit enabledChanged();
}

void MailComposeScreenView::setStatusText(const QString& text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void MailComposeScreenView::showActionSheet(const ActionSheet& sheet)
{
    // m_host turns null when the host is destroyed, and the sheet is then dropped.
    if (m_host)
        m_host->showActionSheet(sheet);
}

void MailComposeScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void MailComposeScreenView::composeDidFinish(MailComposeResult result, const QString& errorText)
{
    if (m_reported)
        return;
    // Set before dismissing and reporting, so a second ending, or the destructor, finds the result
    // already given.
    m_reported = true;
    // Whoever gets the result may present something at once (the chooser's alert): the
    // composer's stack is gone from the host by then. The host deletes this screen
    // later, from the event loop, so the call below still runs on a live object.
    Finished finished = std::move(m_finished);
    if (m_host)
        m_host->dismissModalViewController(this, true);
    if (finished)
        finished(result, errorText);
}

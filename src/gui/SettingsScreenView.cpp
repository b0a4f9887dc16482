// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SettingsScreenView.h"

#include "gui/AccountSettingsScreenView.h"
#include "gui/CloudLinkScreenView.h"
#include "gui/Logging.h"
#include "gui/MailComposeScreenView.h"
#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"
#include "share/MailAccount.h"
#include "share/MailDraft.h"
#include "ui/settings/SettingsViewController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <cmath>

namespace {

// What xdg-open's exit status means, in words for the alert.
QString describeOpenerExit(int status)
{
    // These phrases are fragments, since callers set them after a colon within a sentence of their
    // own; that is why they start in lower case and have no full stop.
    switch (status) {
    case 1:
        return QStringLiteral("the desktop did not understand the address");
    case 2:
        return QStringLiteral("the desktop found nothing at the address");
    case 3:
        return QStringLiteral("no program on this desktop opens such addresses");
    case 4:
        return QStringLiteral("the program that opens such addresses failed");
    // Any other status is shown as its number: 127 gives "the desktop's opener ended with status
    // 127". Status 0 doesn't get here, as the finished() handler takes it for success.
    default:
        return QStringLiteral("the desktop's opener ended with status %1").arg(status);
    }
}

} // namespace

void SettingsScreenView::openWithDesktop(const QUrl& url, FailureHandler failed)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // With no opener there is no exit status to wait for, only this immediate yes or no. A
        // refusal borrows the wording of status 3, and `failed` then runs before this function
        // returns.
        if (!QDesktopServices::openUrl(url))
            failed(describeOpenerExit(3));
        return;
    }
    // Owned by the application, not the screen: the program it starts may still be
    // running when the screen goes, and must not be killed with it.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    // One argument, no shell: the address cannot become part of a command.
    process->setArguments({ QString::fromUtf8(url.toEncoded()) });
    // The opener and whatever it starts get an empty input, so they can't read from the
    // application's own. Their output is forwarded to the application's, so none of it piles up
    // unread in the QProcess.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // finished() doesn't follow a failed start, so this handler has to report the failure and
    // delete the process itself.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        // A crash is told by finished() as well; only a start that failed ends here.
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcGui) << "xdg-open did not start:" << process->errorString();
        failed(process->errorString());
        process->deleteLater();
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, failed](int exitCode, QProcess::ExitStatus exitStatus) {
            // Tested first because the exit code means nothing after a crash.
            if (exitStatus == QProcess::CrashExit) {
                qCWarning(lcGui) << "xdg-open stopped unexpectedly";
                failed(QStringLiteral("the desktop's opener stopped unexpectedly"));
            } else if (exitCode != 0) {
                qCWarning(lcGui) << "xdg-open ended with status" << exitCode;
                failed(describeOpenerExit(exitCode));
            }
            // Deferred, because the process is still emitting the signal being handled here.
            process->deleteLater();
        });
    // Started only once both handlers are connected, so that even a failure raised during start()
    // is reported.
    process->start();
}

SettingsScreenView* SettingsScreenView::present(ScreenHost* host, const ScreenServices& services)
{
    auto* screen = new SettingsScreenView(host, services);
    // A stack of one screen rather than a lone modal screen, so that the account settings can be
    // pushed on top of it.
    host->presentModalNavigationController(
        { { screen, QStringLiteral("SettingsScreen.qml") } }, true, ScreenHost::ModalTransitionStyle::FlipHorizontal);
    return screen;
}

// The controller's dependencies are read from m_services, not from the parameter, which has been
// moved from by then. This relies on m_services being declared before m_controller, because
// members are initialised in order of declaration.
SettingsScreenView::SettingsScreenView(ScreenHost* host, ScreenServices services, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_services(std::move(services))
    , m_pageOpener(&SettingsScreenView::openWithDesktop)
    , m_controller(std::make_unique<SettingsViewController>(
          this, SettingsViewController::Dependencies { m_services.cloudService, m_services.uploadStatus }))
{
}

SettingsScreenView::~SettingsScreenView()
{
    // A link screen still up goes with this one; it must not report to a controller
    // that has gone.
    if (m_linkScreen && m_linkScreen->controller())
        m_linkScreen->controller()->forgetDelegate();
    // The controller was given this object as its view, so it goes while the view's other members
    // are still intact.
    m_controller.reset();
}

QVariantList SettingsScreenView::logoLabels() const
{
    // Built anew on each read, in ascending order of tag: a label with tag 2 comes before one with
    // tag 10, whichever was added first.
    QVariantList list;
    for (const auto& [tag, label] : m_logoLabels)
        list << QVariantMap {
            { QStringLiteral("text"), label.text },
            { QStringLiteral("x"), label.frame.x() },
            { QStringLiteral("y"), label.frame.y() },
            { QStringLiteral("width"), label.frame.width() },
            { QStringLiteral("height"), label.frame.height() },
            { QStringLiteral("fontSize"), label.fontSize },
            { QStringLiteral("bold"), label.bold },
        };
    return list;
}

void SettingsScreenView::viewWillAppear()
{
    // The screen can come into view repeatedly, for instance after a pushed screen is popped; the
    // controller's viewDidLoad() runs just the first time, ahead of its viewWillAppear().
    if (!m_loaded) {
        m_loaded = true;
        m_controller->viewDidLoad();
    }
    m_controller->viewWillAppear();
}

void SettingsScreenView::selectRow(int section)
{
    if (section < 0 || section >= SettingsViewController::numberOfSectionsInTableView())
        return;
    // Set before the controller is told, so that a deselectRow() made during that call finds the
    // row selected. In the other order the highlight would stay on.
    setSelectedSection(section);
    m_controller->tableViewDidSelectRowAtIndexPath(section);
}

void SettingsScreenView::doneClicked()
{
    m_controller->doneTap();
}

void SettingsScreenView::logoTapped()
{
    m_controller->handleTapFromLogo();
}

void SettingsScreenView::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
}

void SettingsScreenView::reloadData()
{
    QStringList titles;
    for (int section = 0; section < SettingsViewController::numberOfSectionsInTableView(); ++section)
        titles << m_controller->tableViewCellForRowAtIndexPath(section);
    if (m_rowTitles == titles)
        return;
    m_rowTitles = titles;
    emit rowTitlesChanged();
}

void SettingsScreenView::setSelectedSection(int section)
{
    if (m_selectedSection == section)
        return;
    m_selectedSection = section;
    emit selectedSectionChanged();
}

// Clears the selection only if it is still on this row: with row 2 selected, deselecting row 1
// changes nothing. -1 stands for no row.
void SettingsScreenView::deselectRow(int section, bool)
{
    // The row's highlight fades in the QML.
    if (m_selectedSection == section)
        setSelectedSection(-1);
}

void SettingsScreenView::dismiss(bool animated)
{
    if (m_host)
        m_host->dismissModalViewController(this, animated);
}

void SettingsScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void SettingsScreenView::presentCloudLinkScreen(CloudLinkScreenDelegate* delegate)
{
    // The link screen is remembered so that the destructor can detach its controller from the
    // delegate. The cloud service is fetched at this moment, and is null when no function for it
    // was supplied.
    if (m_host)
        m_linkScreen = CloudLinkScreenView::present(
            m_host, delegate, { m_services.cloudService ? m_services.cloudService() : nullptr });
}

void SettingsScreenView::open(const QUrl& url, std::function<void(SettingsViewController&, const QString&)> onFailure)
{
    if (!m_pageOpener)
        return;
    // The failure may come after this screen has gone; then there is no one to tell.
    QPointer<SettingsScreenView> self(this);
    // `self` turns null only in QObject's destructor, after ~SettingsScreenView() has already
    // reset the controller, hence the second test. The handler may also run at once, before
    // m_pageOpener returns.
    m_pageOpener(url, [self, onFailure = std::move(onFailure)](const QString& reason) {
        if (self && self->m_controller)
            onFailure(*self->m_controller, reason);
    });
}

void SettingsScreenView::presentWebPage(const QUrl& url)
{
    const QString address = url.toDisplayString();
    open(url, [address](SettingsViewController& controller, const QString& reason) {
        controller.webViewDidFailLoadWithError(
            QStringLiteral("The page %1 could not be opened: %2.").arg(address, reason));
    });
}

bool SettingsScreenView::canSendMail() const
{
    return MailAccount::isConfigured();
}

void SettingsScreenView::presentMailComposer(const QStringList& recipients, const QString& subject)
{
    if (!m_host)
        return;
    MailDraft draft;
    draft.to = recipients;
    draft.subject = subject;
    // The composer takes itself away when it ends; nothing here waits for the result.
    MailComposeScreenView::present(m_host, draft, {});
}

void SettingsScreenView::openURL(const QUrl& url)
{
    // With exit status 3 the controller is told "No mail program could be opened: no program on
    // this desktop opens such addresses."
    open(url, [](SettingsViewController& controller, const QString& reason) {
        controller.supportMailDidFailWithError(QStringLiteral("No mail program could be opened: %1.").arg(reason));
    });
}

void SettingsScreenView::pushAccountSettingsScreen()
{
    if (m_host)
        AccountSettingsScreenView::push(m_host, this,
            { m_services.uploadStatus, m_services.cloudService, m_services.applicationKeyChanged,
                m_services.syncServerRunning });
}

void SettingsScreenView::flipLogo(double seconds)
{
    // A turn still waiting shows the logo as it is now, before this turn's changes.
    flushLogoFlip();
    // Rounded to the nearest millisecond, not cut off: 0.7506 seconds becomes 751.
    m_pendingFlipMilliseconds = int(std::lround(seconds * 1000));
    m_logoFlipPending = true;
    emit logoFlipPendingChanged();
    // Queued: the controller changes the logo right after asking for the turn, and the
    // turn is to show the logo as it is once those changes are made.
    QMetaObject::invokeMethod(
        this, [this] { flushLogoFlip(); }, Qt::QueuedConnection);
}

void SettingsScreenView::flushLogoFlip()
{
    // Two turns asked for in one go queue two calls: the second flipLogo() sends the first turn
    // itself, the first queued call sends the second turn, and the last call finds nothing waiting
    // and stops here.
    if (!m_logoFlipPending)
        return;
    // Cleared before the signals, so that a handler that leads back here can't send the same turn
    // twice. The turn goes out ahead of the change notice, so the QML has it before its bindings
    // read the flag again.
    m_logoFlipPending = false;
    emit logoFlipRequested(m_pendingFlipMilliseconds, m_logoImage, logoLabels());
    emit logoFlipPendingChanged();
}

void SettingsScreenView::setLogoImage(const QString& imageName)
{
    const QString url = QStringLiteral("qrc:/murmo/images/") + imageName;
    if (m_logoImage == url)
        return;
    m_logoImage = url;
    emit logoChanged();
}

void SettingsScreenView::addLogoLabel(int tag, const Label& label)
{
    // A label with a tag already in use replaces the old one.
    m_logoLabels[tag] = label;
    emit logoChanged();
}

void SettingsScreenView::removeLogoLabel(int tag)
{
    // erase() returns how many labels it removed, so an unknown tag raises no signal.
    if (m_logoLabels.erase(tag))
        emit logoChanged();
}

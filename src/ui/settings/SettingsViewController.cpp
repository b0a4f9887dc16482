// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsViewController.h"

#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "ui/common/UploadStatus.h"

#include <QCoreApplication>
#include <QRandomGenerator>

// Drives the settings screen: it turns row taps, logo taps and call-backs from other screens into
// calls on the view, and holds what is shown in a list of row titles and a list of labels laid
// over the logo. Row titles are rebuilt from the cloud service's link state and then pulled by the
// view, so a change of link shows only after updateSections() runs again. The logo has two sides,
// tracked by one flag; turning it swaps the image and adds or removes the credit labels. Support
// and questions addresses are read from the user defaults at each use, with built-in fallbacks.
const QString SettingsViewController::kProductName = QStringLiteral("Murmo Premium");
const QString SettingsViewController::kLogoFrontImage = QStringLiteral("murmo_premium_blank_icon_front.png.png");
const QString SettingsViewController::kLogoBackImage = QStringLiteral("murmo_premium_blank_icon_back.png");
// The people who build Murmo.
const QStringList SettingsViewController::kCreditNames = {
    QStringLiteral("Ines Albrecht"),
    QStringLiteral("Oskar Lindqvist"),
    QStringLiteral("Mara Okonkwo"),
    QStringLiteral("Theo Marchetti"),
    QStringLiteral("Yuki Halvorsen"),
    QStringLiteral("Sam Abernathy"),
};
const QString SettingsViewController::kFAQPageURLKey = QStringLiteral("Settings/FAQPageURL");
const QString SettingsViewController::kSupportEmailAddressKey = QStringLiteral("Settings/SupportEmailAddress");
const QString SettingsViewController::kDefaultFAQPageURL = QStringLiteral("https://murmo.app/faq");
const QString SettingsViewController::kDefaultSupportEmailAddress = QStringLiteral("support@murmo.app");

namespace {

const QString kLinkDropbox = QStringLiteral("Link Dropbox");
const QString kUnlinkDropbox = QStringLiteral("Unlink Dropbox");

} // namespace

SettingsViewController::SettingsViewController(SettingsView* view, Dependencies dependencies)
    : m_view(view)
    , m_cloudService(std::move(dependencies.cloudService))
    , m_uploadStatus(dependencies.uploadStatus)
    , m_random([] { return QRandomGenerator::global()->generate(); })
{
}

SettingsViewController::~SettingsViewController() = default;

void SettingsViewController::setRandomSource(RandomSource random)
{
    // An empty function brings back the global generator, so m_random can be called without a
    // check.
    m_random = random ? std::move(random) : RandomSource([] { return QRandomGenerator::global()->generate(); });
}

CloudService* SettingsViewController::cloud() const
{
    // Null both when no call-back was given and when the call-back has no service to offer;
    // callers treat the two alike, as "not linked".
    return m_cloudService ? m_cloudService() : nullptr;
}

QUrl SettingsViewController::faqPageURL()
{
    // Trimming comes before the empty check, so a setting of nothing but spaces counts as unset
    // and yields the default.
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(kFAQPageURLKey).trimmed();
    // fromUserInput() also accepts an address typed without its scheme and completes it.
    return QUrl::fromUserInput(configured.isEmpty() ? kDefaultFAQPageURL : configured);
}

QString SettingsViewController::supportEmailAddress()
{
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(kSupportEmailAddressKey).trimmed();
    return configured.isEmpty() ? kDefaultSupportEmailAddress : configured;
}

QString SettingsViewController::bundleVersion()
{
    return QCoreApplication::applicationVersion();
}

void SettingsViewController::viewDidLoad()
{
    AnalyticsLog::sharedReporter().logEvent(QStringLiteral("SHOW_INFO_SCREEN"));
    // The flag has to agree with the front image set below, or the first tap would turn to the
    // wrong side.
    m_showingCredits = false;
    // A new screen starts with the logo's front up.
    m_view->setLogoImage(kLogoFrontImage);
}

void SettingsViewController::viewWillAppear()
{
    m_view->setTitle(QStringLiteral("%1 %2").arg(kProductName, bundleVersion()));
    // Done at each appearance, not just on load, because the link can change while another screen
    // covers this one.
    updateSections();
}

QString SettingsViewController::tableViewCellForRowAtIndexPath(int section) const
{
    // value() gives an empty string for an index outside the list, which also covers calls made
    // before the first updateSections().
    return m_cellNames.value(section);
}

void SettingsViewController::tableViewDidSelectRowAtIndexPath(int section)
{
    switch (section) {
    case DropboxSection:
        updateDropboxLink();
        break;
    case FAQSection:
        showFAQController();
        break;
    case EmailSection:
        showEmailController();
        break;
    case AccountSettingsSection:
        m_view->pushAccountSettingsScreen();
        break;
    default:
        // An unknown section leaves early, so the view is not asked to deselect a row it doesn't
        // have.
        return;
    }
    m_view->deselectRow(section, true);
}

void SettingsViewController::doneTap()
{
    m_view->dismiss(true);
}

void SettingsViewController::updateSections()
{
    const CloudService* service = cloud();
    // The position in this list is the section number, so the order must follow the Section enum.
    // The list is filled before reloadData(), which makes the view ask for the titles again.
    m_cellNames = {
        service && service->hasLinkedAccount() ? kUnlinkDropbox : kLinkDropbox,
        QStringLiteral("Frequently Asked Questions"),
        QStringLiteral("Email Support"),
        QStringLiteral("Mail and Sync Settings"),
    };
    m_view->reloadData();
}

void SettingsViewController::updateDropboxLink()
{
    CloudService* service = cloud();
    if (service && service->hasLinkedAccount()) {
        // Unlinking under a running upload would leave it without an account.
        if (m_uploadStatus->uploading()) {
            m_view->showAlert({ QStringLiteral("Upload in progress"),
                QStringLiteral("Please wait until all uploads have compeleted before unlinking Dropbox"),
                { QStringLiteral("Close") } });
            return;
        }
        service->unlinkAccount();
        // The title is worked out afresh from hasLinkedAccount(), so it shows the state the
        // service reports after the call.
        updateSections();
        return;
    }
    // Reached with no linked account and also with no service at all. The outcome arrives later
    // through cloudLinkDidSucceed() or cloudLinkDidCancel().
    m_view->presentCloudLinkScreen(this);
}

void SettingsViewController::cloudLinkDidSucceed()
{
    updateSections();
}

// Cancelling leaves the link as it was, so the row titles still hold.
void SettingsViewController::cloudLinkDidCancel() { }

void SettingsViewController::showFAQController()
{
    m_view->presentWebPage(faqPageURL());
    AnalyticsLog::sharedReporter().logEvent(QStringLiteral("SHOW_FAQ"));
}

void SettingsViewController::webViewDidFailLoadWithError(const QString& errorDescription)
{
    m_view->showAlert({ QStringLiteral("Error"), errorDescription, { QStringLiteral("Dismiss") } });
}

void SettingsViewController::supportMailDidFailWithError(const QString& errorDescription)
{
    // Both values go into one arg() call, so a "%2" inside the error text is not taken for a
    // placeholder.
    m_view->showAlert({ QStringLiteral("Error"),
        QStringLiteral("%1 Please write to %2.").arg(errorDescription, supportEmailAddress()),
        { QStringLiteral("Dismiss") } });
}

QString SettingsViewController::supportMailtoAddress(const QString& version)
{
    QString address = QStringLiteral("mailto:") + supportEmailAddress() + QStringLiteral("?subject=") + kProductName
        + QLatin1Char(' ') + version;
    // Version "2.1" gives the subject "Murmo%20Premium%202.1". Spaces are the only characters
    // replaced.
    address.replace(QLatin1Char(' '), QStringLiteral("%20"));
    return address;
}

void SettingsViewController::showEmailController()
{
    if (m_view->canSendMail()) {
        m_view->presentMailComposer(
            { supportEmailAddress() }, QStringLiteral("Murmo App for iPhone %1").arg(bundleVersion()));
        return;
    }
    m_view->openURL(QUrl(supportMailtoAddress(bundleVersion())));
}

void SettingsViewController::handleTapFromLogo()
{
    // The flip must start before the image and labels change: what is changed after this call
    // appears from the half-way point of the turn.
    m_view->flipLogo(kLogoFlipSeconds);
    if (m_showingCredits) {
        m_showingCredits = false;
        updateLogoForCredits(false);
    } else {
        m_showingCredits = true;
        updateLogoForCredits(true);
        AnalyticsLog::sharedReporter().logEvent(QStringLiteral("FOUND_CREDITS"));
    }
}

void SettingsViewController::addCreditsLabel(const SettingsView::Label& label)
{
    // Tags are not reused. With six names, the first showing takes tags 1 to 7 and the next starts
    // at 8, so a removal can't hit a newer label.
    const int tag = m_nextLabelTag++;
    m_creditsLabels.push_back({ tag, label });
    m_view->addLogoLabel(tag, label);
}

void SettingsViewController::updateLogoForCredits(bool showCredits)
{
    // Whatever was laid over the logo goes first, so turning the credits up twice in a
    // row never leaves a second set on it.
    for (const PlacedLabel& placed : m_creditsLabels)
        m_view->removeLogoLabel(placed.tag);
    m_creditsLabels.clear();
    if (!showCredits) {
        m_view->setLogoImage(kLogoFrontImage);
        return;
    }
    m_view->setLogoImage(kLogoBackImage);
    // Added before the names so that the title is the first entry of m_creditsLabels.
    addCreditsLabel({ QStringLiteral("Credits"), QRectF(50, 20, 100, 20), 20, true });
    layoutNameLabels(kCreditNames);
}

void SettingsViewController::layoutNameLabels(const QStringList& names)
{
    QStringList remaining = names;
    qreal y = kFirstNameLineY;
    while (!remaining.isEmpty()) {
        // The remainder keeps the index within the names still left: with six names a random value
        // of 20 picks index 2. takeAt() then removes the name, so each entry is placed once and
        // the loop ends; the loop condition rules out a division by zero.
        const qsizetype index = qsizetype(m_random() % quint32(remaining.size()));
        const QString name = remaining.takeAt(index);
        addCreditsLabel({ name, QRectF(0, y, kLogoWidth, kNameLineHeight), 18, false });
        // Six names start at y = 44, 64, 84, 104, 124 and 144, the first one 4 points below the
        // title, which ends at 40.
        y += kNameLineHeight;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsViewController.h"

#include "platform/AnalyticsLog.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "ui/common/UploadQueueStatus.h"
#include "ui/settings/SettingsView.h"

#include "TestSupport.h"
#include "share/UploadQueueTestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using namespace UploadQueueTesting;
using Label = SettingsView::Label;

// Records what the controller shows. The table is read back from the controller on
// every reload, as the real screen does.
class RecordingSettingsView : public SettingsView {
public:
    void setTitle(const QString& text) override { title = text; }
    // The controller pointer has to be set before the first reload, so SetUp fills it in before
    // any test calls load(). Clearing first leaves `rows` holding the latest reload alone, while
    // `reloads` goes on counting, so a test can tell an unchanged table from one that was not
    // reloaded.
    void reloadData() override
    {
        ++reloads;
        rows.clear();
        for (int section = 0; section < SettingsViewController::numberOfSectionsInTableView(); ++section)
            rows << controller->tableViewCellForRowAtIndexPath(section);
    }
    void deselectRow(int section, bool animated) override { deselected << std::make_pair(section, animated); }
    void dismiss(bool animated) override { dismissals << animated; }
    void showAlert(const Alert& alert) override { alerts.push_back(alert); }
    void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) override { linkScreens << delegate; }
    void presentWebPage(const QUrl& url) override { pages << url; }
    bool canSendMail() const override { return mailAvailable; }
    void presentMailComposer(const QStringList& recipients, const QString& subject) override
    {
        composers << std::make_pair(recipients, subject);
    }
    void openURL(const QUrl& url) override { opened << url; }
    void pushAccountSettingsScreen() override { ++accountScreens; }
    void flipLogo(double seconds) override { flips << seconds; }
    void setLogoImage(const QString& name) override { logoImage = name; }
    void addLogoLabel(int tag, const Label& label) override
    {
        // Adding a tag that is already there, or removing one that is absent, fails the test but
        // lets it run on. That catches a controller that lays the credits twice or takes off
        // labels it never put on, even when the final set of labels looks right.
        EXPECT_FALSE(onLogo.count(tag)) << "tag " << tag << " laid twice";
        onLogo[tag] = label;
    }
    void removeLogoLabel(int tag) override
    {
        EXPECT_TRUE(onLogo.count(tag)) << "tag " << tag << " is not on the logo";
        onLogo.erase(tag);
    }

    // The labels on the logo, in the order they were laid on.
    QList<Label> labels() const
    {
        // The map walks its keys in ascending order, so the list goes by tag. That equals the
        // order of laying on as long as the controller hands out rising tags.
        QList<Label> list;
        for (const auto& [tag, label] : onLogo)
            list << label;
        return list;
    }
    QStringList names() const
    {
        QStringList list;
        // The heading has the lowest tag and comes first, so it is skipped and only the credit
        // lines remain. With nothing on the logo, mid(1) of the empty list is empty too.
        for (const Label& label : labels().mid(1))
            list << label.text;
        return list;
    }

    SettingsViewController* controller = nullptr;
    QString title;
    QStringList rows;
    int reloads = 0;
    QList<std::pair<int, bool>> deselected;
    QList<bool> dismissals;
    std::vector<Alert> alerts;
    QList<CloudLinkScreenDelegate*> linkScreens;
    QList<QUrl> pages;
    // False by default, so a tap on the mail row takes the mailto path unless a test turns this
    // on.
    bool mailAvailable = false;
    QList<std::pair<QStringList, QString>> composers;
    QList<QUrl> opened;
    int accountScreens = 0;
    QList<double> flips;
    QString logoImage;
    std::map<int, Label> onLogo;
};

// A cloud service whose account link the test sets, and whose unlink forgets it. Its
// clients are the upload queue fixture's, so the real queue can send through it.
class LinkableCloudService : public CloudService {
public:
    explicit LinkableCloudService(std::shared_ptr<CloudLog> log)
        : CloudService(QStringLiteral("fakeappkey00000"), QStringLiteral("fakesecret00000"))
        , m_log(std::move(log))
    {
    }
    bool hasLinkedAccount() const override { return linked; }
    void unlinkAccount() override
    {
        linked = false;
        ++unlinks;
    }
    std::unique_ptr<CloudClient> createClient() override
    {
        // An unlinked service hands out no client. Otherwise each client gets the next number from
        // the shared log, and the log keeps a raw pointer to the latest one. Ownership goes to the
        // caller, so that pointer is good only while the caller keeps the client.
        if (!linked)
            return nullptr;
        auto client = std::make_unique<FakeCloudClient>(m_log, ++m_log->created);
        m_log->current = client.get();
        return client;
    }

    bool linked = true;
    int unlinks = 0;

private:
    std::shared_ptr<CloudLog> m_log;
};

// The shared upload queue and a linkable cloud service behind it, the version the
// application reports, and a loaded screen.
class SettingsViewControllerTest : public QueueFixture {
protected:
    void SetUp() override
    {
        QueueFixture::SetUp();
        // The tests write settings such as the FAQ address, so the store must lie under the
        // temporary home. A failed ASSERT here ends SetUp, and the test body is then skipped,
        // while TearDown still runs.
        ASSERT_TRUE(UserDefaults::standardUserDefaults().fileName().startsWith(home.path()))
            << "the settings store was opened before the test's home was set";
        auto service = std::make_unique<LinkableCloudService>(log);
        // The raw pointer is taken before ownership moves away. It is valid only while this
        // service stays installed, so a test that replaces the service must clear `cloud` as well.
        cloud = service.get();
        useService(std::move(service));
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
        uploadStatus = std::make_unique<UploadQueueStatus>(queue);
        // The first dependency is a lookup, not a pointer: it asks for the shared service when it
        // is called, so a service swapped in or removed during a test is seen by the same
        // controller. The upload status is passed as a plain pointer and stays owned by the
        // fixture.
        controller = std::make_unique<SettingsViewController>(&view,
            SettingsViewController::Dependencies { [] { return CloudService::sharedService(); }, uploadStatus.get() });
        view.controller = controller.get();
    }
    void TearDown() override
    {
        // The controller goes first, while the view and the upload status it points to still
        // exist. The queue is flushed before the base fixture takes its own parts down.
        controller.reset();
        queue->flush();
        QueueFixture::TearDown();
    }
    void load()
    {
        // The order a real screen goes through: loaded once, then about to appear. Tests that only
        // need the rows read again call viewWillAppear() alone.
        controller->viewDidLoad();
        controller->viewWillAppear();
    }
    // The credits come up with names drawn from `values`, in turn.
    void scriptRandom(std::deque<quint32> values)
    {
        script = std::move(values);
        // The counter starts over with each script, so `draws` tells how many values the present
        // script has given. The source stays installed until the next call replaces it.
        draws = 0;
        controller->setRandomSource([this]() -> quint32 {
            ++draws;
            EXPECT_FALSE(script.empty()) << "more draws than scripted";
            // front() on an empty deque is undefined behaviour, so a draw too many fails the
            // expectation above and gets 0, and the test can finish and report.
            if (script.empty())
                return 0;
            const quint32 value = script.front();
            script.pop_front();
            return value;
        });
    }
    void expectCreditsLayout()
    {
        const QList<Label> labels = view.labels();
        // An ASSERT in a helper returns from the helper only; the calling test goes on. It is
        // needed here because the lines below index labels 0 to 6.
        ASSERT_EQ(labels.size(), 7);
        EXPECT_EQ(labels[0], (Label { "Credits", QRectF(50, 20, 100, 20), 20, true }));
        // Each label's own text is put into the expected label, so this compares the layout fields
        // alone. Which name stands on which line is left to the caller.
        for (int line = 0; line < 6; ++line)
            EXPECT_EQ(
                labels[line + 1], (Label { labels[line + 1].text, QRectF(0, 44 + 20 * line, 200, 20), 18, false }))
                << "line " << line;
    }

    LinkableCloudService* cloud = nullptr;
    std::unique_ptr<UploadQueueStatus> uploadStatus;
    RecordingSettingsView view;
    std::unique_ptr<SettingsViewController> controller;
    std::deque<quint32> script;
    int draws = 0;
};

// Both link states run on the same controller, loaded twice, so the second pass also shows that
// the first row is read afresh. Each load leaves one SHOW_INFO_SCREEN event, hence two at the end.
TEST_F(SettingsViewControllerTest, LoadsWithTitleRowsAndTheLogoFront)
{
    struct Case {
        bool linked;
        QString firstRow;
    };
    for (const Case& c : { Case { true, "Unlink Dropbox" }, Case { false, "Link Dropbox" } }) {
        SCOPED_TRACE(c.firstRow.toStdString());
        cloud->linked = c.linked;
        load();
        EXPECT_EQ(view.title, "Murmo Premium 3.1.4");
        EXPECT_EQ(view.rows,
            QStringList({ c.firstRow, "Frequently Asked Questions", "Email Support", "Mail and Sync Settings" }));
        EXPECT_EQ(view.logoImage, "murmo_premium_blank_icon_front.png.png");
        EXPECT_TRUE(view.onLogo.empty());
        EXPECT_FALSE(controller->showingCredits());
    }
    EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "SHOW_INFO_SCREEN", "SHOW_INFO_SCREEN" }));
}

TEST_F(SettingsViewControllerTest, RowsFollowTheLinkEachTimeTheScreenAppears)
{
    load();
    EXPECT_EQ(view.rows.value(0), "Unlink Dropbox");
    // Unlinked elsewhere (the share chooser, another screen) while this one was covered.
    cloud->linked = false;
    controller->viewWillAppear();
    EXPECT_EQ(view.rows.value(0), "Link Dropbox");

    // No cloud service at all (start-up has not made one): nothing is linked.
    useService(nullptr);
    // The old service is no longer installed, so the raw pointer to it must not be used again.
    cloud = nullptr;
    controller->viewWillAppear();
    EXPECT_EQ(view.rows.value(0), "Link Dropbox");
}

// A refused unlink must leave everything as it was: the link, the unlink count, the rows and the
// reload count. Only the alert and the deselected row show that the tap was handled.
TEST_F(SettingsViewControllerTest, UnlinkingWhileUploadingIsRefused)
{
    load();
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Interview")), QStringLiteral("/Murmo"));
    ASSERT_TRUE(queue->uploading());
    // Taken after load(), which reloads by itself, so the later comparison counts only what the
    // tap caused.
    const int reloads = view.reloads;

    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::DropboxSection);
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Upload in progress");
    EXPECT_EQ(view.alerts[0].message, "Please wait until all uploads have compeleted before unlinking Dropbox");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "Close" }));
    EXPECT_TRUE(cloud->linked);
    EXPECT_EQ(cloud->unlinks, 0);
    EXPECT_EQ(view.rows.value(0), "Unlink Dropbox");
    EXPECT_EQ(view.reloads, reloads) << "nothing else changes";
    EXPECT_TRUE(view.linkScreens.isEmpty());
    EXPECT_EQ(view.deselected, (QList<std::pair<int, bool>> { { 0, true } }));

    // Once the upload is through, the same tap unlinks at once.
    finish();
    ASSERT_FALSE(queue->uploading());
    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::DropboxSection);
    // Still the one alert from the refused tap: the second tap neither warns nor asks before it
    // unlinks.
    EXPECT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(cloud->unlinks, 1);
    EXPECT_EQ(view.rows.value(0), "Link Dropbox");
}

// While nothing is linked, the tap changes no state by itself. It presents the link screen with
// the controller as its delegate, and the row turns over only when that delegate hears of success.
// A cancel leaves it at "Link Dropbox", and a later tap presents the screen again.
TEST_F(SettingsViewControllerTest, LinkingGoesThroughTheLinkScreen)
{
    cloud->linked = false;
    load();
    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::DropboxSection);
    ASSERT_EQ(view.linkScreens, (QList<CloudLinkScreenDelegate*> { controller.get() }));
    EXPECT_EQ(cloud->unlinks, 0);

    controller->cloudLinkDidCancel();
    EXPECT_EQ(view.rows.value(0), "Link Dropbox");

    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::DropboxSection);
    ASSERT_EQ(view.linkScreens.size(), 2);
    cloud->linked = true; // the link screen has linked the account before it reports
    controller->cloudLinkDidSucceed();
    EXPECT_EQ(view.rows.value(0), "Unlink Dropbox");
    EXPECT_TRUE(view.alerts.empty());
}

TEST_F(SettingsViewControllerTest, QuestionsPageOpensAndAFailureIsShown)
{
    load();
    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::FAQSection);
    EXPECT_EQ(view.pages, QList<QUrl>({ QUrl("https://murmo.app/faq") }));
    EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "SHOW_INFO_SCREEN", "SHOW_FAQ" }));

    // The address is looked up on each call, so a value stored after loading is used by the next
    // one without a new controller or a reload.
    UserDefaults::standardUserDefaults().setObject(
        SettingsViewController::kFAQPageURLKey, QStringLiteral("https://help.example.org/murmo/faq.html"));
    controller->showFAQController();
    EXPECT_EQ(view.pages.value(1), QUrl("https://help.example.org/murmo/faq.html"));

    controller->webViewDidFailLoadWithError(QStringLiteral("The page could not be opened."));
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Error");
    EXPECT_EQ(view.alerts[0].message, "The page could not be opened.");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "Dismiss" }));
}

TEST_F(SettingsViewControllerTest, SupportMailUsesTheComposerWhenMailCanBeSent)
{
    load();
    // Set after load() on purpose: whether mail can be sent is asked at the tap, not remembered
    // from loading.
    view.mailAvailable = true;
    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::EmailSection);
    ASSERT_EQ(view.composers.size(), 1);
    EXPECT_EQ(view.composers[0].first, QStringList({ "support@murmo.app" }));
    // The composer's subject is worded differently from the mailto subject tested below, so the
    // two texts can't share one expected string.
    EXPECT_EQ(view.composers[0].second, "Murmo App for iPhone 3.1.4");
    EXPECT_TRUE(view.opened.isEmpty());

    UserDefaults::standardUserDefaults().setObject(
        SettingsViewController::kSupportEmailAddressKey, QStringLiteral("help@example.org"));
    controller->showEmailController();
    ASSERT_EQ(view.composers.size(), 2);
    EXPECT_EQ(view.composers[1].first, QStringList({ "help@example.org" }));
}

// Without a mail account the system's mail address takes over; every space of the
// subject, the product name's included, is written as "%20".
TEST_F(SettingsViewControllerTest, SupportMailFallsBackToAMailtoAddress)
{
    struct Case {
        QString version;
        QByteArray address;
    };
    // In the encoded form a version runs straight on after the escape: "%203.1.4" is "%20"
    // followed by "3.1.4". "3.2 beta 1" adds two spaces of its own, which makes four escapes in
    // all. An empty version keeps the space after the product name, so the address ends in "%20".
    const Case cases[] = {
        { "3.1.4", "mailto:support@murmo.app?subject=Murmo%20Premium%203.1.4" },
        { "3.2 beta 1", "mailto:support@murmo.app?subject=Murmo%20Premium%203.2%20beta%201" },
        { "", "mailto:support@murmo.app?subject=Murmo%20Premium%20" },
    };
    load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QCoreApplication::setApplicationVersion(c.version);
        // Cleared each round so that entry 0 is this case's address and the size check means one
        // address per tap.
        view.opened.clear();
        controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::EmailSection);
        ASSERT_EQ(view.opened.size(), 1);
        EXPECT_EQ(view.opened[0].toEncoded(), c.address);
        // The static helper must give the same text as the URL that was opened. Comparing the URL
        // in encoded form shows that QUrl neither decoded the escapes nor encoded them twice.
        EXPECT_EQ(SettingsViewController::supportMailtoAddress(c.version), QString::fromLatin1(c.address));
    }
    EXPECT_TRUE(view.composers.isEmpty());
}

// The mail address handed to the desktop found no mail program: the alert says so and
// names the support address (the configured one), so the user can write by hand.
TEST_F(SettingsViewControllerTest, AFailedMailHandOffNamesTheSupportAddress)
{
    load();
    UserDefaults::standardUserDefaults().setObject(
        SettingsViewController::kSupportEmailAddressKey, QStringLiteral("help@example.org"));
    controller->supportMailDidFailWithError(QStringLiteral("No mail program could be opened."));
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Error");
    EXPECT_EQ(view.alerts[0].message, "No mail program could be opened. Please write to help@example.org.");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "Dismiss" }));
}

TEST_F(SettingsViewControllerTest, OtherRowsAndDone)
{
    load();
    controller->tableViewDidSelectRowAtIndexPath(SettingsViewController::AccountSettingsSection);
    EXPECT_EQ(view.accountScreens, 1);
    EXPECT_EQ(view.deselected, (QList<std::pair<int, bool>> { { 3, true } }));
    // An unknown row is dropped before anything happens, the deselection included, so the list
    // still has the single entry from the tap above.
    controller->tableViewDidSelectRowAtIndexPath(7); // no such row
    EXPECT_EQ(view.deselected.size(), 1);

    controller->doneTap();
    EXPECT_EQ(view.dismissals, QList<bool>({ true }));
}

TEST_F(SettingsViewControllerTest, TwoTapsOnTheLogoTurnItUpAndBack)
{
    load();
    controller->handleTapFromLogo();
    EXPECT_TRUE(controller->showingCredits());
    EXPECT_EQ(view.logoImage, "murmo_premium_blank_icon_back.png");
    expectCreditsLayout();
    QStringList shown = view.names();
    // No random source is scripted here, so the order is unknown. Both lists are sorted to check
    // only that each name appears exactly once.
    shown.sort();
    QStringList all = SettingsViewController::kCreditNames;
    all.sort();
    EXPECT_EQ(shown, all);
    EXPECT_EQ(controller->creditsLabels().size(), 7u);

    controller->handleTapFromLogo();
    EXPECT_FALSE(controller->showingCredits());
    EXPECT_EQ(view.logoImage, "murmo_premium_blank_icon_front.png.png");
    EXPECT_TRUE(view.onLogo.empty()) << "no credit label is left on the logo";
    EXPECT_TRUE(controller->creditsLabels().empty());
    EXPECT_EQ(view.flips, QList<double>({ 0.35, 0.35 })) << "one turn per tap";
    // Turning the logo back records nothing: FOUND_CREDITS stands once after two taps.
    EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "SHOW_INFO_SCREEN", "FOUND_CREDITS" }));
}

// Each line takes the name at (value mod names left) of the names not yet laid out.
TEST_F(SettingsViewControllerTest, CreditsComeInTheOrderOfTheRandomSource)
{
    load();
    // Traced by position in kCreditNames: 5 mod 6 takes position 5, 0 mod 5 takes 0, 3 mod 4 takes
    // the last of 1 to 4, which is 4, 1 mod 3 takes 2, 1 mod 2 takes 3, and 0 mod 1 leaves 1. The
    // order is 5, 0, 4, 2, 3, 1. Even the last name, where there is no choice, uses up a draw.
    scriptRandom({ 5, 0, 3, 1, 1, 0 });
    controller->handleTapFromLogo();
    EXPECT_EQ(draws, 6);
    expectCreditsLayout();
    EXPECT_EQ(view.names(),
        QStringList({ "Sam Abernathy", "Ines Albrecht", "Yuki Halvorsen", "Mara Okonkwo", "Theo Marchetti",
            "Oskar Lindqvist" }));

    controller->handleTapFromLogo();
    EXPECT_EQ(draws, 6) << "turning back draws nothing";
    // Values larger than the list show the modulo: 0xFFFFFFFF mod 6 is 3, 9 mod 5 is 4 and 8 mod 1
    // is 0. The first also shows that the value is reduced as unsigned, since as a signed -1 it
    // would give a negative index.
    scriptRandom({ 0xFFFFFFFFu, 9, 2, 2, 3, 8 });
    controller->handleTapFromLogo();
    EXPECT_EQ(draws, 6);
    expectCreditsLayout();
    EXPECT_EQ(view.names(),
        QStringList({ "Theo Marchetti", "Sam Abernathy", "Mara Okonkwo", "Yuki Halvorsen", "Oskar Lindqvist",
            "Ines Albrecht" }));
    EXPECT_EQ(
        TestSupport::analyticsEventNames(), QStringList({ "SHOW_INFO_SCREEN", "FOUND_CREDITS", "FOUND_CREDITS" }));
}

TEST_F(SettingsViewControllerTest, RealRandomOrderHasEveryNameEachTime)
{
    load();
    QStringList all = SettingsViewController::kCreditNames;
    all.sort();
    QSet<QString> orders;
    for (int round = 0; round < 20; ++round) {
        controller->handleTapFromLogo();
        expectCreditsLayout();
        QStringList names = view.names();
        // Joined before sorting, so the set holds one key per distinct order; the sorted copy then
        // checks that no name is missing or doubled.
        orders.insert(names.join(u'|'));
        names.sort();
        EXPECT_EQ(names, all) << "round " << round;
        // Turns the logo back to the front, so the next round starts with no labels and draws a
        // new order.
        controller->handleTapFromLogo();
    }
    // 20 draws of one of 720 orders: all the same only if the source is not random.
    EXPECT_GT(orders.size(), 1);
}

} // namespace

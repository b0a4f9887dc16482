// SPDX-License-Identifier: GPL-3.0-or-later
// The "Mail and Sync" form's logic through a recording view, over the real settings and
// a real file-backed secret store in a temporary home.
#include "ui/settings/AccountSettingsViewController.h"

#include "platform/AlertPresenter.h"
#include "platform/Folders.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/MailAccount.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPMessage.h"
#include "sync/SyncPassword.h"
#include "ui/common/UploadStatus.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Field = AccountSettingsView::Field;
using Action = AccountSettingsView::Action;

const QString kMailSecret = QString::fromLatin1(MailAccount::kPasswordSecret);
// The digest handler accepts this password as long as no custom sync password is set, and refuses
// it with 401 once one is; the digest test below checks both directions.
const QString kCompanionDefault = QStringLiteral("A7CB9D9DFDDD9DA2E71186082BDB1027");

// Stands in for the screen. Per field or action it keeps the last value set, while alerts and
// `allTexts` grow as a history across the whole test, even over several open() calls. Reading a
// map with [] yields an empty text or false for a key that was never set.
class RecordingView : public AccountSettingsView {
public:
    void setFieldText(Field field, const QString& text) override
    {
        texts[field] = text;
        allTexts << text;
    }
    void setPlaceholder(Field field, const QString& text) override { placeholders[field] = text; }
    void setFieldEnabled(Field field, bool enabled) override { enabledFields[field] = enabled; }
    void setFieldNote(Field field, const QString& text) override { notes[field] = text; }
    void setSecurity(MailAccount::Security value) override { security = value; }
    void setActionEnabled(Action action, bool enabled) override { actions[action] = enabled; }
    // Showing an alert only records it and returns at once. Its completion runs when the test
    // calls answer(), so a test can change the world, or tap Back again, while the question is
    // still up.
    void showAlert(const Alert& alert) override { alerts << alert; }
    void close() override { ++closes; }

    // Answers the last alert with `button`.
    void answer(int button)
    {
        ASSERT_FALSE(alerts.isEmpty());
        // A copy, because the completion may show a further alert. That appends to `alerts` and
        // can move its elements while the function taken from one of them is still running.
        const Alert alert = alerts.last();
        ASSERT_LT(button, alert.buttons.size());
        // An alert that only informs may carry no completion; answering it then changes nothing.
        // Answered alerts stay in the list, so the sizes the tests compare count every alert shown
        // so far.
        if (alert.completion)
            alert.completion(button);
    }

    std::map<Field, QString> texts;
    QStringList allTexts; // every text ever set, to show no secret reaches the screen
    std::map<Field, QString> placeholders;
    std::map<Field, bool> enabledFields;
    std::map<Field, QString> notes;
    // Empty until the controller sets a mode, so a comparison with a mode also proves that one was
    // set.
    std::optional<MailAccount::Security> security;
    std::map<Action, bool> actions;
    QList<Alert> alerts;
    int closes = 0;
};

struct CloudState {
    bool linked = false;
    int unlinks = 0;
    bool stuck = false; // the keyring does not let go of the sign-in
    QStringList keysAtUnlink; // the application key in the settings at each unlink
};

// The process's cloud service, as far as the form asks it.
class StandInCloudService : public CloudService {
public:
    StandInCloudService(std::shared_ptr<CloudState> state, const QString& key)
        : CloudService(key, QStringLiteral("secret"))
        , m_state(std::move(state))
    {
    }
    bool hasLinkedAccount() const override { return m_state->linked; }
    void unlinkAccount() override
    {
        // The key is read from the settings at the moment of the unlink. That lets a test prove
        // the order of the two steps, which the end state alone could not show.
        m_state->linked = false;
        ++m_state->unlinks;
        m_state->keysAtUnlink << UserDefaults::standardUserDefaults().stringForKey(
            AccountSettingsViewController::kApplicationKeySettingsKey);
    }
    bool hasStoredLink() const override { return m_state->stuck; }

private:
    // Shared with the fixture because the service can die first: a successful key change replaces
    // the shared service and destroys this object, while the test goes on to read the unlink
    // count.
    std::shared_ptr<CloudState> m_state;
};

// Reads the flag through a pointer at each call instead of keeping a copy, so a test can start or
// end an upload after the form is open, even between a question and its answer.
class StandInUploadStatus : public UploadStatus {
public:
    explicit StandInUploadStatus(const bool* uploading)
        : m_uploading(uploading)
    {
    }
    bool uploading() const override { return *m_uploading; }
    bool recordingIsQueued(const RecordingRef&) const override { return false; }

private:
    const bool* m_uploading;
};

// Common ground for all the form's tests. SetUp() cuts off outside state, open() builds the form,
// and type() edits a field the way the screen does, asking first and then applying.
class AccountSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the session bus at a socket that does not exist in an empty folder, so no desktop
        // keyring can be reached. This comes before the store is reset and asked for its backend;
        // the assertion below ends the test before its body if the file backend was not chosen.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(noBus.path()) + "/no-bus");
        // A key in the environment takes precedence over the one in the settings and locks the
        // field, so a variable inherited from the developer's shell would upset the key tests.
        qunsetenv(AccountSettingsViewController::kApplicationKeyEnvironmentVariable);
        SecretStore::resetForTests();
        ASSERT_EQ(SecretStore::shared().backend(), SecretStore::Backend::File);
        // The service and the settings start out with the same key. The form therefore opens with
        // nothing to save, and any other key typed later counts as a change.
        CloudService::setSharedService(std::make_unique<StandInCloudService>(cloud, QStringLiteral("oldkey123")));
        setSetting(AccountSettingsViewController::kApplicationKeySettingsKey, QStringLiteral("oldkey123"));
    }
    void TearDown() override
    {
        // The controller goes first, while the view, the upload status and the cloud service it
        // was given still exist. The service and the secret store are process-wide, so they are
        // cleared as well, or the next test would inherit them.
        controller.reset();
        CloudService::setSharedService(nullptr);
        SecretStore::resetForTests();
    }

    void setSetting(const QString& key, const QVariant& value)
    {
        // Writes the value out to the file at once instead of leaving it in memory, so that
        // settingsFile() and a form opened next agree on it.
        UserDefaults::standardUserDefaults().setObject(key, value);
        ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    }
    QString setting(const QString& key) { return UserDefaults::standardUserDefaults().stringForKey(key); }
    // Reads the raw bytes on disk, whereas setting() asks the UserDefaults object. Checks through
    // this one show that a value was really written, or that a password was not.
    QByteArray settingsFile() { return TestSupport::readFile(Folders::settingsFilePath()); }
    // A saved account with a stored password, as an earlier visit to the screen left it.
    void storeAccount(const QByteArray& password)
    {
        // Port and security are left at the defaults of MailAccount, which is why the load test
        // expects 587 and StartTls for an account stored here.
        MailAccount account;
        account.server = QStringLiteral("smtp.example.org");
        account.user = QStringLiteral("ann");
        account.from = QStringLiteral("Ann Lee <ann@example.org>");
        account.password = password;
        ASSERT_TRUE(account.save());
    }
    void open()
    {
        // Can be called more than once in a test: each call replaces the controller but keeps the
        // same view, so alerts and closes from the earlier form still count.
        AccountSettingsViewController::Dependencies dependencies;
        dependencies.uploadStatus = &uploadStatus;
        // A function rather than a pointer, so that each use finds the service shared at that
        // time. A pointer taken here would dangle once a new key has replaced the service.
        dependencies.cloudService = [] { return CloudService::sharedService(); };
        // What the application does with a new key: a service made with it takes the
        // old one's place.
        dependencies.applicationKeyChanged = [](const QString& key) {
            CloudService::setSharedService(CloudService::create(key, QStringLiteral("secret")));
        };
        // The server holds a digest handler exactly while it runs.
        dependencies.syncServerRunning = [] { return CHTTPDigestAuthHandler::liveInstances() > 0; };
        controller = std::make_unique<AccountSettingsViewController>(&view, dependencies);
        controller->viewDidLoad();
    }
    void type(Field field, const QString& text)
    {
        // Follows the screen's order: the edit is proposed first and applied only if accepted. A
        // refusal fails the test and returns before fieldEdited(), but the assertion leaves just
        // this helper, so the calling test runs on.
        ASSERT_TRUE(controller->fieldShouldChangeText(field, text)) << text.toStdString();
        controller->fieldEdited(field, text);
    }
    void fillValidAccount()
    {
        // A complete account that passes validation, which the table tests then spoil one field at
        // a time. Port 2525 is neither 587 nor 465, so a change of the security mode leaves it
        // alone.
        type(Field::Server, QStringLiteral("mail.example.net"));
        type(Field::Port, QStringLiteral("2525"));
        type(Field::User, QStringLiteral("bob"));
        type(Field::MailPassword, QStringLiteral("bob's password"));
        type(Field::From, QStringLiteral("Bob Stone <bob@example.net>"));
    }
    // Makes the secrets file unreadable (a folder in its place, as a keyring that does not
    // answer leaves it), keeping what it holds for restoreSecrets().
    void breakSecrets()
    {
        const QString secrets = home.library() + QStringLiteral("/Secrets");
        if (QFile::exists(secrets)) {
            // The file must be moved away first, since mkpath() cannot create a folder where a
            // file of that name stands.
            ASSERT_TRUE(QFile::rename(secrets, secrets + QStringLiteral(".aside")));
        }
        ASSERT_TRUE(QDir().mkpath(secrets));
    }

    QTemporaryDir noBus;
    TestSupport::TemporaryHome home;
    std::shared_ptr<CloudState> cloud = std::make_shared<CloudState>();
    bool uploading = false;
    StandInUploadStatus uploadStatus { &uploading };
    RecordingView view;
    // Declared last and so destroyed first: the controller holds plain pointers to `view` and
    // `uploadStatus`, and the latter to `uploading`, which must all outlive it.
    std::unique_ptr<AccountSettingsViewController> controller;
};

TEST_F(AccountSettingsTest, LoadShowsTheSettingsAndOnlyWhetherPasswordsAreStored)
{
    storeAccount("mail-secret-1");
    ASSERT_TRUE(SyncPassword::set(QStringLiteral("sync-secret-1")));
    open();

    EXPECT_EQ(view.texts[Field::Server], "smtp.example.org");
    EXPECT_EQ(view.texts[Field::Port], "587");
    EXPECT_EQ(view.texts[Field::User], "ann");
    EXPECT_EQ(view.texts[Field::From], "Ann Lee <ann@example.org>");
    EXPECT_EQ(view.texts[Field::ApplicationKey], "oldkey123");
    EXPECT_EQ(view.security, MailAccount::Security::StartTls);
    EXPECT_EQ(view.placeholders[Field::MailPassword], "Stored in the keyring");
    EXPECT_EQ(view.placeholders[Field::SyncPassword], "Stored in the keyring");
    EXPECT_TRUE(view.actions[Action::RemoveMailPassword]);
    EXPECT_TRUE(view.actions[Action::ResetSyncPassword]);
    EXPECT_TRUE(view.enabledFields[Field::ApplicationKey]);
    // Goes through every text ever set, not just the last one per field, so a password shown for a
    // moment and then cleared would be caught too.
    for (const QString& text : view.allTexts) {
        EXPECT_FALSE(text.contains("mail-secret")) << "a stored password never goes to the screen";
        EXPECT_FALSE(text.contains("sync-secret"));
    }
    EXPECT_TRUE(controller->text(Field::MailPassword).isEmpty());
    EXPECT_FALSE(controller->hasUnsavedChanges());

    // Back without a change writes nothing.
    const QByteArray before = settingsFile();
    // With no unsaved changes Back closes without a question. The settings file is compared byte
    // for byte, so even rewriting the same values in another order would fail.
    controller->backTap();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_EQ(settingsFile(), before);
}

TEST_F(AccountSettingsTest, NothingStoredShowsTheDefaultsAndOffersNoRemoval)
{
    // Nothing was stored, so both removal actions stay off. The two empty passwords read
    // differently: without a mail password there is none, while without a sync password the
    // companion's default is in force.
    open();
    EXPECT_EQ(view.placeholders[Field::MailPassword], "None");
    EXPECT_EQ(view.placeholders[Field::SyncPassword], "The companion's default");
    EXPECT_FALSE(view.actions[Action::RemoveMailPassword]);
    EXPECT_FALSE(view.actions[Action::ResetSyncPassword]);
    EXPECT_EQ(view.texts[Field::Server], "");
    EXPECT_EQ(view.texts[Field::Port], "587");
}

TEST_F(AccountSettingsTest, SaveKeepsTheAccountAndItsPasswordOutsideTheSettings)
{
    open();
    fillValidAccount();
    // The mode is changed after 2525 was typed. Only a port that is the usual one of the old mode
    // moves along, so this one has to survive the change.
    controller->securityChosen(MailAccount::Security::Tls);
    EXPECT_EQ(controller->text(Field::Port), "2525") << "a port of the user's own does not follow the mode";
    // Replaces the password from fillValidAccount() with a distinctive one, so that a hit in the
    // file search below cannot come from other text.
    type(Field::MailPassword, QStringLiteral("c0rrect-h0rse"));
    EXPECT_TRUE(view.actions[Action::RemoveMailPassword]);
    controller->saveTap();

    ASSERT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
    EXPECT_EQ(view.closes, 0) << "Save stays on the screen";
    const MailAccount saved = MailAccount::load();
    EXPECT_EQ(saved.server, "mail.example.net");
    EXPECT_EQ(saved.port, 2525);
    EXPECT_EQ(saved.security, MailAccount::Security::Tls);
    EXPECT_EQ(saved.user, "bob");
    EXPECT_EQ(saved.from, "Bob Stone <bob@example.net>");
    EXPECT_EQ(saved.password, "c0rrect-h0rse");
    const QByteArray settings = settingsFile();
    // Finding the server name first proves that the file was written and read. Only then does the
    // missing password in the next check mean anything.
    EXPECT_TRUE(settings.contains("mail.example.net"));
    EXPECT_FALSE(settings.contains("c0rrect-h0rse"));
    // The search covers the temporary home and not just the settings file, so a plain copy left in
    // another file there would fail the test as well.
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(TestSupport::readFile(path).contains("c0rrect-h0rse")) << path.toStdString();
    }
    // The field is emptied once the password is kept, and shows that one is stored.
    EXPECT_EQ(view.texts[Field::MailPassword], "");
    EXPECT_TRUE(controller->text(Field::MailPassword).isEmpty());
    EXPECT_EQ(view.placeholders[Field::MailPassword], "Stored in the keyring");
    EXPECT_FALSE(controller->hasUnsavedChanges());
}

TEST_F(AccountSettingsTest, ThePortFollowsTheModeWhileItIsTheWellKnownOne)
{
    open();
    // The form opens with 587, the usual port for StartTls. Choosing Tls turns it into 465, and
    // going back turns that into 587 again, because at each step the field holds the usual port of
    // the mode being left.
    controller->securityChosen(MailAccount::Security::Tls);
    EXPECT_EQ(view.texts[Field::Port], "465");
    EXPECT_EQ(view.placeholders[Field::Port], "465");
    controller->securityChosen(MailAccount::Security::StartTls);
    EXPECT_EQ(view.texts[Field::Port], "587");
}

TEST_F(AccountSettingsTest, AnEmptyPasswordFieldKeepsTheStoredPassword)
{
    storeAccount("kept-password");
    open();
    type(Field::User, QStringLiteral("ann.lee"));
    type(Field::MailPassword, QStringLiteral("typed"));
    // The field ends up empty although it was edited. Empty has to mean "leave the stored password
    // alone", not "store an empty one"; the changed user name is what makes Back save at all.
    type(Field::MailPassword, QString()); // typed, then erased again
    controller->backTap();
    ASSERT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(MailAccount::load().user, "ann.lee");
    EXPECT_EQ(SecretStore::shared().lookup(kMailSecret), QByteArray("kept-password"));
}

TEST_F(AccountSettingsTest, RemoveStoredPasswordRemovesItAndATypedOneReplacesIt)
{
    storeAccount("old-password");
    open();
    controller->actionTap(Action::RemoveMailPassword);
    EXPECT_EQ(view.placeholders[Field::MailPassword], "None");
    EXPECT_FALSE(view.actions[Action::RemoveMailPassword]);
    // Without this the save would be refused, since a user name with no password is invalid, as
    // the table below also checks.
    type(Field::User, QString()); // no login without a password
    controller->saveTap();
    ASSERT_TRUE(view.alerts.isEmpty());
    EXPECT_FALSE(SecretStore::shared().lookup(kMailSecret).has_value());
    EXPECT_EQ(MailAccount::load().server, "smtp.example.org") << "the rest of the account stays";

    // The password goes into the store behind the form's back, so viewDidLoad() is called again to
    // make the same controller read the state anew.
    ASSERT_TRUE(SecretStore::shared().store(kMailSecret, "old-password"));
    controller->viewDidLoad();
    controller->actionTap(Action::RemoveMailPassword);
    // Typed after the removal was chosen, the new password has to win: the save must end with it
    // in the store and not with nothing.
    type(Field::MailPassword, QStringLiteral("new-password"));
    controller->saveTap();
    EXPECT_EQ(SecretStore::shared().lookup(kMailSecret), QByteArray("new-password"));
}

TEST_F(AccountSettingsTest, AKeyringThatCannotBeReadIsSaidSoNotShownAsNothingStored)
{
    storeAccount("mail-secret-1");
    ASSERT_TRUE(SyncPassword::set(QStringLiteral("sync-secret-1")));
    // Comes after both passwords were stored and before the form opens, so the form meets secrets
    // that exist but cannot be read.
    breakSecrets();
    open();
    EXPECT_EQ(view.placeholders[Field::MailPassword], "Keyring not available");
    EXPECT_EQ(view.placeholders[Field::SyncPassword], "Keyring not available")
        << "not \"The companion's default\": that one is not in force";
    // Removal stays on offer, because an unreadable store does not show that nothing is kept
    // there.
    EXPECT_TRUE(view.actions[Action::RemoveMailPassword]);
    EXPECT_TRUE(view.actions[Action::ResetSyncPassword]);
    // The stored password may well be there: a login name alone is no reason to refuse.
    type(Field::User, QStringLiteral("ann.lee"));
    controller->saveTap();
    EXPECT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
    EXPECT_EQ(MailAccount::load().user, "ann.lee");
}

TEST_F(AccountSettingsTest, ANewSyncPasswordNeedsNoNoteWhileTheServerIsOff)
{
    open();
    // No digest handler is alive in this test, so `syncServerRunning` answers false and the save
    // finishes without an alert. The digest test further down does the same with a handler alive
    // and gets the note about the companion.
    type(Field::SyncPassword, QStringLiteral("our own sync password"));
    controller->saveTap();
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_TRUE(SyncPassword::isCustom());
}

TEST_F(AccountSettingsTest, ValuesAreKeptAsTheyAreMeant)
{
    QTemporaryDir userHome;
    const QByteArray previousHome = qgetenv("HOME");
    // Makes "~" stand for a folder of this test, so that the path typed as "~/ca.pem" names the
    // certificate file written on the next line.
    qputenv("HOME", QFile::encodeName(userHome.path()));
    ASSERT_TRUE(TestSupport::writeFile(userHome.filePath("ca.pem"), "-----BEGIN CERTIFICATE-----\n"));
    open();
    fillValidAccount();
    type(Field::User, QStringLiteral("  bob "));
    type(Field::CACertificates, QStringLiteral("~/ca.pem"));
    // A key pasted with the line end and spaces a web page gave it.
    EXPECT_TRUE(controller->fieldShouldChangeText(Field::ApplicationKey, QStringLiteral(" newkey456\n")));
    EXPECT_EQ(controller->normalizedText(Field::ApplicationKey, QStringLiteral(" newkey456\n")), "newkey456");
    // The raw text with its spaces and line end is handed in, and the form itself has to keep the
    // trimmed key: " newkey456\n" becomes "newkey456". A space inside the key, as in "new key", is
    // refused instead of removed.
    controller->fieldEdited(Field::ApplicationKey, QStringLiteral(" newkey456\n"));
    EXPECT_EQ(controller->text(Field::ApplicationKey), "newkey456");
    EXPECT_FALSE(controller->fieldShouldChangeText(Field::ApplicationKey, QStringLiteral("new key")))
        << "only the white space around it goes";
    controller->saveTap();
    // Put back before the assertion below, which could leave the test early, and before the
    // account is loaded again.
    qputenv("HOME", previousHome);

    ASSERT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
    const MailAccount saved = MailAccount::load();
    EXPECT_EQ(saved.user, "bob");
    // HOME is already the old one here, so expanding "~" only while loading would give another
    // folder. The path must have been saved in its full form.
    EXPECT_EQ(saved.caCertificates, userHome.filePath("ca.pem"));
    EXPECT_EQ(view.texts[Field::User], "bob");
    EXPECT_EQ(view.texts[Field::CACertificates], userHome.filePath("ca.pem"));
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "newkey456");
}

// The UTF-16 bytes a QString keeps for `text`, XOR-masked, so that a search for them in
// memory does not find the very copy it searches with.
QByteArray maskedUtf16(const QString& text)
{
    // QString holds two bytes per character, hence the size times two. The constructor takes a
    // plain copy and the loop masks it in place, so this function leaves no plain bytes behind. On
    // a little-endian machine "k" is 6B 00 and becomes 31 5A.
    QByteArray masked(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    for (char& c : masked)
        c = char(c ^ 0x5a);
    return masked;
}

// Whether the heap of the process holds the bytes `masked` stands for.
bool heapHolds(const QByteArray& masked)
{
    // If the map cannot be read the answer is true, which makes the later check for a leftover
    // copy fail instead of passing without a search.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line holds the address range, permissions, offset, device, inode and, for some
        // mappings, a name. Unnamed mappings give only five fields, so the size is checked before
        // the sixth is read. Only the writable mapping named [heap] is searched.
        if (fields.size() < 6 || !fields[1].startsWith("rw") || fields[5] != "[heap]")
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const auto* begin = reinterpret_cast<const unsigned char*>(range[0].toULongLong(nullptr, 16));
        const auto* end = reinterpret_cast<const unsigned char*>(range[1].toULongLong(nullptr, 16));
        const qsizetype n = masked.size();
        // Tries each byte position and unmasks nothing: the memory byte is masked on the fly and
        // compared with the masked pattern. The bound p + n <= end keeps the comparison inside the
        // mapping.
        for (const unsigned char* p = begin; p + n <= end; ++p) {
            qsizetype i = 0;
            while (i < n && (p[i] ^ 0x5a) == static_cast<unsigned char>(masked[i]))
                ++i;
            if (i == n)
                return true;
        }
    }
    return false;
}

TEST_F(AccountSettingsTest, ASavedPasswordLeavesNoCopyInMemory)
{
    // Each password gets its own form and its own search. The sync password needs no other field,
    // whereas the mail password round also fills in a server and a sender so that there is an
    // account to save.
    for (const Field field : { Field::SyncPassword, Field::MailPassword }) {
        SCOPED_TRACE(field == Field::SyncPassword ? "sync password" : "mail password");
        open();
        if (field == Field::MailPassword) {
            type(Field::Server, QStringLiteral("smtp.example.org"));
            type(Field::From, QStringLiteral("ann@example.org"));
        }
        QByteArray masked;
        {
            // Made at run time, so that no copy sits in the program's constant data; long,
            // so that the search's own small allocations do not reuse a freed copy.
            QString typed = QStringLiteral("zq%1-").arg(int(field)) + QString(200, u'k')
                + QString::number(QCoreApplication::applicationPid());
            masked = maskedUtf16(typed);
            // Shows that the search works while a copy surely exists. Without it, a search that
            // never finds anything would pass the final check.
            ASSERT_TRUE(heapHolds(masked)) << "the search finds a live copy";
            type(field, typed);
            // Overwrites the test's own buffer. If the form still shares that buffer, fill()
            // detaches first and the form is left with the only plain copy, which saveTap() then
            // has to wipe.
            typed.fill(u'x'); // as the screen drops what it showed
        }
        controller->saveTap();
        ASSERT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
        // Checked while the controller and the view are still alive, so a copy kept in the form's
        // fields or in the recorded texts counts too. The form is destroyed only afterwards.
        EXPECT_FALSE(heapHolds(masked)) << "a copy of the password is left in memory";
        controller.reset();
    }
}

// One row changes a valid account: `security` is applied first if set, then `edits` in order.
// `message` needs to be only a part of the alert's text.
struct InvalidCase {
    const char* name;
    std::vector<std::pair<Field, QString>> edits;
    std::optional<MailAccount::Security> security;
    QString message; // empty: the form is valid
};

class AccountValidationTest : public AccountSettingsTest, public ::testing::WithParamInterface<InvalidCase> { };

TEST_P(AccountValidationTest, SaveIsRefusedWithTheReasonAndNothingIsWritten)
{
    const InvalidCase& c = GetParam();
    open();
    fillValidAccount();
    if (c.security)
        controller->securityChosen(*c.security);
    for (const auto& [field, text] : c.edits)
        type(field, text);
    // Nothing has been saved yet, so this is the state a refused save must leave untouched. It is
    // compared after the refusal and again after the changes are discarded.
    const QString before = setting(QStringLiteral("Mail/Server"));

    controller->saveTap();
    if (c.message.isEmpty()) {
        // Rows without a message are the valid neighbours of the refused ones. They must save
        // silently and end with a configured account, and the rest of the test does not apply to
        // them.
        EXPECT_TRUE(view.alerts.isEmpty()) << view.alerts.first().message.toStdString();
        EXPECT_TRUE(MailAccount::isConfigured());
        return;
    }
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, "Cannot Save");
    EXPECT_TRUE(view.alerts[0].message.contains(c.message)) << view.alerts[0].message.toStdString();
    EXPECT_EQ(view.alerts[0].buttons, QStringList { "OK" });
    EXPECT_EQ(setting(QStringLiteral("Mail/Server")), before);
    // A refusal is all or nothing across the stores: the sync password must not be set when it is
    // a mail field that is wrong, nor when it is itself too short.
    EXPECT_FALSE(SyncPassword::isCustom());

    // Back offers to fix it or to leave without saving.
    controller->backTap();
    // Back runs into the same invalid form, but its alert adds a way out, while Save offered only
    // OK. Answer 0 stays on the screen; Back then asks again, and answer 1 closes without saving.
    ASSERT_EQ(view.alerts.size(), 2);
    EXPECT_EQ(view.alerts[1].buttons, (QStringList { "Edit", "Discard Changes" }));
    view.answer(0);
    EXPECT_EQ(view.closes, 0);
    controller->backTap();
    view.answer(1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(setting(QStringLiteral("Mail/Server")), before);
}

// The rows' texts pass type(), so they are accepted while typing and judged only on saving.
// "65536" has five digits and gets as far as the range check, one above the limit, whereas the six
// digits of "100000" are already refused as an edit in the table further down.
INSTANTIATE_TEST_SUITE_P(Rules, AccountValidationTest,
    ::testing::Values(InvalidCase { "PortZero", { { Field::Port, "0" } }, std::nullopt, "from 1 to 65535" },
        InvalidCase { "PortTooHigh", { { Field::Port, "65536" } }, std::nullopt, "from 1 to 65535" },
        InvalidCase { "EmptyPortMeansTheDefault", { { Field::Port, "" } }, std::nullopt, "" },
        InvalidCase { "FromNotAMailbox", { { Field::From, "Bob at home" } }, std::nullopt,
            "The sender address \"Bob at home\" is not a valid e-mail address." },
        InvalidCase { "FromWithTwoMailboxes", { { Field::From, "a@example.net, b@example.net" } }, std::nullopt,
            "is not a valid e-mail address" },
        InvalidCase { "NoneToARemoteServer", {}, MailAccount::Security::None,
            "Mail to mail.example.net must be sent over an encrypted connection" },
        InvalidCase { "NoneToThisComputer", { { Field::Server, "127.0.0.1" } }, MailAccount::Security::None, "" },
        InvalidCase { "SenderWithoutServer", { { Field::Server, "" } }, std::nullopt, "No mail server is set up." },
        InvalidCase { "UnreadableCertificates", { { Field::CACertificates, "/nonexistent/ca.pem" } }, std::nullopt,
            "cannot be read" },
        InvalidCase {
            "ShortSyncPassword", { { Field::SyncPassword, "short" } }, std::nullopt, "at least 8 characters" },
        // The mailer would fail to log in, and only once a message is on its way.
        InvalidCase { "UserWithoutPassword", { { Field::MailPassword, "" } }, std::nullopt,
            "A user name is set but no password." },
        InvalidCase { "NoUserNoPassword", { { Field::MailPassword, "" }, { Field::User, "" } }, std::nullopt, "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountSettingsTest, NoAccountAtAllIsAValidChoice)
{
    storeAccount("pw");
    open();
    // Emptying both server and sender means "no account", while a sender alone is refused as
    // "SenderWithoutServer". The user name and the stored password left from before do not stand
    // in the way.
    type(Field::Server, QString());
    type(Field::From, QString());
    controller->backTap();
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(MailAccount::isConfigured());
}

// One proposed text for one field. It must differ from what the field holds after open(), or a
// refused edit would look as if it had been applied.
struct EditCase {
    const char* name;
    Field field;
    QString proposed;
    bool accepted;
};

class AccountEditTest : public AccountSettingsTest, public ::testing::WithParamInterface<EditCase> { };

TEST_P(AccountEditTest, EditsAreVettedBeforeTheFieldTakesThem)
{
    open();
    const EditCase& c = GetParam();
    EXPECT_EQ(controller->fieldShouldChangeText(c.field, c.proposed), c.accepted);
    // Applied even where the proposal was refused, to show that fieldEdited() checks for itself
    // and does not rely on the screen having asked first.
    controller->fieldEdited(c.field, c.proposed);
    EXPECT_EQ(controller->text(c.field) == c.proposed, c.accepted) << "a refused edit is not applied either";
}

INSTANTIATE_TEST_SUITE_P(Fields, AccountEditTest,
    ::testing::Values(EditCase { "PortDigits", Field::Port, "2525", true },
        EditCase { "PortLetter", Field::Port, "25a", false },
        EditCase { "PortSixDigits", Field::Port, "100000", false },
        EditCase { "ServerSpace", Field::Server, "smtp example.org", false },
        EditCase { "ServerName", Field::Server, "smtp.example.org", true },
        EditCase { "UserNewline", Field::User, "ann\nbob", false },
        EditCase { "PasswordTab", Field::MailPassword, "pass\tword", false },
        EditCase { "PasswordSpaces", Field::SyncPassword, "a long sync password", true },
        EditCase { "KeyPunctuation", Field::ApplicationKey, "abc-123", false },
        EditCase { "KeyNonAscii", Field::ApplicationKey, QString::fromUtf8("abcé"), false },
        EditCase { "KeyLettersAndDigits", Field::ApplicationKey, "a1b2c3d4e5f6g7h", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountSettingsTest, AHandEditedValueThatBreaksTheRulesCanStillBeShortened)
{
    // Written straight into the settings, the tab gets past the vetting. With "ann\tlee" loaded,
    // the shorter "ann\tle" is allowed although the tab is still in it, while the longer
    // "ann\tleex" is refused; otherwise the user could not delete his way out.
    setSetting(QStringLiteral("Mail/User"), QStringLiteral("ann\tlee"));
    open();
    EXPECT_TRUE(controller->fieldShouldChangeText(Field::User, QStringLiteral("ann\tle")));
    EXPECT_FALSE(controller->fieldShouldChangeText(Field::User, QStringLiteral("ann\tleex")));
}

TEST_F(AccountSettingsTest, ANewApplicationKeyWhileLinkedAsksToUnlinkFirst)
{
    cloud->linked = true;
    open();
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    controller->backTap();
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, "Unlink Dropbox?");
    EXPECT_EQ(view.alerts[0].buttons, (QStringList { "Cancel", "Unlink" }));
    // The unlink question is still unanswered, so a second Back must not put another on top of it.
    controller->backTap();
    EXPECT_EQ(view.alerts.size(), 1) << "one question at a time";

    // Cancel leaves the link, the stored key and the screen as they were. The typed key stays in
    // the form, so the next Back asks the same question again.
    view.answer(0);
    EXPECT_TRUE(cloud->linked);
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "oldkey123");
    EXPECT_EQ(view.closes, 0);

    controller->backTap();
    ASSERT_EQ(view.alerts.size(), 2);
    view.answer(1);
    EXPECT_EQ(cloud->unlinks, 1);
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "newkey456");
    ASSERT_NE(CloudService::sharedService(), nullptr);
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "newkey456") << "the next link uses the new key";
    EXPECT_EQ(view.closes, 1);
}

TEST_F(AccountSettingsTest, ANewApplicationKeyWaitsForUploadsButTheRestIsSaved)
{
    cloud->linked = true;
    uploading = true;
    open();
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    type(Field::Server, QStringLiteral("smtp.example.org"));
    type(Field::From, QStringLiteral("ann@example.org"));
    // Account and key part ways here: the mail account is saved at once, while the key has to wait
    // because changing it means unlinking, which is not allowed during an upload.
    controller->saveTap();
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, "Upload in progress");
    EXPECT_TRUE(
        view.alerts[0].message.startsWith("Please wait until all uploads have compeleted before unlinking Dropbox\n"))
        << view.alerts[0].message.toStdString();
    EXPECT_TRUE(view.alerts[0].message.contains("The other changes are saved; the application key is not changed"));
    EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" });
    EXPECT_EQ(cloud->unlinks, 0);
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "oldkey123");
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "oldkey123");
    EXPECT_EQ(MailAccount::load().server, "smtp.example.org") << "the mail account is not held back";
    // The unsaved key keeps the form dirty, so Back asks before leaving instead of closing and
    // silently dropping the key.
    EXPECT_TRUE(controller->hasUnsavedChanges()) << "the key change waits";

    // Back does not trap the user: leaving drops only the key change.
    controller->backTap();
    ASSERT_EQ(view.alerts.size(), 2);
    EXPECT_EQ(view.alerts[1].buttons, (QStringList { "Edit", "Discard Changes" }));
    view.answer(0);
    EXPECT_EQ(view.closes, 0);

    // Uploads that start while the unlink question is up are waited for too.
    uploading = false;
    controller->saveTap();
    ASSERT_EQ(view.alerts.size(), 3);
    EXPECT_EQ(view.alerts[2].title, "Unlink Dropbox?");
    // The upload starts after the question was shown and before it is answered. The form therefore
    // has to look at the upload status again when "Unlink" is chosen, and not trust the check made
    // before asking.
    uploading = true;
    view.answer(1);
    EXPECT_EQ(view.alerts.last().title, "Upload in progress");
    EXPECT_EQ(cloud->unlinks, 0);

    controller->backTap();
    view.answer(1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "oldkey123");
}

TEST_F(AccountSettingsTest, TheNewKeyIsSavedBeforeTheAccountIsUnlinked)
{
    cloud->linked = true;
    open();
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    controller->saveTap();
    view.answer(1);
    // Exactly one unlink took place, and the settings already held the new key at that moment.
    // With the order turned round, the old key would be recorded here.
    EXPECT_EQ(cloud->keysAtUnlink, QStringList { "newkey456" });
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "newkey456");
}

TEST_F(AccountSettingsTest, AnUnlinkThatCannotRemoveTheSignInPutsTheOldKeyBack)
{
    cloud->linked = true;
    // Set together with `linked`: the unlink itself goes through, but hasStoredLink() still
    // answers true afterwards, which the form must treat as a failed unlink.
    cloud->stuck = true;
    open();
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    controller->backTap();
    view.answer(1); // "Unlink"
    ASSERT_EQ(view.alerts.size(), 2);
    EXPECT_EQ(view.alerts[1].title, "Could Not Save");
    EXPECT_TRUE(view.alerts[1].message.contains("could not be unlinked")) << view.alerts[1].message.toStdString();
    EXPECT_TRUE(view.alerts[1].message.contains("The application key stays as it was."));
    EXPECT_EQ(view.alerts[1].buttons, (QStringList { "Edit", "Discard Changes" }));
    // The new key was written before the unlink was tried, so keeping the old one takes a second
    // write that puts it back. Leaving the new key would pair it with a sign-in made under the
    // old.
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "oldkey123");
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "oldkey123") << "the service is not replaced";
    EXPECT_EQ(view.closes, 0);
    view.answer(1);
    EXPECT_EQ(view.closes, 1);
}

TEST_F(AccountSettingsTest, ANewApplicationKeyWithNothingLinkedIsSimplySaved)
{
    open();
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    // Unsaved changes are judged by comparing with the loaded values, not by whether a field was
    // touched, so typing the old key again makes the form unchanged.
    type(Field::ApplicationKey, QStringLiteral("oldkey123"));
    EXPECT_FALSE(controller->hasUnsavedChanges()) << "typed back to what it was";
    type(Field::ApplicationKey, QStringLiteral("newkey456"));
    controller->backTap();
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_EQ(setting(AccountSettingsViewController::kApplicationKeySettingsKey), "newkey456");
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "newkey456");
}

TEST_F(AccountSettingsTest, AnApplicationKeyFromTheEnvironmentCannotBeEditedHere)
{
    // Set after SetUp(), which clears the variable, and before open(), which reads it. It is
    // removed right after loading so that it does not leak into later tests even if a check below
    // fails.
    qputenv(AccountSettingsViewController::kApplicationKeyEnvironmentVariable, "envkey789");
    open();
    qunsetenv(AccountSettingsViewController::kApplicationKeyEnvironmentVariable);
    EXPECT_EQ(view.texts[Field::ApplicationKey], "envkey789");
    EXPECT_FALSE(view.enabledFields[Field::ApplicationKey]);
    EXPECT_TRUE(view.notes[Field::ApplicationKey].contains("MURMO_CLOUD_APP_KEY"));
}

// The digest check as the server makes it: one challenge, then the answer a client with
// `password` computes.
int digestStatus(CHTTPDigestAuthHandler& handler, const QString& password)
{
    // Builds a complete request as bytes and parses it with the server's own message class. An
    // empty `authorization` leaves the header out, which is how a client's first request looks.
    auto request = [](const QByteArray& authorization) {
        QByteArray bytes = "GET /connect HTTP/1.1\r\n";
        if (!authorization.isEmpty())
            bytes += "Authorization: " + authorization + "\r\n";
        CHTTPMessage m = CHTTPMessage::HTTPMessageRequest();
        EXPECT_TRUE(m.appendData(bytes + "\r\n").ok());
        return m;
    };
    std::optional<CHTTPMessage> response;
    handler.handleRequest(request({}), nullptr, response, nullptr);
    // The nonce is cut out of the challenge just received. Every call of this function fetches a
    // challenge of its own, so the request counter can stay at 00000001.
    const QString nonce
        = QRegularExpression("nonce=\"([^\"]+)\"").match(*response->headerForKey(u"WWW-Authenticate")).captured(1);
    // User, realm, method, path, counter, client nonce and qop all go into the hash, so they must
    // match the request and the header below exactly. A difference in any of them would give 401
    // even with the right password.
    const QString digest = CHTTPDigestAuthHandler::digestResponse(
        "Mac", "Default Realm", password, "GET", "/connect", nonce, "00000001", "c0ffee", "auth");
    const QString authorization = QStringLiteral("Digest username=\"Mac\", realm=\"Default Realm\", nonce=\"%1\", "
                                                 "uri=\"/connect\", cnonce=\"c0ffee\", nc=00000001, qop=auth, "
                                                 "response=\"%2\"")
                                      .arg(nonce, digest);
    // Cleared so that the 401 of the challenge cannot be taken for the answer to the second
    // request. If the handler then sets no response, the result is -1.
    response.reset();
    handler.handleRequest(request(authorization.toUtf8()), nullptr, response, nullptr);
    return response ? response->statusCode() : -1;
}

class AnsweringHandler : public CHTTPRequestHandler {
public:
    bool handleRequest(const CHTTPMessage&, CHTTPConnection*, std::optional<CHTTPMessage>& response, QString*) override
    {
        // Reached only when the digest handler lets a request through to its child, so a status of
        // 200 in the test means that the password was accepted.
        response = CHTTPMessage::HTTPMessageResponseWithStatusCode(200, QStringLiteral("ok"));
        return true;
    }
};

TEST_F(AccountSettingsTest, TheSyncPasswordChangedHereIsWhatTheServerChecksAndResetRestoresTheDefault)
{
    // This object has two uses: it checks passwords, and being alive it makes `syncServerRunning`
    // true, which brings up the note about the companion. It also shows that a running handler
    // picks up a new password without being made again.
    CHTTPDigestAuthHandler handler; // running before the change, as the server does
    handler.setChildHandler(std::make_shared<AnsweringHandler>());
    ASSERT_EQ(digestStatus(handler, kCompanionDefault), 200);

    open();
    type(Field::SyncPassword, QStringLiteral("our own sync password"));
    EXPECT_TRUE(view.actions[Action::ResetSyncPassword]);
    controller->saveTap();
    // The server runs (the handler above): the companion connected now knows the old one.
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].message, "The companion must be given the new password now.");
    EXPECT_EQ(view.alerts[0].buttons, QStringList { "OK" });
    EXPECT_EQ(view.texts[Field::SyncPassword], "");
    EXPECT_EQ(view.placeholders[Field::SyncPassword], "Stored in the keyring");
    EXPECT_FALSE(settingsFile().contains("our own sync password"));
    // Both directions are checked: the new password must be accepted and the default refused, so
    // that the change replaces the old password and does not add a second one.
    EXPECT_EQ(digestStatus(handler, QStringLiteral("our own sync password")), 200);
    EXPECT_EQ(digestStatus(handler, kCompanionDefault), 401);

    controller->actionTap(Action::ResetSyncPassword);
    EXPECT_EQ(view.placeholders[Field::SyncPassword], "The companion's default");
    controller->backTap();
    // Back closes although the note has not been answered: the default has been restored by then,
    // and the alert only informs.
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(view.alerts.size(), 2) << "the default is a new password to the companion too";
    EXPECT_FALSE(SyncPassword::isCustom());
    EXPECT_EQ(digestStatus(handler, kCompanionDefault), 200);
    EXPECT_EQ(digestStatus(handler, QStringLiteral("our own sync password")), 401);
}

enum class Broken { Secrets, Settings };
// Names the store that is made unusable and a part of the alert that must follow. Either store on
// its own must be enough to make the save fail.
struct FailureCase {
    const char* name;
    Broken broken;
    QString message;
};

class AccountSaveFailureTest : public AccountSettingsTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(AccountSaveFailureTest, AFailedSaveAlertsAndStaysWithWhatWasTyped)
{
    open();
    fillValidAccount();
    type(Field::MailPassword, QStringLiteral("unsaved-password"));
    // A folder where the file should be: it can be neither read nor written.
    const QString path
        = GetParam().broken == Broken::Secrets ? home.library() + "/Secrets" : Folders::settingsFilePath();
    // The result is not checked, because the secrets file need not exist yet: nothing has been
    // stored in this test. The settings file does exist, and has to go before a folder can take
    // its name.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));

    controller->backTap();
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, "Could Not Save");
    EXPECT_TRUE(view.alerts[0].message.contains(GetParam().message)) << view.alerts[0].message.toStdString();
    EXPECT_EQ(view.alerts[0].buttons, (QStringList { "Edit", "Discard Changes" })) << "a way out, not only OK";
    controller->backTap();
    EXPECT_EQ(view.alerts.size(), 1) << "one question at a time";
    view.answer(0); // "Edit"
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(controller->hasUnsavedChanges());
    // The typed password must survive the failure, since its only other copy would be in the store
    // that may just have refused it.
    EXPECT_EQ(controller->text(Field::MailPassword), "unsaved-password") << "kept for another try";

    // Put right, the next Back saves.
    ASSERT_TRUE(QDir(path).removeRecursively());
    // The store object from the broken phase is dropped, so the next try starts with a new one on
    // the repaired path.
    SecretStore::resetForTests();
    controller->backTap();
    EXPECT_EQ(view.alerts.size(), 1) << view.alerts.last().message.toStdString();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(SecretStore::shared().lookup(kMailSecret), QByteArray("unsaved-password"));
    EXPECT_EQ(MailAccount::load().server, "mail.example.net");
    // Looks at the file itself, because the UserDefaults object could give back the values of the
    // failed attempt even if nothing had reached the disk.
    EXPECT_TRUE(settingsFile().contains("mail.example.net")) << "written out, not only held in memory";
}

TEST_F(AccountSettingsTest, DiscardChangesLeavesAfterAFailedSave)
{
    open();
    fillValidAccount();
    QFile::remove(Folders::settingsFilePath());
    // The settings cannot be written at any point of this test, so Discard has to close the form
    // without needing a save to succeed.
    ASSERT_TRUE(QDir().mkpath(Folders::settingsFilePath()));
    controller->backTap();
    ASSERT_EQ(view.alerts.size(), 1);
    view.answer(1);
    EXPECT_EQ(view.closes, 1);
}

// Both rows expect the same text, because the account is spread over the two stores: its password
// goes to the secret store and the rest to the settings.
INSTANTIATE_TEST_SUITE_P(Stores, AccountSaveFailureTest,
    ::testing::Values(FailureCase { "KeyringUnwritable", Broken::Secrets, "mail account could not be saved" },
        FailureCase { "SettingsUnwritable", Broken::Settings, "mail account could not be saved" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsView.h"
#include "ui/share/CloudLinkScreen.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

class CloudService;
class UploadStatus;

// The information and settings screen: the product name and version as its title, one
// row each to link or unlink the Dropbox account, to read the frequently asked
// questions, to write to support and to reach the mail and sync account settings, and
// the product logo, which a tap turns over to show the credits and back.
//
// Everything the screen shows goes through SettingsView; the cloud service and the
// upload queue come with the Dependencies, and the credits' random order comes from a
// random source a test can replace. Main thread only.
class SettingsViewController : public CloudLinkScreenDelegate {
public:
    // What the screen works with besides its view. `uploadStatus` is borrowed and must
    // outlive the controller; the cloud service is asked for at each use and may be
    // missing.
    struct Dependencies {
        std::function<CloudService*()> cloudService;
        UploadStatus* uploadStatus = nullptr;
    };
    // A 32-bit value, uniformly random.
    using RandomSource = std::function<quint32()>;

    enum Section { DropboxSection, FAQSection, EmailSection, AccountSettingsSection, kSectionCount };

    static const QString kProductName; // "Murmo Premium"
    static const QString kLogoFrontImage;
    static const QString kLogoBackImage;
    static const QStringList kCreditNames;
    static constexpr double kLogoFlipSeconds = 0.35;
    // Where the credit lines start on the logo and how far apart they are.
    static constexpr qreal kFirstNameLineY = 44;
    static constexpr qreal kNameLineHeight = 20;
    static constexpr qreal kLogoWidth = 200;

    // Settings keys of the configuration values, and their values when unset.
    static const QString kFAQPageURLKey; // "Settings/FAQPageURL"
    static const QString kSupportEmailAddressKey; // "Settings/SupportEmailAddress"
    static const QString kDefaultFAQPageURL;
    static const QString kDefaultSupportEmailAddress;
    // kFAQPageURL and kSupportEmailAddress: from the settings, else the defaults above.
    static QUrl faqPageURL();
    static QString supportEmailAddress();

    // `view` is borrowed and must outlive the controller.
    SettingsViewController(SettingsView* view, Dependencies dependencies);
    ~SettingsViewController() override;

    void setRandomSource(RandomSource random);

    // Appearance.
    void viewDidLoad();
    void viewWillAppear();

    // The table: four sections of one row each.
    static int numberOfSectionsInTableView() { return kSectionCount; }
    static int tableViewNumberOfRowsInSection(int) { return 1; }
    // The centred title of the row of `section` (empty when out of range).
    QString tableViewCellForRowAtIndexPath(int section) const;
    void tableViewDidSelectRowAtIndexPath(int section);

    // Actions.
    void doneTap();
    void updateSections();
    void updateDropboxLink();
    void showFAQController();
    void showEmailController();
    void handleTapFromLogo();
    void updateLogoForCredits(bool showCredits);
    void layoutNameLabels(const QStringList& names);

    // The questions page could not be opened.
    void webViewDidFailLoadWithError(const QString& errorDescription);
    // The fallback mail address could not be handed to a mail program: the alert names
    // the support address, so the user can write from anywhere.
    void supportMailDidFailWithError(const QString& errorDescription);

    // CloudLinkScreenDelegate
    void cloudLinkDidSucceed() override;
    void cloudLinkDidCancel() override;

    // The fallback when no mail can be sent from here: the support address with the
    // product and version as its subject, every space written as "%20".
    static QString supportMailtoAddress(const QString& version);
    static QString bundleVersion();

    // State.
    const QStringList& cellNames() const { return m_cellNames; }
    bool showingCredits() const { return m_showingCredits; }
    struct PlacedLabel {
        int tag = 0;
        SettingsView::Label label;
    };
    // The labels over the logo while the credits show, title first.
    const std::vector<PlacedLabel>& creditsLabels() const { return m_creditsLabels; }

private:
    CloudService* cloud() const;
    void addCreditsLabel(const SettingsView::Label& label);

    SettingsView* m_view = nullptr;
    std::function<CloudService*()> m_cloudService;
    UploadStatus* m_uploadStatus = nullptr;
    RandomSource m_random;

    QStringList m_cellNames;
    bool m_showingCredits = false;
    std::vector<PlacedLabel> m_creditsLabels;
    int m_nextLabelTag = 1;
};

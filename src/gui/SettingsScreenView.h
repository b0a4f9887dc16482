// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/common/ScreenServices.h"
#include "ui/settings/SettingsView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

class CloudLinkScreenView;
class ScreenHost;
class SettingsViewController;

// The settings screen in the window: the title, the rows, the logo and the labels its
// controller lays over it, as properties for the QML; taps go back to the controller,
// which it owns. Presented modally as the root of a navigation stack of its own, with
// the horizontal flip.
//
// The logo's turns: a flip asked for by the controller reaches the QML as
// logoFlipRequested, after the controller has made its changes, carrying the logo as it
// is to look from the turn's half-way point; until then logoFlipPending tells the QML to
// keep showing the logo as it was.
class SettingsScreenView : public QObject, public SettingsView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by SettingsScreenView::present")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QStringList rowTitles READ rowTitles NOTIFY rowTitlesChanged)
    Q_PROPERTY(int selectedSection READ selectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString logoImage READ logoImage NOTIFY logoChanged)
    Q_PROPERTY(QVariantList logoLabels READ logoLabels NOTIFY logoChanged)
    Q_PROPERTY(bool logoFlipPending READ logoFlipPending NOTIFY logoFlipPendingChanged)
public:
    // Hands a page or an address to the desktop's browser or mail program. A failure,
    // which may be known only later, is reported through `failed` with what went wrong;
    // nothing is reported when it worked.
    using FailureHandler = std::function<void(const QString& reason)>;
    using PageOpener = std::function<void(const QUrl& url, FailureHandler failed)>;

    // The opener used unless a test sets its own: `xdg-open URL`, whose exit status
    // tells whether a program took the address (QDesktopServices only says that
    // xdg-open started); where there is no xdg-open, QDesktopServices.
    static void openWithDesktop(const QUrl& url, FailureHandler failed);

    // Presents a new settings screen on `host`, animated with the horizontal flip; the
    // host owns it. Done takes it away, flipping back.
    static SettingsScreenView* present(ScreenHost* host, const ScreenServices& services);

    // `host` is borrowed; the screens this one opens get `services` too.
    SettingsScreenView(ScreenHost* host, ScreenServices services, QObject* parent = nullptr);
    ~SettingsScreenView() override;

    SettingsViewController* controller() const { return m_controller.get(); }
    void setPageOpener(PageOpener opener) { m_pageOpener = std::move(opener); }

    QString title() const { return m_title; }
    QStringList rowTitles() const { return m_rowTitles; }
    int selectedSection() const { return m_selectedSection; }
    QString logoImage() const { return m_logoImage; }
    QVariantList logoLabels() const;
    bool logoFlipPending() const { return m_logoFlipPending; }

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();

    // The user's input.
    Q_INVOKABLE void selectRow(int section);
    Q_INVOKABLE void doneClicked();
    Q_INVOKABLE void logoTapped();

    // SettingsView
    void setTitle(const QString& title) override;
    void reloadData() override;
    void deselectRow(int section, bool animated) override;
    void dismiss(bool animated) override;
    void showAlert(const Alert& alert) override;
    void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) override;
    void presentWebPage(const QUrl& url) override;
    bool canSendMail() const override;
    void presentMailComposer(const QStringList& recipients, const QString& subject) override;
    void openURL(const QUrl& url) override;
    void pushAccountSettingsScreen() override;
    void flipLogo(double seconds) override;
    void setLogoImage(const QString& imageName) override;
    void addLogoLabel(int tag, const Label& label) override;
    void removeLogoLabel(int tag) override;

signals:
    void titleChanged();
    void rowTitlesChanged();
    void selectedSectionChanged();
    void logoChanged();
    void logoFlipPendingChanged();
    // One turn of the logo lasting `milliseconds`; `image` and `labels` are what it shows
    // from the half-way point on.
    void logoFlipRequested(int milliseconds, const QString& image, const QVariantList& labels);

private:
    void setSelectedSection(int section);
    void flushLogoFlip();
    void open(const QUrl& url, std::function<void(SettingsViewController&, const QString&)> onFailure);

    QPointer<ScreenHost> m_host;
    ScreenServices m_services;
    QPointer<CloudLinkScreenView> m_linkScreen;
    PageOpener m_pageOpener;
    bool m_loaded = false;
    QString m_title;
    QStringList m_rowTitles;
    int m_selectedSection = -1;
    QString m_logoImage;
    std::map<int, Label> m_logoLabels; // by tag: in the order they were laid on
    bool m_logoFlipPending = false;
    int m_pendingFlipMilliseconds = 0;
    std::unique_ptr<SettingsViewController> m_controller;
};

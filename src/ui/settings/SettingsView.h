// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

struct Alert;
class CloudLinkScreenDelegate;

// What the settings screen's controller asks of its screen: the navigation title, the
// table of one-row sections, the logo with the labels laid over it, and the screens and
// pages it opens. The front end implements it (the Qt Quick screen); tests record the
// calls. Every decision is the controller's.
class SettingsView {
public:
    // A text laid over the logo, in the logo's own points. Always white, centred and on
    // a clear background.
    struct Label {
        QString text;
        QRectF frame;
        qreal fontSize = 18;
        bool bold = false;
        bool operator==(const Label&) const = default;
    };

    virtual ~SettingsView() = default;

    virtual void setTitle(const QString& title) = 0;
    // Asks the controller again for every row title.
    virtual void reloadData() = 0;
    virtual void deselectRow(int section, bool animated) = 0;
    // Takes the screen (and everything over it) away.
    virtual void dismiss(bool animated) = 0;
    virtual void showAlert(const Alert& alert) = 0;

    // The account-link screen, modally over this one, reporting to `delegate`.
    virtual void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) = 0;
    // The page in the web page viewer. A page that fails to load is reported back
    // through SettingsViewController::webViewDidFailLoadWithError.
    virtual void presentWebPage(const QUrl& url) = 0;
    // Whether mail can be composed and sent from here.
    virtual bool canSendMail() const = 0;
    // The mail composer, modally and animated. It takes itself away when it ends,
    // whatever the result.
    virtual void presentMailComposer(const QStringList& recipients, const QString& subject) = 0;
    // Hands an address to the system (a "mailto:" one goes to the desktop's mail set-up).
    // A failure comes back through SettingsViewController::supportMailDidFailWithError.
    virtual void openURL(const QUrl& url) = 0;
    // The mail and sync account settings, pushed on this screen's navigation stack.
    virtual void pushAccountSettingsScreen() = 0;

    // The logo. flipLogo starts one turn of the logo around its vertical axis, from the
    // right, lasting `seconds`; whatever the controller changes on the logo right after
    // the call shows from the turn's half-way point on.
    virtual void flipLogo(double seconds) = 0;
    virtual void setLogoImage(const QString& imageName) = 0;
    // Lays a label over the logo; `tag` names it until it is removed.
    virtual void addLogoLabel(int tag, const Label& label) = 0;
    virtual void removeLogoLabel(int tag) = 0;
};

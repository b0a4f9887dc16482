// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// An alert for the user: a title, a message and its buttons. The part of Murmo that
// meets a problem asks for the alert here; the front end installs the presenter that
// shows it. Without a presenter (the command line, tests) the alert goes to the log.
//
// The first button is the cancel button. An alert that wants the answer carries a
// completion: the presenter calls it once, with the index of the tapped button in
// `buttons`, when the user answers. An alert that is never answered (no presenter)
// never calls it.
//
// An alert with a `tag` can be taken back (withdraw) when what it asks about has been
// settled another way; it then leaves the screen without calling its completion.
struct Alert {
    QString title;
    QString message;
    QStringList buttons;
    std::function<void(int buttonIndex)> completion = {};
    QString tag = {};
};

class AlertPresenter {
public:
    using Presenter = std::function<void(const Alert&)>;
    using Withdrawer = std::function<void(const QString& tag)>;

    static void show(const Alert& alert);
    // Takes every alert with this tag off the screen and out of the queue.
    static void withdraw(const QString& tag);
    static void setPresenter(Presenter presenter, Withdrawer withdrawer = {});
    static bool hasPresenter();
};

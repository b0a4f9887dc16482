// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QTimer;

// The permission prompt a companion's connect requests raise, without the screen that
// shows it: its state (read once by the sync protocol), the text it shows and the time
// it may stay unanswered. The window and the terminal of `murmo serve` each put it on
// their screen through a presenter.
//
// States: 0 nothing asked (or the answer was read), 1 allowed, 2 refused, 3 asking.
// A prompt nobody answers within the prompt timeout counts as Cancel and is taken off
// the screen, so a companion is never left waiting for good.
//
// The asking computer's name comes from the network: the prompt shows it cut to
// kMaxShownNameLength characters with an ellipsis, its control characters as visible
// symbols and its direction overrides as replacement characters, so no name can push
// the buttons off the screen or turn the message around.
class ConnectionPermission : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultPromptTimeout { 60000 };
    static constexpr int kMaxShownNameLength = 64;

    struct Prompt {
        QString title;
        QString message;
        QStringList buttons; // "Cancel" (index 0), "Allow" (index 1)
    };
    // Shows the prompt; `answer` is to be called once with the tapped button's index.
    using Presenter = std::function<void(const Prompt& prompt, std::function<void(int buttonIndex)> answer)>;
    // Takes the prompt off the screen unanswered (its time ran out).
    using Withdrawer = std::function<void()>;

    explicit ConnectionPermission(QObject* parent = nullptr);
    ~ConnectionPermission() override;

    void setPresenter(Presenter presenter, Withdrawer withdrawer = {});
    std::chrono::milliseconds promptTimeout() const { return m_promptTimeout; }
    void setPromptTimeout(std::chrono::milliseconds timeout) { m_promptTimeout = timeout; }

    // Puts up the prompt naming `name` and sets the state to 3.
    void authorizeConnection(const QString& name);
    // The answer: 0 is "Cancel", any other index "Allow" (which emits syncStarting).
    void alertViewClickedButtonAtIndex(int buttonIndex);
    // The state; reading 1 or 2 sets it back to 0.
    qint32 getAuthStatus();

    // The name as a prompt or a screen may show it.
    static QString displayName(const QString& name);
    static QString messageFor(const QString& name);

    qint32 currentAuthStatus = 0;
    // The computer that asked last, as it named itself, until it is refused.
    QString computerName;

signals:
    void syncStarting();

private:
    void promptTimedOut();

    Presenter m_presenter;
    Withdrawer m_withdrawer;
    std::chrono::milliseconds m_promptTimeout = kDefaultPromptTimeout;
    QTimer* m_timer = nullptr;
    // Which prompt an answer belongs to: one that comes after its prompt timed out, or
    // for an earlier prompt, changes nothing.
    quint64 m_promptSerial = 0;
};

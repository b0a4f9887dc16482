// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A message as the share chooser fills the mail composer: subject, plain-text body and
// one attachment. The composer adds the recipients the user types.
struct MailDraft {
    QStringList to;
    QString subject;
    QString body; // plain text
    QByteArray attachment; // the whole file
    QString attachmentMimeType; // "audio/x-aiff"
    QString attachmentFileName; // "<display name>.aiff", unchanged
};

// How the composer ended.
enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QString>

class RecordingController;

// The name row of the recording detail screen: one text field holding the recording's
// name. It binds a record to the field, vets each edit before the field applies it,
// and renames the recording through the library store when the user is done.
//
// The companion may rename the recording, or move it to the Deleted area, behind the
// screen. So the row renames only when the user changed the field since it was bound
// (or last saved), and only while the record is among the store's live recordings.
//
// The field itself belongs to the front end and is reached through NameField, so the
// row's rules run without a window.
class RecordingNameTableViewCell {
public:
    static const QString kReuseIdentifier;

    // Whether binding the record the row already holds shows it again.
    enum class Rebind { IfChanged, Always };

    // What the row asks of its one-line text field.
    class NameField {
    public:
        virtual ~NameField() = default;
        virtual QString text() const = 0;
        virtual void setText(const QString& text) = 0;
        // The grey hint an empty field shows.
        virtual void setPlaceholder(const QString& placeholder) = 0;
        // Gives up the keyboard.
        virtual void endEditing() = 0;
    };

    // What the row renames through: borrowed, it must outlive the row.
    struct Dependencies {
        RecordingController* store = nullptr;
    };

    // `nameField` is borrowed and must outlive the row.
    RecordingNameTableViewCell(NameField* nameField, Dependencies dependencies);

    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }
    void setRecordingFileInfo(const RecordingRef& recording, Rebind rebind = Rebind::IfChanged);

    void saveName();
    // Whether replacing `length` characters at `location` by `replacementString` may go
    // ahead.
    bool textFieldShouldChangeCharactersInRange(int location, int length, const QString& replacementString) const;
    bool textFieldShouldReturn();

    // The vetting and trimming rules on their own.
    static bool nameEditIsAllowed(int location, const QString& replacement);
    static QString trimmedName(const QString& text);

private:
    NameField* m_nameField = nullptr;
    RecordingController* m_store = nullptr;
    RecordingRef m_recordingFileInfo;
    // The field's text as bound or last saved; a field still holding it was not edited.
    QString m_boundText;
};

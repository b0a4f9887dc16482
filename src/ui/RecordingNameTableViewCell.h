// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QString>

class RecordingController;

// The name row of the recording detail screen: one text field holding the recording's
// name. It binds a record to the field, vets each edit before the field applies it,
// and renames the recording through the library store when the user is done.
//
// The field itself belongs to the front end and is reached through NameField, so the
// row's rules run without a window.
class RecordingNameTableViewCell {
public:
    static const QString kReuseIdentifier;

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

    // `nameField` and `store` are borrowed and must outlive the row; without a store the
    // process's library store is used.
    explicit RecordingNameTableViewCell(NameField* nameField, RecordingController* store = nullptr);

    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }
    void setRecordingFileInfo(const RecordingRef& recording);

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
};

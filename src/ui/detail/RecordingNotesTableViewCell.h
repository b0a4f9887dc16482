// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QObject>
#include <QRectF>
#include <QString>

class RecordingController;

// The notes row of the recording detail screen: a multi-line text view with the
// recording's notes. It announces the start of editing ("StartNotesEditing", with the
// row as the object) so that the screen makes room, and stores the edited notes through
// the library store.
//
// The companion may change the notes, or move the recording to the Deleted area, behind
// the screen. So the row saves only when the user changed the text since it was bound
// (or last saved), and only while the record is among the store's live recordings.
//
// The text view belongs to the front end and is reached through NotesField. A QObject
// only so that it can be the object of the notification.
class RecordingNotesTableViewCell : public QObject {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;

    // What the row asks of its text view.
    class NotesField {
    public:
        virtual ~NotesField() = default;
        virtual QString text() const = 0;
        virtual void setText(const QString& text) = 0;
        virtual void endEditing() = 0;
    };

    // What the row saves through: borrowed, it must outlive the row.
    struct Dependencies {
        RecordingController* store = nullptr;
    };

    // `notesField` is borrowed and must outlive the row.
    RecordingNotesTableViewCell(NotesField* notesField, Dependencies dependencies, QObject* parent = nullptr);

    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }
    void setRecordingFileInfo(const RecordingRef& recording);

    void saveNotes();
    void textViewDidBeginEditing();

    // Where the text view sits in a row whose content has `contentFrame`.
    static QRectF notesTextViewFrame(const QRectF& contentFrame);

private:
    NotesField* m_notesField = nullptr;
    RecordingController* m_store = nullptr;
    RecordingRef m_recordingFileInfo;
    // The text as bound or last shown after saving; a field still holding it was not
    // edited.
    QString m_boundText;
};

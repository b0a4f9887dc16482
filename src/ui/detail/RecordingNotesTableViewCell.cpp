// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail/RecordingNotesTableViewCell.h"

#include "library/RecordingController.h"
#include "platform/AnalyticsLog.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

const QString RecordingNotesTableViewCell::kReuseIdentifier = QStringLiteral("RecordingNotesTableViewCellIdentifier");

RecordingNotesTableViewCell::RecordingNotesTableViewCell(
    NotesField* notesField, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_notesField(notesField)
    , m_store(dependencies.store)
{
}

void RecordingNotesTableViewCell::setRecordingFileInfo(const RecordingRef& recording)
{
    m_recordingFileInfo = recording;
    m_notesField->setText(recording ? recording->notes.value_or(QString()) : QString());
    m_boundText = m_notesField->text();
}

QRectF RecordingNotesTableViewCell::notesTextViewFrame(const QRectF& contentFrame)
{
    return contentFrame.adjusted(2, 6, -8, -6);
}

void RecordingNotesTableViewCell::saveNotes()
{
    m_notesField->endEditing();
    const QString text = m_notesField->text();
    // An emptied field is not taken as a wish to erase the notes.
    if (text.isEmpty() || !m_recordingFileInfo)
        return;
    // Notes of a recording that left the live list behind the screen are not written.
    if (!m_store->recordings().contains(m_recordingFileInfo))
        return;
    // An untouched field would only put back notes the companion has since replaced.
    if (text != m_boundText) {
        const QString notes = text.trimmed();
        if (m_recordingFileInfo->notes != notes) {
            m_recordingFileInfo->notes = notes;
            // A failed save is told by the store, which keeps the notes and writes them
            // with the next change.
            discard(m_store->saveRecordings());
            AnalyticsLog::sharedReporter().logEvent(QStringLiteral("NOTES_SAVED"));
        }
    }
    m_notesField->setText(m_recordingFileInfo->notes.value_or(QString()));
    m_boundText = m_notesField->text();
}

void RecordingNotesTableViewCell::textViewDidBeginEditing()
{
    NotificationCenter::defaultCenter().postNotification(EventNames::StartNotesEditing, this);
}

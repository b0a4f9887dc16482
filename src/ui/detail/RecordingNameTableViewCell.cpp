// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail/RecordingNameTableViewCell.h"

#include "library/RecordingController.h"
#include "ui/common/RecordingNameEdit.h"

const QString RecordingNameTableViewCell::kReuseIdentifier = QStringLiteral("RecordingNameTableViewCellIdentifier");

RecordingNameTableViewCell::RecordingNameTableViewCell(NameField* nameField, Dependencies dependencies)
    : m_nameField(nameField)
    , m_store(dependencies.store)
{
}

void RecordingNameTableViewCell::setRecordingFileInfo(const RecordingRef& recording, Rebind rebind)
{
    if (recording == m_recordingFileInfo && rebind == Rebind::IfChanged)
        return;
    m_recordingFileInfo = recording;
    const QString name = recording ? recording->recordingName.value_or(QString()) : QString();
    // A name the store gave ("Untitled 3") is only a hint: typing starts from empty.
    if (!recording || !recording->recordingName || name.contains(QLatin1String("Untitled"))) {
        m_nameField->setText(QString());
        m_nameField->setPlaceholder(name);
    } else {
        m_nameField->setPlaceholder(QString());
        m_nameField->setText(name);
    }
    m_boundText = m_nameField->text();
}

bool RecordingNameTableViewCell::nameEditIsAllowed(int location, const QString& replacement)
{
    return RecordingNameEdit::isAllowed(location, replacement);
}

bool RecordingNameTableViewCell::textFieldShouldChangeCharactersInRange(
    int location, int length, const QString& replacementString) const
{
    Q_UNUSED(length);
    return nameEditIsAllowed(location, replacementString);
}

QString RecordingNameTableViewCell::trimmedName(const QString& text)
{
    // Blanks first, then dots: in " . Memo . " the blanks inside the outer dots stay.
    const QString blanksOff = text.trimmed();
    qsizetype start = 0;
    qsizetype end = blanksOff.size();
    while (start < end && blanksOff.at(start) == u'.')
        ++start;
    while (end > start && blanksOff.at(end - 1) == u'.')
        --end;
    const QString name = blanksOff.mid(start, end - start);
    // What is left of ". ." is only blanks: no name at all.
    if (name.trimmed().isEmpty())
        return QString();
    return name;
}

void RecordingNameTableViewCell::saveName()
{
    if (!m_recordingFileInfo)
        return;
    const QString text = m_nameField->text();
    // A field the user did not touch would only undo a rename made elsewhere.
    if (text == m_boundText)
        return;
    // A record moved to the Deleted area behind the screen keeps its file there under
    // its old name; renaming the record would leave that file unlisted.
    if (!m_store->recordings().contains(m_recordingFileInfo))
        return;
    m_boundText = text;
    const QString name = trimmedName(text);
    if (name.isEmpty() || name == m_recordingFileInfo->recordingName)
        return;
    // The store refuses a name that is taken, with its own alert, and keeps the old one.
    // A failure has been told by the store (its alert or the save failure); the field
    // shows the record's name as it is either way.
    discard(m_store->updateRecordingWithName(m_recordingFileInfo, name));
}

bool RecordingNameTableViewCell::textFieldShouldReturn()
{
    m_nameField->endEditing();
    saveName();
    if (m_recordingFileInfo) {
        m_nameField->setText(m_recordingFileInfo->recordingName.value_or(QString()));
        m_boundText = m_nameField->text();
    }
    return true;
}

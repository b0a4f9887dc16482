// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail/RecordingDetailViewController.h"

#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/EventNames.h"
#include "ui/common/UploadStatus.h"
#include "ui/detail/RecordingDetailView.h"
#include "ui/detail/RecordingNameTableViewCell.h"
#include "ui/detail/RecordingNotesTableViewCell.h"

#include <algorithm>
#include <utility>

// Drives the detail screen of a single recording, handing out its rows, saving edits to its name
// and notes, and switching the screen in and out of notes editing. Loading sets up the navigation
// bar, registers for two notifications and has the view ask for its rows. Later appearances rebind
// the two editable rows, and an appearance with a recording no longer in the live list closes the
// screen. Saving goes through the row cells, which hold the typed text, so a row that is off
// screen is passed over. Notes editing starts with a notification from the notes row and ends in
// saveAction, which puts back what the start changed.
const QString RecordingDetailViewController::kFactCellIdentifier
    = QStringLiteral("RecordingDetailTableViewCellIdentifier");

// Nothing is shown or observed until viewDidLoad. The view, store and upload status are later used
// without null checks, so the caller must supply all three.
RecordingDetailViewController::RecordingDetailViewController(
    RecordingDetailView* view, RecordingRef recording, Dependencies dependencies)
    : m_view(view)
    , m_recording(std::move(recording))
    , m_store(dependencies.store)
    , m_uploadStatus(dependencies.uploadStatus)
{
}

RecordingDetailViewController::~RecordingDetailViewController()
{
    // The handlers capture this, so a registration that outlived the controller would call into a
    // destroyed object.
    for (const auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
}

// Appearance ---------------------------------------------------------------------------

void RecordingDetailViewController::viewDidLoad()
{
    // viewWillAppear calls this on every appearance. Without the guard each return to the screen
    // would register the observers again, and one notification would run its handler several
    // times.
    if (m_loaded)
        return;
    m_loaded = true;
    m_view->setRightButton(RecordingDetailView::RightButton::Action);
    m_view->setScrollsToTop(true);
    m_view->setScrollEnabled(true);

    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(
        EventNames::StartNotesEditing, nullptr, [this](const Notification& n) { startNotesEditing(n); }));
    m_observers.push_back(center.addObserver(
        EventNames::ApplicationTerminating, nullptr, [this](const Notification& n) { applicationTerminating(n); }));
    m_view->reloadData();
}

void RecordingDetailViewController::viewWillAppear()
{
    viewDidLoad();
    // Back from another screen (the sync screen, the queue screen): the companion may
    // have renamed the recording or changed its notes meanwhile, and the rows' text would
    // otherwise be saved over its edits.
    if (m_appeared)
        refreshEditableRows();
    // Set after the test above, so the first appearance skips the refresh: viewDidLoad has just
    // asked for the rows.
    m_appeared = true;
}

void RecordingDetailViewController::viewDidAppear()
{
    m_view->startUploadAnimationIfNeeded();
    if (!recordingIsLive())
        m_view->popViewController(true);
}

void RecordingDetailViewController::refreshEditableRows()
{
    // The recording is the same reference as before, and the name cell ignores a repeated
    // reference unless told Always; a rename made elsewhere would then stay hidden.
    if (auto* name = m_view->nameCell())
        name->setRecordingFileInfo(m_recording, RecordingNameTableViewCell::Rebind::Always);
    if (auto* notes = m_view->notesCell())
        notes->setRecordingFileInfo(m_recording);
}

bool RecordingDetailViewController::recordingIsLive() const
{
    // A null recording counts as not live, so viewDidAppear closes the screen for it too.
    return m_recording && m_store->recordings().contains(m_recording);
}

void RecordingDetailViewController::viewWillDisappear()
{
    saveNameAndNotes();
}

// The list ------------------------------------------------------------------------------

int RecordingDetailViewController::tableViewNumberOfRowsInSection(int section)
{
    // Six rows of 42 and one of 144 take 396 of the 496 in kContentHeight, so a change to the rows
    // affects that constant as well.
    switch (section) {
    case kInformationSection:
        return 6;
    case kNotesSection:
        return 1;
    default:
        return 0;
    }
}

double RecordingDetailViewController::tableViewHeightForRowAtIndexPath(int section, int row)
{
    Q_UNUSED(row);
    return section == kNotesSection ? kNotesRowHeight : kRowHeight;
}

QString RecordingDetailViewController::tableViewTitleForHeaderInSection(int section)
{
    switch (section) {
    case kInformationSection:
        return QStringLiteral("Recording Information");
    case kNotesSection:
        return QStringLiteral("Notes");
    default:
        return QString();
    }
}

QString RecordingDetailViewController::reuseIdentifierForRowAtIndexPath(int section, int row)
{
    if (section == kNotesSection)
        return RecordingNotesTableViewCell::kReuseIdentifier;
    return row == kNameRow ? RecordingNameTableViewCell::kReuseIdentifier : kFactCellIdentifier;
}

bool RecordingDetailViewController::tableViewShouldSelectRowAtIndexPath(int, int)
{
    return false;
}

void RecordingDetailViewController::tableViewCellForNameRow(RecordingNameTableViewCell& cell) const
{
    cell.setRecordingFileInfo(m_recording);
}

void RecordingDetailViewController::tableViewCellForNotesRow(RecordingNotesTableViewCell& cell) const
{
    cell.setRecordingFileInfo(m_recording);
}

QString RecordingDetailViewController::qualityText(int quality)
{
    // Any value other than 0 and 2 reads as the middle quality, so 1 and 7 give the same text.
    switch (quality) {
    case 0:
        return QStringLiteral("Good (11.025 kHz)");
    case 2:
        return QStringLiteral("Best (44.1 kHz)");
    default:
        return QStringLiteral("Better (22.05 kHz)");
    }
}

RecordingDetailViewController::FactRow RecordingDetailViewController::factRowAtIndex(int row) const
{
    // With no recording the facts fall back to defaults: length and size 0, and quality 1, the
    // middle one.
    const RecordingFileInfo* r = m_recording.get();
    switch (row) {
    case 1:
        return { QStringLiteral("Date"),
            r ? DisplayDateFormatter::dateTimeString(r->recordingDate.value_or(QDateTime())) : QString() };
    case 2:
        return { QStringLiteral("Length"),
            StringFormatter::formattedTimeString(r ? r->trackLength.value_or(0.0) : 0.0) };
    case 3:
        return { QStringLiteral("Quality"), qualityText(r ? r->quality : 1) };
    // The clamp comes before the unsigned cast, which would turn -1 into 18446744073709551615.
    case 4:
        // A size is never below zero; a file past 4 GB keeps its true size.
        return { QStringLiteral("File Size"),
            StringFormatter::formattedFileSizeString(quint64(std::max<qint64>(r ? r->fileSize.value_or(0) : 0, 0))) };
    case 5:
        return { QStringLiteral("Format"), QStringLiteral("AIFF") };
    // Row 0 lands here because the name row has its own cell.
    default:
        return {};
    }
}

// Saving ---------------------------------------------------------------------------------

void RecordingDetailViewController::saveNameAndNotes()
{
    // Repeating this is harmless for the name: after a save before sharing, the cell finds its
    // text unchanged when the screen disappears and returns early.
    if (auto* notes = m_view->notesCell())
        notes->saveNotes();
    if (auto* name = m_view->nameCell())
        name->saveName();
}

void RecordingDetailViewController::applicationTerminating(const Notification&)
{
    saveNameAndNotes();
}

// Sharing and the upload queue -------------------------------------------------------------

void RecordingDetailViewController::showActionSheet()
{
    // The chooser sends the file under the name the user has just typed.
    saveNameAndNotes();
    m_view->showShareChooser(m_recording);
}

void RecordingDetailViewController::uploadQueueTitleViewWasTapped()
{
    if (m_uploadStatus->uploading())
        showUploadController();
}

void RecordingDetailViewController::showUploadController()
{
    m_view->presentUploadQueueScreen();
}

// Notes editing ------------------------------------------------------------------------------

void RecordingDetailViewController::startNotesEditing(const Notification& notification)
{
    // Only this screen's own notes row makes room on this screen.
    RecordingNotesTableViewCell* own = m_view->notesCell();
    if (!own || notification.object != own)
        return;
    m_notesEditing = true;
    m_view->setHidesBackButton(true);
    m_view->setRightButton(RecordingDetailView::RightButton::Done);
    // The content must grow before the scroll: the target spans 620 to 720, beyond the usual
    // height of 496.
    m_view->setContentSize({ kViewWidth, kNotesEditingContentHeight });
    m_view->scrollRectToVisible(kNotesEditingVisibleRect, true);
    m_view->setScrollsToTop(false);
    m_view->setScrollEnabled(false);
}

void RecordingDetailViewController::saveAction()
{
    // Saves only the notes; a typed name waits for the next saveNameAndNotes.
    if (auto* notes = m_view->notesCell())
        notes->saveNotes();
    m_notesEditing = false;
    m_view->setContentSize({ kViewWidth, kContentHeight });
    m_view->setHidesBackButton(false);
    m_view->setRightButton(RecordingDetailView::RightButton::Action);
    m_view->setScrollsToTop(true);
    m_view->setScrollEnabled(true);
}

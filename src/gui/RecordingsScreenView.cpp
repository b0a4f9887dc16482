// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordingsScreenView.h"

#include "gui/DeletedRecordingsScreenView.h"
#include "gui/Logging.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingDetailScreenView.h"
#include "gui/RecordingRowItem.h"
#include "gui/RecordingsSearchResultsModel.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "gui/ShareChooser.h"
#include "gui/UploadQueueScreenView.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/RemoteControlEvents.h"
#include "ui/common/ActionSheet.h"
#include "ui/common/UploadStatus.h"
#include "ui/recordings/ProgressBar.h"
#include "ui/recordings/RecordingListTableViewCell.h"
#include "ui/search/RecordingsSearchDisplayModel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QQuickItem>

#include <utility>

namespace {

// Joined in front of the bare image names the controller hands over. The name stays at the end of
// the URL, and noteSelection() depends on that when it tests the ending.
const QString kImagePrefix = QStringLiteral("qrc:/murmo/images/");

} // namespace

// Builds the screen in dependency order: the controller, the search model that reports chosen
// results to it, then the list model that reads the search model. The controller is not started
// here; its viewDidLoad() waits for the first viewWillAppear().
RecordingsScreenView::RecordingsScreenView(ScreenHost* host, ScreenServices services,
    std::unique_ptr<RecordingsViewController::Player> player, QObject* parent)
    : QAbstractListModel(parent)
    , m_host(host)
    , m_services(std::move(services))
    , m_rows(this, [this](QQuickItem* item, int row) { configure(item, row); })
{
    // Record is the one control that starts enabled; the rest of the array is false until
    // setControlEnabled() says otherwise.
    m_enabled[int(Control::RecordButton)] = true;
    m_playPauseImage = kImagePrefix + RecordingsViewController::kPlayImage;
    // The controller takes this object twice, once as its RecordingsView and once as its
    // ProgressBarView. While its constructor runs, m_controller is still null, a state
    // noteSelection() and updateNowPlaying() allow for.
    m_controller = std::make_unique<RecordingsViewController>(this, this,
        RecordingsViewController::Dependencies { m_services.store, std::move(player), m_services.uploadStatus });
    m_searchModel = std::make_unique<RecordingsSearchDisplayModel>(
        RecordingsSearchDisplayModel::Dependencies { m_services.store });
    // The lambda looks m_controller up when a result is chosen, so it holds no controller pointer
    // of its own.
    m_searchModel->setDelegate(
        { [this](const RecordingRef& recording) { m_controller->didSelectSearchRecording(recording); } });
    // Holds a plain pointer to the search model, so it must be gone before that model is; the
    // destructor sees to the order.
    m_searchResults = new RecordingsSearchResultsModel(m_searchModel.get(), this);
}

RecordingsScreenView::~RecordingsScreenView()
{
    // The flag is set while this object is registered with the shared RemoteControlEvents, so a
    // screen that has already ended its registration skips this.
    if (m_receivingRemoteControl)
        RemoteControlEvents::shared().endReceivingRemoteControlEvents(this);
    // The controller goes first: it may still reach its rows while it stops.
    m_controller.reset();
    // Deleted by hand because, as a QObject child, it would otherwise live until the base
    // destructor, after the search model it points to. The exchange clears the field before the
    // delete.
    delete std::exchange(m_searchResults, nullptr);
    m_searchModel.reset();
    m_rows.clear();
}

// The rows

int RecordingsScreenView::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shownRows.size());
}

QVariant RecordingsScreenView::data(const QModelIndex& index, int role) const
{
    // An index of another model, past the end or with a parent gives an invalid QVariant instead
    // of reaching at() below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_shownRows.at(index.row());
    switch (role) {
    case KindRole:
        return row.deletedRecordings ? QStringLiteral("deleted") : QStringLiteral("recording");
    case TextRole:
    case Qt::DisplayRole:
        return row.text;
    case NameRole:
    case DateTextRole:
    case LengthTextRole:
    case FileUrlRole: {
        // The Deleted row has no recording behind it: its name is its own text, and the other
        // three roles give an empty string rather than an undefined value.
        if (row.deletedRecordings)
            return role == NameRole ? QVariant(row.text) : QVariant(QString());
        // These roles read the store as it is now, while KindRole and TextRole read the rows the
        // table was last told of.
        const QVariantMap facts = rowFacts(index.row());
        if (role == NameRole)
            return facts.value(QStringLiteral("name"));
        if (role == DateTextRole)
            return facts.value(QStringLiteral("date"));
        if (role == LengthTextRole)
            return facts.value(QStringLiteral("length"));
        return facts.value(QStringLiteral("fileUrl"));
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingsScreenView::roleNames() const
{
    return { { KindRole, "kind" }, { TextRole, "text" }, { NameRole, "name" }, { DateTextRole, "dateText" },
        { LengthTextRole, "lengthText" }, { FileUrlRole, "fileUrl" } };
}

// Gathers a recording's facts from the store as display strings, with an empty string for each
// optional value that is not set. The unnamed second parameter exists for bindings and has no
// effect on the result.
QVariantMap RecordingsScreenView::rowFacts(int row, int) const
{
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings)
        return {};
    const QList<RecordingRef>& recordings = m_services.store->recordings();
    // The store can already have fewer recordings than the table shows, so the row is tested
    // against both before at().
    if (row >= recordings.size())
        return {};
    const RecordingFileInfo& recording = *recordings.at(row);
    QVariantMap facts;
    // Line breaks in a name would break a one-line label.
    facts.insert(QStringLiteral("name"), recording.recordingName.value_or(QString()).simplified());
    facts.insert(QStringLiteral("date"),
        recording.recordingDate ? StringFormatter::stringWithDate(*recording.recordingDate) : QString());
    facts.insert(QStringLiteral("length"),
        recording.trackLength ? StringFormatter::formattedTimeString(*recording.trackLength) : QString());
    // A negative size counts as 0 before it becomes unsigned; -1 would otherwise turn into
    // 18446744073709551615.
    facts.insert(QStringLiteral("size"),
        recording.fileSize ? StringFormatter::formattedFileSizeString(quint64(std::max<qint64>(0, *recording.fileSize)))
                           : QString());
    // Unlike the name, the notes keep their line breaks.
    facts.insert(QStringLiteral("notes"), recording.notes.value_or(QString()));
    facts.insert(QStringLiteral("fileUrl"), fileUrl(row));
    return facts;
}

QUrl RecordingsScreenView::fileUrl(int row) const
{
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings)
        return {};
    if (row >= m_services.store->recordings().size())
        return {};
    return m_services.store->NSURLForRecordingAtIndex(row);
}

QUrl RecordingsScreenView::recordingsFolderUrl() const
{
    return QUrl::fromLocalFile(RecordingController::documentsPath());
}

void RecordingsScreenView::showInFolder(int row)
{
    // For a row without a file, such as -1 or the Deleted row, fileUrl() is empty and not a local
    // file, so the recordings folder is opened instead.
    const QUrl file = fileUrl(row);
    const QUrl folder = file.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath())
                                           : recordingsFolderUrl();
    if (!QDesktopServices::openUrl(folder))
        qCWarning(lcGui) << "no program opens the folder" << folder.toLocalFile();
}

// Compares the controller's choice and the play state with what was last announced, and signals
// when either differs. Methods that may have moved the choice call it afterwards; calling it
// without a change costs nothing.
void RecordingsScreenView::noteSelection()
{
    const int row = m_controller ? m_controller->currentlySelectedIndex() : -1;
    // The controller marks playing after it has shown the pause image, so the image is
    // what tells.
    const bool playing = m_playPauseImage.endsWith(RecordingsViewController::kPauseImage);
    if (row == m_currentRow && playing == m_playing)
        return;
    // Both fields are stored before the signal, so a handler that reads either one sees the new
    // pair.
    m_currentRow = row;
    m_playing = playing;
    emit selectionChanged();
}

// The number itself carries no meaning; its change makes QML bindings that pass it to rowFacts()
// evaluate again.
void RecordingsScreenView::bumpRevision()
{
    ++m_revision;
    emit revisionChanged();
}

// The callback given to m_rows in the constructor: it brings one row item up to date for the row
// it now shows. Items of another type, rows out of range and the Deleted row are left alone.
void RecordingsScreenView::configure(QQuickItem* item, int row)
{
    auto* rowItem = qobject_cast<RecordingRowItem*>(item);
    if (!rowItem || row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings)
        return;
    RecordingListTableViewCell& cell = rowItem->cell();
    cell.setAccessoryType(RecordingListTableViewCell::Accessory::DetailDisclosureButton);
    cell.setEditing(m_editing, false);
    // The confirmation is derived again on each pass, so an item shows it just when it is the one
    // m_rows holds as confirming and the table is in edit mode.
    cell.setShowingDeleteConfirmation(m_editing && item == m_rows.confirming());
    m_controller->tableViewCellForRowAtIndexPath(row, cell);
}

void RecordingsScreenView::configureRow(QQuickItem* item, int row)
{
    if (item)
        m_rows.track(item, row);
}

void RecordingsScreenView::forgetRow(QQuickItem* item)
{
    m_rows.forget(item);
}

// Keeps the delete confirmation to one row at a time: opening it on a second row closes it on the
// first. Hiding it on a row that is not the confirming one leaves the record of the other row
// untouched.
void RecordingsScreenView::setShowingDeleteConfirmation(QQuickItem* item, bool showing)
{
    auto* rowItem = qobject_cast<RecordingRowItem*>(item);
    if (!rowItem)
        return;
    QQuickItem* confirming = m_rows.confirming();
    if (showing && confirming && confirming != item) {
        if (auto* other = qobject_cast<RecordingRowItem*>(confirming))
            other->cell().setShowingDeleteConfirmation(false);
    }
    if (showing)
        m_rows.setConfirming(item);
    else if (confirming == item)
        m_rows.setConfirming(nullptr);
    rowItem->cell().setShowingDeleteConfirmation(showing);
}

bool RecordingsScreenView::canEditRow(int row) const
{
    return m_controller->tableViewCanEditRowAtIndexPath(row);
}

bool RecordingsScreenView::canMoveRow(int row) const
{
    return m_controller->tableViewCanMoveRowAtIndexPath(row);
}

// RecordingsView: the table

QList<RecordingsScreenView::Row> RecordingsScreenView::currentRows()
{
    // The count is the controller's and takes in the Deleted row when there is one, so it can
    // exceed the number of recordings in the store.
    const int count = m_controller->tableViewNumberOfRowsInSection(0);
    QList<Row> rows;
    rows.reserve(count);
    for (int row = 0; row < count; ++row) {
        // Every other row indexes the store directly, which holds as long as the recordings come
        // first and the Deleted row follows them.
        if (m_controller->isDeletedRecordingsRow(row))
            rows.append({ true, m_controller->deletedRecordingsRowText() });
        else
            rows.append({ false, m_services.store->recordings().at(row)->recordingName.value_or(QString()) });
    }
    return rows;
}

// Brings the table in line with the controller by adjusting its length at the end, then refreshing
// all rows. From 3 shown to 5 it inserts rows 3 and 4; from 5 to 3 it removes rows 3 and 4.
void RecordingsScreenView::reloadData()
{
    const QList<Row> rows = currentRows();
    const int count = int(rows.size());
    const int shown = int(m_shownRows.size());
    // Rows come and go at the end so that the list keeps its place; then every row is
    // shown again.
    if (count > shown) {
        beginInsertRows({}, shown, count - 1);
        m_shownRows.append(rows.mid(shown));
        endInsertRows();
    } else if (count < shown) {
        beginRemoveRows({}, count, shown - 1);
        m_shownRows.resize(count);
        endRemoveRows();
    }
    // The rows that stayed may have changed their text or order too, so the whole list is
    // replaced, not just its tail.
    m_shownRows = rows;
    // An empty list has no last row: count - 1 would be -1 and give an invalid index.
    if (count > 0)
        emit dataChanged(index(0), index(count - 1), { KindRole, TextRole, Qt::DisplayRole });
    // The cells are filled by the controller and not through model roles, so dataChanged alone
    // would leave them as they were.
    m_rows.configureAll();
    bumpRevision();
    noteSelection();
    // The library changed under an open search: the results follow it.
    if (m_searching)
        runSearch();
}

RecordingListTableViewCell* RecordingsScreenView::cellForRow(int row)
{
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings)
        return nullptr;
    return m_rows.cellForRow(row);
}

// Asks the list to scroll and nothing more; no row is marked as chosen here.
void RecordingsScreenView::selectRowAndScrollToMiddle(int row, bool animated)
{
    emit positionViewAtRow(row, animated);
}

void RecordingsScreenView::scrollRowToMiddle(int row, bool animated)
{
    emit positionViewAtRow(row, animated);
}

void RecordingsScreenView::scrollToBottom(bool animated)
{
    emit positionViewAtEnd(animated);
}

void RecordingsScreenView::setTableEditing(bool editing, bool animated)
{
    // Comes before the test for an unchanged mode, because a row can have its confirmation open
    // while the table is not in edit mode.
    if (!editing && m_rows.confirming()) {
        if (auto* rowItem = qobject_cast<RecordingRowItem*>(m_rows.confirming()))
            rowItem->cell().setShowingDeleteConfirmation(false);
        m_rows.setConfirming(nullptr);
    }
    if (m_editing == editing)
        return;
    m_editing = editing;
    emit editingChanged();
}

// Takes the row out of the table's own copy of the list and leaves the store alone.
void RecordingsScreenView::deleteRow(int row)
{
    if (row < 0 || row >= m_shownRows.size())
        return;
    // The table's own bookkeeping first, as a table does: the row's item leaves
    // and the rows below move up by one.
    m_rows.removeRow(row);
    beginRemoveRows({}, row, row);
    m_shownRows.removeAt(row);
    endRemoveRows();
    bumpRevision();
    noteSelection();
}

// RecordingsView: controls

void RecordingsScreenView::setControlEnabled(Control control, bool enabled)
{
    // Runs even when the control's state stays the same: each call from the controller is a chance
    // to notice that its choice has moved.
    noteSelection();
    if (m_enabled[int(control)] == enabled)
        return;
    m_enabled[int(control)] = enabled;
    emit controlsChanged();
}

void RecordingsScreenView::setPlayPauseImage(const QString& imageName)
{
    // Comes before the test for an unchanged image, since a different recording may be current
    // under the same image.
    updateNowPlaying(imageName == RecordingsViewController::kPauseImage);
    const QString url = kImagePrefix + imageName;
    if (m_playPauseImage == url)
        return;
    m_playPauseImage = url;
    emit playPauseImageChanged();
    // Must follow the assignment above, because noteSelection() works out the play state from
    // m_playPauseImage.
    noteSelection();
}

void RecordingsScreenView::updateNowPlaying(bool playing)
{
    // One branch makes a new RecordingRef, so the expression yields a temporary; binding it to a
    // const reference keeps it alive until the method ends.
    const RecordingRef& recording = m_controller ? m_controller->currentRecording() : RecordingRef();
    if (recording)
        RemoteControlEvents::shared().setNowPlaying(
            recording->recordingName.value_or(QString()), recording->trackLength.value_or(0.0), playing);
    else
        RemoteControlEvents::shared().clearNowPlaying();
}

void RecordingsScreenView::setTotalRecordingsText(const QString& text)
{
    if (m_totalRecordingsText == text)
        return;
    m_totalRecordingsText = text;
    emit totalRecordingsTextChanged();
}

void RecordingsScreenView::setEmptyLibraryText(const QString& text)
{
    if (m_emptyLibraryText == text)
        return;
    m_emptyLibraryText = text;
    emit emptyLibraryTextChanged();
}

void RecordingsScreenView::setSearchBarEnabled(bool enabled)
{
    if (m_searchBarEnabled == enabled)
        return;
    m_searchBarEnabled = enabled;
    emit searchBarEnabledChanged();
    // With the library empty there is nothing left to find.
    if (!enabled)
        endSearch();
}

// The single way out of a search, used by the cancel button, the controller and a search bar that
// gets disabled.
void RecordingsScreenView::endSearch()
{
    if (!m_searching)
        return;
    // Cleared first, so that a nested endSearch() returns at once and an edit the search field
    // reports in reply to the emptied text is dropped by searchTextEdited().
    m_searching = false;
    m_searchModel->searchDisplayControllerDidEndSearch();
    m_searchResults->reloadData();
    if (!m_searchText.isEmpty()) {
        m_searchText.clear();
        emit searchTextChanged();
    }
    emit searchingChanged();
}

QObject* RecordingsScreenView::searchResults() const
{
    return m_searchResults;
}

QObject* RecordingsScreenView::uploadStatus() const
{
    return m_services.uploadStatus;
}

void RecordingsScreenView::beginSearch()
{
    if (m_searching || !m_searchBarEnabled)
        return;
    m_searching = true;
    m_searchModel->searchDisplayControllerWillBeginSearch();
    m_searchResults->reloadData();
    emit searchingChanged();
}

// Text equal to the current one is ignored, so a field that echoes searchTextChanged back does not
// start a second search.
void RecordingsScreenView::searchTextEdited(const QString& text)
{
    if (!m_searching || text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    runSearch();
}

void RecordingsScreenView::runSearch()
{
    // The results table is reread just when the search model answers that the text calls for it.
    if (m_searchModel->searchDisplayControllerShouldReloadTableForSearchString(m_searchText))
        m_searchResults->reloadData();
}

void RecordingsScreenView::cancelSearch()
{
    endSearch();
}

void RecordingsScreenView::selectSearchResult(int row)
{
    if (m_searching)
        m_searchModel->tableViewDidSelectRowAtIndexPath(row);
}

// RecordingsView: screens

void RecordingsScreenView::presentRecordScreen(bool newRecording, const QUrl& url)
{
    // m_host is a QPointer and turns null when the host is destroyed; the methods here that open
    // something in the host then do nothing.
    if (!m_host)
        return;
    // The url counts just for an existing recording; a new one gets an empty QUrl whatever was
    // passed.
    m_host->presentModalViewController(new RecordScreenView(m_host, newRecording, newRecording ? QUrl() : url,
                                           RecordViewController::Dependencies { nullptr, m_services.store, {} }),
        QStringLiteral("RecordScreen.qml"), true);
}

void RecordingsScreenView::pushDeletedRecordingsScreen()
{
    if (m_host)
        DeletedRecordingsScreenView::push(m_host, { m_services.store });
}

void RecordingsScreenView::pushRecordingDetailScreen(const RecordingRef& recording)
{
    if (m_host && recording)
        RecordingDetailScreenView::push(m_host, recording, m_services);
}

void RecordingsScreenView::presentSettingsScreen()
{
    if (m_host)
        SettingsScreenView::present(m_host, m_services);
}
void RecordingsScreenView::presentUploadQueueScreen()
{
    if (m_host)
        UploadQueueScreenView::present(m_host, { m_services.uploadQueue });
}

void RecordingsScreenView::showShareChooser(const RecordingRef& recording)
{
    if (m_host)
        ShareChooser::start(m_host, recording, m_services);
}

void RecordingsScreenView::presentSyncScreen()
{
    if (m_host)
        m_host->presentSyncScreen();
}

bool RecordingsScreenView::hasModalScreenOver() const
{
    return m_host && m_host->hasModalViewControllerOver(this);
}

void RecordingsScreenView::showActionSheet(const ActionSheet& sheet)
{
    if (m_host)
        m_host->showActionSheet(sheet);
}

void RecordingsScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void RecordingsScreenView::beginReceivingRemoteControlEvents()
{
    // Tells the destructor that there is a registration to take back.
    m_receivingRemoteControl = true;
    // The callbacks are kept by a shared object, so they capture a guarded pointer instead of
    // this. They also test m_controller, which the destructor resets while the QPointer is still
    // set.
    const QPointer<RecordingsScreenView> self(this);
    RemoteControlEvents::Seeking seeking;
    seeking.position
        = [self] { return self && self->m_controller ? self->m_controller->remoteControlPosition() : 0.0; };
    seeking.seekTo = [self](double seconds) {
        if (self && self->m_controller)
            self->m_controller->remoteControlSeekTo(seconds);
    };
    RemoteControlEvents::shared().beginReceivingRemoteControlEvents(
        this,
        [self](int subtype) {
            if (self && self->m_controller)
                self->m_controller->remoteControlReceivedWithEvent(subtype);
        },
        std::move(seeking));
}

void RecordingsScreenView::endReceivingRemoteControlEvents()
{
    m_receivingRemoteControl = false;
    RemoteControlEvents::shared().endReceivingRemoteControlEvents(this);
}

// ProgressBarView

void RecordingsScreenView::setFrame(Element element, const QRectF& frame)
{
    if (m_frames[int(element)] == frame)
        return;
    m_frames[int(element)] = frame;
    emit progressBarChanged();
}

// The two time labels are the elements that carry text here; for any other element the pointer is
// null and the call is ignored.
void RecordingsScreenView::setText(Element element, const QString& text)
{
    QString* field = element == Element::CountUpLabel ? &m_countUpText
        : element == Element::CountDownLabel          ? &m_countDownText
                                                      : nullptr;
    if (!field || *field == text)
        return;
    *field = text;
    emit progressBarChanged();
}

void RecordingsScreenView::setSliderMinimum(float minimum)
{
    // The field is a double but holds a value that came from a float. Widening is exact, so the
    // same float compares equal each time and no needless signal goes out.
    if (m_sliderMinimum == double(minimum))
        return;
    m_sliderMinimum = minimum;
    emit progressBarChanged();
}

void RecordingsScreenView::setSliderMaximum(float maximum)
{
    if (m_sliderMaximum == double(maximum))
        return;
    m_sliderMaximum = maximum;
    emit progressBarChanged();
}

void RecordingsScreenView::setSliderValue(float value)
{
    if (m_sliderValue == double(value))
        return;
    m_sliderValue = value;
    emit progressBarChanged();
}

// Appearance and input

void RecordingsScreenView::viewWillAppear()
{
    // The controller's viewDidLoad() runs once, ahead of its first viewWillAppear(); later
    // appearances skip it.
    if (!m_loaded) {
        m_loaded = true;
        m_controller->viewDidLoad();
    }
    m_controller->viewWillAppear();
}

void RecordingsScreenView::viewDidAppear()
{
    m_controller->viewDidAppear();
    emit titleShouldStartUploadAnimation();
}

void RecordingsScreenView::uploadQueueTitleTapped()
{
    m_controller->uploadQueueTitleViewWasTapped();
}

void RecordingsScreenView::viewWillDisappear()
{
    m_controller->viewWillDisappear();
}

void RecordingsScreenView::selectRow(int row)
{
    if (m_editing)
        return; // rows are not chosen in edit mode
    m_controller->tableViewDidSelectRowAtIndexPath(row);
    // The choice may have moved without any call back to this view, so it is checked here as well.
    noteSelection();
}

void RecordingsScreenView::accessoryTapped(int row)
{
    m_controller->tableViewAccessoryButtonTappedForRowWithIndexPath(row);
    emit accessoryButtonTapped(row);
}

void RecordingsScreenView::toggleEditing()
{
    // A disabled Edit control stops edit mode from being entered, but not from being left.
    if (!m_editing && !editEnabled())
        return;
    // m_editing is not changed here; it follows when setTableEditing() is called.
    m_controller->setEditing(!m_editing, true);
}

void RecordingsScreenView::commitDelete(int row)
{
    if (!m_controller->tableViewCanEditRowAtIndexPath(row))
        return;
    m_controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, row);
}

// Moves a shown row between two rows the controller allows to move. beginMoveRows() wants the row
// to insert before, counted as before the move, so a downward move adds one: 1 to 3 passes 4,
// while 3 to 1 passes 1. It refuses a move onto the same place, which the first test rules out.
void RecordingsScreenView::moveRow(int from, int to)
{
    if (from == to || !canMoveRow(from) || !canMoveRow(to))
        return;
    // The table moves its row first; the controller then brings the store in
    // line.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_rows.moveRow(from, to);
    // QList::move() takes the final position, so no one is added here.
    m_shownRows.move(from, to);
    m_controller->tableViewMoveRowAtIndexPathToIndexPath(from, to);
    endMoveRows();
    // The rows between the two positions have shifted as well, so all of the row items are filled
    // again.
    m_rows.configureAll();
    noteSelection();
}

void RecordingsScreenView::recordClicked()
{
    if (recordEnabled())
        m_controller->recordButtonTap();
}

void RecordingsScreenView::playPauseClicked()
{
    // playRow() arrives here too, so a disabled control also stops playback asked for from a row.
    if (playPauseEnabled())
        m_controller->playPauseButtonClick();
}

// A hold ends once, for the press that began it, however the touch ends (lifted
// inside or outside, cancelled, or the button disabled under the finger).
void RecordingsScreenView::backPressed()
{
    // A repeated press during a hold, or a press while disabled, sends no touch-down and leaves
    // the flag as it is.
    if (m_backHeld || !backEnabled())
        return;
    m_backHeld = true;
    m_controller->backButtonTouchDown();
}

void RecordingsScreenView::backReleased()
{
    // Reads and clears the flag in one step, so a second release finds nothing to end. The enabled
    // state is not asked, because a button disabled during the hold must still get its touch-up.
    if (!std::exchange(m_backHeld, false))
        return;
    m_controller->backButtonTouchUp();
}

void RecordingsScreenView::forwardPressed()
{
    if (m_forwardHeld || !forwardEnabled())
        return;
    m_forwardHeld = true;
    m_controller->forwardButtonTouchDown();
}

void RecordingsScreenView::forwardReleased()
{
    // Forward has its own flag, so releasing one button cannot end a hold on the other.
    if (!std::exchange(m_forwardHeld, false))
        return;
    m_controller->forwardButtonTouchUp();
}

void RecordingsScreenView::skipBackClicked()
{
    if (skipBackEnabled())
        m_controller->skipBackButtonClick();
}

void RecordingsScreenView::uploadClicked()
{
    if (uploadEnabled())
        m_controller->uploadButtonClick();
}

void RecordingsScreenView::sliderPressed()
{
    m_controller->progressBar()->beginSliding();
}

void RecordingsScreenView::sliderMoved(double value)
{
    // Clamped to the slider's range and then narrowed to float, the precision m_sliderValue was
    // set with, so the comparison below is like with like. In a range of 0 to 60, 75 becomes 60.
    const float clamped = float(qBound(m_sliderMinimum, value, m_sliderMaximum));
    if (double(clamped) == m_sliderValue)
        return; // a slider reports changes of its value only
    m_controller->progressBar()->timeSliderChanged(clamped);
}

void RecordingsScreenView::sliderReleased()
{
    m_controller->progressBar()->endSliding();
}

void RecordingsScreenView::infoClicked()
{
    m_controller->progressBar()->infoButtonClick();
}

// Replays a whole slider drag: press, move, release. With a range of 0 to 60, +5 from 58 lands on
// 60 and -5 from 3 lands on 0.
void RecordingsScreenView::seekBy(double seconds)
{
    // Without a chosen row or with an empty range there is nowhere to move; qBound() also needs a
    // minimum that is not above the maximum.
    if (m_currentRow < 0 || m_sliderMaximum <= m_sliderMinimum)
        return;
    // As a drag of the slider would: the player follows the slider's new value.
    const double target = qBound(m_sliderMinimum, m_sliderValue + seconds, m_sliderMaximum);
    sliderPressed();
    sliderMoved(target);
    sliderReleased();
}

void RecordingsScreenView::playRow(int row)
{
    // Edit mode is refused here because selectRow() would ignore the row, and the play command
    // would then act on the recording chosen before.
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings || m_editing)
        return;
    if (m_controller->currentlySelectedIndex() != row)
        selectRow(row);
    playPauseClicked();
}

void RecordingsScreenView::shareRow(int row)
{
    // The same tests as in playRow(), for the same reason: otherwise the previously chosen
    // recording could be shared in place of this one.
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings || m_editing)
        return;
    if (m_controller->currentlySelectedIndex() != row)
        selectRow(row);
    uploadClicked();
}

void RecordingsScreenView::saveCopyOfRow(int row)
{
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings || m_editing || !m_host)
        return;
    if (m_controller->currentlySelectedIndex() != row)
        selectRow(row);
    // Asked again after the choice, so the copy is of the recording now current; if there is none,
    // nothing opens.
    if (const RecordingRef& recording = m_controller->currentRecording())
        ShareChooser::startSaveCopy(m_host, recording, m_services);
}

// Sends the controller the same delete as commitDelete(), but tests the shown row itself instead
// of asking whether the row can be edited.
void RecordingsScreenView::moveToDeleted(int row)
{
    if (row < 0 || row >= m_shownRows.size() || m_shownRows.at(row).deletedRecordings || m_editing)
        return;
    m_controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, row);
}

bool RecordingsScreenView::canOpenDeletedRecordings(int) const
{
    // Edit mode counts as unavailable because selectRow() does nothing then, and
    // openDeletedRecordings() would report an opening that did not happen.
    return !m_services.store->deletedRecordings().isEmpty() && !m_editing;
}

// Opens the area by choosing its row. With 4 recordings in rows 0 to 3 that is row 4, which
// selectRow() passes on without testing it against the shown rows.
bool RecordingsScreenView::openDeletedRecordings()
{
    if (!canOpenDeletedRecordings())
        return false;
    // The row past the recordings is the Deleted area's, whether the list shows it yet.
    selectRow(int(m_services.store->recordings().size()));
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordingDetailScreenView.h"

#include "gui/ScreenHost.h"
#include "gui/ShareChooser.h"
#include "gui/TextEditValidator.h"
#include "gui/UploadQueueScreenView.h"
#include "ui/common/UploadStatus.h"

#include <QVariantMap>

#include <algorithm>

// Carries traffic both ways between the detail controller and the QML screen. Controller calls
// land in setters that store a value and signal QML only when it differs, while the user's input
// comes in through the click, edit and appearance methods and goes on to the controller or a row.
// The name and notes mirrors sit between the two: the rows read and write them through small field
// adapters, and typed text is stored in them without a signal. The controller is built last and
// dropped first, because it works through this view and its rows.
const QString RecordingDetailScreenView::kQmlFile = QStringLiteral("RecordingDetailScreen.qml");

// The name field as the name row sees it: the screen's mirror of the QML field.
class RecordingDetailScreenView::NameField final : public RecordingNameTableViewCell::NameField {
public:
    explicit NameField(RecordingDetailScreenView* screen)
        : m_screen(screen)
    {
    }
    // Reads the mirror, not QML, so the answer is as fresh as the last setNameText or
    // nameFieldEdited call.
    QString text() const override { return m_screen->m_nameText; }
    void setText(const QString& text) override { m_screen->setNameText(text); }
    void setPlaceholder(const QString& placeholder) override { m_screen->setNamePlaceholder(placeholder); }
    void endEditing() override { emit m_screen->nameEditingEnded(); }

private:
    RecordingDetailScreenView* m_screen;
};

// The same adapter for the notes row, without a placeholder. Writes go through setNotesText so
// that QML hears of them; reads come from m_notesText, which also receives what the user types.
class RecordingDetailScreenView::NotesField final : public RecordingNotesTableViewCell::NotesField {
public:
    explicit NotesField(RecordingDetailScreenView* screen)
        : m_screen(screen)
    {
    }
    QString text() const override { return m_screen->m_notesText; }
    void setText(const QString& text) override { m_screen->setNotesText(text); }
    void endEditing() override { emit m_screen->notesEditingEnded(); }

private:
    RecordingDetailScreenView* m_screen;
};

RecordingDetailScreenView* RecordingDetailScreenView::push(
    ScreenHost* host, const RecordingRef& recording, const ScreenServices& services)
{
    // Checked before anything is allocated: with no host or no recording the caller gets nullptr
    // and nothing is pushed.
    if (!host || !recording)
        return nullptr;
    auto* screen = new RecordingDetailScreenView(host, recording, services);
    host->pushViewController(screen, kQmlFile, true);
    return screen;
}

// Members are built in the header's declaration order, which matters here: the services come
// before the rows that take the store from them, each field adapter before the row that keeps a
// raw pointer to it, and both rows before the controller.
RecordingDetailScreenView::RecordingDetailScreenView(
    ScreenHost* host, RecordingRef recording, ScreenServices services, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_services(std::move(services))
    , m_nameValidator(std::make_unique<TextEditValidator>([this] { return m_nameText; },
          [this](int location, int length, const QString& replacement) {
              // m_nameCell is declared after the validator and does not exist yet at this point.
              // The callback looks it up through the captured this on each call, so no edit may be
              // validated until construction has finished.
              return m_nameCell->textFieldShouldChangeCharactersInRange(location, length, replacement);
          }))
    , m_nameField(std::make_unique<NameField>(this))
    , m_notesField(std::make_unique<NotesField>(this))
    , m_nameCell(std::make_unique<RecordingNameTableViewCell>(
          m_nameField.get(), RecordingNameTableViewCell::Dependencies { m_services.store }))
    , m_notesCell(std::make_unique<RecordingNotesTableViewCell>(
          m_notesField.get(), RecordingNotesTableViewCell::Dependencies { m_services.store }))
    , m_controller(std::make_unique<RecordingDetailViewController>(this, std::move(recording),
          RecordingDetailViewController::Dependencies { m_services.store, m_services.uploadStatus }))
{
}

RecordingDetailScreenView::~RecordingDetailScreenView()
{
    // The controller stops observing before the rows it reaches go.
    m_controller.reset();
}

// Uses static controller functions alone, so the headers do not depend on the recording shown, as
// the CONSTANT property requires.
QStringList RecordingDetailScreenView::sectionHeaders() const
{
    QStringList headers;
    for (int section = 0; section < RecordingDetailViewController::numberOfSectionsInTableView(); ++section)
        headers << RecordingDetailViewController::tableViewTitleForHeaderInSection(section);
    return headers;
}

// The rectangle passed in starts at (0, 0) and is 320 - 20 = 300 points wide, so the result is
// relative to the row's content, not to the list.
QRectF RecordingDetailScreenView::notesFrame()
{
    // A grouped row's content is 10 points in from each side of the 320-point list.
    return RecordingNotesTableViewCell::notesTextViewFrame(
        QRectF(0, 0, RecordingDetailViewController::kViewWidth - 20, RecordingDetailViewController::kNotesRowHeight));
}

QObject* RecordingDetailScreenView::uploadStatus() const
{
    return m_services.uploadStatus;
}

// RecordingDetailView -----------------------------------------------------------------------

void RecordingDetailScreenView::setRightButton(RightButton button)
{
    if (m_rightButton == button)
        return;
    m_rightButton = button;
    // backVisible and showsDoneButton share this signal, so a change to either button makes QML
    // read both again.
    emit navigationBarChanged();
}

void RecordingDetailScreenView::setHidesBackButton(bool hidden)
{
    if (m_backHidden == hidden)
        return;
    m_backHidden = hidden;
    emit navigationBarChanged();
}

// Needs m_controller, so the controller must not call this from its own constructor, before the
// pointer is set.
void RecordingDetailScreenView::reloadData()
{
    QVariantList rows;
    const int count = RecordingDetailViewController::tableViewNumberOfRowsInSection(
        RecordingDetailViewController::kInformationSection);
    // The name row has its own cell, so the facts start one row below it. factRowAtIndex takes the
    // table's row number: entry 0 of m_factRows is row kNameRow + 1.
    for (int row = RecordingDetailViewController::kNameRow + 1; row < count; ++row) {
        const auto fact = m_controller->factRowAtIndex(row);
        rows << QVariantMap { { QStringLiteral("title"), fact.title }, { QStringLiteral("value"), fact.value } };
    }
    // QML gets a new list only if a title or value differs, so an unchanged reload leaves its fact
    // rows alone.
    if (rows != m_factRows) {
        m_factRows = rows;
        emit factRowsChanged();
    }
    // The editable rows are refreshed even when the facts are unchanged; their own setters filter
    // out equal text.
    m_controller->tableViewCellForNameRow(*m_nameCell);
    m_controller->tableViewCellForNotesRow(*m_notesCell);
}

void RecordingDetailScreenView::setContentSize(const QSizeF& size)
{
    // QSizeF compares approximately, so differences of rounding size do not trigger a new layout.
    if (m_contentSize == size)
        return;
    m_contentSize = size;
    emit contentSizeChanged();
}

void RecordingDetailScreenView::scrollRectToVisible(const QRectF& rect, bool animated)
{
    emit scrollRectRequested(rect, animated);
}

void RecordingDetailScreenView::setScrollEnabled(bool enabled)
{
    if (m_scrollEnabled == enabled)
        return;
    m_scrollEnabled = enabled;
    emit scrollEnabledChanged();
}

void RecordingDetailScreenView::setScrollsToTop(bool)
{
    // The window has no status bar to tap, so there is no scroll-to-top to switch.
}

void RecordingDetailScreenView::startUploadAnimationIfNeeded()
{
    emit titleShouldStartUploadAnimation();
}

void RecordingDetailScreenView::showShareChooser(const RecordingRef& recording)
{
    // m_host is a QPointer and turns null once the host is destroyed, hence the test before each
    // use.
    if (m_host)
        ShareChooser::start(m_host, recording, m_services);
}

void RecordingDetailScreenView::presentUploadQueueScreen()
{
    if (m_host)
        UploadQueueScreenView::present(m_host, { m_services.uploadQueue });
}

void RecordingDetailScreenView::popViewController(bool animated)
{
    if (m_host)
        m_host->popViewController(animated, this);
}

// The fields' mirrors ---------------------------------------------------------------------------

void RecordingDetailScreenView::setNameText(const QString& text)
{
    if (m_nameText == text)
        return;
    m_nameText = text;
    emit nameTextChanged();
}

void RecordingDetailScreenView::setNamePlaceholder(const QString& placeholder)
{
    if (m_namePlaceholder == placeholder)
        return;
    m_namePlaceholder = placeholder;
    emit namePlaceholderChanged();
}

void RecordingDetailScreenView::setNotesText(const QString& text)
{
    if (m_notesText == text)
        return;
    m_notesText = text;
    emit notesTextChanged();
}

// Appearance and input ---------------------------------------------------------------------------

void RecordingDetailScreenView::viewWillAppear()
{
    m_controller->viewWillAppear();
}

void RecordingDetailScreenView::viewDidAppear()
{
    m_controller->viewDidAppear();
}

void RecordingDetailScreenView::viewWillDisappear()
{
    m_controller->viewWillDisappear();
}

void RecordingDetailScreenView::backClicked()
{
    // A click that arrives while Back is hidden is dropped, so the screen cannot be left that way.
    if (m_host && !m_backHidden)
        m_host->popViewController(true, this);
}

void RecordingDetailScreenView::actionClicked()
{
    // The right button is either Action or Done; a click meant for the one no longer shown does
    // nothing.
    if (m_rightButton == RightButton::Action)
        m_controller->showActionSheet();
}

void RecordingDetailScreenView::doneClicked()
{
    if (m_rightButton == RightButton::Done)
        m_controller->saveAction();
}

void RecordingDetailScreenView::uploadQueueTitleTapped()
{
    m_controller->uploadQueueTitleViewWasTapped();
}

// The mirror must still be updated, since the validator's text callback and NameField::text() both
// read it; a stale copy would have the next edit worked out against old text.
void RecordingDetailScreenView::nameFieldEdited(const QString& text)
{
    // The field already shows it: no need to tell it again.
    m_nameText = text;
}

void RecordingDetailScreenView::nameReturnPressed()
{
    m_nameCell->textFieldShouldReturn();
}

// No signal, as with the name. If the notes row later sets exactly this text, setNotesText finds
// it equal and stays silent.
void RecordingDetailScreenView::notesFieldEdited(const QString& text)
{
    m_notesText = text;
}

void RecordingDetailScreenView::notesEditingBegan()
{
    m_notesCell->textViewDidBeginEditing();
}

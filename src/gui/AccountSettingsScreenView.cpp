// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/AccountSettingsScreenView.h"

#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"

#include <algorithm>

namespace {

// Sits between the settings form in QML and its controller. Edits and taps come in through the
// invokable methods, are checked for range or state and passed on; the controller answers through
// the setters, which store a value and signal only when it changed. Texts, notes and flags are
// held in arrays indexed by field or action, so these must be filled before the controller exists.
// The validators hold a plain pointer to the controller and must go before it does.
const QString kQmlFile = QStringLiteral("AccountSettingsScreen.qml");

// The position in this table is the index the form uses, so the order must match the form's
// choices.
constexpr MailAccount::Security kSecurities[] = {
    MailAccount::Security::StartTls,
    MailAccount::Security::Tls,
    MailAccount::Security::None,
};

// Turns a proposed text into the controller's question; a refused edit never reaches
// the field.
class FieldValidator final : public QValidator {
public:
    FieldValidator(const AccountSettingsViewController* controller, AccountSettingsView::Field field, QObject* parent)
        : QValidator(parent)
        , m_controller(controller)
        , m_field(field)
    {
    }
    // Answers Invalid or Acceptable and never Intermediate, so a half-typed value counts as
    // acceptable as long as the controller lets it through.
    State validate(QString& input, int& position) const override
    {
        if (!m_controller->fieldShouldChangeText(m_field, input))
            return Invalid;
        // The field takes the text as the controller keeps it (a pasted key trimmed).
        const QString normalized = m_controller->normalizedText(m_field, input);
        if (normalized != input) {
            input = normalized;
            // Trimming can leave the cursor past the end: five characters cut to three with the
            // cursor at 5 put it at 3.
            position = std::min(position, int(input.size()));
        }
        return Acceptable;
    }

private:
    const AccountSettingsViewController* m_controller;
    AccountSettingsView::Field m_field;
};

// QML reads a QVariantList as a plain array, which a std::array of bool is not.
QVariantList toList(const auto& flags)
{
    QVariantList list;
    for (bool flag : flags)
        list << flag;
    return list;
}

} // namespace

AccountSettingsScreenView* AccountSettingsScreenView::push(
    ScreenHost* host, QObject* onStackOf, AccountSettingsViewController::Dependencies dependencies)
{
    // Checked before the screen is made, so a refused push leaves no object behind.
    if (!host || host->navigationStackOf(onStackOf).isEmpty())
        return nullptr;
    auto* screen = new AccountSettingsScreenView(host, std::move(dependencies));
    host->pushViewController(screen, kQmlFile, true, onStackOf);
    return screen;
}

AccountSettingsScreenView::AccountSettingsScreenView(
    ScreenHost* host, AccountSettingsViewController::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    // Gives every field an entry first, as the setters index these lists without a check. Fields
    // start enabled, while actions stay disabled until the controller enables them.
    for (int i = 0; i < kFieldCount; ++i) {
        m_texts << QString();
        m_placeholders << QString();
        m_notes << QString();
        m_fieldsEnabled[size_t(i)] = true;
    }
    // Made after the lists and before the validators, which take its address.
    m_controller = std::make_unique<AccountSettingsViewController>(this, std::move(dependencies));
    for (int i = 0; i < kFieldCount; ++i)
        m_validators[size_t(i)] = new FieldValidator(m_controller.get(), Field(i), this);
}

AccountSettingsScreenView::~AccountSettingsScreenView()
{
    // The validators ask the controller: they go first.
    for (QValidator*& validator : m_validators) {
        // As QObject children they would otherwise be deleted only in the base destructor, after
        // m_controller has gone. Deleting one here also takes it off the child list, so it is not
        // deleted twice.
        delete validator;
        validator = nullptr;
    }
}

bool AccountSettingsScreenView::isSecret(Field field)
{
    return field == Field::MailPassword || field == Field::SyncPassword;
}

QVariantList AccountSettingsScreenView::fieldsEnabled() const
{
    return toList(m_fieldsEnabled);
}

QVariantList AccountSettingsScreenView::actionsEnabled() const
{
    return toList(m_actionsEnabled);
}

void AccountSettingsScreenView::viewWillAppear()
{
    // The screen can appear more than once, but the controller is loaded only the first time; a
    // second load could overwrite what the user has typed.
    if (m_loaded)
        return;
    m_loaded = true;
    m_controller->viewDidLoad();
}

QValidator* AccountSettingsScreenView::validator(int field) const
{
    return validField(field) ? m_validators[size_t(field)] : nullptr;
}

void AccountSettingsScreenView::fieldEdited(int field, const QString& text)
{
    if (!validField(field) || !m_controller)
        return;
    // The controller gets the edit first, because the text stored below is read back from it and
    // may differ from `text`.
    m_controller->fieldEdited(Field(field), text);
    // Kept in step without a notice, so that a later change of another field does not
    // put back what this one showed before.
    if (!isSecret(Field(field)))
        m_texts[field] = m_controller->text(Field(field));
}

void AccountSettingsScreenView::chooseSecurity(int index)
{
    // Drops an index outside the table, such as the -1 of a selector with nothing chosen.
    if (index >= 0 && index < int(std::size(kSecurities)))
        m_controller->securityChosen(kSecurities[index]);
}

void AccountSettingsScreenView::actionTapped(int action)
{
    // The enabled flag is tested here as well as in the form, so a tap that arrives after the
    // action was disabled does nothing.
    if (action >= 0 && action < kActionCount && m_actionsEnabled[size_t(action)])
        m_controller->actionTap(Action(action));
}

void AccountSettingsScreenView::saveClicked()
{
    if (!m_closing)
        m_controller->saveTap();
}

void AccountSettingsScreenView::backClicked()
{
    if (!m_closing)
        m_controller->backTap();
}

void AccountSettingsScreenView::setFieldText(Field field, const QString& text)
{
    // A password is not stored, so its entry in m_texts stays the empty string from the
    // constructor. A text that is not empty is dropped, and an empty one becomes the signal to
    // clear the field.
    if (isSecret(field)) {
        if (text.isEmpty())
            emit passwordFieldCleared(int(field));
        return;
    }
    if (m_texts[int(field)] == text)
        return;
    m_texts[int(field)] = text;
    // One signal covers the whole list, so the form reads every field's text again.
    emit textsChanged();
}

void AccountSettingsScreenView::setPlaceholder(Field field, const QString& text)
{
    if (m_placeholders[int(field)] == text)
        return;
    m_placeholders[int(field)] = text;
    emit placeholdersChanged();
}

void AccountSettingsScreenView::setFieldEnabled(Field field, bool enabled)
{
    if (m_fieldsEnabled[size_t(field)] == enabled)
        return;
    m_fieldsEnabled[size_t(field)] = enabled;
    emit fieldsEnabledChanged();
}

void AccountSettingsScreenView::setFieldNote(Field field, const QString& text)
{
    if (m_notes[int(field)] == text)
        return;
    m_notes[int(field)] = text;
    emit notesChanged();
}

void AccountSettingsScreenView::setSecurity(MailAccount::Security security)
{
    // The distance from the table's start is the index: Tls gives 1. A value missing from the
    // table would give 3, which matches no choice.
    const int index
        = int(std::find(std::begin(kSecurities), std::end(kSecurities), security) - std::begin(kSecurities));
    if (m_securityIndex == index)
        return;
    m_securityIndex = index;
    emit securityIndexChanged();
}

void AccountSettingsScreenView::setActionEnabled(Action action, bool enabled)
{
    if (m_actionsEnabled[size_t(action)] == enabled)
        return;
    m_actionsEnabled[size_t(action)] = enabled;
    emit actionsEnabledChanged();
}

void AccountSettingsScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void AccountSettingsScreenView::close()
{
    // A second Back while the screen slides out must not save or pop twice.
    if (m_closing)
        return;
    // Set before the pop and never cleared, so saveClicked and backClicked also ignore taps from
    // here on.
    m_closing = true;
    if (m_host)
        m_host->popViewController(true, this);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordScreenView.h"

#include "gui/ScreenHost.h"
#include "gui/TextEditValidator.h"
#include "platform/AlertPresenter.h"

#include <QEasingCurve>

#include <algorithm>

// Holds what the record screen shows and passes the user's input to the controller. Each setter
// the controller calls compares, stores and then signals, so setting a value again costs QML
// nothing. Input goes the other way, mostly after a check that the control concerned can be used.
// The scroll offset is the one animated value: m_slide drives it through setContentOffset(), and
// finishSlide() runs the completion. Name edits pass the validator first and nameFieldEdited()
// afterwards, both relying on the text stored here.
RecordScreenView::RecordScreenView(ScreenHost* host, bool newRecording, const QUrl& url,
    RecordViewController::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_nameValidator(std::make_unique<TextEditValidator>([this] { return m_texts[int(Element::RecordingName)]; },
          [this](int location, int length, const QString& replacement) {
              return m_controller->textFieldShouldChangeCharactersInRange(location, length, replacement);
          }))
{
    // m_enabled has no initialiser of its own, and it must be filled before the controller starts,
    // or this would overwrite what the controller sets.
    std::fill(std::begin(m_enabled), std::end(m_enabled), true);
    m_slide.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_slide, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setContentOffset(value.toDouble()); });
    connect(&m_slide, &QAbstractAnimation::finished, this, &RecordScreenView::finishSlide);

    // m_controller is still null while these factories run. The RecordView methods do not use it,
    // so the controller may call them that early; the validator and the input methods do need it.
    m_controller = newRecording ? RecordViewController::init(this, std::move(dependencies))
                                : RecordViewController::initWithFileURL(this, url, std::move(dependencies));
}

RecordScreenView::~RecordScreenView()
{
    // Stopping and dropping the completion keeps a slide under way from calling into a controller
    // that is about to go.
    m_slide.stop();
    m_slideCompletion = {};
    m_controller.reset();
}

void RecordScreenView::setText(Element element, const QString& text)
{
    if (m_texts[int(element)] == text)
        return;
    m_texts[int(element)] = text;
    // The name has a signal of its own, so a change to some label does not make the editable field
    // read its text again.
    if (element == Element::RecordingName)
        emit nameTextChanged();
    else
        emit elementsChanged();
}

void RecordScreenView::setPlaceholder(Element element, const QString& placeholder)
{
    // Only the name field has a placeholder; one for another element is ignored.
    if (element != Element::RecordingName || m_namePlaceholder == placeholder)
        return;
    m_namePlaceholder = placeholder;
    emit elementsChanged();
}

void RecordScreenView::setHidden(Element element, bool hidden)
{
    if (m_hidden[int(element)] == hidden)
        return;
    m_hidden[int(element)] = hidden;
    emit elementsChanged();
}

void RecordScreenView::setEnabled(Element element, bool enabled)
{
    if (m_enabled[int(element)] == enabled)
        return;
    m_enabled[int(element)] = enabled;
    emit elementsChanged();
}

void RecordScreenView::setLabelTop(Element element, double top)
{
    if (m_tops[int(element)] == top)
        return;
    m_tops[int(element)] = top;
    emit elementsChanged();
}

void RecordScreenView::setSegmentTitles(const QStringList& titles)
{
    if (m_segmentTitles == titles)
        return;
    m_segmentTitles = titles;
    emit elementsChanged();
}

void RecordScreenView::setSelectedSegment(int index)
{
    if (m_selectedQuality == index)
        return;
    m_selectedQuality = index;
    emit selectedQualityChanged();
}

void RecordScreenView::setRecordButtonAnimation(const QStringList& frames, double durationSeconds)
{
    if (m_animationFrames == frames && m_animationDuration == durationSeconds)
        return;
    m_animationFrames = frames;
    m_animationDuration = durationSeconds;
    emit elementsChanged();
}

void RecordScreenView::startRecordButtonAnimation()
{
    if (m_animating)
        return;
    m_animating = true;
    emit animatingChanged();
}

void RecordScreenView::stopRecordButtonAnimation()
{
    if (!m_animating)
        return;
    m_animating = false;
    emit animatingChanged();
}

void RecordScreenView::setLevelMeter(double width, double contentsFraction)
{
    if (m_meterWidth == width && m_meterFraction == contentsFraction)
        return;
    m_meterWidth = width;
    m_meterFraction = contentsFraction;
    emit meterChanged();
}

void RecordScreenView::setContentOffset(double offset)
{
    if (m_contentOffset == offset)
        return;
    m_contentOffset = offset;
    emit contentOffsetChanged();
}

void RecordScreenView::animateContentOffset(double offset, double durationSeconds, std::function<void()> completion)
{
    // A slide that is overtaken still reports its end, as if it had arrived.
    if (m_slide.state() == QAbstractAnimation::Running) {
        // stop() before the end does not emit finished(), so finishSlide() will not run for the
        // old slide and its completion is called by hand.
        m_slide.stop();
        if (auto pending = std::exchange(m_slideCompletion, {}))
            pending();
    }
    // Stored before start(), because a slide of zero duration can finish within that call.
    m_slideCompletion = std::move(completion);
    // Starts from the offset now shown, so a slide that overtakes another goes on from where that
    // one stood.
    m_slide.setStartValue(m_contentOffset);
    m_slide.setEndValue(offset);
    // Seconds become whole milliseconds: 0.25 gives 250, and a negative duration gives 0.
    m_slide.setDuration(std::max(0, int(durationSeconds * 1000.0)));
    m_slide.start();
}

void RecordScreenView::finishSlide()
{
    setContentOffset(m_slide.endValue().toDouble());
    // The member is emptied before the call, so a completion that starts another slide can store a
    // new one without losing it.
    if (auto completion = std::exchange(m_slideCompletion, {}))
        completion();
}

void RecordScreenView::dismissKeyboard()
{
    emit keyboardDismissed();
}

void RecordScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void RecordScreenView::presentSyncScreen()
{
    if (m_host)
        m_host->presentSyncScreen();
}

void RecordScreenView::dismiss()
{
    if (m_host)
        m_host->dismissModalViewController(this, true);
}

void RecordScreenView::recordTouchDown()
{
    // A press on a hidden or disabled button does not reach the controller.
    if (recordButtonVisible() && recordButtonEnabled())
        m_controller->recordButtonTouchDown();
}

void RecordScreenView::recordTouchUp()
{
    // Always let go: labels left pressed would stay 2 points low.
    m_controller->recordButtonTouchUp();
}

void RecordScreenView::recordClick()
{
    if (recordButtonVisible() && recordButtonEnabled())
        m_controller->recordButtonClick();
}

void RecordScreenView::doneClicked()
{
    if (doneVisible())
        m_controller->doneClick();
}

void RecordScreenView::qualitySelected(int index)
{
    // Checked against the titles now set: with three of them, 0 to 2 pass. With none, every index
    // is refused.
    if (!qualityControlVisible() || index < 0 || index >= m_segmentTitles.size())
        return;
    // The choice is stored first, so the controller finds the view already showing it.
    setSelectedSegment(index);
    m_controller->qualityChanged(index);
}

void RecordScreenView::nameEditingBegan(bool onScreenKeyboardVisible)
{
    m_controller->textFieldDidBeginEditing(keyboard(onScreenKeyboardVisible));
}

void RecordScreenView::onScreenKeyboardVisibleChanged(bool visible)
{
    m_controller->onScreenKeyboardChanged(keyboard(visible));
}

RecordViewController::OnScreenKeyboard RecordScreenView::keyboard(bool visible)
{
    return visible ? RecordViewController::OnScreenKeyboard::Shown : RecordViewController::OnScreenKeyboard::Absent;
}

void RecordScreenView::nameFieldEdited(const QString& text)
{
    // The field already shows it: no need to tell it again.
    m_texts[int(Element::RecordingName)] = text;
    m_controller->textFieldDidChange(text);
}

void RecordScreenView::nameReturnPressed()
{
    // Hands over the text stored by the last edit or setText(), not one read from the field.
    m_controller->textFieldShouldReturn(m_texts[int(Element::RecordingName)]);
}

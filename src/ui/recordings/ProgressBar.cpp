// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/ProgressBar.h"

#include "library/StringFormatter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include <QVariantMap>

#include <cmath>

namespace {

// Keeps the strip's two time labels and its slider in step and works out their frames. The total
// has to be set first: it gives the slider its range, picks the short or long layout and caps the
// current time, which stays at 0 while the total is 0. A drag is announced as a notification and
// then takes the same setCurrentTime path as a time set from outside. Times and label frames are
// stored even without a view.
QString remainingText(double seconds)
{
    return QStringLiteral("-%1").arg(StringFormatter::formattedTimeString(seconds));
}

} // namespace

ProgressBar::ProgressBar(ProgressBarView* view, QObject* parent)
    : QObject(parent)
    , m_view(view)
{
    setupProgressBar();
}

ProgressBar::~ProgressBar() = default;

void ProgressBar::setFrame(ProgressBarView::Element element, QRectF& field, const QRectF& frame)
{
    field = frame;
    if (m_view)
        m_view->setFrame(element, frame);
}

void ProgressBar::setupProgressBar()
{
    using Element = ProgressBarView::Element;
    // Clearing the flag lets the next setTotalTime of 36000 or more apply the long layout again
    // over these starting frames.
    m_showingLongWidth = false;
    setFrame(Element::CountUpLabel, m_countUpFrame, QRectF(2, 14, 48, 20));
    setFrame(Element::TimeSlider, m_sliderFrame, QRectF(52, 13, 186, 20));
    const double countDownX = std::floor(m_sliderFrame.x() + m_sliderFrame.width() + 2);
    setFrame(Element::CountDownLabel, m_countDownFrame, QRectF(countDownX, 14, 52, 20));
    if (m_view) {
        m_view->setFrame(Element::InfoButton, QRectF(292, 11, 25, 25));
        m_view->setText(Element::CountUpLabel, QStringLiteral("0:00"));
        m_view->setText(Element::CountDownLabel, QStringLiteral("-0:00"));
        m_view->setSliderMinimum(0.0f);
    }
}

void ProgressBar::applyLayout(Layout layout)
{
    using Element = ProgressBarView::Element;
    const double width = m_view ? m_view->width() : 0.0;
    // The long layout widens both labels by 6 points and takes that from the slider.
    const double labelWidth = layout == Layout::Long ? 54 : 48;
    const double sliderX = layout == Layout::Long ? 58 : 52;
    // Both layouts end 2 points short of the bar's width. At width 294 the short slider is 186
    // wide and the count-down label runs from 240 to 292; the long slider is 174 wide and the
    // label runs from 234 to 292.
    const double sliderWidth = std::trunc(width - (layout == Layout::Long ? 120 : 108));
    const double countDownWidth = layout == Layout::Long ? 58 : 52;

    // The y positions come from the stored frames, so setupProgressBar must have run before this.
    setFrame(Element::CountUpLabel, m_countUpFrame, QRectF(2, m_countUpFrame.y(), labelWidth, 20));
    setFrame(Element::TimeSlider, m_sliderFrame, QRectF(sliderX, m_sliderFrame.y(), sliderWidth, 20));
    const double countDownX = std::trunc(sliderX + sliderWidth + 2);
    setFrame(Element::CountDownLabel, m_countDownFrame, QRectF(countDownX, m_countDownFrame.y(), countDownWidth, 20));
}

void ProgressBar::setTotalTime(double totalTime)
{
    m_totalTime = totalTime;
    if (m_view) {
        m_view->setSliderMaximum(float(totalTime));
        m_view->setSliderValue(0.0f);
    }

    // The layout is redone only when the total crosses the threshold; exactly 36000 already counts
    // as long.
    if (!m_showingLongWidth && totalTime >= kLongLayoutThreshold) {
        applyLayout(Layout::Long);
        m_showingLongWidth = true;
    } else if (m_showingLongWidth && totalTime < kLongLayoutThreshold) {
        applyLayout(Layout::Short);
        // Cleared so that a later long total widens the labels again.
        m_showingLongWidth = false;
    }

    if (m_view)
        m_view->setText(ProgressBarView::Element::CountDownLabel, remainingText(std::floor(totalTime)));
}

void ProgressBar::setCurrentTime(double currentTime)
{
    double t = currentTime;
    if (t < 0 || t > kLongestCurrentTime)
        t = 0;
    m_currentTime = t;
    // Written as "not ≤" so that NaN also ends at the total.
    if (!(t <= m_totalTime))
        m_currentTime = t = m_totalTime;

    if (!m_view)
        return;
    m_view->setText(ProgressBarView::Element::CountUpLabel, StringFormatter::formattedTimeString(std::floor(t)));
    m_view->setSliderValue(float(m_currentTime));
    // Each time is floored before subtracting, so the two labels add up to the whole-second total:
    // 30.9 of 90.7 shows 30 and 60, where flooring the difference 59.8 would give 59.
    double remaining = std::floor(m_totalTime) - std::floor(m_currentTime);
    if (remaining < 0)
        remaining = 0;
    m_view->setText(ProgressBarView::Element::CountDownLabel, remainingText(remaining));
}

void ProgressBar::beginSliding()
{
    NotificationCenter::defaultCenter().postNotification(EventNames::TimeSliderActive, this);
}

void ProgressBar::endSliding()
{
    NotificationCenter::defaultCenter().postNotification(EventNames::TimeSliderInactive, this);
}

void ProgressBar::timeSliderChanged(float value)
{
    // This is posted before the bar takes the new time, so currentTime() still holds the old
    // position here and the new one travels as newValue, not yet clamped to the total.
    NotificationCenter::defaultCenter().postNotification(
        EventNames::TimeSliderValueChanged, this, { { QStringLiteral("newValue"), QVariant::fromValue(value) } });
    setCurrentTime(value);
}

void ProgressBar::infoButtonClick()
{
    if (m_delegate.progressBarInfoButtonTapped)
        m_delegate.progressBarInfoButtonTapped();
}

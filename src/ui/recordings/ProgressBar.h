// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/recordings/ProgressBarView.h"

#include <QObject>
#include <QRectF>

#include <functional>

// The strip under the recordings list that shows the elapsed time, a seek slider and the
// remaining time of the selected recording. It never talks to the player: the user's
// slider gestures go out as the process-wide "TimeSliderActive", "TimeSliderValueChanged"
// and "TimeSliderInactive" notifications (with the bar as object), which the list turns
// into seeks. The info button goes to the delegate, when it has one.
class ProgressBar : public QObject {
    Q_OBJECT
public:
    // The delegate's call-backs; an empty one is a call the delegate does not answer.
    struct Delegate {
        std::function<void()> progressBarInfoButtonTapped;
    };

    // From this total on the times carry an hours part and the labels need more room.
    static constexpr double kLongLayoutThreshold = 36000.0;
    // Times outside 0 … this are nonsense from the player and read as 0.
    static constexpr double kLongestCurrentTime = 2500000.0;

    // `view` is borrowed and must outlive the bar. The bar lays itself out at once.
    explicit ProgressBar(ProgressBarView* view, QObject* parent = nullptr);
    ~ProgressBar() override;

    void setupProgressBar();

    void setTotalTime(double totalTime);
    double totalTime() const { return m_totalTime; }
    // Clamped to 0 … totalTime; values below 0 or above kLongestCurrentTime count as 0.
    void setCurrentTime(double currentTime);
    double currentTime() const { return m_currentTime; }
    bool showingLongWidth() const { return m_showingLongWidth; }

    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

    // The user's gestures on the strip.
    void beginSliding();
    void endSliding();
    void timeSliderChanged(float value);
    void infoButtonClick();

    // The frames as last laid out, for the front end and for tests.
    QRectF countUpLabelFrame() const { return m_countUpFrame; }
    QRectF timeSliderFrame() const { return m_sliderFrame; }
    QRectF countDownLabelFrame() const { return m_countDownFrame; }

private:
    enum class Layout { Short, Long };
    void applyLayout(Layout layout);
    void setFrame(ProgressBarView::Element element, QRectF& field, const QRectF& frame);

    ProgressBarView* m_view = nullptr;
    double m_totalTime = 0.0;
    double m_currentTime = 0.0;
    bool m_showingLongWidth = false;
    QRectF m_countUpFrame;
    QRectF m_sliderFrame;
    QRectF m_countDownFrame;
    Delegate m_delegate;
};

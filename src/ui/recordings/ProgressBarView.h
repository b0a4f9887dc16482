// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRectF>
#include <QString>

// What the progress bar asks of its strip on screen: where its three parts sit, their
// texts and the slider's range and value. The front end implements it; tests record the
// calls. The strip reports the user's slider gestures and info-button taps back to the
// ProgressBar.
class ProgressBarView {
public:
    enum class Element {
        CountUpLabel, // elapsed time, right-aligned
        TimeSlider,
        CountDownLabel, // remaining time with a leading minus, left-aligned
        InfoButton,
    };

    virtual ~ProgressBarView() = default;

    // The bar's current width in points, which the two label layouts are computed from.
    virtual double width() const = 0;
    // An element's frame in the bar's own coordinates.
    virtual void setFrame(Element element, const QRectF& frame) = 0;
    // A label's text (CountUpLabel or CountDownLabel).
    virtual void setText(Element element, const QString& text) = 0;
    virtual void setSliderMinimum(float minimum) = 0;
    virtual void setSliderMaximum(float maximum) = 0;
    virtual void setSliderValue(float value) = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct Alert;

// What the record screen's controller asks of its screen. The front end implements it
// (the Qt Quick screen); tests record the calls. The screen shows what it is told and
// reports the user's presses, edits and choices back to the controller, which decides
// everything else.
class RecordView {
public:
    enum class Element {
        RecordButton, // the large round button; carries the recording animation
        RecordingStatusLabel, // "RECORDING" / "PAUSED", on the button
        CountUpLabel, // elapsed time, on the button
        PressToRecordLabel, // "PRESS TO RECORD", on the button until the first press
        RecordingActionLabel, // "PRESS TO STOP" / "PRESS TO RESUME", on the button
        RecordingNameLabel, // caption "Recording Name"
        RecordingName, // the name field
        MeterWell, // the level meter's background
        LevelMeter, // the lit bar over the well
        FileSizeLabel,
        QualityLabel,
        DateLabel,
        QualityControlLabel, // caption "Recording Quality"
        QualitySegmentedControl, // "Good" / "Better" / "Best"
        QualityDescriptionLabel, // what the chosen quality means: its rate and size a minute
        DoneButton,
        LogoImageView,
    };

    virtual ~RecordView() = default;

    // A label's text, a button's title, or the name field's text.
    virtual void setText(Element element, const QString& text) = 0;
    // The grey text the empty name field shows.
    virtual void setPlaceholder(Element element, const QString& placeholder) = 0;
    virtual void setHidden(Element element, bool hidden) = 0;
    virtual void setEnabled(Element element, bool enabled) = 0;
    // Moves a label to `top` points from the top of the record button.
    virtual void setLabelTop(Element element, double top) = 0;

    // The choice's segment titles (the index is the quality code) and its selection.
    virtual void setSegmentTitles(const QStringList& titles) = 0;
    virtual void setSelectedSegment(int index) = 0;

    // The record button's frame animation: `frames` (image names) played once every
    // `durationSeconds`, repeating while it runs.
    virtual void setRecordButtonAnimation(const QStringList& frames, double durationSeconds) = 0;
    virtual void startRecordButtonAnimation() = 0;
    virtual void stopRecordButtonAnimation() = 0;

    // The lit bar: `width` points wide (grown from the well's left edge) showing the
    // left `contentsFraction` of its image, unstretched. Applied at once, not animated.
    virtual void setLevelMeter(double width, double contentsFraction) = 0;

    // Moves the whole content up by `offset` points (0 = at rest) over `durationSeconds`
    // and calls `completion` when it has arrived.
    virtual void animateContentOffset(double offset, double durationSeconds, std::function<void()> completion) = 0;
    // Ends editing in the name field.
    virtual void dismissKeyboard() = 0;

    // An alert over the screen.
    virtual void showAlert(const Alert& alert) = 0;
    // The sync screen, modally and animated, over this one.
    virtual void presentSyncScreen() = 0;
    // Takes this screen away, animated.
    virtual void dismiss() = 0;
};

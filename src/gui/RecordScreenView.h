// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/record/RecordView.h"
#include "ui/record/RecordViewController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QValidator>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

// Keeps the state of the record screen as plain values that QML reads through properties. Most of
// it lies in arrays indexed by Element, one each for text, hidden, enabled and top, and the named
// getters pick out single entries. The controller writes through the RecordView methods, which
// signal a change; QML then reads the getters again and sends input back through the invokable
// methods. Values that change on their own, such as the meter, the name and the scroll offset,
// have separate signals, while the rest share elementsChanged().
class ScreenHost;

// The record screen in the window: shows what its controller sets and hands the
// presses, edits and choices back. The screen host presents it modally and deletes it;
// it owns its controller.
//
// The name field asks nameValidator before it applies an edit; the validator turns the
// proposed text into the edit (where, what is replaced, by what) and lets the controller
// decide, so a refused edit never reaches the field.
class RecordScreenView : public QObject, public RecordView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the screen host")
    Q_PROPERTY(bool recordButtonVisible READ recordButtonVisible NOTIFY elementsChanged)
    Q_PROPERTY(bool recordButtonEnabled READ recordButtonEnabled NOTIFY elementsChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY elementsChanged)
    Q_PROPERTY(bool statusVisible READ statusVisible NOTIFY elementsChanged)
    Q_PROPERTY(double statusTop READ statusTop NOTIFY elementsChanged)
    Q_PROPERTY(QString countUpText READ countUpText NOTIFY elementsChanged)
    Q_PROPERTY(bool countUpVisible READ countUpVisible NOTIFY elementsChanged)
    Q_PROPERTY(double countUpTop READ countUpTop NOTIFY elementsChanged)
    Q_PROPERTY(QString pressToRecordText READ pressToRecordText NOTIFY elementsChanged)
    Q_PROPERTY(bool pressToRecordVisible READ pressToRecordVisible NOTIFY elementsChanged)
    Q_PROPERTY(double pressToRecordTop READ pressToRecordTop NOTIFY elementsChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY elementsChanged)
    Q_PROPERTY(bool actionVisible READ actionVisible NOTIFY elementsChanged)
    Q_PROPERTY(double actionTop READ actionTop NOTIFY elementsChanged)
    Q_PROPERTY(QString nameCaptionText READ nameCaptionText NOTIFY elementsChanged)
    Q_PROPERTY(bool nameCaptionVisible READ nameCaptionVisible NOTIFY elementsChanged)
    Q_PROPERTY(QString nameText READ nameText NOTIFY nameTextChanged)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY elementsChanged)
    Q_PROPERTY(bool nameVisible READ nameVisible NOTIFY elementsChanged)
    Q_PROPERTY(QValidator* nameValidator READ nameValidator CONSTANT)
    Q_PROPERTY(bool meterWellVisible READ meterWellVisible NOTIFY elementsChanged)
    Q_PROPERTY(bool levelMeterVisible READ levelMeterVisible NOTIFY elementsChanged)
    Q_PROPERTY(double meterWidth READ meterWidth NOTIFY meterChanged)
    Q_PROPERTY(double meterFraction READ meterFraction NOTIFY meterChanged)
    Q_PROPERTY(QString fileSizeText READ fileSizeText NOTIFY elementsChanged)
    Q_PROPERTY(bool fileSizeVisible READ fileSizeVisible NOTIFY elementsChanged)
    Q_PROPERTY(QString qualityText READ qualityText NOTIFY elementsChanged)
    Q_PROPERTY(bool qualityVisible READ qualityVisible NOTIFY elementsChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY elementsChanged)
    Q_PROPERTY(bool dateVisible READ dateVisible NOTIFY elementsChanged)
    Q_PROPERTY(QString qualityCaptionText READ qualityCaptionText NOTIFY elementsChanged)
    Q_PROPERTY(bool qualityCaptionVisible READ qualityCaptionVisible NOTIFY elementsChanged)
    Q_PROPERTY(bool qualityControlVisible READ qualityControlVisible NOTIFY elementsChanged)
    Q_PROPERTY(QString qualityDescriptionText READ qualityDescriptionText NOTIFY elementsChanged)
    Q_PROPERTY(bool qualityDescriptionVisible READ qualityDescriptionVisible NOTIFY elementsChanged)
    Q_PROPERTY(QStringList segmentTitles READ segmentTitles NOTIFY elementsChanged)
    Q_PROPERTY(int selectedQuality READ selectedQuality NOTIFY selectedQualityChanged)
    Q_PROPERTY(QString doneTitle READ doneTitle NOTIFY elementsChanged)
    Q_PROPERTY(bool doneVisible READ doneVisible NOTIFY elementsChanged)
    Q_PROPERTY(bool logoVisible READ logoVisible NOTIFY elementsChanged)
    Q_PROPERTY(QStringList animationFrames READ animationFrames NOTIFY elementsChanged)
    Q_PROPERTY(double animationDuration READ animationDuration NOTIFY elementsChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
    Q_PROPERTY(double contentOffset READ contentOffset NOTIFY contentOffsetChanged)
public:
    // A new recording when `newRecording`, otherwise one that appends to the library
    // store's current record, whose file is `url`.
    RecordScreenView(ScreenHost* host, bool newRecording, const QUrl& url,
        RecordViewController::Dependencies dependencies, QObject* parent = nullptr);
    // Ends a running slide without calling its completion, then deletes the controller while the
    // rest of the view is still whole.
    ~RecordScreenView() override;

    // The view keeps ownership, so the pointer is good only as long as the view lives. It is null
    // until the constructor has finished creating the controller.
    RecordViewController* controller() const { return m_controller.get(); }

    // The state is stored as hidden and turned round here. All flags start false, so an element is
    // visible until the controller hides it.
    bool recordButtonVisible() const { return !hidden(Element::RecordButton); }
    // The one enabled flag that QML can read. It starts true, and the press and click handlers
    // check it too.
    bool recordButtonEnabled() const { return enabled(Element::RecordButton); }
    QString statusText() const { return text(Element::RecordingStatusLabel); }
    bool statusVisible() const { return !hidden(Element::RecordingStatusLabel); }
    // The tops start at 0.0, so a label has no useful position until setLabelTop() has been called
    // for it.
    double statusTop() const { return top(Element::RecordingStatusLabel); }
    QString countUpText() const { return text(Element::CountUpLabel); }
    bool countUpVisible() const { return !hidden(Element::CountUpLabel); }
    double countUpTop() const { return top(Element::CountUpLabel); }
    QString pressToRecordText() const { return text(Element::PressToRecordLabel); }
    bool pressToRecordVisible() const { return !hidden(Element::PressToRecordLabel); }
    double pressToRecordTop() const { return top(Element::PressToRecordLabel); }
    QString actionText() const { return text(Element::RecordingActionLabel); }
    bool actionVisible() const { return !hidden(Element::RecordingActionLabel); }
    double actionTop() const { return top(Element::RecordingActionLabel); }
    QString nameCaptionText() const { return text(Element::RecordingNameLabel); }
    bool nameCaptionVisible() const { return !hidden(Element::RecordingNameLabel); }
    // Announced by nameTextChanged() when the controller sets it. An edit made in the field
    // updates it without a signal, because the field already shows that text.
    QString nameText() const { return text(Element::RecordingName); }
    QString namePlaceholder() const { return m_namePlaceholder; }
    bool nameVisible() const { return !hidden(Element::RecordingName); }
    // The view owns the validator. QML reads it through a property, which does not pass ownership
    // to the engine, and the pointer stays the same for the view's whole life.
    QValidator* nameValidator() const { return m_nameValidator.get(); }
    bool meterWellVisible() const { return !hidden(Element::MeterWell); }
    bool levelMeterVisible() const { return !hidden(Element::LevelMeter); }
    double meterWidth() const { return m_meterWidth; }
    // Changes together with meterWidth(): both are stored before the one signal, so QML does not
    // see a new width with an old fraction.
    double meterFraction() const { return m_meterFraction; }
    QString fileSizeText() const { return text(Element::FileSizeLabel); }
    bool fileSizeVisible() const { return !hidden(Element::FileSizeLabel); }
    QString qualityText() const { return text(Element::QualityLabel); }
    bool qualityVisible() const { return !hidden(Element::QualityLabel); }
    QString dateText() const { return text(Element::DateLabel); }
    bool dateVisible() const { return !hidden(Element::DateLabel); }
    QString qualityCaptionText() const { return text(Element::QualityControlLabel); }
    bool qualityCaptionVisible() const { return !hidden(Element::QualityControlLabel); }
    // Also decides whether qualitySelected() accepts a choice.
    bool qualityControlVisible() const { return !hidden(Element::QualitySegmentedControl); }
    QString qualityDescriptionText() const { return text(Element::QualityDescriptionLabel); }
    bool qualityDescriptionVisible() const { return !hidden(Element::QualityDescriptionLabel); }
    QStringList segmentTitles() const { return m_segmentTitles; }
    // -1 until the controller or the user has chosen a segment.
    int selectedQuality() const { return m_selectedQuality; }
    QString doneTitle() const { return text(Element::DoneButton); }
    bool doneVisible() const { return !hidden(Element::DoneButton); }
    bool logoVisible() const { return !hidden(Element::LogoImageView); }
    QStringList animationFrames() const { return m_animationFrames; }
    double animationDuration() const { return m_animationDuration; }
    // Separate from the frames and duration, which may be set while the animation is stopped and
    // stay when it stops.
    bool animating() const { return m_animating; }
    double contentOffset() const { return m_contentOffset; }

    // The user's input.
    Q_INVOKABLE void recordTouchDown();
    // Unlike the press and the click, this is passed on even when the button has been hidden or
    // disabled in the meantime, so that each press can be let go.
    Q_INVOKABLE void recordTouchUp();
    Q_INVOKABLE void recordClick();
    // Ignored while the Done button is hidden.
    Q_INVOKABLE void doneClicked();
    // Stores the choice, signals if it is a new one, and then tells the controller, even when the
    // index was already selected.
    Q_INVOKABLE void qualitySelected(int index);
    // `onScreenKeyboardVisible`: the platform's input panel is up (Qt.inputMethod.visible).
    Q_INVOKABLE void nameEditingBegan(bool onScreenKeyboardVisible);
    // For a panel that comes or goes while the name is being edited; nameEditingBegan() gives the
    // state at the start.
    Q_INVOKABLE void onScreenKeyboardVisibleChanged(bool visible);
    // The field's text after an edit it applied.
    Q_INVOKABLE void nameFieldEdited(const QString& text);
    // Passes the stored name to the controller, so nameFieldEdited() must have been called for the
    // last edit before this.
    Q_INVOKABLE void nameReturnPressed();

    // RecordView
    void setText(Element element, const QString& text) override;
    // Has an effect for RecordingName only.
    void setPlaceholder(Element element, const QString& placeholder) override;
    void setHidden(Element element, bool hidden) override;
    void setEnabled(Element element, bool enabled) override;
    // Stores a top for any element, though getters exist only for the status, count-up,
    // press-to-record and action labels.
    void setLabelTop(Element element, double top) override;
    void setSegmentTitles(const QStringList& titles) override;
    // Does not check the index against the titles, so the two may be set in either order. It does
    // not call the controller back either, unlike a choice made by the user.
    void setSelectedSegment(int index) override;
    void setRecordButtonAnimation(const QStringList& frames, double durationSeconds) override;
    // Calling this while the animation runs changes nothing, so it does not restart.
    void startRecordButtonAnimation() override;
    void stopRecordButtonAnimation() override;
    void setLevelMeter(double width, double contentsFraction) override;
    // The completion runs once, when the slide arrives or when a later slide overtakes it;
    // destroying the view drops it. An empty function is allowed.
    void animateContentOffset(double offset, double durationSeconds, std::function<void()> completion) override;
    void dismissKeyboard() override;
    void showAlert(const Alert& alert) override;
    void presentSyncScreen() override;
    // Asks the host to take the screen away and does nothing once the host is gone.
    void dismiss() override;

signals:
    // Shared by most properties: one emission makes QML read all of them again, so the setters
    // emit it only for a real change.
    void elementsChanged();
    void nameTextChanged();
    // Kept apart so that level updates do not make QML read every label and flag again.
    void meterChanged();
    void selectedQualityChanged();
    void animatingChanged();
    // Emitted for each step of a slide that moves the offset.
    void contentOffsetChanged();
    // The name field is to give up the keyboard.
    void keyboardDismissed();

private:
    static RecordViewController::OnScreenKeyboard keyboard(bool visible);
    // Holds only while LogoImageView is the last Element: an enumerator added after it would index
    // past the end of the four arrays. If its value were 5, there would be 6 entries.
    static constexpr int kElements = int(Element::LogoImageView) + 1;
    QString text(Element e) const { return m_texts[int(e)]; }
    bool hidden(Element e) const { return m_hidden[int(e)]; }
    bool enabled(Element e) const { return m_enabled[int(e)]; }
    double top(Element e) const { return m_tops[int(e)]; }
    // Takes the steps of the slide and its final value. It is not a RecordView method, so the
    // controller moves the offset through animateContentOffset().
    void setContentOffset(double offset);
    // Sets the exact end value before running the completion, so the completion sees the offset
    // where it was meant to arrive.
    void finishSlide();

    // Not owned, and null once the host has been destroyed, so each use checks it.
    QPointer<ScreenHost> m_host;
    QString m_texts[kElements];
    bool m_hidden[kElements] = {};
    // Filled with true in the constructor; an empty initialiser as on its neighbours would disable
    // everything.
    bool m_enabled[kElements];
    double m_tops[kElements] = {};
    QString m_namePlaceholder;
    QStringList m_segmentTitles;
    // No segment is selected at first, so setting 0 counts as a change and is signalled.
    int m_selectedQuality = -1;
    QStringList m_animationFrames;
    double m_animationDuration = 0.0;
    bool m_animating = false;
    double m_meterWidth = 0.0;
    double m_meterFraction = 0.0;
    double m_contentOffset = 0.0;
    // Calls into this view through its signals, so the destructor stops it before anything else.
    QVariantAnimation m_slide;
    // Empty when no completion is waiting; it is taken out before it is called, which keeps it
    // from running twice.
    std::function<void()> m_slideCompletion;
    // Its two callbacks capture the view and use m_texts and m_controller, so it must not be asked
    // before the controller exists or after it has gone.
    std::unique_ptr<QValidator> m_nameValidator;
    // Holds a pointer back to this view. It is created last, in the constructor's body, once the
    // flags and the slide are ready for its calls.
    std::unique_ptr<RecordViewController> m_controller;
};

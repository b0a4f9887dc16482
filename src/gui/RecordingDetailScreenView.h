// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/common/ScreenServices.h"
#include "ui/detail/RecordingDetailView.h"
#include "ui/detail/RecordingDetailViewController.h"
#include "ui/detail/RecordingNameTableViewCell.h"
#include "ui/detail/RecordingNotesTableViewCell.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QValidator>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ScreenHost;

// The recording detail screen in the window: the grouped list with the name field, the
// fact rows and the notes field, the navigation bar's Back, share and Done buttons and
// the upload queue title. It shows what its controller sets and hands the user's input
// back; it owns the controller and the two editable rows, whose fields it mirrors as
// properties. Pushed on the main navigation stack.
//
// The name field asks nameValidator before it applies an edit; the validator turns the
// proposed text into the edit (where, what is replaced, by what) and lets the name row
// decide, so a refused edit never reaches the field.
class RecordingDetailScreenView : public QObject, public RecordingDetailView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("pushed by the recordings list")
    Q_PROPERTY(QStringList sectionHeaders READ sectionHeaders CONSTANT)
    Q_PROPERTY(double rowHeight READ rowHeight CONSTANT)
    Q_PROPERTY(double notesRowHeight READ notesRowHeight CONSTANT)
    Q_PROPERTY(QRectF notesFrame READ notesFrame CONSTANT)
    Q_PROPERTY(QVariantList factRows READ factRows NOTIFY factRowsChanged)
    Q_PROPERTY(QString nameText READ nameText NOTIFY nameTextChanged)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY namePlaceholderChanged)
    Q_PROPERTY(QValidator* nameValidator READ nameValidator CONSTANT)
    Q_PROPERTY(QString notesText READ notesText NOTIFY notesTextChanged)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY navigationBarChanged)
    Q_PROPERTY(bool showsDoneButton READ showsDoneButton NOTIFY navigationBarChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY contentSizeChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY contentSizeChanged)
    Q_PROPERTY(bool scrollEnabled READ scrollEnabled NOTIFY scrollEnabledChanged)
    // What the title's cloud follows.
    Q_PROPERTY(QObject* uploadStatus READ uploadStatus CONSTANT)
public:
    static const QString kQmlFile;

    // Makes the screen for `recording` and pushes it on the main navigation stack of
    // `host`, animated; the host owns it.
    static RecordingDetailScreenView* push(
        ScreenHost* host, const RecordingRef& recording, const ScreenServices& services);

    // `host` is borrowed; the screens this one opens get `services` too.
    RecordingDetailScreenView(
        ScreenHost* host, RecordingRef recording, ScreenServices services, QObject* parent = nullptr);
    ~RecordingDetailScreenView() override;

    RecordingDetailViewController* controller() const { return m_controller.get(); }

    QStringList sectionHeaders() const;
    static double rowHeight() { return RecordingDetailViewController::kRowHeight; }
    static double notesRowHeight() { return RecordingDetailViewController::kNotesRowHeight; }
    // The notes text view in the notes row's content (the row less the group's insets).
    static QRectF notesFrame();
    QVariantList factRows() const { return m_factRows; }
    QString nameText() const { return m_nameText; }
    QString namePlaceholder() const { return m_namePlaceholder; }
    QValidator* nameValidator() const { return m_nameValidator.get(); }
    QString notesText() const { return m_notesText; }
    bool backVisible() const { return !m_backHidden; }
    bool showsDoneButton() const { return m_rightButton == RightButton::Done; }
    double contentWidth() const { return m_contentSize.width(); }
    double contentHeight() const { return m_contentSize.height(); }
    bool scrollEnabled() const { return m_scrollEnabled; }
    QObject* uploadStatus() const;

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidAppear();
    Q_INVOKABLE void viewWillDisappear();

    // The user's input.
    Q_INVOKABLE void backClicked();
    Q_INVOKABLE void actionClicked();
    Q_INVOKABLE void doneClicked();
    Q_INVOKABLE void uploadQueueTitleTapped();
    // The name field's text after an edit it applied.
    Q_INVOKABLE void nameFieldEdited(const QString& text);
    Q_INVOKABLE void nameReturnPressed();
    Q_INVOKABLE void notesFieldEdited(const QString& text);
    Q_INVOKABLE void notesEditingBegan();

    // RecordingDetailView
    void setRightButton(RightButton button) override;
    void setHidesBackButton(bool hidden) override;
    void reloadData() override;
    void setContentSize(const QSizeF& size) override;
    void scrollRectToVisible(const QRectF& rect, bool animated) override;
    void setScrollEnabled(bool enabled) override;
    void setScrollsToTop(bool scrollsToTop) override;
    RecordingNameTableViewCell* nameCell() override { return m_nameCell.get(); }
    RecordingNotesTableViewCell* notesCell() override { return m_notesCell.get(); }
    void startUploadAnimationIfNeeded() override;
    void showShareChooser(const RecordingRef& recording) override;
    void presentUploadQueueScreen() override;
    void popViewController(bool animated) override;

signals:
    void factRowsChanged();
    void nameTextChanged();
    void namePlaceholderChanged();
    void notesTextChanged();
    void navigationBarChanged();
    void contentSizeChanged();
    void scrollEnabledChanged();
    // The fields are to give up the keyboard.
    void nameEditingEnded();
    void notesEditingEnded();
    // For the list: bring `rect` (in content points) into view.
    void scrollRectRequested(const QRectF& rect, bool animated);
    // The screen came into view: the title starts its cloud pulse if uploads run.
    void titleShouldStartUploadAnimation();

private:
    class NameField;
    class NotesField;
    void setNameText(const QString& text);
    void setNamePlaceholder(const QString& placeholder);
    void setNotesText(const QString& text);

    QPointer<ScreenHost> m_host;
    ScreenServices m_services;
    QVariantList m_factRows;
    QString m_nameText;
    QString m_namePlaceholder;
    QString m_notesText;
    bool m_backHidden = false;
    RightButton m_rightButton = RightButton::Action;
    QSizeF m_contentSize { RecordingDetailViewController::kViewWidth, RecordingDetailViewController::kContentHeight };
    bool m_scrollEnabled = true;
    std::unique_ptr<QValidator> m_nameValidator;
    std::unique_ptr<NameField> m_nameField;
    std::unique_ptr<NotesField> m_notesField;
    std::unique_ptr<RecordingNameTableViewCell> m_nameCell;
    std::unique_ptr<RecordingNotesTableViewCell> m_notesCell;
    std::unique_ptr<RecordingDetailViewController> m_controller;
};

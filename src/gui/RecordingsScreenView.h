// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/RowItems.h"
#include "ui/common/ScreenServices.h"
#include "ui/recordings/ProgressBarView.h"
#include "ui/recordings/RecordingsView.h"
#include "ui/recordings/RecordingsViewController.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQuickItem;
class RecordingsSearchDisplayModel;
class RecordingsSearchResultsModel;
class ScreenHost;

// The recordings list in the window: the rows of the table (as a list model),
// the navigation bar's Edit and Record, the total label, the progress bar strip
// and the transport bar. It shows what its controller sets and hands the user's
// input back; it owns the controller. The root of the screen host's navigation
// stack.
//
// Recording rows are RecordingRowItems made by the QML delegate; the delegate
// reports each one with configureRow() whenever its row changes and with
// forgetRow() when it goes, so that the controller can reach the row of the
// selected recording.
//
// It also stands in for the search display over the list: the search bar's focus begins
// a search, each edit of its text runs the search model (RecordingsSearchDisplayModel,
// whose delegate is the controller) and reloads the results table, and a chosen result
// goes to the model, whose hand-back to the controller ends the search.
class RecordingsScreenView : public QAbstractListModel, public RecordingsView, public ProgressBarView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application controller")
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(bool editEnabled READ editEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool playPauseEnabled READ playPauseEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool forwardEnabled READ forwardEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool skipBackEnabled READ skipBackEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool uploadEnabled READ uploadEnabled NOTIFY controlsChanged)
    Q_PROPERTY(QString playPauseImage READ playPauseImage NOTIFY playPauseImageChanged)
    Q_PROPERTY(QString totalRecordingsText READ totalRecordingsText NOTIFY totalRecordingsTextChanged)
    Q_PROPERTY(QString emptyLibraryText READ emptyLibraryText NOTIFY emptyLibraryTextChanged)
    Q_PROPERTY(bool searchBarEnabled READ searchBarEnabled NOTIFY searchBarEnabledChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QString searchText READ searchText NOTIFY searchTextChanged)
    Q_PROPERTY(QObject* searchResults READ searchResults CONSTANT)
    // What the title's cloud follows.
    Q_PROPERTY(QObject* uploadStatus READ uploadStatus CONSTANT)
    Q_PROPERTY(QString countUpText READ countUpText NOTIFY progressBarChanged)
    Q_PROPERTY(QString countDownText READ countDownText NOTIFY progressBarChanged)
    Q_PROPERTY(QRectF countUpFrame READ countUpFrame NOTIFY progressBarChanged)
    Q_PROPERTY(QRectF sliderFrame READ sliderFrame NOTIFY progressBarChanged)
    Q_PROPERTY(QRectF countDownFrame READ countDownFrame NOTIFY progressBarChanged)
    Q_PROPERTY(QRectF infoButtonFrame READ infoButtonFrame NOTIFY progressBarChanged)
    Q_PROPERTY(double sliderMinimum READ sliderMinimum NOTIFY progressBarChanged)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY progressBarChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY progressBarChanged)
    // The chosen row (-1 for none) and whether it plays, for a list that draws its own
    // rows (the desktop form) rather than through the controller's cells.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY selectionChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY selectionChanged)
    // Goes up whenever a row's content may have changed (a rename, new notes), so that
    // what reads rowFacts() reads again.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(double keyboardSeekSeconds READ keyboardSeekSeconds CONSTANT)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TextRole,
        NameRole,
        DateTextRole,
        LengthTextRole,
        FileUrlRole,
    };

    // The bar's width for its label layouts: the strip less the column of the
    // info button, the width for which the short layout is the initial one.
    static constexpr double kProgressBarWidth = 294;

    // `host` is borrowed; the screens this one opens get `services` too. A player
    // replaces the real one (tests).
    RecordingsScreenView(ScreenHost* host, ScreenServices services,
        std::unique_ptr<RecordingsViewController::Player> player = nullptr, QObject* parent = nullptr);
    ~RecordingsScreenView() override;

    RecordingsViewController* controller() const { return m_controller.get(); }
    RecordingsSearchDisplayModel* searchModel() const { return m_searchModel.get(); }

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool editing() const { return m_editing; }
    bool editEnabled() const { return enabled(Control::EditButton); }
    bool recordEnabled() const { return enabled(Control::RecordButton); }
    bool backEnabled() const { return enabled(Control::BackButton); }
    bool playPauseEnabled() const { return enabled(Control::PlayPauseButton); }
    bool forwardEnabled() const { return enabled(Control::ForwardButton); }
    bool skipBackEnabled() const { return enabled(Control::SkipBackButton); }
    bool uploadEnabled() const { return enabled(Control::UploadButton); }
    QString playPauseImage() const { return m_playPauseImage; }
    QString totalRecordingsText() const { return m_totalRecordingsText; }
    QString emptyLibraryText() const { return m_emptyLibraryText; }
    bool searchBarEnabled() const { return m_searchBarEnabled; }
    bool searching() const { return m_searching; }
    QString searchText() const { return m_searchText; }
    QObject* searchResults() const;
    QObject* uploadStatus() const;
    QString countUpText() const { return m_countUpText; }
    QString countDownText() const { return m_countDownText; }
    QRectF countUpFrame() const { return m_frames[int(Element::CountUpLabel)]; }
    QRectF sliderFrame() const { return m_frames[int(Element::TimeSlider)]; }
    QRectF countDownFrame() const { return m_frames[int(Element::CountDownLabel)]; }
    QRectF infoButtonFrame() const { return m_frames[int(Element::InfoButton)]; }
    double sliderMinimum() const { return m_sliderMinimum; }
    double sliderMaximum() const { return m_sliderMaximum; }
    double sliderValue() const { return m_sliderValue; }
    int currentRow() const { return m_currentRow; }
    bool playing() const { return m_playing; }
    int revision() const { return m_revision; }
    double keyboardSeekSeconds() const { return kKeyboardSeekSeconds; }

    // The seconds a keyboard seek moves.
    static constexpr double kKeyboardSeekSeconds = 5.0;

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidAppear();
    Q_INVOKABLE void viewWillDisappear();

    // Rows, from the delegates.
    Q_INVOKABLE void configureRow(QQuickItem* item, int row);
    Q_INVOKABLE void forgetRow(QQuickItem* item);
    Q_INVOKABLE void setShowingDeleteConfirmation(QQuickItem* item, bool showing);
    Q_INVOKABLE bool canEditRow(int row) const;
    Q_INVOKABLE bool canMoveRow(int row) const;

    // The user's input.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE void accessoryTapped(int row);
    Q_INVOKABLE void toggleEditing();
    Q_INVOKABLE void commitDelete(int row);
    Q_INVOKABLE void moveRow(int from, int to);
    Q_INVOKABLE void recordClicked();
    Q_INVOKABLE void playPauseClicked();
    Q_INVOKABLE void backPressed();
    Q_INVOKABLE void backReleased();
    Q_INVOKABLE void forwardPressed();
    Q_INVOKABLE void forwardReleased();
    Q_INVOKABLE void skipBackClicked();
    Q_INVOKABLE void uploadClicked();
    Q_INVOKABLE void uploadQueueTitleTapped();
    Q_INVOKABLE void sliderPressed();
    Q_INVOKABLE void sliderMoved(double value);
    Q_INVOKABLE void sliderReleased();
    Q_INVOKABLE void infoClicked();

    // What a desktop window offers besides the phone's controls.
    // Moves the play position by `seconds` (negative: back), within the recording.
    Q_INVOKABLE void seekBy(double seconds);
    // Chooses the row if it is not chosen yet, then plays or pauses it.
    Q_INVOKABLE void playRow(int row);
    // Chooses the row if needed, then opens the share choices for it.
    Q_INVOKABLE void shareRow(int row);
    // Chooses the row if needed, then asks where to save a copy of it and in which format.
    Q_INVOKABLE void saveCopyOfRow(int row);
    // Moves a recording row to the Deleted area, as Delete in edit mode does, without
    // going into edit mode.
    Q_INVOKABLE void moveToDeleted(int row);
    // The Deleted area, as its row at the end of the list opens it; false when nothing is
    // deleted.
    Q_INVOKABLE bool openDeletedRecordings();
    // Whether there is a Deleted area to open (something is deleted).
    Q_INVOKABLE bool canOpenDeletedRecordings(int revision = 0) const;
    // A row's facts for a detail pane: name, date, length, size, quality, notes, fileUrl.
    // `revision` is only there so that a binding reads again when it changes.
    Q_INVOKABLE QVariantMap rowFacts(int row, int revision = 0) const;
    // The file of a recording row (a file: URL), empty for any other row.
    Q_INVOKABLE QUrl fileUrl(int row) const;
    Q_INVOKABLE QUrl recordingsFolderUrl() const;
    // Shows the folder with the row's file in the file manager (selected where the file
    // manager offers that); the whole recordings folder for no row.
    Q_INVOKABLE void showInFolder(int row);

    // The search bar and the results table.
    Q_INVOKABLE void beginSearch();
    Q_INVOKABLE void searchTextEdited(const QString& text);
    Q_INVOKABLE void cancelSearch();
    Q_INVOKABLE void selectSearchResult(int row);

    // RecordingsView
    void reloadData() override;
    RecordingListTableViewCell* cellForRow(int row) override;
    void selectRowAndScrollToMiddle(int row, bool animated) override;
    void scrollRowToMiddle(int row, bool animated) override;
    void scrollToBottom(bool animated) override;
    void setTableEditing(bool editing, bool animated) override;
    void deleteRow(int row) override;
    void setControlEnabled(Control control, bool enabled) override;
    void setPlayPauseImage(const QString& imageName) override;
    void setTotalRecordingsText(const QString& text) override;
    void setEmptyLibraryText(const QString& text) override;
    void setSearchBarEnabled(bool enabled) override;
    void endSearch() override;
    void presentRecordScreen(bool newRecording, const QUrl& url) override;
    void pushDeletedRecordingsScreen() override;
    void pushRecordingDetailScreen(const RecordingRef& recording) override;
    void presentSettingsScreen() override;
    void presentUploadQueueScreen() override;
    void showShareChooser(const RecordingRef& recording) override;
    void presentSyncScreen() override;
    bool hasModalScreenOver() const override;
    void showActionSheet(const ActionSheet& sheet) override;
    void showAlert(const Alert& alert) override;
    void beginReceivingRemoteControlEvents() override;
    void endReceivingRemoteControlEvents() override;

    // ProgressBarView
    double width() const override { return kProgressBarWidth; }
    void setFrame(Element element, const QRectF& frame) override;
    void setText(Element element, const QString& text) override;
    void setSliderMinimum(float minimum) override;
    void setSliderMaximum(float maximum) override;
    void setSliderValue(float value) override;

signals:
    void editingChanged();
    void controlsChanged();
    void playPauseImageChanged();
    void totalRecordingsTextChanged();
    void emptyLibraryTextChanged();
    void searchBarEnabledChanged();
    void searchingChanged();
    void searchTextChanged();
    // A recording row's detail button was tapped (the controller has been told).
    void accessoryButtonTapped(int row);
    void progressBarChanged();
    void selectionChanged();
    void revisionChanged();
    // For the list: bring a row to the middle, or the end into view.
    void positionViewAtRow(int row, bool animated);
    void positionViewAtEnd(bool animated);
    // The screen came into view: the title starts its cloud pulse if uploads run.
    void titleShouldStartUploadAnimation();

private:
    static constexpr int kControls = int(Control::EditButton) + 1;
    static constexpr int kBarElements = int(Element::InfoButton) + 1;
    bool enabled(Control control) const { return m_enabled[int(control)]; }
    void configure(QQuickItem* item, int row);
    void runSearch();
    void updateNowPlaying(bool playing);
    // Emits selectionChanged when the controller's choice or play state moved.
    void noteSelection();
    void bumpRevision();

    // A row as the table shows it; it changes only as the table is told of changes,
    // while the store may already be ahead of it.
    struct Row {
        bool deletedRecordings = false;
        QString text;
    };
    QList<Row> currentRows();

    QPointer<ScreenHost> m_host;
    ScreenServices m_services;
    QList<Row> m_shownRows;
    // The row items on screen, with the row each shows.
    RowItems m_rows;
    bool m_loaded = false;
    bool m_editing = false;
    bool m_receivingRemoteControl = false;
    bool m_backHeld = false;
    bool m_forwardHeld = false;
    bool m_enabled[kControls] = {};
    QString m_playPauseImage;
    QString m_totalRecordingsText;
    QString m_emptyLibraryText;
    bool m_searchBarEnabled = false;
    bool m_searching = false;
    QString m_searchText;
    QString m_countUpText;
    QString m_countDownText;
    QRectF m_frames[kBarElements];
    double m_sliderMinimum = 0;
    double m_sliderMaximum = 0;
    double m_sliderValue = 0;
    int m_currentRow = -1;
    bool m_playing = false;
    int m_revision = 0;
    std::unique_ptr<RecordingsViewController> m_controller;
    std::unique_ptr<RecordingsSearchDisplayModel> m_searchModel;
    RecordingsSearchResultsModel* m_searchResults = nullptr;
};

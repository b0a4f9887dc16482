// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/DropboxCreateFolderViewController.h"
#include "ui/share/DropboxCreateFolderView.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// text takes the place of the name field: a test writes it, and the controller reads it back
// through folderNameText().
class RecordingCreateFolderView : public DropboxCreateFolderView {
public:
    void setTitle(const QString& t) override { title = t; }
    void setButtonTitle(Button button, const QString& t) override
    {
        (button == Button::CancelButton ? cancelTitle : createTitle) = t;
    }
    void setCreateButtonEnabled(bool enabled) override { createEnabled = enabled; }
    void focusNameField() override { ++focusRequests; }
    QString folderNameText() const override { return text; }
    void dismiss(bool animated) override
    {
        ++dismissals;
        EXPECT_TRUE(animated);
    }

    QString title;
    QString cancelTitle;
    QString createTitle;
    // Starts true, so a false value after loading shows that the controller really disabled the
    // button.
    bool createEnabled = true;
    int focusRequests = 0;
    QString text;
    int dismissals = 0;
};

struct NameCatcher : DropboxCreateFolderViewControllerDelegate {
    void dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName) override { names << folderName; }
    QStringList names;
};

class DropboxCreateFolderViewControllerTest : public ::testing::Test {
protected:
    // Each test starts with the dialog already opened, so the title, the button state and the
    // first focus request are in place.
    void SetUp() override { controller.viewDidLoad(); }
    // Changes the text before reporting the edit, as a real field does. editingChanged() carries
    // no text, so the controller has to fetch it from the view, and the reverse order would give
    // it the old one.
    void type(const QString& text)
    {
        view.text = text;
        controller.editingChanged();
    }

    RecordingCreateFolderView view;
    NameCatcher delegate;
    // Declared last, so it is destroyed first, while the view and the delegate it was given still
    // exist.
    DropboxCreateFolderViewController controller { &view, &delegate };
};

} // namespace

TEST_F(DropboxCreateFolderViewControllerTest, OpensTitledWithCreateDisabledAndTheFocusInTheField)
{
    EXPECT_EQ(view.title, QStringLiteral("Create a Folder"));
    EXPECT_EQ(view.cancelTitle, QStringLiteral("Cancel"));
    EXPECT_EQ(view.createTitle, QStringLiteral("Create"));
    EXPECT_FALSE(view.createEnabled);
    EXPECT_EQ(view.focusRequests, 1);
}

TEST_F(DropboxCreateFolderViewControllerTest, CreateIsEnabledExactlyWhileTheFieldHoldsACharacter)
{
    // A single space counts as a character, since the name is not trimmed. The empty entries check
    // that the button is switched off again and not just on.
    const std::pair<const char*, bool> edits[]
        = { { "W", true }, { "Wo", true }, { "", false }, { " ", true }, { "", false } };
    for (const auto& [text, enabled] : edits) {
        type(QString::fromUtf8(text));
        EXPECT_EQ(view.createEnabled, enabled) << '"' << text << '"';
    }
}

TEST_F(DropboxCreateFolderViewControllerTest, CreateAndReturnHandTheNameOverUntrimmedAndClose)
{
    type(QStringLiteral(" Live  Takes "));
    controller.createButtonTap();
    EXPECT_EQ(delegate.names, QStringList { " Live  Takes " });
    EXPECT_EQ(view.dismissals, 1);

    // A second dialog with its own view and delegate, because the first one has already closed. It
    // takes the Return key through the same steps.
    RecordingCreateFolderView otherView;
    NameCatcher other;
    DropboxCreateFolderViewController viaReturn(&otherView, &other);
    viaReturn.viewDidLoad();
    otherView.text = QStringLiteral("Demos ");
    viaReturn.editingChanged();
    EXPECT_TRUE(viaReturn.textFieldShouldReturn());
    EXPECT_EQ(other.names, QStringList { "Demos " });
    EXPECT_EQ(otherView.dismissals, 1);
}

// Covers a field that was never filled and one that was cleared again. A refused Return gives
// false, hands no name over and leaves the dialog open.
TEST_F(DropboxCreateFolderViewControllerTest, ReturnAndCreateDoNothingWhileTheFieldIsEmpty)
{
    EXPECT_FALSE(controller.textFieldShouldReturn());
    controller.createButtonTap();
    type(QStringLiteral("x"));
    type(QString());
    EXPECT_FALSE(controller.textFieldShouldReturn());
    EXPECT_TRUE(delegate.names.isEmpty());
    EXPECT_EQ(view.dismissals, 0);
}

TEST_F(DropboxCreateFolderViewControllerTest, CancelOnlyCloses)
{
    type(QStringLiteral("Unwanted"));
    controller.cancelButtonTap();
    EXPECT_TRUE(delegate.names.isEmpty());
    EXPECT_EQ(view.dismissals, 1);
}

TEST_F(DropboxCreateFolderViewControllerTest, WithoutADelegateTheDialogStillCloses)
{
    // Taken away after loading, so the dialog has a name to give and nobody to take it. Closing
    // must not depend on the delegate.
    controller.setDelegate(nullptr);
    type(QStringLiteral("Orphan"));
    controller.createButtonTap();
    EXPECT_EQ(view.dismissals, 1);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the create-folder dialog's controller asks of its screen: a navigation bar with
// two buttons and one text field. The screen reports every edit, Return and the two
// buttons back to the controller and decides nothing itself.
class DropboxCreateFolderView {
public:
    enum class Button {
        CancelButton, // at the left of the bar
        CreateButton, // at the right, done style
    };

    virtual ~DropboxCreateFolderView() = default;

    virtual void setTitle(const QString& title) = 0;
    virtual void setButtonTitle(Button button, const QString& title) = 0;
    virtual void setCreateButtonEnabled(bool enabled) = 0;
    // The keyboard focus goes to the name field.
    virtual void focusNameField() = 0;
    // The field's text as it stands, exactly as typed.
    virtual QString folderNameText() const = 0;
    // Takes the dialog (with its navigation stack) away.
    virtual void dismiss(bool animated) = 0;
};

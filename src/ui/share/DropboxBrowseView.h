// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QString>

struct Alert;
class DropboxCreateFolderViewControllerDelegate;

// What the cloud folder browser's controller asks of its screen: the bars, the path
// label, the list with its loading overlay, alerts and the navigation between browsers.
// The screen shows what it is told and hands taps back; it decides nothing.
class DropboxBrowseView {
public:
    enum class Button {
        AddButton, // the plus sign at the right of the navigation bar
        CancelButton, // the toolbar's left item, bordered
        UploadButton, // the toolbar's right item, done style
    };

    virtual ~DropboxBrowseView() = default;

    virtual void setTitle(const QString& title) = 0;
    virtual void setPathLabelText(const QString& text) = 0;
    // Empty for the add button, which draws its own plus sign.
    virtual void setButtonTitle(Button button, const QString& title) = 0;
    virtual void setButtonEnabled(Button button, bool enabled) = 0;
    // The loading overlay over the list.
    virtual void setActivityViewHidden(bool hidden) = 0;
    // Whether the list takes touches at all.
    virtual void setTableUserInteractionEnabled(bool enabled) = 0;
    // The rows are to be asked for again (DropboxBrowseViewController::tableViewCellForRow).
    virtual void reloadData() = 0;
    virtual void deselectRow(int row, bool animated) = 0;
    // Whether the application has the image resource `name` (e.g. "folder48.gif").
    virtual bool hasImageResource(const QString& name) const = 0;
    virtual void showAlert(const Alert& alert) = 0;

    // A new browser for `path` and `recording`, pushed on this browser's navigation stack.
    virtual void pushDropboxBrowser(const QString& path, const RecordingRef& recording, bool animated) = 0;
    // Back to the first browser of this browser's stack.
    virtual void popToRootBrowser(bool animated) = 0;
    // Whether this browser is the first one of its stack.
    virtual bool isRootBrowser() const = 0;
    // The create-folder dialog in a navigation stack of its own, modally over the browser.
    virtual void presentCreateFolderDialog(DropboxCreateFolderViewControllerDelegate* delegate, bool animated) = 0;
    // Takes the whole modal stack of browsers away.
    virtual void dismissBrowserStack(bool animated) = 0;
};

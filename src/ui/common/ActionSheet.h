// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A sheet of choices that slides up from the bottom of the screen. Buttons are listed
// top to bottom; the destructive button is drawn red, the cancel button set apart at
// the bottom. The completion gets the tapped button's index in `buttons`, once. A sheet
// replaced by another is answered with its cancel button when it has one; one without
// a cancel button, or one taken away with its screen, never calls it.
struct ActionSheet {
    QString title;
    QStringList buttons;
    int destructiveButtonIndex = -1;
    int cancelButtonIndex = -1;
    std::function<void(int buttonIndex)> completion = {};
};

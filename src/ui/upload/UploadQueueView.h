// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSizeF>
#include <QString>

// What the upload queue screen's controller asks of its screen: a black navigation bar
// with a title image and a right button, and a list of rows that the screen asks the
// controller for. The front end implements it; tests record the calls.
class UploadQueueView {
public:
    virtual ~UploadQueueView() = default;

    // An image (a resource name such as "db_logo.png") of `size` points as the title.
    virtual void setTitleImage(const QString& imageName, const QSizeF& size) = 0;
    virtual void setRightButtonTitle(const QString& title) = 0;
    // Asks the controller afresh for the number of rows and for every row.
    virtual void reloadData() = 0;
    // Takes row `row` away, fading it out; the rows below move up.
    virtual void deleteRowWithFade(int row) = 0;
    // Takes the screen (and its navigation stack) away.
    virtual void dismiss(bool animated) = 0;
};

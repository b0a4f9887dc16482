// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// One entry of the user's cloud folder tree, as a listing returns it.
struct CloudItem {
    QString itemPath; // full "/"-separated path; the last component is the name
    bool isFolder = false;
    bool isRemoved = false; // a deleted entry that the service still lists
    QString iconName; // the service's icon name; may be empty
    QList<CloudItem> children;

    QString name() const { return itemPath.section(u'/', -1); }
};

// A failed cloud request: a code (404: no such folder; 403 from folder creation: the
// folder exists) and a text for the user.
struct CloudError {
    int code = 0;
    QString description;
    // The failure lies on this side (the file is gone or unreadable, its copy could not
    // be made), not with the service: it concerns that one request alone.
    bool local = false;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QQmlEngine;

// Sends what `engine` warns about (a binding that names nothing, a type error in a handler,
// a file that does not load) to the murmo.qml logging category, each with its file, line
// and column where the engine knows them, instead of the engine printing it to stderr by
// itself: the logging rules then filter QML's lines like every other line of Murmo. Routing
// an engine again changes nothing. (An application engine whose file fails to load still
// adds a line of its own, uncategorised, after the errors.)
void routeQmlWarnings(QQmlEngine& engine);

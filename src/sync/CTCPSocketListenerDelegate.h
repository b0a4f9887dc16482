// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CTCPConnection.h"

#include <QByteArray>

#include <memory>
#include <optional>

class CSocketStreamPair;
class CTCPSocketListener;

// Lets the owner of a listener make the connection objects for accepted sockets.
class CTCPSocketListenerDelegate {
public:
    virtual ~CTCPSocketListenerDelegate() = default;

    // A connection over `streams`, or none to let the listener make one of its
    // connection class. Takes the streams only when it returns a connection.
    virtual std::unique_ptr<CTCPConnection> TCPSocketListenerCreateTCPConnectionWithAddress(
        CTCPSocketListener* listener, const std::optional<QByteArray>& address,
        std::unique_ptr<CSocketStreamPair>& streams)
    {
        return nullptr;
    }
};

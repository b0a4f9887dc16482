// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>

#include <memory>

// One layer of a connection's protocol stack. Bytes from the peer travel up through
// dataReceived(), responses travel down through sendData(); the bottom layer is the
// TCP connection. A layer owns the layer above it and borrows the one below.
class CProtocol : public QObject {
    Q_OBJECT
public:
    explicit CProtocol(QObject* parent = nullptr);
    ~CProtocol() override;

    CProtocol* lowerLink() const { return m_lowerLink; }
    CProtocol* upperLink() const { return m_upperLink.get(); }
    void setLowerLink(CProtocol* lower) { m_lowerLink = lower; }
    void setUpperLink(std::unique_ptr<CProtocol> upper);

    // Bytes arriving from below; the base hands them to the upper layer.
    virtual void dataReceived(const QByteArray& data);
    // Head bytes and an optional body stream of `length` bytes going down; returns the
    // number of bytes accepted for sending. The base passes the call to the lower layer
    // (0 without one).
    virtual quint32 sendData(const QByteArray& data, std::unique_ptr<QIODevice> stream, quint32 length);
    // The base closes the lower layer.
    virtual void close();

    // Flow control between the layers, beyond the original contract:
    // the last response handed to sendData() has gone out completely (travels up);
    virtual void sendDidFinish();
    // close once everything accepted for sending has gone out (travels down);
    virtual void closeAfterSending();
    // stop or resume taking bytes from the peer while a request waits (travels down).
    virtual void setReadingPaused(bool paused);

private:
    CProtocol* m_lowerLink = nullptr;
    std::unique_ptr<CProtocol> m_upperLink;
};

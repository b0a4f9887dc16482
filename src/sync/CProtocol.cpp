// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CProtocol.h"

#include <QIODevice>

// Default behaviour of a protocol layer: a call that a layer does not override is relayed to its
// neighbour, upward for received data and send completion, downward for the rest, and stops where
// none is linked.
CProtocol::CProtocol(QObject* parent)
    : QObject(parent)
{
}

CProtocol::~CProtocol() = default;

void CProtocol::setUpperLink(std::unique_ptr<CProtocol> upper)
{
    // Destroys the previous upper layer along with the layers it owns; passing null only detaches.
    m_upperLink = std::move(upper);
    if (m_upperLink)
        m_upperLink->setLowerLink(this);
}

void CProtocol::dataReceived(const QByteArray& data)
{
    if (m_upperLink)
        m_upperLink->dataReceived(data);
}

quint32 CProtocol::sendData(const QByteArray& data, std::unique_ptr<QIODevice> stream, quint32 length)
{
    // Without a lower layer the body stream is destroyed unread on return.
    return m_lowerLink ? m_lowerLink->sendData(data, std::move(stream), length) : 0;
}

void CProtocol::close()
{
    if (m_lowerLink)
        m_lowerLink->close();
}

void CProtocol::sendDidFinish()
{
    if (m_upperLink)
        m_upperLink->sendDidFinish();
}

void CProtocol::closeAfterSending()
{
    if (m_lowerLink)
        m_lowerLink->closeAfterSending();
}

void CProtocol::setReadingPaused(bool paused)
{
    if (m_lowerLink)
        m_lowerLink->setReadingPaused(paused);
}

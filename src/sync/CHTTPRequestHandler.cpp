// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPRequestHandler.h"

// The end of a handler chain's logic: the base declines each request and leaves response and error
// untouched, so subclasses override handleRequest().
CHTTPRequestHandler::CHTTPRequestHandler(QObject* parent)
    : QObject(parent)
{
}

CHTTPRequestHandler::~CHTTPRequestHandler() = default;

bool CHTTPRequestHandler::handleRequest(const CHTTPMessage&, CHTTPConnection*, std::optional<CHTTPMessage>&, QString*)
{
    return false;
}

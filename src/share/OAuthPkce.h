// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Proof Key for Code Exchange (RFC 7636), with which an OAuth 2 authorization code can
// only be exchanged by whoever asked for it: a verifier of 86 unreserved characters from
// the system's cryptographic random source, and its S256 challenge.
class OAuthPkce {
public:
    static QByteArray makeCodeVerifier();
    static QByteArray codeChallenge(const QByteArray& verifier);
    // `bytes` random bytes from the system's cryptographic source, in base64url without
    // padding (also the link's `state`).
    static QByteArray randomToken(int bytes);
};

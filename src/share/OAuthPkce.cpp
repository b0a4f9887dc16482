// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/OAuthPkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

// Makes random base64url tokens and derives the PKCE challenge from one: the verifier is such a
// token, kept for the later code exchange.
QByteArray OAuthPkce::randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& c : raw)
        c = char(random->bounded(256));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray OAuthPkce::makeCodeVerifier()
{
    // 64 random bytes make 86 characters of base64url, within PKCE's 43 to 128.
    return randomToken(64);
}

QByteArray OAuthPkce::codeChallenge(const QByteArray& verifier)
{
    // Hashes the verifier's text, not the raw bytes behind it; the 32-byte digest becomes 43
    // characters.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

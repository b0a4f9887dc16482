// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes into the request parser, the way a peer on the network sends them. The first
// byte chooses how the rest is split into reads; however it is split, the parser must
// come to the same end (the same error, or the same request taking the same bytes) as
// when it gets everything at once. What it accepts must serialise without fault.
#include "sync/CHTTPMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome {
    bool failed = false;
    CHTTPMessage::ParseError error = CHTTPMessage::ParseError::BadRequest;
    qsizetype taken = 0;
    bool complete = false;
};

Outcome feed(QByteArrayView bytes, qsizetype step, CHTTPMessage& request)
{
    Outcome outcome;
    qsizetype offset = 0;
    while (offset < bytes.size() && !request.isComplete()) {
        const qsizetype length = std::min(step, bytes.size() - offset);
        const auto result = request.appendData(bytes.sliced(offset, length));
        if (!result.ok()) {
            outcome.failed = true;
            outcome.error = result.error();
            return outcome;
        }
        outcome.taken += result.value();
        if (result.value() < length)
            break;
        offset += length;
    }
    outcome.complete = request.isComplete();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    CHTTPMessage whole = CHTTPMessage::HTTPMessageRequest();
    const Outcome once = feed(bytes, bytes.size() + 1, whole);
    CHTTPMessage pieces = CHTTPMessage::HTTPMessageRequest();
    const Outcome split = feed(bytes, step, pieces);

    if (once.failed != split.failed || once.complete != split.complete)
        std::abort();
    if (once.failed && once.error != split.error)
        std::abort();
    if (once.complete
        && (once.taken != split.taken || whole.body() != pieces.body() || whole.requestURL() != pieces.requestURL()))
        std::abort();

    if (once.complete) {
        volatile qsizetype sink = whole.serializedMessage().size() + whole.requestPath().size();
        for (const auto& [key, value] : whole.allHeaders())
            sink = sink + whole.headerForKey(QString::fromLatin1(key)).value_or(QString()).size();
        (void)sink;
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The screen that links the user's cloud account. It reports exactly one of the two
// outcomes to its delegate.
class CloudLinkScreenDelegate {
public:
    virtual ~CloudLinkScreenDelegate() = default;
    virtual void cloudLinkDidSucceed() = 0;
    virtual void cloudLinkDidCancel() = 0;
};

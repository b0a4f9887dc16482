// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AlertPresenter.h"

#include "platform/Logging.h"

namespace {
// Hands alerts and withdrawals to a replaceable pair of callbacks kept for the whole process;
// while no presenter is set, alerts go to the log.
AlertPresenter::Presenter& presenter()
{
    static AlertPresenter::Presenter p;
    return p;
}

AlertPresenter::Withdrawer& withdrawer()
{
    static AlertPresenter::Withdrawer w;
    return w;
}
} // namespace

void AlertPresenter::show(const Alert& alert)
{
    if (presenter()) {
        presenter()(alert);
        return;
    }
    qCInfo(lcPlatform).noquote() << "alert:" << alert.title << "-" << alert.message;
}

void AlertPresenter::withdraw(const QString& tag)
{
    // An empty tag or an unset withdrawer makes this a silent no-op.
    if (!tag.isEmpty() && withdrawer())
        withdrawer()(tag);
}

void AlertPresenter::setPresenter(Presenter p, Withdrawer w)
{
    // Both are replaced together; an empty presenter sends show() back to logging.
    presenter() = std::move(p);
    withdrawer() = std::move(w);
}

bool AlertPresenter::hasPresenter()
{
    return bool(presenter());
}

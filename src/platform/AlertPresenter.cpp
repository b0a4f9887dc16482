// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AlertPresenter.h"

#include "platform/Logging.h"

namespace {
AlertPresenter::Presenter& presenter()
{
    static AlertPresenter::Presenter p;
    return p;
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

void AlertPresenter::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}

bool AlertPresenter::hasPresenter()
{
    return bool(presenter());
}

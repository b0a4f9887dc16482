// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BackgroundTask.h"

#include "platform/Inhibitor.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

struct Task {
    std::function<void()> expirationHandler;
    std::unique_ptr<Inhibitor> inhibitor;
};

double allowanceFromEnvironment()
{
    const QByteArray text = qgetenv("MURMO_BACKGROUND_TIME").trimmed();
    if (text.isEmpty())
        return kUnlimited;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds > 0.0)) {
        qCWarning(lcPlatform) << "MURMO_BACKGROUND_TIME is not a positive number of seconds:" << text
                              << "- background time stays unlimited";
        return kUnlimited;
    }
    return seconds;
}

struct State {
    std::map<BackgroundTask::Identifier, Task> tasks;
    BackgroundTask::Identifier nextIdentifier = 1;
    double allowance = allowanceFromEnvironment();
    // Runs from the moment the first of the held tasks began.
    QElapsedTimer period;
    // Bumped whenever the deadline moves or goes away, so that a timer armed for an
    // earlier deadline does nothing when it fires.
    quint64 deadlineGeneration = 0;
    bool saidNothingIsKeptAwake = false;
};

State& state()
{
    static State s;
    return s;
}

double remainingInPeriod(const State& s)
{
    if (std::isinf(s.allowance))
        return kUnlimited;
    if (s.tasks.empty() || !s.period.isValid())
        return s.allowance;
    return std::max(0.0, s.allowance - s.period.elapsed() / 1000.0);
}

void expire();

void armDeadline()
{
    State& s = state();
    const quint64 generation = ++s.deadlineGeneration;
    if (std::isinf(s.allowance) || s.tasks.empty() || !QCoreApplication::instance())
        return;
    // A QTimer takes an int of milliseconds: a deadline further away is reached in
    // steps, each one checking again how much time is left.
    const double ms = std::ceil(remainingInPeriod(s) * 1000.0);
    const int wait = static_cast<int>(std::min(ms, static_cast<double>(std::numeric_limits<int>::max())));
    QTimer::singleShot(wait, Qt::PreciseTimer, QCoreApplication::instance(), [generation] {
        State& now = state();
        if (generation != now.deadlineGeneration)
            return;
        if (remainingInPeriod(now) > 0.0)
            armDeadline();
        else
            expire();
    });
}

// The allowance is used up: each held task hears of it once, then goes.
void expire()
{
    State& s = state();
    std::vector<BackgroundTask::Identifier> due;
    for (const auto& [identifier, task] : s.tasks)
        due.push_back(identifier);
    for (const BackgroundTask::Identifier identifier : due) {
        const auto it = s.tasks.find(identifier);
        // An earlier handler may have ended this one already.
        if (it == s.tasks.end())
            continue;
        qCInfo(lcPlatform) << "Background time is up for task" << identifier;
        // Moved out: the handler usually ends its own task, which destroys the entry.
        const std::function<void()> handler = std::move(it->second.expirationHandler);
        if (handler)
            handler();
        if (s.tasks.count(identifier)) {
            qCWarning(lcPlatform) << "Background task" << identifier
                                  << "was not ended when its time ran out; ending it";
            BackgroundTask::endBackgroundTask(identifier);
        }
    }
}

} // namespace

BackgroundTask::Identifier BackgroundTask::beginBackgroundTask(
    std::function<void()> expirationHandler, const QString& why)
{
    State& s = state();
    const Identifier identifier = s.nextIdentifier++;
    // After four billion tasks the counter would come round to "no task"; skip it.
    if (s.nextIdentifier == kInvalidIdentifier)
        ++s.nextIdentifier;

    Task task { std::move(expirationHandler), Inhibitor::hold(Inhibitor::Kind::Sleep, why) };
    if (!task.inhibitor->isHeld() && !s.saidNothingIsKeptAwake) {
        s.saidNothingIsKeptAwake = true;
        qCInfo(lcPlatform) << "Background tasks cannot keep the machine awake here (no logind sleep inhibitor); "
                              "they are granted all the same";
    }
    const bool firstOfPeriod = s.tasks.empty();
    s.tasks.emplace(identifier, std::move(task));
    if (firstOfPeriod) {
        s.period.start();
        armDeadline();
    }
    qCDebug(lcPlatform) << "Background task" << identifier << "begun;" << remainingInPeriod(s) << "seconds left";
    return identifier;
}

void BackgroundTask::endBackgroundTask(Identifier identifier)
{
    State& s = state();
    const auto it = s.tasks.find(identifier);
    if (it == s.tasks.end()) {
        qCDebug(lcPlatform) << "Background task" << identifier << "is not held; nothing to end";
        return;
    }
    // Take the task out before its inhibitor goes, so that nothing it triggers sees a
    // half-ended task.
    Task task = std::move(it->second);
    s.tasks.erase(it);
    task.inhibitor->release();
    qCDebug(lcPlatform) << "Background task" << identifier << "ended";
    if (s.tasks.empty()) {
        s.period.invalidate();
        ++s.deadlineGeneration;
    }
}

double BackgroundTask::backgroundTimeRemaining()
{
    return remainingInPeriod(state());
}

void BackgroundTask::setBackgroundTimeAllowance(double seconds)
{
    State& s = state();
    s.allowance = (std::isfinite(seconds) && seconds > 0.0) ? seconds : kUnlimited;
    // Tasks already held are measured against the new allowance from when they began.
    armDeadline();
}

int BackgroundTask::heldTaskCount()
{
    return static_cast<int>(state().tasks.size());
}

bool BackgroundTask::isKeepingAwake(Identifier identifier)
{
    const State& s = state();
    const auto it = s.tasks.find(identifier);
    return it != s.tasks.end() && it->second.inhibitor->isHeld();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The running application's screens: CPU while idle and recording, time to the first
// frame and resident memory with a large library. The application starts in-process as
// main starts it (QGuiApplication, the Basic style, the application controller), in a
// home folder of its own, on whatever platform QT_QPA_PLATFORM names.
//
//   murmo_bench_screens cpu [SECONDS] [--records N] [--peer-pid PID]
//   murmo_bench_screens make-library HOME COUNT
//   murmo_bench_screens start HOME [--scroll] [--mappings] [--size WxH]
//   murmo_bench_screens desktop HOME [--rounds N]
//   murmo_bench_screens bare
//
// --size gives the window that size before its first frame (1280x800: the desktop form;
// cpu takes it too).
//
// desktop: runs the application on HOME in a 1280x800 window (the desktop form) and
// times, over N rounds (default 20): a resize across the two forms (to 360x720 and back),
// from the resize to the moment the scene graph is synchronised (the event handling and
// the layout: the form's items made or dropped and polished) and to the swapped frame;
// and a keystroke to its visible change, from the key (sent through the window system
// interface, so shortcuts see it) to the first frame swapped after it, for Space
// (play/pause) and Down (the next row chosen).
//
// cpu: a fresh home with N recordings (default 50), then four phases of SECONDS each
// (default 20): the list idle; the record screen open, not recording; recording from the
// default source at the default quality; recording with the window hidden, so nothing is drawn. Each phase
// reports the process's CPU (getrusage: user + system, all threads) as % of one core, the
// frames the window swapped, the busiest threads, and while recording every tick of the
// record screen's timer timed with a steady clock from the timer's event to the end of
// its timeout (the controller's tick and the bindings it sets off, not the drawing that
// follows). --peer-pid adds another process's CPU over each phase (the X server).
//
// make-library: writes COUNT recordings (names, dates, lengths and sizes of a real
// library, notes on every third) into HOME, with a small file for each in Documents: a
// second of silence in AIFF for the first three and the last three, which a keystroke
// can play whichever way the list is sorted, and the bare "FORM" mark for the rest.
//
// start: runs the application on HOME and reports, at the window's first swapped frame,
// the time since the process began (its start time in /proc/self/stat against the
// boot-relative clock, so loading and linking before main count), since main, and the
// resident set. --scroll then pages the list from top to bottom, waiting for a frame at
// every page so each row is made and painted, and reports the resident set again, with
// the heap's bytes in use and held free (mallinfo2) and the resident set after malloc_trim.
// --mappings adds the largest parts of the resident set by mapping (/proc/self/smaps).
//
// bare: the same measurement for a window of the same size holding one rectangle, made
// by a QML engine without any of Murmo: what the platform and Qt Quick cost by themselves.
//
// Everything is printed as key=value pairs for the bench/screens_*.sh scripts.
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/QmlWarnings.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingsScreenView.h"
#include "gui/RendererChoice.h"
#include "gui/ScreenHost.h"
#include "library/KeyedArchive.h"
#include "library/RecordingController.h"
#include "library/RecordingFileInfo.h"
#include "platform/Folders.h"
#include "ui/record/RecordViewController.h"
#include "ui/recordings/RecordingsViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Taken while static objects are built, just before main runs.
const SteadyClock::time_point g_beforeMain = SteadyClock::now();
// Taken first thing in main.
SteadyClock::time_point g_mainEntered;

double seconds(SteadyClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fields of a /proc/<pid>/stat line after the command name, which is in parentheses
// and may itself hold blanks and parentheses.
struct ProcStat {
    QString name;
    QList<QByteArray> fields; // fields[0] is field 3 (state)
};

std::optional<ProcStat> readStat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    ProcStat stat;
    stat.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    stat.fields = line.mid(close + 2).trimmed().split(' ');
    return stat;
}

// Field N of stat(5), counted from 1.
qint64 statField(const ProcStat& stat, int n)
{
    const int i = n - 3;
    return i >= 0 && i < stat.fields.size() ? stat.fields[i].toLongLong() : 0;
}

double ticksPerSecond()
{
    return double(sysconf(_SC_CLK_TCK));
}

// utime + stime of a process or thread in seconds (clock-tick resolution).
double statCpuSeconds(const ProcStat& stat)
{
    return double(statField(stat, 14) + statField(stat, 15)) / ticksPerSecond();
}

// CPU seconds of each of this process's threads, by thread id.
std::map<QString, std::pair<QString, double>> threadCpu()
{
    std::map<QString, std::pair<QString, double>> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (const auto stat = readStat(tasks.filePath(tid) + QStringLiteral("/stat")))
            threads[tid] = { stat->name, statCpuSeconds(*stat) };
    }
    return threads;
}

// VmRSS and VmHWM in MiB.
std::pair<double, double> residentMemory()
{
    QFile file(QStringLiteral("/proc/self/status"));
    double rss = 0;
    double hwm = 0;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto kib = [&] { return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0; };
            if (line.startsWith("VmRSS:"))
                rss = kib();
            else if (line.startsWith("VmHWM:"))
                hwm = kib();
        }
    }
    return { rss, hwm };
}

// Seconds since this process began, on the boot-relative clock the kernel stamps the
// start with. The start time is in clock ticks (10 ms), so this errs long by less than
// one tick.
double secondsSinceProcessStart()
{
    const auto stat = readStat(QStringLiteral("/proc/self/stat"));
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = stat ? double(statField(*stat, 22)) / ticksPerSecond() : 0.0;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started;
}

void runEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop until `done` or `limit` passes; false on the limit.
template <typename Predicate> bool runEventLoopUntil(Predicate done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // Outside exec() a deleteLater waits for an event loop to start, so the rows the
        // list lets go would pile up; this deletes them as the application's loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Counts the window's swapped frames and notes the time of the first. The window is
// caught by an application-wide event filter as soon as it gets its first event, before
// it can draw anything, because it is made inside start-up.
class FrameWatcher : public QObject {
public:
    FrameWatcher() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!m_window) {
            if (auto* window = qobject_cast<QQuickWindow*>(object)) {
                m_window = window;
                // Direct: the frame may be swapped on the render thread.
                connect(
                    window, &QQuickWindow::frameSwapped, this, [this] { frameSwapped(); }, Qt::DirectConnection);
                QCoreApplication::instance()->removeEventFilter(this);
            }
        }
        return QObject::eventFilter(object, event);
    }

    int frames() const { return m_frames.load(std::memory_order_acquire); }
    // When the first frame was swapped: seconds since the process began and since main.
    double firstFrameSinceProcessStart() const { return m_sinceProcessStart; }
    SteadyClock::time_point firstFrameTime() const { return m_firstFrame; }

private:
    // Only the thread that swaps frames comes here. The times are written before the
    // count goes up, so the main thread, once it sees a frame counted, reads them whole.
    void frameSwapped()
    {
        if (!m_firstFrameSeen) {
            m_firstFrame = SteadyClock::now();
            m_sinceProcessStart = secondsSinceProcessStart();
            m_firstFrameSeen = true;
        }
        m_frames.fetch_add(1, std::memory_order_release);
    }

    QQuickWindow* m_window = nullptr;
    bool m_firstFrameSeen = false;
    std::atomic<int> m_frames { 0 };
    SteadyClock::time_point m_firstFrame;
    double m_sinceProcessStart = 0;
};

// Times each tick of one timer: from its timer event (seen by an application-wide
// filter, before the timer emits) to the end of its timeout, whose earlier receivers
// (the controller's tick) have all run by then.
class TickTimer : public QObject {
public:
    explicit TickTimer(const QTimer* timer)
        : m_timer(timer)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (m_tickStart) {
                m_ticks.push_back(seconds(SteadyClock::now() - *m_tickStart));
                m_tickStart.reset();
            }
        });
    }
    ~TickTimer() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == m_timer && event->type() == QEvent::Timer)
            m_tickStart = SteadyClock::now();
        return QObject::eventFilter(object, event);
    }

    // The tick durations in seconds since the last call.
    std::vector<double> take() { return std::exchange(m_ticks, {}); }

private:
    const QTimer* m_timer = nullptr;
    std::optional<SteadyClock::time_point> m_tickStart;
    std::vector<double> m_ticks;
};

// One measured stretch: CPU of the process, of its threads and of a peer process, and
// the frames swapped meanwhile.
class Phase {
public:
    Phase(const FrameWatcher& frames, qint64 peerPid)
        : m_frames(frames)
        , m_peerPid(peerPid)
        , m_wallStart(SteadyClock::now())
        , m_cpuStart(processCpuSeconds())
        , m_threadsStart(threadCpu())
        , m_framesStart(frames.frames())
        , m_peerStart(peerCpu())
    {
    }

    void report(const char* name, const std::vector<double>& ticks) const
    {
        const double wall = seconds(SteadyClock::now() - m_wallStart);
        const double cpu = processCpuSeconds() - m_cpuStart;
        const int frames = m_frames.frames() - m_framesStart;
        std::printf("phase=%s wall_s=%.2f cpu_s=%.3f core_pct=%.2f frames=%d fps=%.1f", name, wall, cpu,
            100.0 * cpu / wall, frames, frames / wall);
        if (m_peerPid > 0)
            std::printf(" peer_core_pct=%.2f", 100.0 * (peerCpu() - m_peerStart) / wall);
        if (!ticks.empty()) {
            std::vector<double> sorted = ticks;
            std::sort(sorted.begin(), sorted.end());
            double total = 0;
            for (double t : sorted)
                total += t;
            const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
            std::printf(" ticks=%zu tick_hz=%.1f tick_mean_us=%.1f tick_median_us=%.1f tick_p99_us=%.1f "
                        "tick_max_us=%.1f tick_core_pct=%.3f",
                sorted.size(), sorted.size() / wall, 1e6 * total / sorted.size(), 1e6 * at(0.5), 1e6 * at(0.99),
                1e6 * sorted.back(), 100.0 * total / wall);
        }
        std::printf("\n");

        // The threads that used the most, by name; a pool's numbered threads ("llvmpipe-3")
        // are added up under the pool's name.
        static const QRegularExpression poolNumber(QStringLiteral("-[0-9]+$"));
        std::map<QString, double> byName;
        for (const auto& [tid, thread] : threadCpu()) {
            const auto before = m_threadsStart.find(tid);
            const double start = before != m_threadsStart.end() ? before->second.second : 0.0;
            const QString label
                = tid == QString::number(getpid()) ? QStringLiteral("main") : QString(thread.first).remove(poolNumber);
            byName[label] += thread.second - start;
        }
        std::vector<std::pair<double, QString>> busiest;
        for (const auto& [label, cpuSeconds] : byName)
            if (cpuSeconds > 0)
                busiest.emplace_back(cpuSeconds, label);
        std::sort(busiest.rbegin(), busiest.rend());
        std::printf("threads=%s", name);
        for (size_t i = 0; i < busiest.size() && i < 6; ++i)
            std::printf(" \"%s\"=%.2f%%", qPrintable(busiest[i].second), 100.0 * busiest[i].first / wall);
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    double peerCpu() const
    {
        if (m_peerPid <= 0)
            return 0.0;
        const auto stat = readStat(QStringLiteral("/proc/%1/stat").arg(m_peerPid));
        return stat ? statCpuSeconds(*stat) : 0.0;
    }

    const FrameWatcher& m_frames;
    qint64 m_peerPid = 0;
    SteadyClock::time_point m_wallStart;
    double m_cpuStart = 0;
    std::map<QString, std::pair<QString, double>> m_threadsStart;
    int m_framesStart = 0;
    double m_peerStart = 0;
};

// Names, lengths and notes of the kind people give their voice memos.
const char* const kSubjects[] = { "Team meeting", "Lecture", "Interview with Sarah", "Idea for the garden",
    "Guitar riff", "Call with the bank", "Doctor's advice", "Shopping list", "Chapter notes", "Podcast draft",
    "Seminar – Thermodynamics", "Café interview", "Rehearsal", "Dream journal", "Board review", "Kids singing",
    "Bird song at dawn", "Sermon", "Pitch practice", "Spanish lesson" };
const char* const kNotes[]
    = { "Follow up on the budget figures next week.", "Good take from 02:10 onwards; the start has traffic noise.",
          "Questions 4 to 9 still to transcribe. Ask about the archive photos.",
          "Remember: tempo 92, capo on the second fret.", "Recorded in the back row, the speaker is quiet at times." };

bool writeSilence(const QString& path, int rate)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = 14; // signed, big-endian, packed
    format.mBytesPerPacket = format.mBytesPerFrame = 2;
    format.mFramesPerPacket = format.mChannelsPerFrame = 1;
    format.mBitsPerChannel = 16;
    auto file = AudioFile::create(path, format);
    if (!file.ok())
        return false;
    const QByteArray silence(rate * 2, '\0');
    const auto written = file.value()->writePackets(0, quint32(rate), silence.constData(), quint32(silence.size()));
    return written.ok() && written.value() == quint32(rate);
}

bool makeLibrary(const QString& home, int count)
{
    Folders::setHome(home);
    const QString documents = RecordingController::recordingsPath();
    QDir().mkpath(documents);
    KeyedArchive::RecordingList list;
    list.reserve(count);
    // A library built up over five years.
    const QDateTime first(QDate(2019, 1, 7), QTime(8, 30), Qt::UTC);
    std::srand(20240601);
    for (int i = 0; i < count; ++i) {
        auto r = RecordingFileInfo::createEmpty();
        const QString subject = QString::fromUtf8(kSubjects[i % std::size(kSubjects)]);
        r->recordingName = QStringLiteral("%1 %2").arg(subject).arg(i / int(std::size(kSubjects)) + 1);
        r->fileName = *r->recordingName + QStringLiteral(".aiff");
        r->recordingDate = first.addSecs(qint64(i) * 16000 + std::rand() % 3600);
        r->quality = i % 3;
        // Mostly short memos, now and then a lecture of an hour or more.
        r->trackLength
            = i % 50 == 0 ? 3600.0 + std::rand() % 3600 : 5.0 + std::rand() % 600 + (std::rand() % 1000) / 1000.0;
        const int rate = r->quality == 0 ? 11025 : r->quality == 1 ? 22050 : 44100;
        r->fileSize = qint64(*r->trackLength * rate * 2) + 54;
        if (i % 3 == 0)
            r->notes = QString::fromUtf8(kNotes[(i / 3) % std::size(kNotes)]);
        QFile audio(documents + QLatin1Char('/') + *r->fileName);
        if (i < 3 || i >= count - 3) {
            if (!writeSilence(audio.fileName(), rate)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(audio.fileName()));
                return false;
            }
        } else if (!audio.open(QIODevice::WriteOnly) || audio.write("FORM") != 4) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(audio.fileName()));
            return false;
        }
        list << r;
    }
    QSaveFile manifest(RecordingController::manifestPath() + QStringLiteral("/RecordingFileInfo"));
    const QByteArray bytes = KeyedArchive::archiveRecordings(list, QStringLiteral("recordings"));
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(bytes) != bytes.size() || !manifest.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(manifest.fileName()));
        return false;
    }
    std::printf("records=%d manifest_bytes=%lld\n", count, static_cast<long long>(bytes.size()));
    return true;
}

QString optionValue(const QStringList& arguments, const QString& name, const QString& fallback)
{
    const qsizetype i = arguments.indexOf(name);
    return i >= 0 && i + 1 < arguments.size() ? arguments[i + 1] : fallback;
}

// --size: the window's size before its first frame; invalid keeps the application's own.
QSize g_windowSize;

// The application as main starts it. Returns null when start-up failed.
std::unique_ptr<MurmoAppDelegate> launch()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    RendererChoice::chooseForThisMachine();
    auto delegate = std::make_unique<MurmoAppDelegate>();
    // Port 0: other programs on this machine (tests, a second run) may hold 50000.
    delegate->setSyncServerPort(0);
    if (!delegate->applicationDidFinishLaunching())
        return nullptr;
    if (g_windowSize.isValid())
        delegate->window()->resize(g_windowSize);
    return delegate;
}

RecordScreenView* recordScreen(MurmoAppDelegate& delegate)
{
    for (QObject* screen : delegate.screens()->modalViewControllers())
        if (auto* view = qobject_cast<RecordScreenView*>(screen))
            return view;
    return nullptr;
}

const char* graphicsApiName(QQuickWindow* window)
{
    switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "opengl";
    case QSGRendererInterface::Vulkan:
        return "vulkan";
    default:
        return "other";
    }
}

int runCpu(const QStringList& arguments, const FrameWatcher& frames)
{
    const int phaseSeconds = arguments.value(2, QStringLiteral("20")).startsWith(QLatin1String("--"))
        ? 20
        : arguments.value(2, QStringLiteral("20")).toInt();
    const qint64 peerPid = optionValue(arguments, QStringLiteral("--peer-pid"), QStringLiteral("0")).toLongLong();
    const auto phase = std::chrono::seconds(phaseSeconds);
    const auto settle = std::chrono::milliseconds(1500);

    auto delegate = launch();
    if (!delegate)
        return 1;
    QQuickWindow* window = delegate->window();
    if (!runEventLoopUntil([&] { return frames.frames() > 0; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the window drew no frame\n");
        return 1;
    }
    std::printf("platform=%s graphics=%s window=%dx%d records=%d\n", qPrintable(QGuiApplication::platformName()),
        graphicsApiName(window), window->width(), window->height(),
        int(RecordingController::sharedFileManager().recordings().size()));
    runEventLoopFor(settle);
    {
        Phase p(frames, peerPid);
        runEventLoopFor(phase);
        p.report("list_idle", {});
    }

    delegate->playViewController()->controller()->recordButtonTap();
    RecordScreenView* screen = recordScreen(*delegate);
    if (!screen) {
        std::fprintf(stderr, "the record screen did not come up\n");
        return 1;
    }
    // The slide up takes 0.3 s.
    runEventLoopFor(settle);
    {
        Phase p(frames, peerPid);
        runEventLoopFor(phase);
        p.report("record_screen_idle", {});
    }

    RecordViewController* controller = screen->controller();
    controller->recordButtonClick();
    if (!controller->recording() || !controller->recordTimer()) {
        std::fprintf(stderr, "recording did not start\n");
        return 1;
    }
    TickTimer ticks(controller->recordTimer());
    runEventLoopFor(settle);
    ticks.take();
    {
        Phase p(frames, peerPid);
        runEventLoopFor(phase);
        p.report("recording", ticks.take());
    }

    window->hide();
    runEventLoopFor(settle);
    ticks.take();
    {
        Phase p(frames, peerPid);
        runEventLoopFor(phase);
        p.report("recording_hidden", ticks.take());
    }
    const bool stillRecording = controller->recording();
    const int tickCount = controller->tickCount();

    controller->recordButtonClick();
    const QString file = RecordingController::pathInFolder(
        RecordingController::recordingsPath(), controller->currentRecording()->fileName);
    controller->doneClick();
    runEventLoopFor(std::chrono::milliseconds(500));
    std::printf("still_recording_when_hidden=%d ticks_total=%d recorded_bytes=%lld\n", int(stillRecording), tickCount,
        static_cast<long long>(QFileInfo(file).size()));
    return 0;
}

// The resident set by mapping (file, or the kind of anonymous memory), largest first.
void printMappings(const char* when)
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::map<QString, double> byMapping;
    QString current;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Rss:")) {
            byMapping[current] += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
            continue;
        }
        // A mapping's first line: address range, permissions, offset, device, inode, path.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':'))
            current = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anonymous]");
    }
    std::vector<std::pair<double, QString>> largest;
    for (const auto& [mapping, mib] : byMapping)
        largest.emplace_back(mib, mapping);
    std::sort(largest.rbegin(), largest.rend());
    std::printf("mappings=%s", when);
    for (size_t i = 0; i < largest.size() && i < 12; ++i)
        std::printf(" \"%s\"=%.1f",
            qPrintable(QFileInfo(largest[i].second).fileName().isEmpty() ? largest[i].second
                                                                         : QFileInfo(largest[i].second).fileName()),
            largest[i].first);
    std::printf("\n");
}

// Items in the visual tree under `item`, itself included.
int countItems(QQuickItem* item)
{
    int count = 1;
    for (QQuickItem* child : item->childItems())
        count += countItems(child);
    return count;
}

// Where the resident set sits: the heap's bytes in use and those it holds free, and
// the blocks malloc mapped on their own (large images, textures).
void printHeap(const char* when, QQuickWindow* window)
{
    const struct mallinfo2 heap = mallinfo2();
    std::printf("heap=%s items=%d heap_in_use_mib=%.1f heap_free_mib=%.1f mmapped_mib=%.1f\n", when,
        countItems(window->contentItem()), heap.uordblks / 1048576.0, heap.fordblks / 1048576.0,
        heap.hblkhd / 1048576.0);
}

// Items made by a component at run time need not be QObject children of the item they
// show in, so the search follows the visual tree.
QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    return nullptr;
}

int runStart(const QStringList& arguments, const FrameWatcher& frames)
{
    const SteadyClock::time_point mainEntered = g_mainEntered;
    const bool scroll = arguments.contains(QStringLiteral("--scroll"));
    QElapsedTimer step;
    step.start();
    auto delegate = launch();
    if (!delegate)
        return 1;
    const double launchSeconds = step.elapsed() / 1000.0;
    if (!runEventLoopUntil([&] { return frames.frames() > 0; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the window drew no frame\n");
        return 1;
    }
    const auto [rss, hwm] = residentMemory();
    const int rows = delegate->playViewController()->rowCount();
    std::printf("platform=%s rows=%d first_frame_ms=%.1f before_main_ms=%.1f main_to_first_frame_ms=%.1f "
                "launch_ms=%.1f launch_to_first_frame_ms=%.1f rss_mib=%.1f hwm_mib=%.1f\n",
        qPrintable(QGuiApplication::platformName()), rows, 1000.0 * frames.firstFrameSinceProcessStart(),
        1000.0 * (frames.firstFrameSinceProcessStart() - seconds(frames.firstFrameTime() - g_beforeMain)),
        1000.0 * seconds(frames.firstFrameTime() - mainEntered), 1000.0 * launchSeconds,
        1000.0 * (seconds(frames.firstFrameTime() - mainEntered) - launchSeconds), rss, hwm);
    printHeap("first_frame", delegate->window());
    const bool mappings = arguments.contains(QStringLiteral("--mappings"));
    if (mappings)
        printMappings("first_frame");
    std::fflush(stdout);
    if (!scroll)
        return 0;

    const bool desktopForm = delegate->window()->property("desktopForm").toBool();
    QQuickItem* list = findItem(delegate->window()->contentItem(),
        desktopForm ? QStringLiteral("desktopRecordingsList") : QStringLiteral("recordingsList"));
    if (!list) {
        std::fprintf(stderr, "no recordings list in the window\n");
        return 1;
    }
    // A page at a time, each drawn before the next, until the end shows.
    QElapsedTimer scrolling;
    scrolling.start();
    int pages = 0;
    const double page = list->height();
    while (!list->property("atYEnd").toBool()) {
        const int before = frames.frames();
        list->setProperty("contentY", list->property("contentY").toDouble() + page);
        ++pages;
        if (!runEventLoopUntil([&] { return frames.frames() > before; }, std::chrono::seconds(5))) {
            std::fprintf(stderr, "no frame after page %d\n", pages);
            return 1;
        }
    }
    runEventLoopFor(std::chrono::milliseconds(500));
    const auto [rssAfter, hwmAfter] = residentMemory();
    std::printf(
        "scrolled_pages=%d scroll_s=%.1f content_height=%.0f rss_after_scroll_mib=%.1f hwm_after_scroll_mib=%.1f\n",
        pages, scrolling.elapsed() / 1000.0, list->property("contentHeight").toDouble(), rssAfter, hwmAfter);
    printHeap("after_scroll", delegate->window());
    if (mappings)
        printMappings("after_scroll");
    // What of it is memory the program still holds, and what the allocator only kept.
    malloc_trim(0);
    std::printf("rss_after_trim_mib=%.1f\n", residentMemory().first);
    return 0;
}

// Median and largest of a set of durations in milliseconds.
std::pair<double, double> medianAndMax(std::vector<double> values)
{
    if (values.empty())
        return { 0, 0 };
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.back() };
}

int runDesktop(const QStringList& arguments, const FrameWatcher& frames)
{
    const int rounds = optionValue(arguments, QStringLiteral("--rounds"), QStringLiteral("20")).toInt();
    g_windowSize = QSize(1280, 800);
    auto delegate = launch();
    if (!delegate)
        return 1;
    QQuickWindow* window = delegate->window();
    if (!runEventLoopUntil([&] { return frames.frames() > 0 && window->property("desktopForm").toBool(); },
            std::chrono::seconds(30))) {
        std::fprintf(stderr, "the window drew no frame in the desktop form\n");
        return 1;
    }
    runEventLoopFor(std::chrono::milliseconds(500));
    // The render loop of the offscreen and xcb platforms here runs on this thread; the
    // synchronisation is timed where the scene graph takes the items' state.
    std::atomic<long long> synchronisedAt { 0 };
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] { synchronisedAt.store(SteadyClock::now().time_since_epoch().count()); }, Qt::DirectConnection);
    const auto ms = [](SteadyClock::time_point from, SteadyClock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };

    std::vector<double> toLayout;
    std::vector<double> toFrame;
    for (int round = 0; round < rounds; ++round) {
        for (const QSize size : { QSize(360, 720), QSize(1280, 800) }) {
            const int before = frames.frames();
            synchronisedAt.store(0);
            const SteadyClock::time_point start = SteadyClock::now();
            window->resize(size);
            if (!runEventLoopUntil([&] { return frames.frames() > before; }, std::chrono::seconds(5))) {
                std::fprintf(stderr, "no frame after a resize to %dx%d\n", size.width(), size.height());
                return 1;
            }
            const SteadyClock::time_point swapped = SteadyClock::now();
            const SteadyClock::time_point synced { SteadyClock::duration(synchronisedAt.load()) };
            toLayout.push_back(ms(start, synchronisedAt.load() ? synced : swapped));
            toFrame.push_back(ms(start, swapped));
            runEventLoopFor(std::chrono::milliseconds(50));
        }
    }
    const auto [layoutMedian, layoutMax] = medianAndMax(toLayout);
    const auto [frameMedian, frameMax] = medianAndMax(toFrame);
    std::printf("resize_rounds=%d resize_to_sync_median_ms=%.2f resize_to_sync_max_ms=%.2f "
                "resize_to_frame_median_ms=%.2f resize_to_frame_max_ms=%.2f\n",
        rounds, layoutMedian, layoutMax, frameMedian, frameMax);

    RecordingsScreenView* list = delegate->playViewController();
    if (list->rowCount() < 3) {
        std::fprintf(stderr, "the library needs at least three recordings\n");
        return 1;
    }
    list->selectRow(0);
    runEventLoopFor(std::chrono::milliseconds(300));
    const auto keystroke = [&](Qt::Key key, const std::function<bool()>& changed, std::vector<double>& out) {
        const int before = frames.frames();
        const SteadyClock::time_point start = SteadyClock::now();
        QTest::keyClick(window, key);
        if (!changed())
            return false;
        if (!runEventLoopUntil([&] { return frames.frames() > before; }, std::chrono::seconds(5)))
            return false;
        out.push_back(ms(start, SteadyClock::now()));
        runEventLoopFor(std::chrono::milliseconds(100));
        return true;
    };
    std::vector<double> playPause;
    std::vector<double> selection;
    for (int round = 0; round < rounds; ++round) {
        const bool wasPlaying = list->playing();
        if (!keystroke(
                Qt::Key_Space, [&] { return list->playing() != wasPlaying; }, playPause)) {
            std::fprintf(stderr, "Space did not play or pause\n");
            return 1;
        }
        if (list->playing())
            list->playPauseClicked(); // a chosen row is chosen while paused
        const int row = list->currentRow();
        const int next = row + 1 < 3 ? row + 1 : 0;
        if (next == 0) {
            list->selectRow(0);
            runEventLoopFor(std::chrono::milliseconds(100));
            continue;
        }
        if (!keystroke(
                Qt::Key_Down, [&] { return list->currentRow() == next; }, selection)) {
            std::fprintf(stderr, "Down did not choose the next row\n");
            return 1;
        }
    }
    const auto [playMedian, playMax] = medianAndMax(playPause);
    const auto [selectMedian, selectMax] = medianAndMax(selection);
    std::printf("platform=%s rows=%d play_pause_key_to_frame_median_ms=%.2f play_pause_key_to_frame_max_ms=%.2f "
                "selection_key_to_frame_median_ms=%.2f selection_key_to_frame_max_ms=%.2f samples=%zu/%zu\n",
        qPrintable(QGuiApplication::platformName()), list->rowCount(), playMedian, playMax, selectMedian, selectMax,
        playPause.size(), selection.size());
    return 0;
}

// The floor for start-up: a Qt Quick window of the same size with one rectangle in it,
// started the same way, without any of Murmo.
int runBare(const FrameWatcher& frames)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    RendererChoice::chooseForThisMachine();
    QQmlEngine engine;
    routeQmlWarnings(engine);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\n"
        "Window {\n"
        "    width: Math.min(640, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 640)\n"
        "    height: width * 1.5\n"
        "    visible: true\n"
        "    color: 'black'\n"
        "    Rectangle { anchors.fill: parent; anchors.margins: 4; color: 'white' }\n"
        "}\n",
        QUrl());
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    if (!runEventLoopUntil([&] { return frames.frames() > 0; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the window drew no frame\n");
        return 1;
    }
    const auto [rss, hwm] = residentMemory();
    std::printf("platform=%s rows=0 first_frame_ms=%.1f before_main_ms=%.1f main_to_first_frame_ms=%.1f rss_mib=%.1f "
                "hwm_mib=%.1f\n",
        qPrintable(QGuiApplication::platformName()), 1000.0 * frames.firstFrameSinceProcessStart(),
        1000.0 * (frames.firstFrameSinceProcessStart() - seconds(frames.firstFrameTime() - g_beforeMain)),
        1000.0 * seconds(frames.firstFrameTime() - g_mainEntered), rss, hwm);
    return 0;
}

int usage()
{
    std::fprintf(stderr,
        "usage: murmo_bench_screens cpu [SECONDS] [--records N] [--peer-pid PID]\n"
        "       murmo_bench_screens make-library HOME COUNT\n"
        "       murmo_bench_screens start HOME [--scroll] [--mappings] [--size WxH]\n"
        "       murmo_bench_screens desktop HOME [--rounds N]\n"
        "       murmo_bench_screens bare\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    g_mainEntered = SteadyClock::now();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString mode = arguments.value(1);
    if (mode.isEmpty())
        return usage();

    // The CPU run gets a home of its own; the others name theirs.
    std::optional<QTemporaryDir> temporaryHome;
    if (mode == QLatin1String("cpu")) {
        temporaryHome.emplace();
        qputenv("MURMO_HOME", QFile::encodeName(temporaryHome->path()));
    } else if (mode == QLatin1String("bare")) {
        temporaryHome.emplace();
        qputenv("MURMO_HOME", QFile::encodeName(temporaryHome->path()));
    } else if (mode == QLatin1String("make-library") || mode == QLatin1String("start")
        || mode == QLatin1String("desktop")) {
        if (arguments.size() < 3)
            return usage();
        qputenv("MURMO_HOME", QFile::encodeName(arguments[2]));
    } else {
        return usage();
    }
    Folders::configure({});
    AudioFile::installAsDurationReader();

    QCoreApplication::setOrganizationName(QStringLiteral("murmo"));
    QCoreApplication::setApplicationName(QStringLiteral("murmo"));

    if (mode == QLatin1String("make-library")) {
        QCoreApplication app(argc, argv);
        return makeLibrary(arguments[2], arguments.value(3).toInt()) ? 0 : 1;
    }

    const QStringList size = optionValue(arguments, QStringLiteral("--size"), QString()).split(u'x');
    if (size.size() == 2)
        g_windowSize = QSize(size[0].toInt(), size[1].toInt());

    QGuiApplication::setDesktopFileName(QStringLiteral("org.murmo.Murmo"));
    QGuiApplication app(argc, argv);
    FrameWatcher frames;
    if (mode == QLatin1String("cpu")) {
        const int records = optionValue(arguments, QStringLiteral("--records"), QStringLiteral("50")).toInt();
        if (!makeLibrary(temporaryHome->path(), records))
            return 1;
        return runCpu(arguments, frames);
    }
    if (mode == QLatin1String("bare"))
        return runBare(frames);
    if (mode == QLatin1String("desktop"))
        return runDesktop(arguments, frames);
    return runStart(arguments, frames);
}

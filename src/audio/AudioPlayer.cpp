// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioPlayer.h"

#include "audio/AiffChunkReader.h"
#include "audio/AudioSession.h"
#include "audio/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace {

// How much the server keeps queued for the stream, as much as paplay asks by default. The
// sink may hold most of it, so that it (a null sink, a timer-scheduled ALSA sink) and we
// wake up about every two seconds rather than dozens of times a second; a seek or a pause
// still takes effect at once, because the server takes back what the sink holds and has
// not played yet.
constexpr pa_usec_t kBufferLength = 2 * PA_USEC_PER_SEC;
// Playback starts (and, after an underrun, starts again) once this much is queued: each of
// our writes is far larger, so this only matters for the server's bookkeeping.
constexpr pa_usec_t kPrebuffer = 20 * PA_USEC_PER_MSEC;
// How far ahead of the heard position the data after a seek is placed.
constexpr pa_usec_t kSeekLead = 10 * PA_USEC_PER_MSEC;
// While the end approaches, how often the heard position is checked against it.
constexpr pa_usec_t kEndCheckMin = 5 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kEndCheckMax = 500 * PA_USEC_PER_MSEC;

} // namespace

// Everything that the mainloop thread touches. The fields below `lock` are guarded by the
// threaded mainloop's lock: its call-backs run with it held, the main thread takes it.
struct AudioPlayer::Engine {
    ~Engine();

    Result<bool, Error> connect(const QString& name, std::chrono::milliseconds timeout);

    // All of these run with the lock held.
    void writeAvailable(size_t wanted);
    void armEndCheck(pa_usec_t delay);
    void checkEnd();
    bool timingSettled();
    qint64 heardStreamFrame();
    qint64 estimatedReadFrame();
    qint64 fileFrameAt(qint64 streamFrame) const;
    void seekTo(qint64 fileFrame);
    void setCorked(bool corked);
    void reportCork(bool cork);
    void connectionBroke(const char* what);

    static void contextState(pa_context* c, void* self);
    static void streamState(pa_stream* s, void* self);
    static void streamWrite(pa_stream* s, size_t nbytes, void* self);
    static void streamEvent(pa_stream* s, const char* name, pa_proplist* pl, void* self);
    static void endCheckFired(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
    static void connectTimeoutFired(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
    static void timingRefreshed(pa_stream* s, int success, void* self);

    AudioPlayer* owner = nullptr; // set once the player exists; deliveries go to it

    SNDFILE* file = nullptr;
    SF_INFO info {};
    pa_sample_spec sampleSpec {};
    size_t frameSize = 0;
    size_t bufferBytes = 0; // the stream's target length

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* endCheckEvent = nullptr;
    bool connectTimedOut = false;

    bool playing = false; // what the owner asked for, less cork requests and the end
    bool corked = true; // what was last asked of the server
    bool broken = false; // the stream or the connection is gone
    bool endOfFile = false; // the file's last frame has been written
    // Nothing is written before the first play: a server that takes a stream's first
    // data into the graph while it is still corked (PipeWire's pulse service does) would
    // otherwise play a moment of the file's start before a place chosen before playing.
    bool primed = false;
    bool corkReported = false; // a cork request is outstanding with the AudioSession

    // The server's write index in bytes, as far as our own writes move it. After a seek
    // the next write says where it goes (absolute), later ones follow on.
    qint64 writeIndex = 0;
    bool nextWriteAbsolute = true;
    // The data written since the last seek starts at this stream frame with this file
    // frame; every position is mapped through it.
    qint64 segmentStreamFrame = 0;
    qint64 segmentFileFrame = 0;
    qint64 endStreamFrame = 0; // valid with endOfFile
    // The last position computed from valid timing, for the moments when the server's
    // figures are being renewed (right after a cork or uncork).
    qint64 lastHeardStreamFrame = 0;
    // Timing requests sent after a cork or uncork and not answered yet. Replies to earlier
    // requests still describe the stream as it was, so until these come back the timing
    // figures are not used.
    int pendingTimingRefreshes = 0;
};

AudioPlayer::Engine::~Engine()
{
    if (mainloop) {
        pa_threaded_mainloop_lock(mainloop);
        if (endCheckEvent)
            pa_threaded_mainloop_get_api(mainloop)->time_free(endCheckEvent);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_event_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }
    if (file)
        sf_close(file);
}

Result<bool, AudioPlayer::Error> AudioPlayer::Engine::connect(const QString& name, std::chrono::milliseconds timeout)
{
    using R = Result<bool, Error>;
    mainloop = pa_threaded_mainloop_new();
    if (!mainloop)
        return R::failure(Error::NoAudioServer);
    pa_threaded_mainloop_set_name(mainloop, "murmo-player");
    auto* api = pa_threaded_mainloop_get_api(mainloop);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Murmo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.murmo.Murmo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.murmo.Murmo");
    context = pa_context_new_with_proplist(api, "Murmo", props);
    pa_proplist_free(props);
    if (!context)
        return R::failure(Error::NoAudioServer);
    pa_context_set_state_callback(context, &Engine::contextState, this);
    // Never start a server of our own: without one the player simply cannot be made.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCWarning(lcAudio) << "cannot reach the sound server:" << pa_strerror(pa_context_errno(context));
        return R::failure(Error::NoAudioServer);
    }

    pa_threaded_mainloop_lock(mainloop);
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        pa_threaded_mainloop_unlock(mainloop);
        return R::failure(Error::NoAudioServer);
    }
    // A server that accepts the socket but never answers must not hang the caller.
    pa_time_event* deadline = pa_context_rttime_new(
        context, pa_rtclock_now() + pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC, &Engine::connectTimeoutFired, this);
    auto finish = [&](R result) {
        api->time_free(deadline);
        pa_threaded_mainloop_unlock(mainloop);
        return result;
    };

    for (;;) {
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            qCWarning(lcAudio) << "cannot connect to the sound server:" << pa_strerror(pa_context_errno(context));
            return finish(R::failure(Error::NoAudioServer));
        }
        if (connectTimedOut) {
            qCWarning(lcAudio) << "the sound server did not answer within" << timeout.count() << "ms";
            return finish(R::failure(Error::ServerTimeout));
        }
        pa_threaded_mainloop_wait(mainloop);
    }

    props = pa_proplist_new();
    // "music" is the role that role-based corking pauses while a call ("phone") plays.
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, name.toUtf8().constData());
    stream = pa_stream_new_with_proplist(context, "Playback", &sampleSpec, nullptr, props);
    pa_proplist_free(props);
    if (!stream)
        return finish(R::failure(Error::UnsupportedFormat));
    pa_stream_set_state_callback(stream, &Engine::streamState, this);
    pa_stream_set_write_callback(stream, &Engine::streamWrite, this);
    pa_stream_set_event_callback(stream, &Engine::streamEvent, this);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    bufferBytes = pa_usec_to_bytes(kBufferLength, &sampleSpec);
    attr.tlength = uint32_t(bufferBytes);
    attr.prebuf = uint32_t(pa_usec_to_bytes(kPrebuffer, &sampleSpec));
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // No PA_STREAM_ADJUST_LATENCY: the sink may buffer as much as the stream holds.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        qCWarning(lcAudio) << "cannot open a playback stream:" << pa_strerror(pa_context_errno(context));
        return finish(R::failure(Error::StreamFailed));
    }
    for (;;) {
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            qCWarning(lcAudio) << "the playback stream failed:" << pa_strerror(pa_context_errno(context));
            return finish(R::failure(Error::StreamFailed));
        }
        if (connectTimedOut) {
            qCWarning(lcAudio) << "the sound server did not open the stream within" << timeout.count() << "ms";
            return finish(R::failure(Error::ServerTimeout));
        }
        pa_threaded_mainloop_wait(mainloop);
    }
    endCheckEvent = pa_context_rttime_new(context, PA_USEC_INVALID, &Engine::endCheckFired, this);
    return finish(true);
}

void AudioPlayer::Engine::contextState(pa_context* c, void* self)
{
    auto* engine = static_cast<Engine*>(self);
    const auto state = pa_context_get_state(c);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && engine->stream)
        engine->connectionBroke("the connection to the sound server broke");
    pa_threaded_mainloop_signal(engine->mainloop, 0);
}

void AudioPlayer::Engine::streamState(pa_stream* s, void* self)
{
    auto* engine = static_cast<Engine*>(self);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        engine->connectionBroke("the playback stream ended");
    pa_threaded_mainloop_signal(engine->mainloop, 0);
}

void AudioPlayer::Engine::connectTimeoutFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* engine = static_cast<Engine*>(self);
    engine->connectTimedOut = true;
    pa_threaded_mainloop_signal(engine->mainloop, 0);
}

void AudioPlayer::Engine::connectionBroke(const char* what)
{
    if (broken)
        return;
    broken = true;
    qCWarning(lcAudio) << what;
    const bool wasPlaying = playing;
    playing = false;
    reportCork(false);
    if (wasPlaying && owner)
        QMetaObject::invokeMethod(
            owner, [player = owner] { player->deliverFinished(false); }, Qt::QueuedConnection);
}

void AudioPlayer::Engine::streamWrite(pa_stream*, size_t nbytes, void* self)
{
    static_cast<Engine*>(self)->writeAvailable(nbytes);
}

void AudioPlayer::Engine::writeAvailable(size_t wanted)
{
    while (primed && !broken && wanted >= frameSize) {
        void* buffer = nullptr;
        size_t bytes = wanted;
        if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer)
            return;
        const sf_count_t asked = sf_count_t(bytes / frameSize);
        if (asked <= 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        sf_count_t got = 0;
        bool endsHere = false;
        if (!endOfFile) {
            got = std::max<sf_count_t>(sf_readf_short(file, static_cast<short*>(buffer), asked), 0);
            endsHere = got < asked;
        }
        // Past the end the stream is kept fed with silence until the end has been heard.
        // Run dry, the server would count the stream as underrun while the sink still holds
        // the last part of the file, and would then not take that part back on a pause or
        // a seek: it would be lost, and the position would jump to the end.
        if (got < asked)
            std::memset(static_cast<char*>(buffer) + size_t(got) * frameSize, 0, size_t(asked - got) * frameSize);
        const size_t written = size_t(asked) * frameSize;
        // The first write after a seek goes to the position chosen for it; the server drops
        // whatever part of it the sink has already passed, which keeps the mapping exact.
        const auto seek = nextWriteAbsolute ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE;
        const int64_t offset = nextWriteAbsolute ? writeIndex : 0;
        if (pa_stream_write(stream, buffer, written, nullptr, offset, seek) < 0)
            return;
        nextWriteAbsolute = false;
        writeIndex += qint64(written);
        wanted -= std::min(wanted, written);
        if (endsHere) {
            endOfFile = true;
            endStreamFrame = writeIndex / qint64(frameSize) - (asked - got);
            armEndCheck(0);
        }
    }
}

void AudioPlayer::Engine::armEndCheck(pa_usec_t delay)
{
    if (!playing || !endOfFile || broken || !endCheckEvent)
        return;
    pa_context_rttime_restart(context, endCheckEvent, pa_rtclock_now() + delay);
}

void AudioPlayer::Engine::endCheckFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    static_cast<Engine*>(self)->checkEnd();
}

void AudioPlayer::Engine::checkEnd()
{
    pa_context_rttime_restart(context, endCheckEvent, PA_USEC_INVALID);
    if (!playing || !endOfFile || broken)
        return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const bool sinkHasAll = timing && !timing->read_index_corrupt && pendingTimingRefreshes == 0
        && timing->read_index >= endStreamFrame * qint64(frameSize);
    const qint64 heard = heardStreamFrame();
    if (sinkHasAll && heard >= endStreamFrame) {
        playing = false;
        setCorked(true);
        seekTo(0);
        if (owner)
            QMetaObject::invokeMethod(
                owner, [player = owner] { player->deliverFinished(true); }, Qt::QueuedConnection);
        return;
    }
    if (!sinkHasAll) {
        // The automatic timing updates slow down over time; near the end we want fresh ones.
        if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    const qint64 left = std::max<qint64>(endStreamFrame - heard, 0);
    const pa_usec_t leftUsec = pa_usec_t(left) * PA_USEC_PER_SEC / sampleSpec.rate;
    armEndCheck(std::clamp(leftUsec, kEndCheckMin, kEndCheckMax));
}

bool AudioPlayer::Engine::timingSettled()
{
    const pa_timing_info* timing = stream ? pa_stream_get_timing_info(stream) : nullptr;
    return timing && !timing->read_index_corrupt && pendingTimingRefreshes == 0;
}

qint64 AudioPlayer::Engine::heardStreamFrame()
{
    const pa_timing_info* timing = stream ? pa_stream_get_timing_info(stream) : nullptr;
    // Right after a cork, uncork or flush the server's figures are being renewed; until
    // they arrive the last good position stands.
    if (!timing || timing->read_index_corrupt || pendingTimingRefreshes > 0)
        return lastHeardStreamFrame;
    const qint64 readFrame = timing->read_index / qint64(frameSize);
    qint64 heard = readFrame;
    if (!corked) {
        // The sink has taken everything up to the read index and plays it sink_usec
        // later; since the figures were current, the clock has moved on.
        const qint64 age = qint64(pa_timeval_age(&timing->timestamp));
        const qint64 ahead = qint64(timing->sink_usec) - age;
        heard = readFrame - ahead * qint64(sampleSpec.rate) / qint64(PA_USEC_PER_SEC);
        // In an underrun (or before the start) the read index stands still: what has been
        // read is all that can be heard.
        if (!timing->playing)
            heard = std::min(heard, readFrame);
    }
    lastHeardStreamFrame = heard;
    return heard;
}

qint64 AudioPlayer::Engine::estimatedReadFrame()
{
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || pendingTimingRefreshes > 0)
        return lastHeardStreamFrame;
    qint64 read = timing->read_index / qint64(frameSize);
    if (!corked && timing->playing)
        read += qint64(pa_timeval_age(&timing->timestamp)) * qint64(sampleSpec.rate) / qint64(PA_USEC_PER_SEC);
    return read;
}

qint64 AudioPlayer::Engine::fileFrameAt(qint64 streamFrame) const
{
    // Before the segment starts, the sink still plays what preceded the seek; report the
    // new position at once, as a caller who just moved it expects.
    const qint64 frame = segmentFileFrame + std::max<qint64>(streamFrame - segmentStreamFrame, 0);
    return std::clamp<qint64>(frame, 0, info.frames);
}

void AudioPlayer::Engine::seekTo(qint64 fileFrame)
{
    fileFrame = std::clamp<qint64>(fileFrame, 0, info.frames);
    if (sf_seek(file, fileFrame, SEEK_SET) < 0) {
        qCWarning(lcAudio) << "cannot seek in the audio file:" << sf_strerror(file);
        return;
    }
    // The new data goes just after what the listener hears now, not where the server has
    // read to: the write lands behind the read index, which makes the server take back
    // what the sink holds and has not played yet and play the new data in its place. The
    // lead covers the time the flush and the write take to reach the server; whatever the
    // sink passes meanwhile is dropped, and the gap is silence, so the mapping from stream
    // frames stays exact either way. Paused with settled figures, the read index is where
    // playback will go on, and the new data starts right there.
    const qint64 read = estimatedReadFrame();
    const qint64 heard = heardStreamFrame();
    const bool settled = corked && timingSettled();
    const qint64 lead = settled ? 0 : qint64(kSeekLead * sampleSpec.rate / PA_USEC_PER_SEC);
    const qint64 start = std::max(settled ? read : heard + lead, segmentStreamFrame);
    if (pa_operation* op = pa_stream_flush(stream, nullptr, nullptr))
        pa_operation_unref(op);
    segmentStreamFrame = start;
    segmentFileFrame = fileFrame;
    lastHeardStreamFrame = std::min(lastHeardStreamFrame, start);
    writeIndex = start * qint64(frameSize);
    nextWriteAbsolute = true;
    endOfFile = false;
    // Refill at once rather than wait for the server's request after the flush: up to the
    // read index and a whole buffer beyond it, so that the sink has something to play in
    // place of what it gives back.
    qint64 refill = (std::max(read, start) - start) * qint64(frameSize) + qint64(bufferBytes);
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream))
        refill = std::min<qint64>(refill, attr->maxlength);
    writeAvailable(std::max(pa_stream_writable_size(stream), size_t(refill)));
}

void AudioPlayer::Engine::setCorked(bool cork)
{
    if (corked == cork || broken)
        return;
    // The position is taken while the figures still hold; the cork renews them.
    heardStreamFrame();
    corked = cork;
    if (pa_operation* op = pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    if (pa_operation* op = pa_stream_update_timing_info(stream, &Engine::timingRefreshed, this)) {
        ++pendingTimingRefreshes;
        pa_operation_unref(op);
    }
}

void AudioPlayer::Engine::timingRefreshed(pa_stream*, int, void* self)
{
    auto* engine = static_cast<Engine*>(self);
    engine->pendingTimingRefreshes = std::max(engine->pendingTimingRefreshes - 1, 0);
}

void AudioPlayer::Engine::reportCork(bool cork)
{
    if (corkReported == cork)
        return;
    corkReported = cork;
    AudioSession::streamCorkRequested(cork);
}

void AudioPlayer::Engine::streamEvent(pa_stream*, const char* name, pa_proplist*, void* self)
{
    auto* engine = static_cast<Engine*>(self);
    if (qstrcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0) {
        qCInfo(lcAudio) << "the sound server asks playback to pause";
        engine->playing = false;
        engine->setCorked(true);
        engine->reportCork(true);
    } else if (qstrcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) == 0) {
        qCInfo(lcAudio) << "the sound server allows playback again";
        engine->reportCork(false);
    }
}

AudioPlayer::AudioPlayer(std::unique_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
}

AudioPlayer::~AudioPlayer()
{
    if (m_engine->mainloop) {
        pa_threaded_mainloop_lock(m_engine->mainloop);
        // Going away while corked ends this stream's part in the interruption.
        m_engine->reportCork(false);
        m_engine->owner = nullptr;
        pa_threaded_mainloop_unlock(m_engine->mainloop);
    }
}

Result<std::unique_ptr<AudioPlayer>, AudioPlayer::Error> AudioPlayer::create(
    const QString& path, std::chrono::milliseconds connectTimeout)
{
    using R = Result<std::unique_ptr<AudioPlayer>, Error>;
    const QFileInfo fileInfo(path);
    // Only a regular file goes to libsndfile: a FIFO would block it and a device (or a
    // link to one) would feed it forever.
    auto opened = AiffChunkReader::openRegularFile(path, O_RDONLY);
    if (!opened) {
        if (opened.error().error == ENOENT || opened.error().error == ENOTDIR)
            return R::failure(Error::FileNotFound);
        return R::failure(opened.error().error == 0 ? Error::NotAudio : Error::FileNotReadable);
    }

    auto engine = std::make_unique<Engine>();
    // libsndfile owns the descriptor from here on, also when the open fails.
    engine->file = sf_open_fd(opened.value(), SFM_READ, &engine->info, SF_TRUE);
    if (!engine->file) {
        qCInfo(lcAudio) << "not an audio file:" << path << sf_strerror(nullptr);
        return R::failure(Error::NotAudio);
    }
    engine->sampleSpec.format = PA_SAMPLE_S16NE;
    engine->sampleSpec.rate = uint32_t(std::max(engine->info.samplerate, 0));
    engine->sampleSpec.channels = uint8_t(std::clamp(engine->info.channels, 0, 255));
    if (engine->info.channels > int(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&engine->sampleSpec)
        || engine->info.frames < 0) {
        qCInfo(lcAudio) << "unsupported audio format:" << path << engine->info.samplerate << "Hz"
                        << engine->info.channels << "channels";
        return R::failure(Error::UnsupportedFormat);
    }
    engine->frameSize = pa_frame_size(&engine->sampleSpec);

    auto connected = engine->connect(fileInfo.fileName(), connectTimeout);
    if (!connected)
        return R::failure(connected.error());

    std::unique_ptr<AudioPlayer> player(new AudioPlayer(std::move(engine)));
    pa_threaded_mainloop_lock(player->m_engine->mainloop);
    player->m_engine->owner = player.get();
    // The stream is connected corked; fill it now so that play() is heard at once.
    player->m_engine->writeAvailable(pa_stream_writable_size(player->m_engine->stream));
    pa_threaded_mainloop_unlock(player->m_engine->mainloop);
    return player;
}

double AudioPlayer::duration() const
{
    return m_engine->info.samplerate > 0 ? double(m_engine->info.frames) / m_engine->info.samplerate : 0.0;
}

double AudioPlayer::currentTime() const
{
    pa_threaded_mainloop_lock(m_engine->mainloop);
    const qint64 frame = m_engine->fileFrameAt(m_engine->heardStreamFrame());
    pa_threaded_mainloop_unlock(m_engine->mainloop);
    return double(frame) / m_engine->sampleSpec.rate;
}

void AudioPlayer::setCurrentTime(double seconds)
{
    const double frames = std::clamp(seconds, 0.0, duration()) * m_engine->sampleSpec.rate;
    pa_threaded_mainloop_lock(m_engine->mainloop);
    if (!m_engine->broken)
        m_engine->seekTo(qint64(frames + 0.5));
    pa_threaded_mainloop_unlock(m_engine->mainloop);
}

bool AudioPlayer::play()
{
    pa_threaded_mainloop_lock(m_engine->mainloop);
    const bool ok = !m_engine->broken;
    if (ok && !m_engine->playing) {
        m_engine->playing = true;
        if (!m_engine->primed) {
            m_engine->primed = true;
            m_engine->writeAvailable(std::max(pa_stream_writable_size(m_engine->stream), m_engine->bufferBytes));
        }
        m_engine->setCorked(false);
        m_engine->armEndCheck(0);
    }
    pa_threaded_mainloop_unlock(m_engine->mainloop);
    return ok;
}

void AudioPlayer::pause()
{
    pa_threaded_mainloop_lock(m_engine->mainloop);
    m_engine->playing = false;
    m_engine->setCorked(true);
    pa_threaded_mainloop_unlock(m_engine->mainloop);
}

void AudioPlayer::stop()
{
    pause();
}

bool AudioPlayer::isPlaying() const
{
    pa_threaded_mainloop_lock(m_engine->mainloop);
    const bool playing = m_engine->playing;
    pa_threaded_mainloop_unlock(m_engine->mainloop);
    return playing;
}

void AudioPlayer::deliverFinished(bool successfully)
{
    if (m_delegate)
        m_delegate->audioPlayerDidFinishPlaying(this, successfully);
}

const char* AudioPlayer::errorString(Error error)
{
    switch (error) {
    case Error::FileNotFound:
        return "the file does not exist";
    case Error::FileNotReadable:
        return "the file cannot be read";
    case Error::NotAudio:
        return "the file is not an audio file";
    case Error::UnsupportedFormat:
        return "the audio format cannot be played";
    case Error::NoAudioServer:
        return "no sound server is reachable";
    case Error::ServerTimeout:
        return "the sound server did not answer in time";
    case Error::StreamFailed:
        return "the sound server refused the playback stream";
    }
    return "unknown error";
}

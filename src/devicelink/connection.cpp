#include "devicelink/connection.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "devicelink/diagnostics.h"
#include "devicelink/serial_port.h"
#include "devicelink/serial_transport.h"

namespace DeviceComm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// To whatever sink the program installed (standard error unless it chose otherwise).
void errorLine(const std::string& line) { diagnosticLine(line); }

// A run of immediate wake-ups with nothing to read means the port is hung up (the device was
// unplugged): the wait keeps returning at once, so without this the receive loop would spin.
constexpr int kHangUpWakeups = 3;

std::atomic<uint32_t> defaultResponseTimeout{kDefaultResponseTimeoutMs};

// How long a thread looks for work (or a reply) before it sleeps.
constexpr auto kSpinWait = std::chrono::microseconds(100);

}  // namespace

uint32_t defaultResponseTimeoutMs() { return defaultResponseTimeout.load(); }

void setDefaultResponseTimeoutMs(uint32_t ms) { defaultResponseTimeout.store(ms); }

QueueEntry::QueueEntry(Msg msg) : request(std::move(msg)) {
    responseFuture = responsePromise.get_future().share();
}

void QueueEntry::complete(const MsgResponse& response) {
    if (!completed_.exchange(true)) responsePromise.set_value(response);
}

Connection::Connection(const SerialPort& port) {
    openPort(port);
    commThreadStart();
}

Connection::Connection(std::unique_ptr<Transport> transport) {
    if (!transport) throw std::invalid_argument("Connection needs a transport");
    portName_ = transport->name();
    transport_ = std::move(transport);
    open_ = true;
    resyncDue_ = true;
    resyncQuietMs_ = kOpenQuietMs;
    commThreadStart();
}

Connection::~Connection() {
    closePort();
    commThreadStop();
}

void Connection::openPort(const SerialPort& port) {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (open_) closePort();
    portName_ = port.name();
    transport_.reset();
    transport_ = SerialTransport::open(port);
    open_ = true;
    // Read and written only by whoever runs an exchange, which none does while the port opens:
    // a new port starts with a quiet line and nothing owed.
    resyncDue_ = true;
    resyncQuietMs_ = kOpenQuietMs;
    owedReplies_ = 0;
    outOfStep_ = false;
}

void Connection::closePort() {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (transport_) transport_->close();
    open_ = false;
}

std::string Connection::portName() const {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    return portName_;
}

void Connection::commThreadStart() {
    commThreadStop();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stop_ = false;
    }
    commThread_ = std::thread([this] { commLoop(); });
}

void Connection::commThreadStop() {
    if (commThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stop_ = true;
        }
        wakeUp_.notify_all();
        commThread_.join();
    }
    {
        // An exchange a sendMsg caller runs on its own thread uses this object until it ends;
        // wait for it as for the communication thread (closePort before this makes it quick).
        std::unique_lock<std::mutex> lock(queueMutex_);
        wakeUp_.wait(lock, [this] { return !exchanging_; });
    }
    failQueuedEntries();
}

void Connection::failQueuedEntries() {
    std::deque<std::shared_ptr<QueueEntry>> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        left.swap(queue_);
    }
    for (auto& entry : left) entry->complete(MsgResponse{});
}

std::shared_ptr<QueueEntry> Connection::queueMsg(const Msg& msg) {
    auto entry = std::make_shared<QueueEntry>(msg);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(entry);
    }
    wakeUp_.notify_all();
    return entry;
}

MsgResponse Connection::sendMsg(const Msg& msg) {
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        if (!stop_ && queue_.empty() && !exchanging_) {
            exchanging_ = true;
            lock.unlock();
            struct EndExchange {
                Connection* link;
                ~EndExchange() { link->endCallerExchange(); }
            } end{this};
            return exchange(msg);
        }
    }
    auto entry = queueMsg(msg);
    // Most replies come back within a few tens of microseconds; looking for a moment before going
    // to sleep saves the wake-up on the way back, which would cost as much again.
    const auto spinEnd = Clock::now() + kSpinWait;
    while (entry->responseFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           Clock::now() < spinEnd) {
        std::this_thread::yield();
    }
    return entry->responseFuture.get();
}

void Connection::endCallerExchange() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    exchanging_ = false;
    // The communication thread waits for what was queued meanwhile, and a stop waits for this
    // exchange to end. Notified under the lock: a stop that sees the end may destroy the
    // condition variable as soon as it has the lock again.
    if (!queue_.empty() || stop_) wakeUp_.notify_all();
}

void Connection::commLoop() {
    const auto workWaiting = [this] { return stop_ || (!queue_.empty() && !exchanging_); };
    for (;;) {
        std::shared_ptr<QueueEntry> entry;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // A job usually sends its next request right after the last reply: look for it for a
            // moment before going to sleep, as waking up again costs more than the look.
            const auto spinEnd = Clock::now() + kSpinWait;
            while (!workWaiting() && Clock::now() < spinEnd) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            wakeUp_.wait(lock, workWaiting);
            if (stop_) return;
            entry = std::move(queue_.front());
            queue_.pop_front();
            exchanging_ = true;
        }
        processEntry(*entry);
        std::lock_guard<std::mutex> lock(queueMutex_);
        exchanging_ = false;
    }
}

void Connection::diagnostic(const char* what) { errorLine(portName() + what); }

void Connection::processEntry(QueueEntry& entry) { entry.complete(exchange(entry.request)); }

MsgResponse Connection::exchange(const Msg& request) {
    MsgResponse response;
    const uint32_t timeoutMs =
        request.responseTimeoutMs != 0 ? request.responseTimeoutMs : defaultResponseTimeoutMs();
    const uint32_t quietAfterMiss = std::min(kResyncQuietTimeouts * timeoutMs, kResyncQuietMaxMs);
    const auto resyncWith = [this](uint32_t quietMs) {
        resyncDue_ = true;
        resyncQuietMs_ = std::max(resyncQuietMs_, quietMs);
    };
    bool mayBeStale = false;
    for (int attempt = 0; attempt < kAttemptsPerRequest; ++attempt) {
        if (resyncWanted_.exchange(false)) resyncWith(quietAfterMiss);
        if (drainStaleInput()) {
            // A reply the link had given up on came after all; more may follow it.
            resyncWith(quietAfterMiss);
            mayBeStale = true;
        }
        if (resyncDue_) resynchronise();
        // A reply lost on the way never comes: past the horizon it is no longer expected.
        if (owedReplies_ > 0 && Clock::now() - lastMissAt_ > milliseconds(kLateReplyHorizonMs)) {
            owedReplies_ = 0;
        }
        if (owedReplies_ > 0 || outOfStep_) mayBeStale = true;
        outOfStep_ = false;
        if (!writeFrame(request)) {
            diagnostic(" Communication failed: tx");
            // The pause ends early when the thread is told to stop: nothing to wait for then.
            std::unique_lock<std::mutex> lock(queueMutex_);
            wakeUp_.wait_for(lock, milliseconds(kTxRetryPauseMs), [this] { return stop_; });
            continue;
        }
        ++owedReplies_;
        response.received = readFrame(response, timeoutMs);
        if (response.received) break;
        // The device may have been slow rather than deaf: its reply to this attempt can still
        // come, and nothing in a reply says which request it answers.
        lastMissAt_ = Clock::now();
        resyncWith(quietAfterMiss);
        mayBeStale = true;
        diagnostic(" Communication failed: rx");
    }
    response.mayBeStale = response.received && mayBeStale;
    if (response.mayBeStale) ++disturbances_;
    return response;
}

void Connection::resyncBeforeNextWrite() { resyncWanted_ = true; }

void Connection::resynchronise() {
    const auto deadline = Clock::now() + milliseconds(kResyncLimitMs);
    Msg discarded;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const auto quiet = static_cast<uint32_t>(std::min<long long>(left, resyncQuietMs_));
        // No frame for the whole quiet time (or a link that failed): in step again.
        if (!readFrame(discarded, quiet)) break;
        ++disturbances_;
        diagnostic(" Late reply thrown away");
        // The device answers in order: once every reply owed has come, nothing more is on its
        // way, and the link is in step without waiting out the quiet time.
        if (owedReplies_ == 0 && !outOfStep_) break;
    }
    resyncDue_ = false;
    resyncQuietMs_ = 0;
}

bool Connection::drainStaleInput() {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (!open_) return false;
    // Whatever is waiting now answers nothing written from here on (noise, or a reply already
    // given up): empty the line, so none of it is taken for the next request's reply.
    uint8_t scratch[kStaleInputDrainBytes];
    FrameDecoder decoder;
    bool frameFound = false;
    for (size_t drained = 0; drained < kStaleInputDrainLimit; drained += sizeof scratch) {
        const int got = transport_->read(scratch, sizeof scratch);
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) {
            if (decoder.feed(scratch[i]) != FrameDecoder::Result::None) {
                frameArrived();
                ++disturbances_;
                frameFound = true;
            }
        }
    }
    if (frameFound) diagnostic(" Late reply thrown away");
    return frameFound;
}

void Connection::frameArrived() {
    if (owedReplies_ > 0) {
        --owedReplies_;
    } else {
        outOfStep_ = true;
    }
}

bool Connection::writeFrame(const Msg& msg) {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (!open_) return false;
    const Bytes frame = encodeFrame(msg);
    return transport_->write(frame.data(), frame.size(), kWriteTimeoutMs);
}

bool Connection::readFrame(Msg& out, uint32_t timeoutMs) {
    if (timeoutMs == 0) timeoutMs = defaultResponseTimeoutMs();
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    FrameDecoder decoder;

    // The transport this read started on; its waits run without the port lock, so they hold a
    // share of it (see the class comment).
    std::shared_ptr<Transport> link;
    {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        if (!open_) return false;
        link = transport_;
    }

    bool lastWaitEndedEarly = false;
    int idleWakeups = 0;
    // While replies come back quicker than a sleeping thread wakes up (a device on the same
    // machine), the reply is looked for a moment before the thread sleeps; replies that take
    // longer (a device on USB) are waited for at once, so the look costs them nothing.
    const auto start = Clock::now();
    const auto lookEnd = start + (repliesComeFast_ ? kSpinWait : Clock::duration::zero());
    // Otherwise the first pass waits before it reads: right after the request the reply cannot be
    // in yet, and the wait returns at once when input is there.
    bool waited = false;
    for (;;) {
        const auto now = Clock::now();
        if (now > deadline) return false;
        const bool lookOn = now < lookEnd;
        if (waited || lookOn) {
            std::lock_guard<std::recursive_mutex> lock(portMutex_);
            if (!open_) return false;
            // A read of whatever is there: no separate question how much is waiting.
            const int got = link->read(readBuffer_.data(), readBuffer_.size());
            if (got < 0) return false;  // the link failed: the device is gone
            if (got > 0) {
                for (int i = 0; i < got; ++i) {
                    switch (decoder.feed(readBuffer_[static_cast<size_t>(i)])) {
                        case FrameDecoder::Result::Frame:
                            frameArrived();
                            out.type = decoder.frame().type;
                            out.payload = decoder.frame().payload;
                            repliesComeFast_ = Clock::now() - start <= kSpinWait;
                            return true;
                        case FrameDecoder::Result::BadChecksum:
                            // A frame the device sent, though not one to use.
                            frameArrived();
                            errorLine("Incorrect serial message checksum");
                            break;
                        case FrameDecoder::Result::None:
                            break;
                    }
                }
                idleWakeups = 0;
                continue;
            }
            // Only an ended wait counts as a wake-up; reads while looking do not.
            if (waited && !lastWaitEndedEarly) {
                idleWakeups = 0;
            } else if (waited && ++idleWakeups >= kHangUpWakeups) {
                return false;
            }
        }
        if (lookOn) {
            std::this_thread::yield();  // the device's thread may need the processor
            continue;
        }
        // Sleep until input arrives or the slice ends, without the port lock, so closePort from
        // another thread is never held up by more than one slice.
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count() + 1;
        const auto slice = static_cast<uint32_t>(std::clamp<long long>(left, 1, kReceiveSliceMs));
        const auto waitStart = Clock::now();
        if (!link->waitForInput(slice)) return false;
        lastWaitEndedEarly = Clock::now() - waitStart < milliseconds(slice) / 2;
        waited = true;
    }
}

}  // namespace DeviceComm

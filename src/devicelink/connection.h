#pragma once
// The one object through which the program talks to a device. It owns the link to the device (a
// Transport: the serial port, or in tests an in-memory pipe to a simulated device), a
// first-in-first-out queue of requests and a communication thread that puts them on the wire one
// exchange at a time: write the request frame, wait for the reply frame (up to three attempts),
// hand the reply to whoever queued the request.
//
// Threads: any thread may queue (queueMsg) or queue and wait (sendMsg); closePort and isOpen may
// be called from any thread. Exchanges run one at a time, in queue order: on the communication
// thread, or, when sendMsg finds the link idle (nothing queued, no exchange running, the thread
// not stopped), on the caller's own thread, which would only wait for the reply anyway; that
// saves the two hand-offs between threads that a request would otherwise cost. Whoever runs the
// exchange owns the port's exchange state (read buffer, owed replies) until it ends.
// Locks: the queue lock guards the queue, the stop flag and which thread runs an exchange; the
// (recursive) port lock guards the transport pointer, the open flag's changes, the port name and
// every call into the transport but its wait for input. The two are never held together. The
// connection owns its transport; a wait for input in progress shares it until the wait ends, so
// a transport replaced by openPort meanwhile is closed, not destroyed, under the waiter.
//
// Every queued request is answered exactly once: with the reply, or with `received` false when no
// valid reply came, the port is closed, or the communication thread stopped first. sendMsg never
// throws for communication failures and never waits for ever.
//
// Late replies. The device answers requests in order, but nothing in a reply says which request
// it answers, so a reply that comes after its attempt gave up could be taken for the reply to the
// next request. Three things keep that from happening:
// - Resynchronising: after an attempt times out, and after a newly opened port, nothing is
//   written until the line has been quiet for kResyncQuietTimeouts time-outs (kOpenQuietMs after
//   an open); every frame that comes meanwhile is thrown away. It ends early once every reply
//   owed has come (the device answers in order, so nothing more is on its way), and after
//   kResyncLimitMs in any case, so a device that never stops talking cannot hold the link.
// - Counting: the link counts the attempts written whose reply has not come. While any is owed
//   (for up to kLateReplyHorizonMs after the last time-out; a reply lost on the way never comes),
//   and after any retry or reply thrown away, a reply is marked mayBeStale.
// - Verifying, above this layer: a job that got a mayBeStale reply reads again until two passes
//   agree, and a save reads back what it wrote (jobs/device_comm_task.h).
// So a reply up to (kResyncQuietTimeouts + 1) time-outs late is thrown away here; a later one,
// up to kLateReplyHorizonMs after its time-out, is caught by the jobs' second pass; a reply later
// still comes after the device has answered later requests in order, which a request then waiting
// for its reply sees as a time-out, and that starts the above again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devicelink/frame.h"
#include "devicelink/msg.h"
#include "devicelink/transport.h"

class SerialPort;

namespace DeviceComm {

constexpr uint32_t kDefaultResponseTimeoutMs = 100;
// The reply time-out of a request that names none (Msg::responseTimeoutMs 0), for every
// connection: kDefaultResponseTimeoutMs, what the device needs, unless set otherwise. Tests that
// are not about time-outs set it longer, so that a simulated device that a loaded machine keeps
// waiting is not taken for a slow device and asked again.
uint32_t defaultResponseTimeoutMs();
void setDefaultResponseTimeoutMs(uint32_t ms);
constexpr uint32_t kWriteTimeoutMs = 100;
constexpr uint32_t kTxRetryPauseMs = 100;
constexpr int kAttemptsPerRequest = 3;
// After a time-out, the line must be quiet this many reply time-outs before the next write (at
// most kResyncQuietMaxMs), and the whole wait ends after kResyncLimitMs.
constexpr uint32_t kResyncQuietTimeouts = 3;
constexpr uint32_t kResyncQuietMaxMs = 1000;
constexpr uint32_t kResyncLimitMs = 3000;
// A newly opened port must be quiet this long before the first write: a reply still owed to a
// program that had the port before (one killed in the middle of an exchange) comes in by then.
constexpr uint32_t kOpenQuietMs = 2 * kDefaultResponseTimeoutMs;
// How long after the last time-out a reply not yet come is still expected.
constexpr uint32_t kLateReplyHorizonMs = 3000;
constexpr size_t kStaleInputDrainBytes = 128;
// Stale input emptied before a write at most, so that a device that never stops talking cannot
// hold the link in the drain.
constexpr size_t kStaleInputDrainLimit = 64 * kStaleInputDrainBytes;
// Longest single wait for input; also bounds how long closePort can take to end a wait.
constexpr uint32_t kReceiveSliceMs = 10;
// How much one read of the port takes at most; a longer reply takes several.
constexpr size_t kReadChunkBytes = 512;

// A request waiting for the communication thread, shared by the queue and the waiter.
struct QueueEntry {
    explicit QueueEntry(Msg msg);

    // Fulfils the promise; only the first call has an effect.
    void complete(const MsgResponse& response);

    std::promise<MsgResponse> responsePromise;
    Msg request;
    std::shared_future<MsgResponse> responseFuture;

private:
    std::atomic<bool> completed_{false};
};

class Connection {
public:
    // Opens and configures the port, then starts the communication thread. Throws the
    // PortOpenError of openPort; no thread is started then.
    explicit Connection(const SerialPort& port);
    // Talks over a transport that is already open, then starts the communication thread; the
    // port name is the transport's. openPort may later replace it with a serial port.
    explicit Connection(std::unique_ptr<Transport> transport);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Closes the port, stops the thread; entries still queued complete with `received` false.
    virtual ~Connection();

    // Opens the port at 1000000 baud, 8 data bits, no parity, 2 stop bits, RTS/CTS, and claims it
    // for this connection alone (port_claim.h). Closes an open port first. Throws PortOpenError
    // (port_open_error.h) with a text beginning "Error opening serial port: " and the kind of
    // failure; a port that opened but could not be claimed or configured is closed again.
    void openPort(const SerialPort& port);
    // Closes the transport (for a serial port: gives up the claim and closes the port). A wait for
    // a reply on another thread ends within kReceiveSliceMs.
    void closePort();
    bool isOpen() const { return open_.load(); }
    std::string portName() const;

    void commThreadStart();
    void commThreadStop();

    // Queues a request without waiting; the caller may drop the entry at once.
    std::shared_ptr<QueueEntry> queueMsg(const Msg& msg);
    // Queues a request and waits for its response.
    MsgResponse sendMsg(const Msg& msg);

    // Asks the link to resynchronise (wait for a quiet line) before its next write: a job that
    // found a reply it cannot use (a wrong size, a wrong type) calls it before reading again.
    void resyncBeforeNextWrite();
    // Raised by every reply marked mayBeStale and every frame thrown away; for diagnostics and
    // tests.
    uint64_t disturbances() const { return disturbances_.load(); }

private:
    // The framing steps, run only by the thread that runs the exchange.
    bool writeFrame(const Msg& msg);
    bool readFrame(Msg& out, uint32_t timeoutMs);
    // One request, up to kAttemptsPerRequest attempts, and its response.
    MsgResponse exchange(const Msg& request);
    void processEntry(QueueEntry& entry);
    // Waits until no frame has come for the quiet time, throwing away every frame that comes; at
    // most kResyncLimitMs.
    void resynchronise();
    // Empties what is waiting on the line before a write; true when it held a whole frame (a
    // reply the link had given up on).
    bool drainStaleInput();
    // Counts a frame that came in against the replies owed; one more than owed means the link is
    // out of step.
    void frameArrived();

    void commLoop();
    // Ends an exchange run on a sendMsg caller's thread, and wakes the communication thread for
    // whatever was queued meanwhile.
    void endCallerExchange();
    void failQueuedEntries();
    void diagnostic(const char* what);

    mutable std::recursive_mutex portMutex_;
    std::shared_ptr<Transport> transport_;
    std::atomic<bool> open_{false};
    std::string portName_;
    // Owned by the thread that runs the exchange (see exchanging_).
    std::vector<uint8_t> readBuffer_ = std::vector<uint8_t>(kReadChunkBytes);
    // Whether the last reply came within the look before sleeping (see readFrame).
    bool repliesComeFast_ = true;
    // Attempts written whose reply has not come in (as a reply or thrown away), and when an
    // attempt last timed out; the device may still answer them.
    uint32_t owedReplies_ = 0;
    std::chrono::steady_clock::time_point lastMissAt_;
    // A resynchronisation is due before the next write, with this quiet time.
    bool resyncDue_ = false;
    uint32_t resyncQuietMs_ = 0;
    // A frame came that nothing was owed for, or was thrown away: the next reply may be stale.
    bool outOfStep_ = false;
    // Asked for by resyncBeforeNextWrite, from any thread.
    std::atomic<bool> resyncWanted_{false};
    std::atomic<uint64_t> disturbances_{0};

    std::mutex queueMutex_;
    std::condition_variable wakeUp_;
    std::deque<std::shared_ptr<QueueEntry>> queue_;
    bool stop_ = false;
    // An exchange is running, on the communication thread or a sendMsg caller's; set and cleared
    // under the queue lock, which hands the exchange state from one thread to the next.
    bool exchanging_ = false;
    std::thread commThread_;
};

}  // namespace DeviceComm

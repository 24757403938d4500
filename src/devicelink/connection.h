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
// throws for communication failures and never waits for ever. A reply that comes after its
// attempt gave up is waited for (one more time-out) and thrown away before anything else is
// written, so it is never taken for the reply to another request.

#include <atomic>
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

private:
    // The framing steps, run only by the thread that runs the exchange.
    bool writeFrame(const Msg& msg);
    bool readFrame(Msg& out, uint32_t timeoutMs);
    // One request, up to kAttemptsPerRequest attempts, and its response.
    MsgResponse exchange(const Msg& request);
    void processEntry(QueueEntry& entry);
    // Waits for the replies still owed by attempts that timed out, and throws them away, so that
    // none of them is taken for the reply to the next request written.
    void drainOwedReplies();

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
    // Attempts whose reply did not come in time, and the longest time-out among them; the device
    // may still answer them.
    uint32_t owedReplies_ = 0;
    uint32_t owedTimeoutMs_ = 0;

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

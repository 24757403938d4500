#pragma once
// The base of every job that talks to the device. A job holds the device model for its whole life
// and sends one request at a time through the model's connection, waiting for each reply on the
// job's own thread (normally the model's runner).
//
// Failures are exceptions with the texts the user reads (see devicelink/messages.h): a request
// without a model or without a connection fails like a device that never answered, so callers
// need no special case for either. Nothing here throws anything not derived from std::exception.

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "devicelink/msg.h"
#include "devicelink/ui_text.h"
#include "jobs/async_task.h"
#include "jobs/device_model.h"

class DeviceCommTask : public AsyncTask {
public:
    explicit DeviceCommTask(std::shared_ptr<DeviceModel> model);

    // Sends the request through the model's connection and waits for the response. With no model
    // or no connection it returns at once a response with `received` false. The connection is
    // taken from the model once, so the GUI thread replacing it meanwhile cannot pull it away
    // from under a waiting request.
    DeviceComm::MsgResponse request(const DeviceComm::Msg& msg);

    // Reads the mode byte (DeviceMode) into the model and returns it, as a trusted read
    // (readTrusted below); so does queryInfo. Leaves the model unchanged
    // when it throws.
    uint8_t queryMode();

    // Reads the hardware words and the firmware version into the model's info; deviceId and
    // deviceKey keep their values. Leaves the model unchanged when it throws.
    void queryInfo();

    const std::shared_ptr<DeviceModel> model;

    // How many times a job reads at most before it gives up on replies that do not agree.
    static constexpr int kMaxReadPasses = 4;

protected:
    // A request whose reply must be Data; returns that reply's payload.
    DeviceComm::Bytes requestData(const DeviceComm::Msg& msg);
    // A request whose reply must be Ack.
    void requestAck(const DeviceComm::Msg& msg);
    // Reads the mode byte, and nothing into the model; for a pass of readTrusted.
    uint8_t readMode();
    // Reads a device variable. A reply of another size than the variable's (a stale reply to
    // another request, most likely) marks the pass as not to be trusted, as a stale reply does.
    DeviceComm::Bytes readVariable(uint16_t id);

    // Whether a reply since the last clearStale() may answer an earlier request
    // (MsgResponse::mayBeStale), or did not fit its request.
    bool sawStale() const { return sawStale_; }
    // Whether the device answered the last request with its Error reply: it refused the request.
    bool lastRequestRefused() const { return lastRefused_; }
    void clearStale() { sawStale_ = false; }
    // Marks the replies read so far as not to be trusted, and has the link wait for a quiet line
    // before the next request.
    void markStale();

    // Runs `pass`, which reads from the device and returns what it read, until the result can be
    // trusted: at once when no reply of the pass may be stale; otherwise again, each time after
    // the link has been quiet, until two passes in a row agree. A pass whose replies did not even
    // fit their requests (a wrong type or size) agrees with nothing. Throws kRepliesDisagreeText
    // after kMaxReadPasses passes; the pass's own failures (no reply at all, the device's error
    // in a reply that can be trusted) pass through.
    template <typename Pass>
    auto readTrusted(Pass pass) -> decltype(pass());

    // The pass failed on a reply that does not fit its request; `failure` is what the job
    // reports when every pass fails so.
    struct UnfitReply {
        std::exception_ptr failure;
    };

private:
    DeviceComm::MsgResponse requestTracked(const DeviceComm::Msg& msg);
    // Checks the reply's type; in a trusted read, a stale reply of another type is UnfitReply.
    void expectType(const DeviceComm::MsgResponse& response, uint32_t type) const;
    bool readAgainOnUnfit() const;

protected:
    // A reply too short to read: the job's failure ("Message too short"), or, when the reply may
    // be stale, a pass to read again.
    [[noreturn]] void failTooShort() const;

private:
    bool sawStale_ = false;
    bool lastRefused_ = false;
    bool lastMayBeStale_ = false;
    // readTrusted is running: it reads a pass again instead of failing on an unfit reply.
    bool inTrustedRead_ = false;
};

inline constexpr const char kRepliesDisagreeText[] =
    UI_TEXT("The device's replies did not agree, even when read again. Please try again.");

template <typename Pass>
auto DeviceCommTask::readTrusted(Pass pass) -> decltype(pass()) {
    using Result = decltype(pass());
    struct InTrustedRead {
        bool& flag;
        bool before;
        ~InTrustedRead() { flag = before; }
    } scope{inTrustedRead_, inTrustedRead_};
    inTrustedRead_ = true;
    std::unique_ptr<Result> last;
    std::exception_ptr unfit;
    for (int passNo = 0; passNo < kMaxReadPasses; ++passNo) {
        clearStale();
        std::unique_ptr<Result> result;
        try {
            result = std::make_unique<Result>(pass());
        } catch (const UnfitReply& reply) {
            markStale();
            last.reset();
            unfit = reply.failure;
            continue;
        }
        unfit = nullptr;
        if (!sawStale() || (last && *last == *result)) return std::move(*result);
        markStale();
        last = std::move(result);
    }
    if (unfit) std::rethrow_exception(unfit);
    throw std::runtime_error(kRepliesDisagreeText);
}

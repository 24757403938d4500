#pragma once
// The RF output test as both programs run it: test requests on the test's own runner, so they
// never wait behind other jobs (the connection's queue puts both on the wire in turn), and the
// stop the device is owed as the last thing it hears. The window's dialog and varnel-cli's
// rf-test only present it.
//
// The owner calls everything from one thread; the runner's jobs run on its worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devicelink/messages.h"
#include "devicelink/ui_text.h"
#include "jobs/async_task.h"
#include "jobs/device_model.h"
#include "jobs/test_rf_job.h"

// ---- What the carrier is doing, as the window shows it under the test's values

struct RfTestCarrier {
    enum class State {
        Off,      // nothing sent (not connected)
        Sending,  // the latest test request is not yet acknowledged
        On,       // the device acknowledged the latest test request
        Failed,   // a test request failed: what the device does is not known
        Ending,   // no more test requests; the stop is owed or on its way
    };
    State state = State::Off;
    uint64_t frequency = 0;
    uint16_t bias = 0;
};
inline constexpr char kRfTestNotTransmittingText[] = UI_TEXT("The Varnel is not transmitting.");
inline constexpr char kRfTestSendingFormat[] =
    UI_TEXT("Sending {1} Hz, PA bias {2} to the Varnel...");
inline constexpr char kRfTestTransmittingFormat[] =
    UI_TEXT("The Varnel is transmitting a carrier on {1} Hz, PA bias {2}.");
inline constexpr char kRfTestEndingText[] = UI_TEXT("Ending the RF test...");
// The line for the carrier's state; empty after a failure (the failure's own text says more).
UserText rfTestCarrierLine(const RfTestCarrier& carrier);

class RfTest {
public:
    explicit RfTest(std::shared_ptr<DeviceModel> model);
    // Sends no more test requests. The stop owed is sent by whoever closes the port, unless the
    // owner has sent it (stop or beginStop).
    ~RfTest();
    RfTest(const RfTest&) = delete;
    RfTest& operator=(const RfTest&) = delete;

    // Queues a test request with these values; `prepare` may add handlers to the job first.
    // False, queueing nothing, when not connected or once sending has stopped. The stop is owed
    // from here on, whatever the reply.
    bool queue(uint64_t frequency, uint16_t bias,
               const std::function<void(AsyncTask&)>& prepare = nullptr);
    // Sends one test request on the calling thread and waits for its reply: the carrier is on
    // when it returns nothing, else the failure's text. For an owner that queues nothing else.
    std::optional<UserText> startAndWait(uint64_t frequency, uint16_t bias);

    // Sends no more test requests: lets the one under way finish and drops those still waiting,
    // so that a stop queued after this is the last request of the test.
    void stopSending();
    bool sending() const { return sending_; }
    // stopSending, then queues the stop owed; its outcome is looked at through the result.
    std::unique_ptr<TestRFStop> beginStop(std::chrono::milliseconds wait = kTestRFStopWait);
    // beginStop and waits for the outcome: true when the device acknowledged the stop or none was
    // owed.
    bool stop();

    // The runner the test requests go out on.
    AsyncTaskRunner& runner() { return runner_; }

    // What the requests queued so far have done: safe to call from any thread. A job's own
    // handlers update it before any handler that `prepare` added runs.
    RfTestCarrier carrier() const;

private:
    struct CarrierWatch;

    const std::shared_ptr<DeviceModel> model_;
    bool sending_ = true;
    // Shared with the handlers of the jobs, which may run after the test has gone.
    const std::shared_ptr<CarrierWatch> carrier_;
    AsyncTaskRunner runner_;
};

// Sends the stop of an RF test whether or not this program started one (a carrier left on by a
// program that ended), and waits for the acknowledgement: true when the device acknowledged it.
bool stopRfTestCarrier(const std::shared_ptr<DeviceModel>& model);

// ---- The rule on what an RF test may transmit, for both programs

// The values either program takes, and those a first test starts with.
inline constexpr uint64_t kRfTestLowestHz = 2500;
inline constexpr uint64_t kRfTestHighestHz = 200000000;
inline constexpr uint16_t kRfTestLowestBias = 0;
inline constexpr uint16_t kRfTestHighestBias = 1000;
inline constexpr uint64_t kRfTestDefaultHz = 14097100;  // 20m, which every board and firmware has
inline constexpr uint16_t kRfTestDefaultBias = 411;

// What the user must have agreed to before a carrier goes out on a frequency.
struct RfTestQuestions {
    // In none of the WSPR bands that the board offers and its firmware transmits on: a carrier
    // there may disturb other radio services.
    bool outsideBands = false;
    // In the 60m allocations, which not every country grants.
    bool sixtyMetres = false;
};
// With `info` empty (before connecting), only what holds for every board: outside the bands of
// the whole band table.
RfTestQuestions rfTestQuestions(uint64_t frequency, const std::optional<DeviceInfo>& info);

// What the user has agreed to: --outside-bands, --allow-60m, or Yes in the window.
struct RfTestConsent {
    bool outsideBands = false;
    bool sixtyMetres = false;
};

// The window's question before a carrier goes outside the bands (Yes or No, No the default).
inline constexpr char kRfTestOutsideBandsCaption[] = UI_TEXT("Outside the WSPR bands");
inline constexpr char kRfTestOutsideBandsFormat[] = UI_TEXT(
    "{1} Hz lies outside the WSPR bands of this Varnel. A carrier there may disturb other "
    "radio services, and only your licence can allow it.\n\nTransmit outside the WSPR "
    "bands for the rest of this test?");
UserText rfTestOutsideBandsQuestion(uint64_t frequency);

// The RF test's values as the user typed them, read strictly (settings/typed_values.h).
struct RfTestValues {
    uint64_t frequency = kRfTestDefaultHz;
    uint16_t bias = kRfTestDefaultBias;
    std::optional<double> seconds;  // none: until stopped
    RfTestConsent consent;
};
inline constexpr double kRfTestShortestSeconds = 0.1;
inline constexpr double kRfTestLongestSeconds = 86400;

// ValueRefused, naming the option (--frequency, --bias, --seconds) and showing the value, for a
// value that is not a number in its range, and for a frequency that raises a question for every
// board (rfTestQuestions without a device) that `consent` does not answer.
RfTestValues rfTestValues(const std::string& frequency, const std::string& bias,
                          const std::optional<std::string>& seconds, const RfTestConsent& consent);
// Once connected: ValueRefused, naming --frequency and the board, when the frequency lies outside
// the bands of this board and its firmware and `values.consent` does not allow that.
void checkRfTestBoard(const RfTestValues& values, const DeviceInfo& info);

// varnel-cli's rf-test --stop when there is nothing to stop: no carrier on, or firmware without
// the RF test (older than the status request, which came with it).
inline constexpr char kRfTestNoCarrierText[] =
    "No RF test carrier is on: nothing to stop, nothing sent.";
inline constexpr char kRfTestNotInFirmwareText[] =
    "This firmware has no RF test: nothing to stop, nothing sent.";

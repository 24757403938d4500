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

#include "devicelink/ui_text.h"
#include "jobs/async_task.h"
#include "jobs/device_model.h"
#include "jobs/test_rf_job.h"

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

private:
    const std::shared_ptr<DeviceModel> model_;
    bool sending_ = true;
    AsyncTaskRunner runner_;
};

// Sends the stop of an RF test whether or not this program started one (a carrier left on by a
// program that ended), and waits for the acknowledgement: true when the device acknowledged it.
bool stopRfTestCarrier(const std::shared_ptr<DeviceModel>& model);

// The RF test's values as the user typed them, read strictly (settings/typed_values.h).
struct RfTestValues {
    uint64_t frequency = 0;
    uint16_t bias = 0;
    std::optional<double> seconds;  // none: until stopped
};
inline constexpr uint64_t kRfTestHighestHz = 200000000;
inline constexpr double kRfTestShortestSeconds = 0.1;
inline constexpr double kRfTestLongestSeconds = 86400;

// ValueRefused, naming the option (--frequency, --bias, --seconds) and showing the value, for a
// value that is not a number in its range, and for a frequency on 60m without `allow60m`.
RfTestValues rfTestValues(const std::string& frequency, const std::string& bias,
                          const std::optional<std::string>& seconds, bool allow60m);

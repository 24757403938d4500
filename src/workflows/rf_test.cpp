#include "workflows/rf_test.h"

#include <limits>
#include <utility>

#include "settings/band_table.h"
#include "settings/typed_values.h"

RfTest::RfTest(std::shared_ptr<DeviceModel> model) : model_(std::move(model)) {}

RfTest::~RfTest() { stopSending(); }

bool RfTest::queue(uint64_t frequency, uint16_t bias,
                   const std::function<void(AsyncTask&)>& prepare) {
    if (!sending_ || !model_ || !model_->connection()) return false;
    auto task = std::make_shared<Task_TestRF>(model_, frequency, bias);
    if (prepare) prepare(*task);
    model_->setTestRFStopOwed(true);
    runner_.addTask(task);
    return true;
}

std::optional<UserText> RfTest::startAndWait(uint64_t frequency, uint16_t bias) {
    Task_TestRF task(model_, frequency, bias);
    // Owed from the moment the request may reach the device, whatever its reply.
    model_->setTestRFStopOwed(true);
    task.execute();
    if (task.succeeded) return std::nullopt;
    return task.errorText;
}

void RfTest::stopSending() {
    if (!sending_) return;
    sending_ = false;
    // The runner stops before the stop request is queued: a test job still waiting, or one the
    // runner is just starting, would otherwise put its request on the wire after the stop and
    // leave the transmitter on. A job already exchanging with the device finishes first; the
    // link's time-outs keep that short.
    runner_.threadStop();
}

std::unique_ptr<TestRFStop> RfTest::beginStop(std::chrono::milliseconds wait) {
    stopSending();
    return std::make_unique<TestRFStop>(model_, wait);
}

bool RfTest::stop() {
    const auto stop = beginStop();
    stop->wait();
    return stop->acknowledged();
}

bool stopRfTestCarrier(const std::shared_ptr<DeviceModel>& model) {
    model->setTestRFStopOwed(true);
    return sendOwedTestRFStop(model);
}

RfTestValues rfTestValues(const std::string& frequency, const std::string& bias,
                          const std::optional<std::string>& seconds, bool allow60m) {
    RfTestValues values;
    values.frequency =
        static_cast<uint64_t>(wholeNumberWithin("--frequency", frequency, 1, kRfTestHighestHz));
    values.bias = static_cast<uint16_t>(
        wholeNumberWithin("--bias", bias, 0, std::numeric_limits<uint16_t>::max()));
    if (seconds) {
        values.seconds =
            decimalWithin("--seconds", *seconds, kRfTestShortestSeconds, kRfTestLongestSeconds);
    }
    if (onSixtyMetres(values.frequency) && !allow60m) {
        throw ValueRefused("--frequency: " +
                           sixtyMetresRefusal("transmit on " + frequency + " Hz"));
    }
    return values;
}

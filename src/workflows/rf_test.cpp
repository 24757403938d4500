/*
 * Sends RF test requests from a runner of their own and keeps a record of what the carrier is
 * doing. Each queued request takes a number, and its handlers move the shared record from sending
 * to on or failed under one lock, where any thread can read it. Ending runs in a fixed order: no
 * new requests, the runner halted, then the stop queued. The second half decides which frequencies
 * need the user's consent, once from the typed values and again when the board is known.
 */
#include "workflows/rf_test.h"

#include <mutex>
#include <utility>

#include "devicelink/boards.h"
#include "devicelink/message_types.h"
#include "settings/band_table.h"
#include "settings/typed_values.h"

struct RfTest::CarrierWatch {
    std::mutex lock;
    RfTestCarrier carrier;
    // The number of the latest test request queued: only its acknowledgement puts the carrier on.
    uint64_t latest = 0;
};

RfTest::RfTest(std::shared_ptr<DeviceModel> model)
    : model_(std::move(model)), carrier_(std::make_shared<CarrierWatch>()) {}

RfTest::~RfTest() { stopSending(); }

// A refused call returns before a number is taken, so the carrier record stays as it was. Once
// stopSending has run, nothing sets sending_ again: a further test needs a new RfTest.
bool RfTest::queue(uint64_t frequency, uint16_t bias,
                   const std::function<void(AsyncTask&)>& prepare) {
    if (!sending_ || !model_ || !model_->connection()) return false;
    auto task = std::make_shared<Task_TestRF>(model_, frequency, bias);
    uint64_t number = 0;
    {
        // Number and values are recorded before the job reaches the runner, so even an immediate
        // acknowledgement finds its own number in the Sending state.
        std::lock_guard<std::mutex> hold(carrier_->lock);
        number = ++carrier_->latest;
        carrier_->carrier = {RfTestCarrier::State::Sending, frequency, bias};
    }
    // First among the job's handlers, so that the owner's handlers see the new state.
    task->successHandlers.push_back([watch = carrier_, number, frequency, bias] {
        std::lock_guard<std::mutex> hold(watch->lock);
        // With requests 1 and 2 queued, the acknowledgement of 1 finds latest at 2 and changes
        // nothing; that of 2 turns the carrier on. The state test keeps a late acknowledgement
        // from replacing Failed or Ending.
        if (number == watch->latest && watch->carrier.state == RfTestCarrier::State::Sending) {
            watch->carrier = {RfTestCarrier::State::On, frequency, bias};
        }
    });
    task->errorHandlers.push_back([watch = carrier_](const std::string&) {
        std::lock_guard<std::mutex> hold(watch->lock);
        // No number is compared here: the failure of an older request also marks the carrier
        // Failed, until the next queue call sets Sending. Ending stays, as the test is already
        // being wound up.
        if (watch->carrier.state != RfTestCarrier::State::Ending) {
            watch->carrier.state = RfTestCarrier::State::Failed;
        }
    });
    if (prepare) prepare(*task);
    // Set before addTask, because the worker may send the request at once.
    model_->setTestRFStopOwed(true);
    runner_.addTask(task);
    return true;
}

// Bypasses the runner and the carrier record, so carrier() does not show this request. The job
// lives on the stack, which works because execute has finished with it before the return.
std::optional<UserText> RfTest::startAndWait(uint64_t frequency, uint16_t bias) {
    Task_TestRF task(model_, frequency, bias);
    // Owed from the moment the request may reach the device, whatever its reply.
    model_->setTestRFStopOwed(true);
    task.execute();
    if (task.succeeded) return std::nullopt;
    return task.errorText;
}

RfTestCarrier RfTest::carrier() const {
    std::lock_guard<std::mutex> hold(carrier_->lock);
    return carrier_->carrier;
}

void RfTest::stopSending() {
    if (!sending_) return;
    sending_ = false;
    {
        std::lock_guard<std::mutex> hold(carrier_->lock);
        // Off means that queue accepted no request, so there is nothing to show as ending.
        if (carrier_->carrier.state != RfTestCarrier::State::Off) {
            carrier_->carrier.state = RfTestCarrier::State::Ending;
        }
    }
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

// Marking the stop as owed first makes it due even when this process sent no test request.
bool stopRfTestCarrier(const std::shared_ptr<DeviceModel>& model) {
    model->setTestRFStopOwed(true);
    return sendOwedTestRFStop(model);
}

// The two answers are independent, and one frequency can raise both.
RfTestQuestions rfTestQuestions(uint64_t frequency, const std::optional<DeviceInfo>& info) {
    RfTestQuestions questions;
    questions.sixtyMetres = onSixtyMetres(frequency);
    if (info) {
        questions.outsideBands = boardBandContaining(frequency, info->hardware.hardwareVariant,
                                                     info->firmwareVersion) == nullptr;
    } else {
        questions.outsideBands = BandTable::instance().bandContaining(frequency) == nullptr;
    }
    return questions;
}

UserText rfTestOutsideBandsQuestion(uint64_t frequency) {
    // Digits only: the user's locale cannot change how the frequency is written.
    return UserText(kRfTestOutsideBandsFormat, {std::to_string(frequency)});
}

UserText rfTestCarrierLine(const RfTestCarrier& carrier) {
    const std::vector<std::string> values{std::to_string(carrier.frequency),
                                          std::to_string(carrier.bias)};
    switch (carrier.state) {
        case RfTestCarrier::State::Off:
            return UserText(kRfTestNotTransmittingText);
        case RfTestCarrier::State::Sending:
            return UserText(kRfTestSendingFormat, values);
        case RfTestCarrier::State::On:
            return UserText(kRfTestTransmittingFormat, values);
        case RfTestCarrier::State::Failed:
            break;
        case RfTestCarrier::State::Ending:
            return UserText(kRfTestEndingText);
    }
    return UserText();
}

namespace {

constexpr char kOutsideBandsAdvice[] =
    "; a carrier there may disturb other radio services. Pass --outside-bands to transmit there "
    "anyway";

// The bands are checked first, so a frequency that raises both questions is refused with the
// bands' message.
void refuseQuestions(const RfTestQuestions& questions, const RfTestConsent& consent,
                     const std::string& frequency, const std::string& bands) {
    if (questions.outsideBands && !consent.outsideBands) {
        throw ValueRefused("--frequency: " + frequency + " Hz lies outside " + bands +
                           kOutsideBandsAdvice);
    }
    if (questions.sixtyMetres && !consent.sixtyMetres) {
        throw ValueRefused("--frequency: " +
                           sixtyMetresRefusal("transmit on " + frequency + " Hz"));
    }
}

}  // namespace

RfTestValues rfTestValues(const std::string& frequency, const std::string& bias,
                          const std::optional<std::string>& seconds, const RfTestConsent& consent) {
    RfTestValues values;
    values.consent = consent;
    values.frequency = static_cast<uint64_t>(
        wholeNumberWithin("--frequency", frequency, kRfTestLowestHz, kRfTestHighestHz));
    // The cast loses nothing: the range check has already limited the bias to 1000, well within 16
    // bits.
    values.bias = static_cast<uint16_t>(
        wholeNumberWithin("--bias", bias, kRfTestLowestBias, kRfTestHighestBias));
    if (seconds) {
        values.seconds =
            decimalWithin("--seconds", *seconds, kRfTestShortestSeconds, kRfTestLongestSeconds);
    }
    // Reached only with a frequency in range: 2400 is refused above, before the band table is
    // asked. The message shows the frequency as typed.
    refuseQuestions(rfTestQuestions(values.frequency, std::nullopt), consent, frequency,
                    "every WSPR band");
    return values;
}

// Can refuse what rfTestValues let through: a frequency inside some band of the whole table that
// this board or its firmware does not offer.
void checkRfTestBoard(const RfTestValues& values, const DeviceInfo& info) {
    refuseQuestions(rfTestQuestions(values.frequency, info), values.consent,
                    std::to_string(values.frequency),
                    "the WSPR bands of this Varnel (" + boardName(info.hardware.hardwareVariant) +
                        ", firmware " + info.firmwareVersion.toString() + ")");
}

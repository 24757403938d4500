// The RF test dialog against the simulated device: what it sends when it opens, on each change and
// when it closes (from the device's request log), what it remembers for the next opening, and how
// it ends when the device refuses or does not answer a test request or the stop. Every message box
// is intercepted (wxTEST_DIALOG); any other one fails the test instead of waiting for a click.

#include "app/test_rf_dialog.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/boards.h"
#include "devicelink/firmware_version.h"
#include "devicelink/message_types.h"
#include "devicelink/messages.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "response_timeout.h"

namespace {

using namespace std::chrono_literals;
using guitest::ExpectBox;
using guitest::ExpectBoxIcon;
using guitest::ShownBox;

// ---- What the device was told

// One RF test request as the device received it: a test (mode 4) or the stop (mode 1).
struct RfRequest {
    bool stop = false;
    uint64_t frequency = 0;
    uint16_t bias = 0;

    bool operator==(const RfRequest& o) const {
        return stop == o.stop && frequency == o.frequency && bias == o.bias;
    }
};

void PrintTo(const RfRequest& r, std::ostream* os) {
    if (r.stop) {
        *os << "stop";
    } else {
        *os << r.frequency << " Hz/" << r.bias;
    }
}

RfRequest test(uint64_t frequency, uint16_t bias) { return {false, frequency, bias}; }
const RfRequest kStop{true, 0, 0};

const ShownBox kStopNotConfirmed{"Error",
                                 "The device did not confirm the end of the RF test. It may still "
                                 "be transmitting: unplug it to stop it.",
                                 wxICON_ERROR};

uint64_t littleEndian(const DeviceComm::Bytes& bytes, size_t offset, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

// The test's own request that shows the connection's queue has been worked off (the dialog never
// reads a variable).
const DeviceComm::Bytes kDeviceIdVar{static_cast<uint8_t>(VarId::DeviceId), 0};
bool isSentinel(const vsim::Request& r) {
    return r.type == MsgType::ReadVar && r.payload == kDeviceIdVar;
}

// The device's log, reduced to its RF test requests; any other request but the test's sentinels,
// or a test request of another shape, fails the test.
std::vector<RfRequest> rfRequests(const vsim::SimDevice& sim) {
    std::vector<RfRequest> out;
    for (const auto& r : sim.requests()) {
        const auto& p = r.payload;
        if (isSentinel(r)) continue;
        if (r.type == MsgType::TestRF && p == DeviceComm::Bytes{0x01, 0x00}) {
            out.push_back(kStop);
        } else if (r.type == MsgType::TestRF && p.size() == 12 && p[0] == 0x04 && p[1] == 0x00) {
            out.push_back(
                test(littleEndian(p, 2, 8), static_cast<uint16_t>(littleEndian(p, 10, 2))));
        } else {
            ADD_FAILURE() << "unexpected request of type " << r.type << ", " << p.size()
                          << " payload bytes";
        }
    }
    return out;
}

// ---- The dialog

class TestDialog : public Dlg_TestRF {
public:
    explicit TestDialog(std::shared_ptr<DeviceModel> model) : Dlg_TestRF(nullptr, model) {}

    using Dlg_TestRF::biasCtrl;
    using Dlg_TestRF::carrierLine;
    using Dlg_TestRF::frequencyCtrl;
    using Dlg_TestRF::runner;

    // As the control reports a typed value once it is entered: the value notification, which
    // travels from the control up to the dialog.
    void enterFrequency(double hz) {
        frequencyCtrl->SetValue(hz);
        wxSpinDoubleEvent event(wxEVT_SPINCTRLDOUBLE, frequencyCtrl->GetId(), hz);
        event.SetEventObject(frequencyCtrl);
        frequencyCtrl->ProcessWindowEvent(event);
    }
    void enterBias(int bias) {
        biasCtrl->SetValue(bias);
        wxSpinEvent event(wxEVT_SPINCTRL, biasCtrl->GetId());
        event.SetPosition(bias);
        event.SetEventObject(biasCtrl);
        biasCtrl->ProcessWindowEvent(event);
    }
    void focus(wxWindow* control) {
        Raise();
        control->SetFocus();
    }
    // As the user's click on Close.
    void clickClose() {
        wxWindow* button = FindWindow(wxID_CLOSE);
        ASSERT_NE(button, nullptr);
        wxCommandEvent click(wxEVT_BUTTON, wxID_CLOSE);
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }
};

class TestRFDialogTest : public testing::Test {
protected:
    void SetUp() override {
        // Program-wide: every test starts as a fresh run of the program does.
        lastTestFrequency = 14097100;
        lastTestBias = 411;
    }
    void TearDown() override {
        close();
        model_.reset();
        device_.reset();
    }

    // Plugs the device in and connects the model to it, as the main window leaves it.
    void plugIn(const vsim::Faults& faults = vsim::Faults()) {
        device_.emplace();
        sim().setFaults(faults);
        model_ = std::make_shared<DeviceModel>();
        model_->setConnection(device_->connect());
    }
    vsim::SimDevice& sim() { return device_->sim(); }
    // As the main window leaves the model once connected: it knows the board and firmware.
    void plugInBoard(uint32_t variant) {
        plugIn();
        DeviceInfo info = model_->info();
        info.hardware.hardwareVariant = variant;
        info.firmwareVersion = FirmwareVersion::V115;
        model_->setInfo(info);
    }

    void open() {
        dialog_ = new TestDialog(model_);
        dialog_->Show();
    }
    void close() {
        delete dialog_;
        dialog_ = nullptr;
    }
    // As the main window shows the dialog. A dialog that does not end fails the test instead of
    // hanging it.
    int showModal() {
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            ADD_FAILURE() << "the dialog did not end";
            dialog_->EndModal(wxID_ABORT);
        });
        guard.StartOnce(45000);
        return dialog_->ShowModal();
    }

    std::vector<RfRequest> sent() { return rfRequests(sim()); }

    std::string carrierLine() const { return dialog_->carrierLine->GetLabel().utf8_string(); }
    // Until the carrier line reads `line`; false at the deadline.
    bool carrierLineBecomes(const std::string& line) {
        return guitest::pumpUntil([&] { return carrierLine() == line; });
    }

    // Enters the frequency as the user does, answering the boxes it brings in turn; what they
    // said. A box more or fewer than answers fails the test.
    std::vector<ShownBox> enterAnswering(double hz, const std::vector<int>& answers) {
        std::vector<ShownBox> shown;
        switch (answers.size()) {
            case 0:
                dialog_->enterFrequency(hz);
                break;
            case 1:
                wxTEST_DIALOG(dialog_->enterFrequency(hz), ExpectBox(shown, answers[0]));
                break;
            case 2:
                wxTEST_DIALOG(dialog_->enterFrequency(hz), ExpectBox(shown, answers[0]),
                              ExpectBox(shown, answers[1]));
                break;
            default:
                ADD_FAILURE() << "no more than two questions";
        }
        return shown;
    }

    // Waits until everything the dialog has queued so far has reached the device, so that the
    // log then holds all it will get from it: the dialog's jobs, while it still sends (a stopped
    // dialog has disabled its controls and stopped its runner), then the connection's queue. A
    // job of the test's own behind the former has run, a request of the test's own behind the
    // latter has reached the device (answered or not: the device may be dropping replies).
    void waitUntilSent() {
        wxTheApp->ProcessPendingEvents();
        if (dialog_ != nullptr && dialog_->frequencyCtrl->IsEnabled()) {
            ASSERT_NO_FATAL_FAILURE(guitest::waitForQueuedJobs(dialog_->runner));
        }
        ASSERT_NE(model_->connection(), nullptr);
        model_->connection()->sendMsg(makeRequest(MsgType::ReadVar, kDeviceIdVar));
        const auto log = sim().requests();
        ASSERT_TRUE(std::any_of(log.begin(), log.end(), isSentinel)) << "the sentinel got lost";
    }

    // Waits until the device has received `count` RF test requests and everything else the
    // dialog had queued by then, to catch any that should not have come.
    std::vector<RfRequest> sentOnceThere(size_t count) {
        EXPECT_TRUE(guitest::pumpUntil([&] { return sent().size() >= count; }))
            << "the device received " << sent().size() << " of " << count << " requests";
        waitUntilSent();
        return sent();
    }

    std::optional<SimulatedDevice> device_;
    std::shared_ptr<DeviceModel> model_;
    TestDialog* dialog_ = nullptr;

private:
    // The RF test dialog itself, shown modally by one test, goes through.
    guitest::UnexpectedDialogs unexpected_{
        [](wxDialog* dialog) { return dynamic_cast<Dlg_TestRF*>(dialog) != nullptr; }};
};

TEST_F(TestRFDialogTest, OpeningStartsTheTestAtOnceAndClosingEndsIt) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    open();
    EXPECT_EQ(dialog_->GetTitle().utf8_string(), "RF output test");
    EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), 14097100.0);
    EXPECT_EQ(dialog_->biasCtrl->GetValue(), 411);
    // The limits varnel-cli takes too; the controls keep every value within them.
    EXPECT_EQ(dialog_->frequencyCtrl->GetMin(), 2500.0);
    EXPECT_EQ(dialog_->frequencyCtrl->GetMax(), 200000000.0);
    EXPECT_EQ(dialog_->frequencyCtrl->GetMin(), static_cast<double>(kRfTestLowestHz));
    EXPECT_EQ(dialog_->frequencyCtrl->GetMax(), static_cast<double>(kRfTestHighestHz));
    EXPECT_EQ(dialog_->biasCtrl->GetMin(), 0);
    EXPECT_EQ(dialog_->biasCtrl->GetMax(), 1000);
    EXPECT_EQ(dialog_->biasCtrl->GetMin(), kRfTestLowestBias);
    EXPECT_EQ(dialog_->biasCtrl->GetMax(), kRfTestHighestBias);
    EXPECT_EQ(sentOnceThere(1), (std::vector<RfRequest>{test(14097100, 411)}));
    EXPECT_EQ(sim().status().code, uint16_t{DeviceStatus::TestRF});

    close();
    EXPECT_EQ(sentOnceThere(2), (std::vector<RfRequest>{test(14097100, 411), kStop}));
    EXPECT_FALSE(sim().rfTest().active);
    // The simulated device then reports its WSPR status ("not configured" here) rather than 1,
    // waiting to start, so only the leaving of the test mode is checked.
    EXPECT_NE(sim().status().code, uint16_t{DeviceStatus::TestRF});
}

TEST_F(TestRFDialogTest, ReopeningStartsWithTheLastValuesSentAndSendsThem) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    open();
    dialog_->enterFrequency(7040100);
    dialog_->enterBias(300);
    EXPECT_EQ(sentOnceThere(3), (std::vector<RfRequest>{test(14097100, 411), test(7040100, 411),
                                                        test(7040100, 300)}));
    close();
    ASSERT_TRUE(guitest::pumpUntil([&] { return sent().size() == 4; }));
    EXPECT_EQ(lastTestFrequency, 7040100u);
    EXPECT_EQ(lastTestBias, 300);

    sim().clearRequests();
    open();
    EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), 7040100.0);
    EXPECT_EQ(dialog_->biasCtrl->GetValue(), 300);
    EXPECT_EQ(sentOnceThere(1), (std::vector<RfRequest>{test(7040100, 300)}));
}

// Real key presses, so the notifications are those the toolkit sends: a step of either control
// brings a text and a value notification, which must make one request, not two.
TEST_F(TestRFDialogTest, EachStepSendsOneRequestInTheOrderMade) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    open();
    ASSERT_EQ(sentOnceThere(1).size(), 1u);
    wxUIActionSimulator keyboard;

    dialog_->focus(dialog_->frequencyCtrl);
    ASSERT_TRUE(guitest::pumpUntil([&] { return dialog_->frequencyCtrl->HasFocus(); }));
    keyboard.Char(WXK_UP);
    keyboard.Char(WXK_UP);
    ASSERT_TRUE(guitest::pumpUntil([&] { return dialog_->frequencyCtrl->GetValue() == 14097102; }));
    dialog_->focus(dialog_->biasCtrl);
    ASSERT_TRUE(guitest::pumpUntil([&] { return dialog_->biasCtrl->HasFocus(); }));
    keyboard.Char(WXK_DOWN);

    EXPECT_EQ(sentOnceThere(4), (std::vector<RfRequest>{test(14097100, 411), test(14097101, 411),
                                                        test(14097102, 411), test(14097102, 410)}));
    EXPECT_EQ(lastTestFrequency, 14097102u);
    EXPECT_EQ(lastTestBias, 410);
}

// Typing goes through values nobody chose (the first digits of a frequency, clamped to the
// range): the transmitter must not follow them, only the value entered.
TEST_F(TestRFDialogTest, ATypedFrequencyIsSentOnceEnteredNotPerKeystroke) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    const struct {
        const char* name;
        int key;
    } commits[] = {{"Tab", WXK_TAB}, {"Enter", WXK_RETURN}};
    for (const auto& c : commits) {
        SCOPED_TRACE(c.name);
        lastTestFrequency = 14097100;
        lastTestBias = 411;
        sim().clearRequests();
        open();
        ASSERT_EQ(sentOnceThere(1).size(), 1u);
        wxUIActionSimulator keyboard;

        dialog_->focus(dialog_->frequencyCtrl);
        ASSERT_TRUE(guitest::pumpUntil([&] { return dialog_->frequencyCtrl->HasFocus(); }));
        keyboard.Char('a', wxMOD_CONTROL);
        keyboard.Text("7040100");
        ASSERT_TRUE(guitest::pumpUntil([&] {
            return dialog_->frequencyCtrl->GetTextValue() == "7040100";
        })) << "the keys did not arrive";
        waitUntilSent();
        EXPECT_EQ(sent().size(), 1u) << "sent while typing";
        keyboard.Char(c.key);

        EXPECT_EQ(sentOnceThere(2),
                  (std::vector<RfRequest>{test(14097100, 411), test(7040100, 411)}));
        EXPECT_EQ(lastTestFrequency, 7040100u);
        EXPECT_TRUE(dialog_->IsShown()) << "the key closed the test";
        close();
    }
}

TEST_F(TestRFDialogTest, AFractionOfAHertzIsCutOffNotRounded) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    dialog_ = new TestDialog(model_);
    ASSERT_EQ(sentOnceThere(1).size(), 1u);
    // Showing whole hertz, the toolkit rounds what the control holds; one decimal digit lets it
    // hold a fraction as it may on other platforms.
    dialog_->frequencyCtrl->SetDigits(1);
    dialog_->frequencyCtrl->SetValue(14097100.9);
    ASSERT_EQ(dialog_->frequencyCtrl->GetValue(), 14097100.9);
    dialog_->writeToDevice();
    EXPECT_EQ(sentOnceThere(2).back(), test(14097100, 411));
    EXPECT_EQ(lastTestFrequency, 14097100u);
}

TEST_F(TestRFDialogTest, WithoutAConnectionNothingIsSentOrRemembered) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    const std::shared_ptr<DeviceModel> notConnected = std::make_shared<DeviceModel>();
    for (const auto& model : {std::shared_ptr<DeviceModel>(), notConnected}) {
        SCOPED_TRACE(model ? "model without a connection" : "no model");
        dialog_ = new TestDialog(model);
        dialog_->Show();
        EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), 14097100.0);
        dialog_->enterFrequency(7040100);
        dialog_->enterBias(300);
        close();
        waitUntilSent();
        EXPECT_EQ(sent().size(), 0u);
        EXPECT_EQ(lastTestFrequency, 14097100u);
        EXPECT_EQ(lastTestBias, 411);
    }
}

TEST_F(TestRFDialogTest, AFailedRequestShowsItsErrorThenClosesTheDialog) {
    GUITEST_REQUIRE_DEVICE();
    vsim::Faults faults;
    faults.errors.push_back({MsgType::TestRF, -1, 1, "PA overheated"});
    plugIn(faults);
    std::vector<ShownBox> shown;
    // Posted before the dialog exists, so the box is expected before the failure's call (posted
    // after it) can run.
    wxTheApp->CallAfter([&] {
        wxTEST_DIALOG(ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; })),
                      ExpectBoxIcon(shown));
    });
    dialog_ = new TestDialog(model_);
    EXPECT_EQ(showModal(), wxID_CLOSE);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              (ShownBox{"Error", "Error reading from device: PA overheated", wxICON_ERROR}));

    close();
    EXPECT_EQ(sentOnceThere(2), (std::vector<RfRequest>{test(14097100, 411), kStop}));
}

TEST_F(TestRFDialogTest, EveryFailedRequestShowsItsOwnBox) {
    GUITEST_REQUIRE_DEVICE();
    // Replies that never come are waited for as long as the device's are.
    const ResponseTimeoutScope deviceTimeout;
    vsim::Faults faults;
    faults.dropEvery = 1;
    plugIn(faults);
    std::vector<ShownBox> shown;
    const ShownBox noResponse{"Error", kNoResponse, wxICON_ERROR};
    wxTEST_DIALOG(
        {
            open();
            // Queued while the first request is still waiting for its answer.
            dialog_->enterBias(300);
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 3; }));
        },
        ExpectBoxIcon(shown), ExpectBoxIcon(shown), ExpectBoxIcon(shown));
    // The first box closes the dialog; the stop that closing sends goes unanswered too.
    EXPECT_EQ(shown, (std::vector<ShownBox>{noResponse, noResponse, kStopNotConfirmed}));
    EXPECT_FALSE(dialog_->IsShown());
}

TEST_F(TestRFDialogTest, ClosingBeforeAFailureArrivesShowsNoBox) {
    GUITEST_REQUIRE_DEVICE();
    vsim::Faults faults;
    faults.errors.push_back({MsgType::TestRF, -1, 1, "PA overheated"});
    plugIn(faults);
    open();
    // Without running the event loop, so the failure's closure is still waiting when the dialog
    // goes.
    ASSERT_TRUE(sim().waitForRequests(1, 30s));
    close();
    // The failure's box, posted after the dialog went, would reach the unexpected-box hook.
    EXPECT_EQ(sentOnceThere(2), (std::vector<RfRequest>{test(14097100, 411), kStop}));
}

TEST_F(TestRFDialogTest, ClosingWithTestsQueuedSendsTheStopLast) {
    GUITEST_REQUIRE_DEVICE();
    vsim::Faults faults;
    // Slow enough answers that the changes below are still waiting when the dialog closes.
    faults.delayMs = 40;
    plugIn(faults);
    open();
    ASSERT_TRUE(sim().waitForRequests(1, 30s));
    constexpr int kChanges = 10;
    for (int i = 1; i <= kChanges; ++i) dialog_->enterBias(411 + i);
    close();

    ASSERT_TRUE(guitest::pumpUntil([&] {
        const auto log = sent();
        return !log.empty() && log.back() == kStop;
    }));
    waitUntilSent();
    const std::vector<RfRequest> log = sent();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kStop);
    size_t tests = 0;
    for (const RfRequest& r : log) tests += !r.stop;
    EXPECT_EQ(log.size(), tests + 1) << "one stop request";
    // The job under way finished; those still waiting were dropped.
    EXPECT_LT(tests, size_t{1 + kChanges});
    EXPECT_FALSE(sim().rfTest().active);
}

TEST_F(TestRFDialogTest, ShownModallyTheCloseButtonEndsTheTest) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    dialog_ = new TestDialog(model_);
    ASSERT_EQ(sentOnceThere(1).size(), 1u);

    dialog_->CallAfter([this] { dialog_->clickClose(); });
    EXPECT_EQ(showModal(), wxID_CLOSE);

    close();
    EXPECT_EQ(sentOnceThere(2), (std::vector<RfRequest>{test(14097100, 411), kStop}));
}

// Closing waits for the device to acknowledge the stop without stopping the event loop: the
// dialog is still up, handling events, after the click, and ends once the answer is in.
TEST_F(TestRFDialogTest, ClosingWaitsForTheStopsAcknowledgementWithEventsRunning) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    dialog_ = new TestDialog(model_);
    ASSERT_EQ(sentOnceThere(1).size(), 1u);
    vsim::Faults slow;
    slow.delayMs = 60;  // well within the link's time-out and the dialog's wait
    sim().setFaults(slow);

    bool runningAfterClick = false;
    dialog_->CallAfter([this, &runningAfterClick] {
        dialog_->clickClose();
        dialog_->CallAfter([this, &runningAfterClick] { runningAfterClick = dialog_->IsModal(); });
    });
    EXPECT_EQ(showModal(), wxID_CLOSE);
    EXPECT_TRUE(runningAfterClick);
    EXPECT_EQ(sent(), (std::vector<RfRequest>{test(14097100, 411), kStop}));
    EXPECT_FALSE(sim().rfTest().active);
    EXPECT_FALSE(model_->testRFStopOwed());
}

// A stop the device refuses or never answers leaves the transmitter possibly on: the user is told
// how to turn it off, however the dialog ended, and the model still owes the stop.
TEST_F(TestRFDialogTest, AStopTheDeviceDoesNotConfirmIsReported) {
    GUITEST_REQUIRE_DEVICE();
    // Replies that never come are waited for as long as the device's are.
    const ResponseTimeoutScope deviceTimeout;
    vsim::Faults refuse;
    refuse.errors.push_back({MsgType::TestRF, -1, 0, "Busy"});
    vsim::Faults silent;
    silent.dropEvery = 1;
    struct Case {
        const char* what;
        vsim::Faults faults;
        bool modal;  // closed with its Close button; otherwise deleted as it stands
        bool stillTransmitting;
    };
    const Case cases[] = {
        {"refused, Close button", refuse, true, true},
        {"unanswered, Close button", silent, true, false},
        {"refused, deleted", refuse, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn();
        dialog_ = new TestDialog(model_);
        ASSERT_EQ(sentOnceThere(1).size(), 1u);
        sim().setFaults(c.faults);
        std::vector<ShownBox> shown;
        if (c.modal) {
            dialog_->CallAfter([&] {
                wxTEST_DIALOG(
                    {
                        dialog_->clickClose();
                        ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
                    },
                    ExpectBoxIcon(shown));
            });
            EXPECT_EQ(showModal(), wxID_CLOSE);
            close();
        } else {
            wxTEST_DIALOG(close(), ExpectBoxIcon(shown));
        }
        EXPECT_EQ(shown, std::vector<ShownBox>{kStopNotConfirmed});
        waitUntilSent();
        const std::vector<RfRequest> log = sent();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), kStop);
        EXPECT_EQ(sim().rfTest().active, c.stillTransmitting);
        EXPECT_TRUE(model_->testRFStopOwed());
        model_.reset();
        device_.reset();
    }
}

// ---- What the dialog sends only once the user has said Yes

const char kSixtyMetresQuestion[] =
    "Are you allowed to transmit on this frequency? \n\nNot all countries allow transmission on "
    "the commonly used 60m WSPR frequencies. Please check local regulations - it is the "
    "responsibility of the amateur radio operator (the Varnel owner) to avoid transmitting on the "
    "wrong frequency and causing interference.";

ShownBox outsideBandsBox(uint64_t hz) {
    return {"Outside the WSPR bands",
            std::to_string(hz) +
                " Hz lies outside the WSPR bands of this Varnel. A carrier there may disturb "
                "other radio services, and only your licence can allow it.\n\nTransmit outside "
                "the WSPR bands for the rest of this test?",
            wxICON_WARNING | wxYES_NO | wxNO_DEFAULT};
}
const ShownBox kSixtyMetresBox{"Check your 60m band plan", kSixtyMetresQuestion,
                               wxICON_WARNING | wxOK | wxCANCEL};

// A frequency in the board's bands goes out at once; one outside them or on 60m only after a Yes
// to its question (No the default), and a No sends nothing and puts the last value back.
TEST_F(TestRFDialogTest, AFrequencyOutsideTheBandsOrOn60mIsSentOnlyAfterTheUsersYes) {
    GUITEST_REQUIRE_DEVICE();
    const struct {
        const char* what;
        uint32_t variant;
        uint64_t frequency;
        std::vector<int> answers;
        std::vector<ShownBox> boxes;
        bool sent;
    } cases[] = {
        {"40m", kAlderBoard, 7040100, {}, {}, true},
        {"20m's upper edge", kAlderBoard, 14097200, {}, {}, true},
        {"6m on the Birch board", kBirchBoard, 50294500, {}, {}, true},
        {"6m on the Alder board, No",
         kAlderBoard,
         50294500,
         {wxID_NO},
         {outsideBandsBox(50294500)},
         false},
        {"6m on the Alder board, Yes",
         kAlderBoard,
         50294500,
         {wxID_YES},
         {outsideBandsBox(50294500)},
         true},
        {"just above 20m, No",
         kBirchBoard,
         14097201,
         {wxID_NO},
         {outsideBandsBox(14097201)},
         false},
        {"aviation emergency, No",
         kBirchBoard,
         121500000,
         {wxID_NO},
         {outsideBandsBox(121500000)},
         false},
        {"60m, Cancel", kBirchBoard, 5288700, {wxID_CANCEL}, {kSixtyMetresBox}, false},
        {"60m, OK", kBirchBoard, 5366200, {wxID_OK}, {kSixtyMetresBox}, true},
        {"60m outside a window, Yes then Cancel",
         kBirchBoard,
         5300000,
         {wxID_YES, wxID_CANCEL},
         {outsideBandsBox(5300000), kSixtyMetresBox},
         false},
        {"60m outside a window, Yes then OK",
         kBirchBoard,
         5300000,
         {wxID_YES, wxID_OK},
         {outsideBandsBox(5300000), kSixtyMetresBox},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lastTestFrequency = kRfTestDefaultHz;
        plugInBoard(c.variant);
        open();
        ASSERT_EQ(sentOnceThere(1).size(), 1u);

        EXPECT_EQ(enterAnswering(static_cast<double>(c.frequency), c.answers), c.boxes);

        std::vector<RfRequest> expected{test(kRfTestDefaultHz, 411)};
        if (c.sent) expected.push_back(test(c.frequency, 411));
        // The sentinel behind whatever the dialog queued shows that nothing more came.
        waitUntilSent();
        EXPECT_EQ(sent(), expected);
        const uint64_t now = c.sent ? c.frequency : kRfTestDefaultHz;
        EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), static_cast<double>(now));
        EXPECT_EQ(lastTestFrequency, now);
        EXPECT_TRUE(carrierLineBecomes("The Varnel is transmitting a carrier on " +
                                       std::to_string(now) + " Hz, PA bias 411."))
            << carrierLine();
        close();
        model_.reset();
        device_.reset();
    }
}

// A Yes holds for the rest of the dialog, for that question only; the next dialog asks again,
// and opens on the default rather than send a remembered frequency nobody has said Yes to.
TEST_F(TestRFDialogTest, AYesHoldsUntilTheDialogCloses) {
    GUITEST_REQUIRE_DEVICE();
    plugInBoard(kAlderBoard);
    open();
    ASSERT_EQ(sentOnceThere(1).size(), 1u);
    EXPECT_EQ(enterAnswering(50294500, {wxID_YES}),
              std::vector<ShownBox>{outsideBandsBox(50294500)});
    EXPECT_EQ(enterAnswering(121500000, {}), std::vector<ShownBox>{});
    dialog_->enterBias(300);
    // 60m has a question of its own.
    EXPECT_EQ(enterAnswering(5288700, {wxID_CANCEL}), std::vector<ShownBox>{kSixtyMetresBox});
    EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), 121500000.0);
    EXPECT_EQ(sentOnceThere(4),
              (std::vector<RfRequest>{test(kRfTestDefaultHz, 411), test(50294500, 411),
                                      test(121500000, 411), test(121500000, 300)}));
    close();
    ASSERT_TRUE(guitest::pumpUntil([&] { return sent().size() == 5; }));
    EXPECT_EQ(lastTestFrequency, 121500000u);

    sim().clearRequests();
    open();
    EXPECT_EQ(dialog_->frequencyCtrl->GetValue(), static_cast<double>(kRfTestDefaultHz));
    EXPECT_EQ(dialog_->biasCtrl->GetValue(), 300);
    EXPECT_EQ(sentOnceThere(1), (std::vector<RfRequest>{test(kRfTestDefaultHz, 300)}));
    EXPECT_EQ(enterAnswering(121500000, {wxID_NO}),
              std::vector<ShownBox>{outsideBandsBox(121500000)});
}

// The line under the values says what the device was last told and whether it took it.
TEST_F(TestRFDialogTest, TheCarrierLineSaysWhenTheDeviceIsTransmittingAndOnWhat) {
    GUITEST_REQUIRE_DEVICE();
    plugInBoard(kBirchBoard);
    vsim::Faults slow;
    slow.delayMs = 200;  // answers slow enough that the line before them can be seen
    sim().setFaults(slow);
    open();
    EXPECT_EQ(carrierLine(), "Sending 14097100 Hz, PA bias 411 to the Varnel...");
    EXPECT_TRUE(
        carrierLineBecomes("The Varnel is transmitting a carrier on 14097100 Hz, PA bias 411."))
        << carrierLine();
    EXPECT_EQ(sim().rfTest().frequency, 14097100u);

    dialog_->enterFrequency(7040100);
    EXPECT_EQ(carrierLine(), "Sending 7040100 Hz, PA bias 411 to the Varnel...");
    EXPECT_TRUE(
        carrierLineBecomes("The Varnel is transmitting a carrier on 7040100 Hz, PA bias 411."))
        << carrierLine();

    // A refused request: the line no longer claims a carrier it cannot vouch for.
    vsim::Faults refuse;
    refuse.errors.push_back({MsgType::TestRF, -1, 1, "PA overheated"});
    sim().setFaults(refuse);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(
        {
            dialog_->enterBias(300);
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
        },
        guitest::ExpectBoxKeeping<wxICON_MASK>(shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Error reading from device: PA overheated");
    // Cleared by the failure, then the dialog closes and ends the test.
    EXPECT_TRUE(carrierLine().empty() || carrierLine() == "Ending the RF test...") << carrierLine();
}

// Without a connection nothing goes out, and the line says so.
TEST_F(TestRFDialogTest, TheCarrierLineWithoutAConnection) {
    dialog_ = new TestDialog(std::make_shared<DeviceModel>());
    dialog_->Show();
    EXPECT_EQ(carrierLine(), "The Varnel is not transmitting.");
    // Nothing is sent, so nothing is asked either.
    EXPECT_EQ(enterAnswering(121500000, {}), std::vector<ShownBox>{});
    EXPECT_EQ(carrierLine(), "The Varnel is not transmitting.");
}

}  // namespace

// varnel-cli flash as a user runs it: the real program updates the simulated device over the
// virtual port. Judged by what it printed, how it ended, what the device received and what it
// runs afterwards. Signals are sent from the device's own thread when a chosen request arrives,
// so the phase they hit is certain, whatever the timing.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "cli/signal_trigger.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "device/request_words.h"
#include "devicelink/message_types.h"
#include "firmware/hex_file.h"
#include "sim/hex_image_gen.h"

namespace {

const vsim::Version kOld{1, 1, 5, 20180702};
const FirmwareVersion kNew{1, 2, 0, 20190315};
const Words kConnect = {"GetMode", "GetInfo"};
const std::string kWarning =
    "Stopping now would leave the Varnel in its bootloader without valid firmware (it can be "
    "updated again). Press Ctrl+C again to stop anyway.";

size_t count(const Words& words, const std::string& word) {
    size_t n = 0;
    for (const auto& w : words) n += w == word;
    return n;
}

class FlashTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cli_flash_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        device_.reset();
        for (const auto& path : files_) std::remove(path.c_str());
        ::rmdir(dir_.c_str());
    }

    // A device with firmware kOld; `signalAt`: a signal for the program started next.
    void plugIn(vsim::SimConfig config = vsim::SimConfig(),
                std::optional<SignalAt> signalAt = std::nullopt) {
        config.firmware = kOld;
        // A USB device answers after about a millisecond; it also makes the programming last
        // long enough for a test to act during it.
        config.eraseMs = 300;
        if (signalAt) {
            trigger_->at = *signalAt;
            SignalTrigger::install(trigger_, config);
        }
        device_.emplace(std::move(config));
        vsim::Faults faults;
        faults.delayMs = 1;
        sim().setFaults(faults);
    }

    // With --verbose: the retries a loaded machine may cause are reported, for requests().
    std::unique_ptr<CliProcess> start(std::vector<std::string> args, bool terminal = false,
                                      bool errorOnTerminal = false, unsigned short columns = 0) {
        args.insert(args.begin(), "--verbose");
        auto process = std::make_unique<CliProcess>(args, terminal, std::vector<int>{},
                                                    errorOnTerminal, "/dev/null", columns);
        trigger_->pid = process->pid();
        return process;
    }

    vsim::SimDevice& sim() { return device_->sim(); }
    // What the device received, less the repeats the run reported (withoutRetries).
    Words requests(const CliRun& run) { return describe(withoutRetries(sim().requests(), run)); }

    std::string newPath() {
        files_.push_back(dir_ + "/file" + std::to_string(files_.size()) + ".hex");
        return files_.back();
    }

    // 16000 program bytes: 1000 records of 16, so the programming lasts a while.
    std::string image(const FirmwareVersion& version) {
        vsim::HexImageOptions options;
        options.version = version;
        options.programBytes = 16000;
        const std::string path = newPath();
        vsim::writeHexImageFile(options, path);
        return path;
    }

    std::string text(const std::string& content) {
        const std::string path = newPath();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    size_t recordsIn(const std::string& path) {
        std::ifstream in(path);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == ':';
        return n;
    }

    void expectRuns(const vsim::Version& version) {
        EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Application});
        EXPECT_EQ(sim().runningVersion().text(), version.text());
    }

    std::optional<SimulatedDevice> device_;
    std::shared_ptr<SignalTrigger> trigger_ = std::make_shared<SignalTrigger>();
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace

// ---- Updates that go through

TEST_F(FlashTest, ThroughAPipeShowsEachStepAndEveryTenthOfTheProgramming) {
    plugIn();
    const std::string path = image(kNew);

    const CliRun run = start({"flash", path})->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(userMessages(run), "");
    std::vector<std::string> expected = {
        "Updating the Varnel from v1.1.5-20180702 to v1.2.0-20190315.", "Entering bootloader mode",
        "Erasing (may take a few seconds)", "Programming"};
    // 1005 lines in the file (its final line break makes an empty last one): the last report
    // comes after line 1000, short of the whole.
    for (int percent = 10; percent <= 90; percent += 10) {
        expected.push_back("Programming: " + std::to_string(percent) + "%");
    }
    for (const char* step : {"Verifying", "Writing reset address", "Resetting", "Done"}) {
        expected.push_back(step);
    }
    expected.push_back("The Varnel now runs firmware v1.2.0-20190315.");
    EXPECT_EQ(lines(run.out), expected);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);

    expectRuns(simVersion(kNew));
    const Words log = requests(run);
    EXPECT_EQ(count(log, "WriteHexRecord"), recordsIn(path));
    // The reconnect that checks the version comes after the restart.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Words(log.end() - 5, log.end()),
              (Words{"FlashCrc", "WriteResetAddress", "Reset"} + kConnect));
}

TEST_F(FlashTest, OnATerminalRedrawsOneLineWithBarPercentRateAndTimeLeft) {
    plugIn();
    const CliRun run = start({"flash", image(kNew)}, true)->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(run.out.find("Programming: 10%"), std::string::npos) << "no plain lines";
    // Everything between the first '\r' and the line break after the last is the redrawn line.
    const size_t first = run.out.find('\r');
    const size_t end = run.out.find('\n', run.out.rfind('\r'));
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(end, std::string::npos) << run.out;
    std::vector<std::string> draws;
    std::istringstream in(run.out.substr(first + 1, end - first - 1));
    for (std::string draw; std::getline(in, draw, '\r');) draws.push_back(draw);

    ASSERT_GE(draws.size(), 5u) << run.out;
    int lastPercent = -1;
    bool rateShown = false;
    for (const std::string& draw : draws) {
        ASSERT_EQ(draw.find('\n'), std::string::npos);
        ASSERT_EQ(draw.rfind("[", 0), 0u) << draw;
        const size_t percentAt = draw.find('%');
        ASSERT_NE(percentAt, std::string::npos) << draw;
        const int percent = std::stoi(draw.substr(draw.rfind(' ', percentAt - 1) + 1));
        EXPECT_GE(percent, lastPercent) << draw;
        lastPercent = percent;
        if (draw.find("Programming") != std::string::npos &&
            draw.find("B/s") != std::string::npos && draw.find(" left") != std::string::npos) {
            rateShown = true;
        }
    }
    EXPECT_TRUE(rateShown) << run.out;
    EXPECT_EQ(draws.front().find("] Entering bootloader mode"), 21u) << draws.front();
    EXPECT_NE(draws.back().find("[####################] Done 100%"), std::string::npos)
        << draws.back();
    EXPECT_EQ(run.out.substr(end + 1), "The Varnel now runs firmware v1.2.0-20190315.\n");
    expectRuns(simVersion(kNew));
}

// A narrow terminal wraps a line that reaches its last column, and every redraw then starts a
// new line: each drawing stays narrower than the terminal.
TEST_F(FlashTest, OnANarrowTerminalTheRedrawnLineStaysNarrowerThanIt) {
    plugIn();
    const CliRun run = start({"flash", image(kNew)}, true, false, 40)->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    const size_t first = run.out.find('\r');
    const size_t end = run.out.find('\n', run.out.rfind('\r'));
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(end, std::string::npos) << run.out;
    std::istringstream in(run.out.substr(first + 1, end - first - 1));
    bool programmingShown = false;
    for (std::string draw; std::getline(in, draw, '\r');) {
        EXPECT_EQ(draw.find('\n'), std::string::npos) << draw;
        EXPECT_LT(draw.size(), 40u) << draw;
        if (draw.find("Programming") != std::string::npos) programmingShown = true;
    }
    EXPECT_TRUE(programmingShown) << run.out;
    EXPECT_EQ(run.out.substr(end + 1), "The Varnel now runs firmware v1.2.0-20190315.\n");
}

// On a terminal standard error shares the screen with the redrawn line: a retry's diagnostic
// gets a line of its own and the progress line is drawn again below it.
TEST_F(FlashTest, OnATerminalADiagnosticNeverSharesTheProgressLine) {
    plugIn();
    vsim::Faults faults;
    faults.delayMs = 1;
    faults.dropEvery = 150;  // a few retries during the programming
    sim().setFaults(faults);

    const CliRun run = start({"flash", image(kNew)}, true, true)->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    size_t diagnostics = 0, progressAfter = 0;
    for (const std::string& line : terminalLines(run.out)) {
        if (line.find(" Communication failed: ") != std::string::npos) {
            ++diagnostics;
            EXPECT_EQ(line.find('%'), std::string::npos) << line;
            EXPECT_EQ(line.find('['), std::string::npos) << line;
            EXPECT_NE(line.rfind("/dev/", 0), std::string::npos) << line;
        } else if (diagnostics > 0 && line.rfind("[", 0) == 0) {
            ++progressAfter;
        }
    }
    EXPECT_GE(diagnostics, 1u) << run.out;
    EXPECT_GE(progressAfter, 1u) << "the progress line goes on below" << run.out;
    expectRuns(simVersion(kNew));
}

// ---- A device found in its bootloader: the update starts from there

namespace {

struct RecoveryCase {
    const char* name;
    uint8_t startMode;
    bool leaveBootloaderOnReset;
    std::string firstLine;
    Words connect;  // what the connect sends before the update's own requests
    Words start;    // how the update itself starts
    int exitCode;
    std::string error;  // all the program said on standard error
};

const Words kFromTheBootloader = {"GetMode", "EraseFlash"};

const RecoveryCase kRecoveryCases[] = {
    // A cut update, kill -9, a power cut while programming: no valid firmware.
    {"WithoutValidFirmware", DeviceMode::BootloaderNoFirmware, true,
     "The Varnel has no valid firmware; installing v1.2.0-20190315.", kConnect, kFromTheBootloader,
     0, ""},
    // Valid firmware, which the connect's Reset starts: updated as a running device is.
    {"InItsBootloaderStartedByReset",
     DeviceMode::Bootloader,
     true,
     "Updating the Varnel from v1.1.5-20180702 to v1.2.0-20190315.",
     kConnect + Words{"Reset", "GetMode", "GetInfo"},
     {"GetMode", "EnterBootloader", "GetMode", "EraseFlash"},
     0,
     ""},
    // Valid firmware, but Reset does not leave the bootloader: the update still goes through,
    // and the user is told what starts the new firmware.
    {"InItsBootloaderForGood", DeviceMode::Bootloader, false,
     "The Varnel is waiting in its bootloader; installing v1.2.0-20190315.",
     kConnect + Words{"Reset", "GetMode"}, kFromTheBootloader, 1,
     "The new firmware is written and verified, but the Varnel stays in its bootloader.\n"
     "Unplug the Varnel and plug it in again to start its firmware; 'varnel-cli status' then "
     "shows which it runs.\n"},
};

class FlashRecoveryTest : public FlashTest, public testing::WithParamInterface<RecoveryCase> {};

}  // namespace

// The simulated bootloader refuses EnterBootloader, as a real one may: the update asks the mode
// first and never sends it there.
TEST_P(FlashRecoveryTest, UpdatesTheDeviceWhereverItIsFound) {
    const RecoveryCase& c = GetParam();
    vsim::SimConfig config;
    config.startMode = c.startMode;
    config.leaveBootloaderOnReset = c.leaveBootloaderOnReset;
    plugIn(config);
    const std::string path = image(kNew);

    const CliRun run = start({"flash", path})->finish();

    EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
    EXPECT_EQ(userMessages(run), c.error);
    ASSERT_FALSE(lines(run.out).empty());
    EXPECT_EQ(lines(run.out).front(), c.firstLine);
    const Words log = requests(run);
    const Words expectedStart = c.connect + c.start;
    ASSERT_GE(log.size(), expectedStart.size());
    EXPECT_EQ(Words(log.begin(), log.begin() + expectedStart.size()), expectedStart);
    EXPECT_EQ(count(log, "WriteHexRecord"), recordsIn(path));
    EXPECT_EQ(count(log, "WriteResetAddress"), 1u);
    if (c.leaveBootloaderOnReset) {
        expectRuns(simVersion(kNew));
    } else {
        // As the message says: a power cycle starts the new firmware.
        EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Bootloader});
        sim().replug();
        expectRuns(simVersion(kNew));
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashRecoveryTest, testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files that are no firmware image, refused before they are read whole

namespace {

enum class NotAnImage { Folder, Fifo, DevZero, OneByteTooLarge };

struct NotAnImageCase {
    const char* name;
    NotAnImage what;
    std::string reason;
};

const NotAnImageCase kNotAnImageCases[] = {
    {"Folder", NotAnImage::Folder, "It is a folder, not a firmware file."},
    // Opened, it would wait for ever for a writer.
    {"NamedPipe", NotAnImage::Fifo, "It is a named pipe, not a firmware file."},
    // Read, it would never end.
    {"DevZero", NotAnImage::DevZero, "It is a device, not a firmware file."},
    {"OneByteOverTheCap", NotAnImage::OneByteTooLarge,
     "The file is larger than 8 MiB, more than any Varnel holds."},
};

class FlashNotAnImageTest : public FlashTest, public testing::WithParamInterface<NotAnImageCase> {};

}  // namespace

TEST_P(FlashNotAnImageTest, IsRefusedByNameWithNothingSent) {
    const NotAnImageCase& c = GetParam();
    plugIn();
    std::string path;
    switch (c.what) {
        case NotAnImage::Folder:
            path = dir_;
            break;
        case NotAnImage::Fifo:
            path = newPath();
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case NotAnImage::DevZero:
            path = "/dev/zero";
            break;
        case NotAnImage::OneByteTooLarge:
            // A valid image that grew: its size alone refuses it.
            path = image(kNew);
            ASSERT_EQ(::truncate(path.c_str(), kMaxHexFileBytes + 1), 0);
            break;
    }

    const CliRun run = start({"flash", path})->finish(std::chrono::seconds(30));

    EXPECT_EQ(run.exitCode, 2) << shown(run);
    EXPECT_EQ(userMessages(run),
              "The selected firmware file is invalid.\n" + path + ": " + c.reason + "\n");
    EXPECT_EQ(sim().requestCount(), 0u);
    expectRuns(kOld);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashNotAnImageTest, testing::ValuesIn(kNotAnImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of exactly the largest size taken (an image after a long blank line) is installed.
TEST_F(FlashTest, AFileOfTheLargestSizeTakenIsInstalled) {
    plugIn();
    const std::string small = image(kNew);
    std::ifstream in(small, std::ios::binary);
    const std::string records((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::string path =
        text(std::string(kMaxHexFileBytes - records.size() - 1, ' ') + "\n" + records);
    ASSERT_EQ(std::filesystem::file_size(path), kMaxHexFileBytes);

    const CliRun run = start({"flash", path})->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    expectRuns(simVersion(kNew));
    EXPECT_EQ(count(requests(run), "WriteHexRecord"), recordsIn(small));
}

TEST_F(FlashTest, ADowngradeWithYesIsInstalled) {
    plugIn();
    const CliRun run = start({"flash", image(FirmwareVersion::V113), "--yes"})->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    expectRuns(simVersion(FirmwareVersion::V113));
}

// ---- Refused before the update starts

namespace {

enum class FileKind { Garbage, Missing, Firmware109, Firmware113 };

struct RefusalCase {
    const char* name;
    FileKind file;
    uint32_t revision;
    int exitCode;
    std::string error;  // @FILE@ stands for the file's path
    Words requests;
};

const RefusalCase kRefusalCases[] = {
    {"DamagedFileTouchesNoDevice",
     FileKind::Garbage,
     1,
     2,
     "The selected firmware file is invalid.\n"
     "@FILE@: Line 1: the line is neither blank nor a record (a record starts with ':').\n",
     {}},
    {"MissingFileTouchesNoDevice", FileKind::Missing, 1, 1, "Unable to read ", {}},
    {"FirmwareForAnotherBoard", FileKind::Firmware109, 2, 2,
     "That firmware does not support the currently connected device.\n", kConnect},
    {"DowngradeWithoutYes", FileKind::Firmware113, 1, 2,
     "The selected firmware is older than the firmware currently on the Varnel.\n"
     "Pass --yes to install it anyway.\n",
     kConnect},
};

class FlashRefusalTest : public FlashTest, public testing::WithParamInterface<RefusalCase> {};

}  // namespace

TEST_P(FlashRefusalTest, SaysWhyAndSendsNothingBeyondTheConnect) {
    const RefusalCase& c = GetParam();
    vsim::SimConfig config;
    config.hardwareRevision = c.revision;
    plugIn(config);
    std::string path;
    switch (c.file) {
        case FileKind::Garbage:
            path = text("this is not a firmware image\n");
            break;
        case FileKind::Missing:
            path = dir_ + "/no-such-file.hex";
            break;
        case FileKind::Firmware109:
            path = image(FirmwareVersion{1, 0, 9, 20170301});
            break;
        case FileKind::Firmware113:
            path = image(FirmwareVersion::V113);
            break;
    }

    const CliRun run = start({"flash", path})->finish();

    EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
    std::string error = c.error;
    if (const size_t at = error.find("@FILE@"); at != std::string::npos) {
        error.replace(at, 6, path);
    }
    EXPECT_EQ(userMessages(run).rfind(error, 0), 0u) << shown(run);
    EXPECT_EQ(requests(run), c.requests);
    expectRuns(kOld);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- An update cut short, or failed before the erase: one error, exit code 1

namespace {

const std::string kLeftWithoutFirmware =
    "The Varnel is left in its bootloader without valid firmware, ready for another try.\n"
    "Run 'varnel-cli flash' again.\n";
const std::string kStoppedLeftWithoutFirmware =
    "The firmware update was stopped.\n" + kLeftWithoutFirmware;

struct CutShortCase {
    const char* name;
    vsim::Faults faults;  // counted from the connect's first request (GetMode, GetInfo)
    // A stop signal at this request, and a second one once the first has been warned about.
    std::optional<SignalAt> stopTwice;
    std::string error;  // all the program said on standard error
    bool erased;        // the device holds no valid firmware afterwards
};

vsim::Faults withDelay(vsim::Faults faults) {
    faults.delayMs = 1;
    return faults;
}

vsim::Faults vanishAfter(uint32_t answered) {
    vsim::Faults faults;
    faults.vanishAfter = answered;
    return withDelay(faults);
}

vsim::Faults silentAfter(uint32_t answered) {
    vsim::Faults faults;
    faults.silentAfter = answered;
    return withDelay(faults);
}

vsim::Faults wrongCrc() {
    vsim::Faults faults;
    faults.wrongFlashCrc = true;
    return withDelay(faults);
}

vsim::Faults staysInApplication() {
    vsim::Faults faults;
    faults.replies.push_back({MsgType::EnterBootloader, -1, 0, MsgType::Ack, {}, false});
    return withDelay(faults);
}

const CutShortCase kCutShortCases[] = {
    // The connect, mode, enter, mode, erase and 20 records answered; the cable goes at the 21st.
    {"ConnectionLostMidTransfer", vanishAfter(2 + 4 + 20), std::nullopt,
     "Firmware update cut short.\n" + kNoResponse + "\n" + kLeftWithoutFirmware, true},
    // The cable stays in; the reconnect that follows fails as well, and is not news.
    {"DeviceStopsAnsweringMidTransfer", silentAfter(2 + 4 + 20), std::nullopt,
     "Firmware update cut short.\n" + kNoResponse + "\n" + kLeftWithoutFirmware, true},
    // The reconnect finds the bootloader without firmware: the same one error.
    {"VerificationFails", wrongCrc(), std::nullopt,
     "Firmware update cut short.\nVerification failed\n" + kLeftWithoutFirmware, true},
    {"StopRequestedTwiceAfterTheErase", withDelay({}),
     SignalAt{MsgType::WriteHexRecord, 20, SIGINT},
     kWarning + "\nStopping the firmware update at the next record.\n" +
         kStoppedLeftWithoutFirmware,
     true},
    {"FailureBeforeTheErase", staysInApplication(), std::nullopt,
     "Firmware update failed.\nFailed to enter bootloader mode\n"
     "The firmware on the Varnel was not changed: it still runs its old firmware.\n",
     false},
    // The enter request answered; the cable goes at the mode question after it.
    {"ConnectionLostBeforeTheErase", vanishAfter(2 + 2), std::nullopt,
     "Firmware update failed.\n" + kNoResponse +
         "\nThe firmware on the Varnel was not changed, but the Varnel may still be waiting in "
         "its bootloader.\n"
         "Connecting to it again (for example with 'varnel-cli status') starts its firmware.\n",
     false},
};

class FlashCutShortTest : public FlashTest, public testing::WithParamInterface<CutShortCase> {};

}  // namespace

TEST_P(FlashCutShortTest, PrintsOneErrorSayingWhereTheVarnelIsLeftAndExitsOne) {
    const CutShortCase& c = GetParam();
    plugIn(vsim::SimConfig(), c.stopTwice);
    sim().setFaults(c.faults);

    const auto process = start({"flash", image(kNew)});
    if (c.stopTwice) {
        ASSERT_TRUE(process->waitForError(kWarning));
        process->sendSignal(c.stopTwice->signal);
    }
    const CliRun run = process->finish();

    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_EQ(userMessages(run), c.error);
    const Words log = describe(sim().requests());
    EXPECT_EQ(count(log, "WriteResetAddress"), 0u);
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD) == 0xFFFFFFFFu, c.erased);
    if (c.erased) {
        EXPECT_NE(int{sim().mode()}, int{DeviceMode::Application});
    } else {
        EXPECT_EQ(count(log, "EraseFlash"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashCutShortTest, testing::ValuesIn(kCutShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ctrl+C and SIGTERM

namespace {

struct EarlyStopCase {
    const char* name;
    SignalAt at;
    Words requests;
    std::string error;
    uint8_t modeAfter;
};

const std::string kUnchanged =
    "The firmware update was stopped.\n"
    "The firmware on the Varnel was not changed: it still runs its old firmware.\n";
const std::string kWaitsInBootloader =
    "The firmware update was stopped.\n"
    "The firmware on the Varnel was not changed, but the Varnel may still be waiting in its "
    "bootloader.\n"
    "Connecting to it again (for example with 'varnel-cli status') starts its firmware.\n";
const Words kEntered = kConnect + Words{"GetMode", "EnterBootloader", "GetMode"};

struct NamedSignal {
    const char* name;
    int signal;
};
const NamedSignal kStopSignals[] = {
    {"Sighup", SIGHUP},   {"Sigint", SIGINT},   {"Sigquit", SIGQUIT},
    {"Sigterm", SIGTERM}, {"Sigpipe", SIGPIPE},
};

// Every stop signal while connecting and while entering the bootloader.
std::vector<EarlyStopCase> earlyStopCases() {
    static std::vector<std::string> names;
    std::vector<EarlyStopCase> cases;
    names.reserve(2 * std::size(kStopSignals));
    for (const NamedSignal& s : kStopSignals) {
        names.push_back(std::string(s.name) + "WhileConnecting");
        cases.push_back({names.back().c_str(),
                         {MsgType::GetMode, 1, s.signal},
                         kConnect,
                         kUnchanged,
                         DeviceMode::Application});
        names.push_back(std::string(s.name) + "WhileEnteringTheBootloader");
        cases.push_back({names.back().c_str(),
                         {MsgType::EnterBootloader, 1, s.signal},
                         kEntered,
                         kWaitsInBootloader,
                         DeviceMode::Bootloader});
    }
    return cases;
}

class FlashEarlyStopTest : public FlashTest, public testing::WithParamInterface<EarlyStopCase> {};

}  // namespace

TEST_P(FlashEarlyStopTest, StopsBeforeTheEraseAndSaysWhereTheVarnelIsLeft) {
    const EarlyStopCase& c = GetParam();
    plugIn(vsim::SimConfig(), c.at);

    const CliRun run = start({"flash", image(kNew)})->finish();

    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_EQ(userMessages(run), c.error);
    EXPECT_EQ(requests(run), c.requests);
    EXPECT_EQ(int{sim().mode()}, int{c.modeAfter});
    // The old firmware is still whole in the flash.
    EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashEarlyStopTest, testing::ValuesIn(earlyStopCases()),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct LateSignalCase {
    const char* name;
    SignalAt at;
};

const std::string kHangUpNote =
    "The terminal hung up; the firmware update goes on to its end, as stopping now would leave "
    "the Varnel without valid firmware.";

// Each deliberate stop signal once, and each phase after the erase has begun more than once.
const LateSignalCase kLateSignalCases[] = {
    {"SigintWhileErasing", {MsgType::EraseFlash, 1, SIGINT}},
    {"SigintWhileProgramming", {MsgType::WriteHexRecord, 20, SIGINT}},
    {"SigtermWhileProgramming", {MsgType::WriteHexRecord, 20, SIGTERM}},
    {"SigquitWhileVerifying", {MsgType::FlashCrc, 1, SIGQUIT}},
};

class FlashLateSignalTest : public FlashTest, public testing::WithParamInterface<LateSignalCase> {};

}  // namespace

TEST_P(FlashLateSignalTest, OneSignalOnceErasingOnlyWarnsAndTheUpdateGoesOn) {
    plugIn(vsim::SimConfig(), GetParam().at);

    const CliRun run = start({"flash", image(kNew)})->finish();

    EXPECT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(userMessages(run), kWarning + "\n");
    EXPECT_NE(run.out.find("The Varnel now runs firmware v1.2.0-20190315."), std::string::npos);
    expectRuns(simVersion(kNew));
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashLateSignalTest, testing::ValuesIn(kLateSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A hang-up: the owner has gone, which is no request to stop

namespace {

struct HangUpCase {
    const char* name;
    SignalAt at;  // sent twice at once, as a closed terminal sends SIGHUP
    bool completes;
    std::string error;  // all the program said on standard error
};

const HangUpCase kHangUpCases[] = {
    // Before the erase nothing has changed: an update nobody watches stops there.
    {"WhileConnecting", {MsgType::GetMode, 1, SIGHUP, 2}, false, kUnchanged},
    {"WhileEnteringTheBootloader",
     {MsgType::EnterBootloader, 1, SIGHUP, 2},
     false,
     kWaitsInBootloader},
    // Once erasing, stopping would leave the Varnel without firmware: it completes.
    {"WhileErasing", {MsgType::EraseFlash, 1, SIGHUP, 2}, true, kHangUpNote + "\n"},
    {"WhileProgramming", {MsgType::WriteHexRecord, 20, SIGHUP, 2}, true, kHangUpNote + "\n"},
    {"WhileVerifying", {MsgType::FlashCrc, 1, SIGHUP, 2}, true, kHangUpNote + "\n"},
    {"WhileResetting", {MsgType::Reset, 1, SIGHUP, 2}, true, kHangUpNote + "\n"},
    // SIGPIPE from another process is a reader gone, no more a stop than SIGHUP.
    {"SigpipeWhileProgramming",
     {MsgType::WriteHexRecord, 20, SIGPIPE, 2},
     true,
     kHangUpNote + "\n"},
};

class FlashHangUpTest : public FlashTest, public testing::WithParamInterface<HangUpCase> {};

}  // namespace

TEST_P(FlashHangUpTest, StopsBeforeTheEraseAndCompletesOnceErasing) {
    const HangUpCase& c = GetParam();
    plugIn(vsim::SimConfig(), c.at);

    const CliRun run = start({"flash", image(kNew)})->finish();

    EXPECT_EQ(run.signal, 0) << shown(run);
    EXPECT_EQ(userMessages(run), c.error);
    const Words log = requests(run);
    if (c.completes) {
        EXPECT_EQ(run.exitCode, 0) << shown(run);
        EXPECT_NE(run.out.find("The Varnel now runs firmware v1.2.0-20190315."), std::string::npos);
        expectRuns(simVersion(kNew));
    } else {
        EXPECT_EQ(run.exitCode, 1) << shown(run);
        EXPECT_EQ(count(log, "EraseFlash"), 0u);
        EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashHangUpTest, testing::ValuesIn(kHangUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hang-ups never count towards the two deliberate stops: after any number of them one Ctrl+C
// only warns, and a second one stops.
TEST_F(FlashTest, AfterHangUpsTheFirstCtrlCStillOnlyWarns) {
    plugIn(vsim::SimConfig(), SignalAt{MsgType::WriteHexRecord, 20, SIGHUP, 3});
    const std::string path = image(kNew);
    const auto process = start({"flash", path});
    ASSERT_TRUE(process->waitForError(kHangUpNote));
    process->sendSignal(SIGINT);
    ASSERT_TRUE(process->waitForError(kWarning));
    process->sendSignal(SIGHUP);
    process->sendSignal(SIGINT);

    const CliRun run = process->finish();

    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_EQ(userMessages(run), kHangUpNote + "\n" + kWarning +
                                     "\nStopping the firmware update at the next record.\n" +
                                     kStoppedLeftWithoutFirmware);
    EXPECT_EQ(count(requests(run), "FlashCrc"), 0u);
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
}

// A real hang-up: the program's controlling terminal (standard output) closes on its master
// side, as when a terminal window, an ssh session or a tmux session goes. The system sends the
// program SIGHUP, and every later write to the terminal fails. Standard error stays a pipe, so
// that the test sees what the program said.
namespace {

struct TerminalHangUpCase {
    const char* name;
    uint32_t type;  // the terminal closes when the device receives this request
    size_t occurrence;
    bool completes;
};

const TerminalHangUpCase kTerminalHangUpCases[] = {
    {"WhileEnteringTheBootloader", MsgType::EnterBootloader, 1, false},
    {"WhileErasing", MsgType::EraseFlash, 1, true},
    {"WhileProgramming", MsgType::WriteHexRecord, 200, true},
    {"WhileVerifying", MsgType::FlashCrc, 1, true},
};

class FlashTerminalHangUpTest : public FlashTest,
                                public testing::WithParamInterface<TerminalHangUpCase> {};

}  // namespace

TEST_P(FlashTerminalHangUpTest, TheUpdateEndsAsItWouldForTheSameSignalsSent) {
    const TerminalHangUpCase& c = GetParam();
    auto terminal = std::make_shared<std::atomic<int>>(-1);
    vsim::SimConfig config;
    config.onRequest = [c, terminal, seen = size_t{0}](const vsim::Request& request) mutable {
        if (request.type != c.type || ++seen != c.occurrence) return;
        // Before the device answers: the hang-up lands in the phase named.
        const int master = terminal->exchange(-1);
        if (master >= 0) ::close(master);
    };
    plugIn(config);
    const std::string path = image(kNew);
    auto process =
        std::make_unique<CliProcess>(std::vector<std::string>{"--verbose", "flash", path}, true,
                                     std::vector<int>{}, false, "/dev/null", 0, true);
    *terminal = process->releaseTerminal();

    const CliRun run = process->finish();
    const int notClosed = terminal->exchange(-1);
    if (notClosed >= 0) ::close(notClosed);

    EXPECT_EQ(notClosed, -1) << "the terminal never hung up";
    EXPECT_EQ(run.signal, 0) << shown(run);
    const Words log = requests(run);
    if (c.completes) {
        EXPECT_EQ(run.exitCode, 0) << shown(run);
        EXPECT_EQ(userMessages(run), kHangUpNote + "\n");
        expectRuns(simVersion(kNew));
    } else {
        EXPECT_EQ(run.exitCode, 1) << shown(run);
        EXPECT_EQ(userMessages(run), kWaitsInBootloader);
        EXPECT_EQ(count(log, "EraseFlash"), 0u);
        EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashTerminalHangUpTest, testing::ValuesIn(kTerminalHangUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct SecondSignalCase {
    const char* name;
    int first;
    int second;
};

const SecondSignalCase kSecondSignalCases[] = {
    {"SigintThenSigint", SIGINT, SIGINT},
    {"SigquitThenSigterm", SIGQUIT, SIGTERM},
    {"SigtermThenSigint", SIGTERM, SIGINT},
};

class FlashSecondSignalTest : public FlashTest,
                              public testing::WithParamInterface<SecondSignalCase> {};

}  // namespace

TEST_P(FlashSecondSignalTest, StopsTheProgrammingAtTheNextRecord) {
    const SecondSignalCase& c = GetParam();
    plugIn(vsim::SimConfig(), SignalAt{MsgType::WriteHexRecord, 20, c.first});
    const std::string path = image(kNew);
    const auto process = start({"flash", path});
    ASSERT_TRUE(process->waitForError(kWarning));
    process->sendSignal(c.second);

    const CliRun run = process->finish();

    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_EQ(userMessages(run), kWarning + "\nStopping the firmware update at the next record.\n" +
                                     kStoppedLeftWithoutFirmware);
    const Words log = requests(run);
    EXPECT_EQ(log.back(), "WriteHexRecord");
    EXPECT_GE(count(log, "WriteHexRecord"), 20u);
    EXPECT_LT(count(log, "WriteHexRecord"), recordsIn(path));
    EXPECT_EQ(count(log, "FlashCrc") + count(log, "WriteResetAddress"), 0u);
    EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Bootloader});
    EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashSecondSignalTest, testing::ValuesIn(kSecondSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Output that has nowhere to go, and a file that changes

// `flash | head -n 2`: the reader goes after two lines. The update goes on to its end, quietly.
TEST_F(FlashTest, AClosedStandardOutputStopsTheOutputNotTheUpdate) {
    plugIn();
    const auto process = start({"flash", image(kNew)});
    ASSERT_TRUE(process->waitForOutput("Entering bootloader mode\n"));
    process->closeOutput();

    const CliRun run = process->finish();

    EXPECT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(run.signal, 0) << shown(run);
    EXPECT_EQ(userMessages(run), "");
    expectRuns(simVersion(kNew));
}

// The file is replaced by another valid image, of older firmware, after the program read it and
// while it connects: what was checked (no downgrade) is what is installed.
TEST_F(FlashTest, AFileReplacedAfterItWasReadChangesNothingSent) {
    const std::string path = image(kNew);
    const size_t checkedRecords = recordsIn(path);
    const std::string older = image(FirmwareVersion::V113);
    vsim::SimConfig config;
    config.firmware = kOld;
    config.onRequest = [path, older, done = false](const vsim::Request& request) mutable {
        if (done || request.type != MsgType::GetInfo) return;
        done = true;
        std::rename(older.c_str(), path.c_str());
    };
    plugIn(config);

    const CliRun run = start({"flash", path})->finish();

    ASSERT_EQ(run.exitCode, 0) << shown(run);
    // The flash holds the checked image: its version is what the device starts.
    expectRuns(simVersion(kNew));
    EXPECT_EQ(count(requests(run), "WriteHexRecord"), checkedRecords);
}

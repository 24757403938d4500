// varnel-cli as a user runs it: the real program against the simulated device over the virtual
// port, judged by what it printed, how it ended and what the device received.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "cli/signal_trigger.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/connection.h"
#include "devicelink/firmware_version.h"
#include "devicelink/message_types.h"
#include "devicelink/messages.h"
#include "devicelink/outside_text.h"
#include "pabias/pa_bias.h"
#include "workflows/rf_test.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using DeviceComm::Bytes;
using Json = nlohmann::json;

uint64_t valueOf(const Bytes& bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// A device set up by its owner.
vsim::SimConfig configured(uint32_t variant = 1,
                           const FirmwareVersion& firmware = FirmwareVersion::V115) {
    vsim::SimConfig config;
    config.hardwareVariant = variant;
    config.firmware = simVersion(firmware);
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::Locator] = text("JO01");
    config.variables[VarId::ChangeCounter] = le(2, 8);
    config.variables[VarId::Frequency] = le(14097100, 8);
    config.variables[VarId::OutputPower] = Bytes{20};
    config.variables[VarId::ReportedPower] = Bytes{20};
    config.variables[VarId::RepeatRate] = Bytes{20};
    config.variables[VarId::MaxRunTime] = le(604800, 8);
    return config;
}

size_t count(const std::vector<vsim::Request>& log, uint32_t type) {
    size_t n = 0;
    for (const auto& request : log) n += request.type == type;
    return n;
}

// The variables the device was asked to write, by id.
std::set<uint16_t> writtenVariables(const std::vector<vsim::Request>& log) {
    std::set<uint16_t> ids;
    for (const auto& request : log) {
        if (request.type == MsgType::WriteVar && request.payload.size() >= 2) {
            ids.insert(static_cast<uint16_t>(request.payload[0] | request.payload[1] << 8));
        }
    }
    return ids;
}

std::string tempPath(const std::string& name) {
    return testing::TempDir() + "varnel-cli-" + std::to_string(::getpid()) + "-" + name;
}

void writeText(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's output on failure, for the test's message.
class CliTest : public testing::Test {
protected:
    void plugIn(vsim::SimConfig config = configured()) { device_.emplace(std::move(config)); }
    vsim::SimDevice& sim() { return device_->sim(); }
    // An RF test's carrier left on by a program killed outright: nobody owes its stop.
    void leaveCarrierOn() {
        CliProcess process({"rf-test"});
        ASSERT_TRUE(process.waitForOutput("Transmitting a carrier"));
        process.sendSignal(SIGKILL);
        process.finish();
        ASSERT_TRUE(sim().rfTest().active);
    }

    std::optional<SimulatedDevice> device_;
};

// ---- Usage

TEST_F(CliTest, UsageErrorsAndHelpTouchNoDevice) {
    plugIn();
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // a part of standard output
        const char* err;  // a part of standard error
    } cases[] = {
        {{"--version"}, 0, "varnel-cli 1.2.4", ""},
        {{"--help"}, 0, "Exit codes:", ""},
        {{"set", "--help"}, 0, "maxRunTime (seconds)", ""},
        {{"set", "--help"}, 0, "2 the low-pass filter kit", ""},
        {{}, 2, "", "subcommand"},
        {{"frobnicate"}, 2, "", "Unknown command \"frobnicate\"; the commands are ports, status"},
        {{"get", "--frobnicate"}, 2, "", "frobnicate"},
        {{"set"}, 2, "", "FIELD=VALUE"},
        {{"set", "colour=red"}, 2, "", "colour"},
        {{"set", "callsign"}, 2, "", "callsign"},
        {{"rf-test", "--seconds", "-1"}, 2, "", "seconds"},
        {{"rf-test", "--bias", "70000"}, 2, "", "bias"},
        {{"rf-test", "--stop", "--frequency", "7040100"}, 2, "", "--frequency excludes --stop"},
        {{"rf-test", "--stop", "--bias", "300"}, 2, "", "--bias excludes --stop"},
        {{"rf-test", "--stop", "--outside-bands"}, 2, "", "--outside-bands excludes --stop"},
        {{"rf-test", "--stop", "--allow-60m"}, 2, "", "--allow-60m excludes --stop"},
        {{"rf-test", "--stop", "--seconds", "1"}, 2, "", "--seconds excludes --stop"},
        {{"import", "/nonexistent/settings.json"}, 1, "", "Unable to read /nonexistent"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& arg : c.args) name += arg + " ";
        SCOPED_TRACE(name);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << shown(run);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown(run);
    }
    EXPECT_EQ(sim().requestCount(), 0u);
}

// A script's author reads a command's help, not the program's: each one says what its exit
// codes mean, once.
TEST_F(CliTest, EveryCommandsHelpGivesTheExitCodesOnce) {
    const auto times = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::vector<std::vector<std::string>> helps = {
        {"--help"},          {"ports", "--help"},   {"status", "--help"}, {"get", "--help"},
        {"set", "--help"},   {"export", "--help"},  {"import", "--help"}, {"rf-test", "--help"},
        {"flash", "--help"}, {"preview", "--help"}, {"doctor", "--help"}, {"spots", "--help"},
    };
    for (const auto& args : helps) {
        SCOPED_TRACE(args.front());
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0) << shown(run);
        EXPECT_EQ(times(run.out, "Exit codes:"), 1u) << run.out;
        EXPECT_EQ(times(run.out, "usage error"), 1u) << run.out;
    }
}

// ---- Ports

TEST_F(CliTest, PortsListsEveryPortAndMarksTheVarnel) {
    plugIn();
    vsim::SimDevice other;
    vsim::UsbIdentity identity;
    identity.product = "Other Gadget";
    vsim::VirtualPort otherPort(other.slavePath(), identity, "ttyVSIM1");

    const CliRun plain = runCli({"ports"});
    ASSERT_EQ(plain.exitCode, 0) << shown(plain);
    EXPECT_NE(plain.out.find("/dev/ttyVSIM0\tVarnel\tVarnel\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("/dev/ttyVSIM1\tOther Gadget\n"), std::string::npos) << plain.out;

    const CliRun json = runCli({"ports", "--json"});
    ASSERT_EQ(json.exitCode, 0) << shown(json);
    const Json ports = Json::parse(json.out);
    std::map<std::string, bool> varnel;
    for (const auto& port : ports) varnel[port.at("name")] = port.at("varnel");
    EXPECT_EQ(varnel,
              (std::map<std::string, bool>{{"/dev/ttyVSIM0", true}, {"/dev/ttyVSIM1", false}}));
    EXPECT_EQ(sim().requestCount(), 0u);
}

TEST_F(CliTest, WithoutPortTheOneVarnelIsUsedAndAnyOtherCountIsRefused) {
    // Two devices: the second one's port names a Varnel or something else.
    const struct {
        const char* product;
        std::vector<std::string> args;
        int exitCode;
        const char* err;
        bool firstUsed;
    } cases[] = {
        {"Other Gadget", {"status"}, 0, "", true},
        {"Varnel", {"status"}, 2, "/dev/ttyVSIM1", false},
        {"Varnel", {"--port", "/dev/ttyVSIM1", "status"}, 0, "", false},
        {"Varnel", {"--port", "/dev/ttyNOPE", "status"}, 1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + c.args[0]);
        plugIn();
        vsim::SimDevice second(configured());
        vsim::UsbIdentity identity;
        identity.product = c.product;
        vsim::VirtualPort secondPort(second.slavePath(), identity, "ttyVSIM1");
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown(run);
        EXPECT_EQ(sim().requestCount() > 0, c.firstUsed);
        const bool secondUsed = c.exitCode == 0 && !c.firstUsed;
        EXPECT_EQ(second.requestCount() > 0, secondUsed);
        device_.reset();
    }
}

// ---- Status and settings

TEST_F(CliTest, StatusShowsFirmwareBoardModeAndStatus) {
    plugIn(configured(2));
    const CliRun plain = runCli({"status"});
    ASSERT_EQ(plain.exitCode, 0) << shown(plain);
    EXPECT_NE(plain.out.find("Firmware version: v1.1.5-20180702\n"), std::string::npos);
    EXPECT_NE(plain.out.find("Hardware: Birch board, revision 1\n"), std::string::npos);
    EXPECT_NE(plain.out.find("Mode: application\n"), std::string::npos);
    EXPECT_NE(plain.out.find("Status: WSPR mode active"), std::string::npos) << plain.out;

    const CliRun json = runCli({"status", "--json"});
    ASSERT_EQ(json.exitCode, 0) << shown(json);
    const Json status = Json::parse(json.out);
    EXPECT_EQ(status.at("firmwareVersion"), "v1.1.5-20180702");
    EXPECT_EQ(status.at("hardwareVariant"), 2);
    EXPECT_EQ(status.at("board"), "Birch board");
    // Without its label; whether it is transmitting just now depends on the device's clock.
    EXPECT_EQ(status.at("statusText").get<std::string>().rfind("WSPR mode active", 0), 0u)
        << status.at("statusText");
    EXPECT_EQ(status.at("mode"), 0);
    EXPECT_EQ(status.at("status"), 2);
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});
}

// Every key, wherever the device is: null where it cannot say. In the bootloader the version it
// reports is the bootloader's, never shown as the firmware's.
TEST_F(CliTest, StatusJsonHasEveryKeyWhereverTheVarnelIs) {
    const std::set<std::string> keys = {"port",
                                        "firmwareVersion",
                                        "bootloaderVersion",
                                        "hardwareVariant",
                                        "board",
                                        "hardwareRevision",
                                        "mode",
                                        "modeText",
                                        "status",
                                        "statusDetail",
                                        "statusText",
                                        "rfTest"};
    vsim::SimConfig withoutFirmware = configured(2);
    withoutFirmware.startMode = DeviceMode::BootloaderNoFirmware;
    // Older than the status request.
    const vsim::SimConfig withoutStatus = configured(1, FirmwareVersion{1, 0, 2, 20161201});
    const Json null;
    const struct {
        const char* what;
        vsim::SimConfig config;
        bool carrierLeftOn;
        int exitCode;
        Json expected;  // the values of the keys that differ by case
    } cases[] = {
        {"WSPR mode",
         configured(2),
         false,
         0,
         {{"firmwareVersion", "v1.1.5-20180702"},
          {"bootloaderVersion", null},
          {"mode", 0},
          {"modeText", "application"},
          {"status", 2},
          {"rfTest", false}}},
        {"RF test carrier left on",
         configured(2),
         true,
         0,
         {{"firmwareVersion", "v1.1.5-20180702"},
          {"bootloaderVersion", null},
          {"mode", 0},
          {"status", 4},
          {"statusDetail", null},
          {"statusText", "test mode - RF output"},
          {"rfTest", true}}},
        {"bootloader without valid firmware",
         withoutFirmware,
         false,
         1,
         {{"firmwareVersion", null},
          {"bootloaderVersion", "v1.0.0-20160901"},
          {"board", "Birch board"},
          {"mode", 2},
          {"modeText", "bootloader without valid firmware"},
          {"status", null},
          {"statusDetail", null},
          {"statusText", null},
          {"rfTest", null}}},
        {"firmware without status requests",
         withoutStatus,
         false,
         0,
         {{"firmwareVersion", "v1.0.2-20161201"},
          {"mode", 0},
          {"status", null},
          {"statusDetail", null},
          {"statusText", null},
          {"rfTest", null}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn(c.config);
        if (c.carrierLeftOn) leaveCarrierOn();
        const CliRun run = runCli({"status", "--json"});
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        const Json status = Json::parse(run.out);
        std::set<std::string> present;
        for (const auto& item : status.items()) present.insert(item.key());
        EXPECT_EQ(present, keys);
        for (const auto& item : c.expected.items()) {
            EXPECT_EQ(status.value(item.key(), Json("(missing)")), item.value()) << item.key();
        }
        device_.reset();
    }
}

// A Varnel in its bootloader: what it needs first, then what to do, and an exit code that says
// it is not well. Nothing is asked of it but what it is and runs.
TEST_F(CliTest, StatusInTheBootloaderSaysSoFirstAndNamesTheNextStep) {
    const std::string needsFirmware =
        "The Varnel is waiting in its bootloader without valid firmware.\n"
        "Install firmware with 'varnel-cli flash FILE'.\n";
    const struct {
        const char* what;
        uint8_t startMode;
        bool leaveBootloaderOnReset;
        int exitCode;
        std::vector<std::string> out;  // parts of standard output
        std::string err;               // what the program told its user
        std::set<uint32_t> requests;   // every request type the device received
    } cases[] = {
        {"without valid firmware",
         DeviceMode::BootloaderNoFirmware,
         true,
         1,
         {"Port: /dev/ttyVSIM0\nBootloader version: v1.0.0-20160901\n",
          "Mode: bootloader without valid firmware\n"},
         needsFirmware,
         {MsgType::GetMode, MsgType::GetInfo}},
        {"restarted into its firmware",
         DeviceMode::Bootloader,
         true,
         0,
         {"Firmware version: v1.1.5-20180702\n", "Mode: application\n"},
         "",
         {MsgType::GetMode, MsgType::GetInfo, MsgType::Reset, MsgType::GetStatus}},
        {"deaf to the restart",
         DeviceMode::Bootloader,
         false,
         1,
         {},
         "Unable to connect.\nDevice is in firmware update mode, settings cannot currently be "
         "changed. Please disconnect and reconnect the USB cable then try again.\nIf it stays in "
         "its bootloader, install firmware with 'varnel-cli flash FILE'.\n",
         {MsgType::GetMode, MsgType::GetInfo, MsgType::Reset}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vsim::SimConfig config = configured(2);
        config.startMode = c.startMode;
        config.leaveBootloaderOnReset = c.leaveBootloaderOnReset;
        plugIn(config);
        const CliRun run = runCli({"status"});
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_EQ(userMessages(run), c.err) << shown(run);
        for (const std::string& part : c.out) {
            EXPECT_NE(run.out.find(part), std::string::npos) << part << shown(run);
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out.find("Firmware version"), std::string::npos);
        }
        std::set<uint32_t> types;
        for (const auto& request : sim().requests()) types.insert(request.type);
        EXPECT_EQ(types, c.requests);
        device_.reset();
    }
}

TEST_F(CliTest, GetPrintsTheSettingsTheFirmwareHasAndNeverTheKey) {
    const struct {
        FirmwareVersion firmware;
        bool hasOptions;  // a variable of 1.1.5 on
    } cases[] = {{FirmwareVersion::V115, true}, {FirmwareVersion::V112, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.toString());
        plugIn(configured(1, c.firmware));
        const CliRun plain = runCli({"get"});
        ASSERT_EQ(plain.exitCode, 0) << shown(plain);
        EXPECT_NE(plain.out.find("callsign Q1ABC\n"), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("frequency 14097100\n"), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("maxRunTime 604800\n"), std::string::npos) << plain.out;
        EXPECT_EQ(plain.out.find("options "),
                  c.hasOptions ? plain.out.find("options ") : std::string::npos);

        const CliRun json = runCli({"get", "--json"});
        ASSERT_EQ(json.exitCode, 0) << shown(json);
        const Json settings = Json::parse(json.out);
        EXPECT_EQ(settings.at("callsign"), "Q1ABC");
        EXPECT_EQ(settings.at("frequency"), 14097100);
        EXPECT_EQ(settings.at("outputPower"), 20);
        EXPECT_EQ(settings.at("firmwareVersion"), c.firmware.toString());
        EXPECT_EQ(settings.at("deviceId"), 0x0000123456789ABCull);
        EXPECT_EQ(settings.contains("options"), c.hasOptions);
        EXPECT_FALSE(settings.contains("deviceKey"));
        // The key's bytes appear nowhere in any form.
        EXPECT_EQ(json.out.find("5a1c"), std::string::npos);
        EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});
        device_.reset();
    }
}

// The device key makes the statistics link, which the command line has no use for: no command
// asks the device for it, and none shows it, writes it to a file or back to the device, in any
// form a program could print it.
TEST_F(CliTest, NoCommandReadsOrShowsTheDeviceKey) {
    vsim::SimConfig config = configured();
    const Bytes key = {0x5A, 0x1C, 0x93, 0x07, 0xE4, 0x6B, 0x28, 0xD1, 0x7F, 0x30, 0x10, 0xA2};
    config.variables[VarId::DeviceKey] = key;
    plugIn(config);
    std::vector<std::string> forms;
    {
        std::string upper, lower, spaced;
        for (const uint8_t b : key) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            upper += two;
            spaced += std::string(two) + " ";
            std::snprintf(two, sizeof two, "%02x", b);
            lower += two;
        }
        forms = {upper, lower, spaced.substr(0, 11), std::string(key.begin(), key.begin() + 4),
                 // base64 and base64url of the first bytes, and the first eight as a number
                 "WhyTB+Rr", "WhyTB-Rr", std::to_string(0xD1286BE407931C5Aull),
                 std::to_string(static_cast<long long>(0xD1286BE407931C5Aull))};
    }
    const std::string file = tempPath("key.json");
    const std::vector<std::vector<std::string>> commands = {
        {"get"},
        {"get", "--json"},
        {"status"},
        {"status", "--json"},
        {"export", file},
        {"import", file},
        {"set", "callsign=Q1XYZ"},
        {"--verbose", "get"},
        {"doctor"},
        {"doctor", "--json"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0) << shown(run);
        const std::string shownText = run.out + run.err + readText(file);
        for (const std::string& form : forms) {
            EXPECT_EQ(shownText.find(form), std::string::npos) << "the key as " << form;
        }
    }
    for (const auto& request : sim().requests()) {
        EXPECT_FALSE(request.type == MsgType::ReadVar && request.payload.size() >= 2 &&
                     request.payload[0] == VarId::DeviceKey && request.payload[1] == 0)
            << "the key was read";
    }
    EXPECT_EQ(writtenVariables(sim().requests()).count(VarId::DeviceKey), 0u);
    EXPECT_EQ(sim().variable(VarId::DeviceKey), key);
    std::remove(file.c_str());
}

TEST_F(CliTest, SetSavesWhatPassesTheChecksAndSendsNothingOtherwise) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* err;
        std::set<uint16_t> written;  // the whole save writes every variable; none when refused
    } cases[] = {
        {{"set", "callsign=q1xyz"}, 0, "", {}},
        {{"set", "locator=JO01ab", "repeatRate=30"}, 0, "", {}},
        {{"set", "band=40m"}, 0, "", {}},
        {{"set", "callsign=Q1ABC"}, 0, "", {}},  // nothing to change: nothing written
        {{"set", "locator=ZZ99"}, 2, "locator", {}},
        {{"set", "repeatRate=80"}, 2, "repeatRate", {}},
        {{"set", "frequency=5288700"}, 2, "--allow-60m", {}},
        {{"set", "frequency=1"}, 2, "frequency", {}},
        {{"set", "outputPower=37"}, 2, "outputPower", {}},
        {{"set", "callsign=ABC/1234/X"}, 2, "callsign", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        plugIn();
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown(run);
        const auto written = writtenVariables(sim().requests());
        if (c.exitCode != 0 || run.out.find("Nothing to change") != std::string::npos) {
            EXPECT_EQ(written, std::set<uint16_t>{}) << shown(run);
        } else {
            EXPECT_TRUE(written.count(VarId::Callsign)) << shown(run);
            EXPECT_NE(run.out.find("Settings saved."), std::string::npos) << shown(run);
        }
        device_.reset();
    }
}

TEST_F(CliTest, ClearingTheCwCallsignOfAnIdentThatIsOnIsRefused) {
    vsim::SimConfig config = configured();
    config.variables[VarId::CwIdentFrequency] = le(14096950, 4);
    config.variables[VarId::CwCallsign] = text("Q1ABC");
    plugIn(config);
    const CliRun refused = runCli({"set", "cwCallsign="});
    EXPECT_EQ(refused.exitCode, 2) << shown(refused);
    EXPECT_NE(refused.err.find("The CW callsign is empty: enter one or turn CW ident off."),
              std::string::npos)
        << shown(refused);
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});

    // Turned off as well, the ident is saved off and the callsign cleared.
    const CliRun off = runCli({"set", "cwCallsign=", "cwIdentFrequency=0"});
    ASSERT_EQ(off.exitCode, 0) << shown(off);
    EXPECT_EQ(valueOf(*sim().variable(VarId::CwIdentFrequency)), 0u);
    EXPECT_EQ(*sim().variable(VarId::CwCallsign), text(""));
}

TEST_F(CliTest, SetStoresTheValuesAndThePanelsPaBias) {
    plugIn(configured(2));
    const CliRun run = runCli({"set", "callsign=q1xyz", "frequency=7040100", "outputPower=13",
                               "locator=jo01ab", "maxRunTime=86400"});
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(*sim().variable(VarId::Callsign), text("Q1XYZ"));
    EXPECT_EQ(*sim().variable(VarId::Locator), text("JO01ab"));
    EXPECT_EQ(valueOf(*sim().variable(VarId::Frequency)), 7040100u);
    EXPECT_EQ(valueOf(*sim().variable(VarId::OutputPower)), 13u);
    EXPECT_EQ(valueOf(*sim().variable(VarId::MaxRunTime)), 86400u);
    // A new callsign moves the change counter on.
    EXPECT_EQ(valueOf(*sim().variable(VarId::ChangeCounter)), 3u);
    DeviceInfo info;
    info.hardware.hardwareVariant = 2;
    info.hardware.hardwareRevision = 1;
    info.firmwareVersion = FirmwareVersion::V115;
    const int32_t filter = static_cast<int32_t>(valueOf(*sim().variable(VarId::FilterType)));
    EXPECT_EQ(valueOf(*sim().variable(VarId::PaBias)),
              static_cast<uint16_t>(PaBias::getBias(info, filter, 7040100, 13)));
}

// ---- The link's diagnostics

// Whether the device received some request twice in a row: the link sent it again.
bool retried(const std::vector<vsim::Request>& log) {
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i].type == log[i - 1].type && log[i].payload == log[i - 1].payload) return true;
    }
    return false;
}

bool isDiagnostic(const std::string& line) {
    return line.find(" Communication failed: ") != std::string::npos ||
           line.find("Incorrect serial message checksum") != std::string::npos;
}

TEST_F(CliTest, LinkDiagnosticsShowWithVerboseOrAfterAFailureOnly) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        uint32_t dropEvery, corruptEvery;
        int exitCode;
        const char* diagnostic;  // a part of a line the run must show; "": none at all
    } cases[] = {
        {"retried, went through", {"get"}, 2, 0, 0, ""},
        {"damaged replies, went through", {"get"}, 0, 5, 0, ""},
        {"retried, --verbose", {"--verbose", "get"}, 2, 0, 0, " Communication failed: rx"},
        {"damaged replies, --verbose",
         {"--verbose", "get"},
         0,
         5,
         0,
         "Incorrect serial message checksum"},
        {"no answer", {"status"}, 1, 0, 1, " Communication failed: rx"},
        {"no answer, --verbose", {"--verbose", "status"}, 1, 0, 1, " Communication failed: rx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugIn();
        vsim::Faults faults;
        faults.dropEvery = c.dropEvery;
        faults.corruptEvery = c.corruptEvery;
        sim().setFaults(faults);

        const CliRun run = runCli(c.args);

        ASSERT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_TRUE(retried(sim().requests())) << "the fault made the link send again";
        const std::vector<std::string> err = lines(run.err);
        if (*c.diagnostic == '\0') {
            EXPECT_EQ(run.err, "");
            device_.reset();
            continue;
        }
        EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << shown(run);
        const bool verbose = c.args.front() == "--verbose";
        const auto heading = std::find_if(err.begin(), err.end(), [](const std::string& line) {
            return line.rfind("Diagnostics of the serial link:", 0) == 0;
        });
        if (c.exitCode == 0) {
            EXPECT_EQ(userMessages(run), "");
        } else if (verbose) {
            // As they came, before the failure's message, which ends standard error.
            EXPECT_EQ(heading, err.end()) << shown(run);
            EXPECT_TRUE(isDiagnostic(err.front())) << shown(run);
            EXPECT_FALSE(isDiagnostic(err.back())) << shown(run);
        } else {
            // The failure's message first, then the held lines, all of the attempts.
            ASSERT_NE(heading, err.end()) << shown(run);
            EXPECT_FALSE(std::any_of(err.begin(), heading, isDiagnostic)) << shown(run);
            EXPECT_NE(heading, err.begin()) << shown(run);
            EXPECT_TRUE(std::all_of(heading + 1, err.end(), isDiagnostic)) << shown(run);
            EXPECT_GE(err.end() - heading - 1, DeviceComm::kAttemptsPerRequest) << shown(run);
        }
        device_.reset();
    }
}

// ---- Settings files

TEST_F(CliTest, ExportThenImportIntoAnotherBoardAndOlderFirmware) {
    const std::string path = tempPath("export.json");
    plugIn(configured(2));
    ASSERT_EQ(runCli({"set", "frequency=10140200", "outputPower=17"}).exitCode, 0);
    const CliRun exported = runCli({"export", path});
    ASSERT_EQ(exported.exitCode, 0) << shown(exported);
    const Json file = Json::parse(readText(path));
    EXPECT_EQ(file.at("format"), "varnel-settings");
    EXPECT_EQ(file.at("version"), 1);
    EXPECT_EQ(file.dump().find("deviceId"), std::string::npos);
    EXPECT_EQ(file.dump().find("changeCounter"), std::string::npos);
    device_.reset();

    // An Alder board with firmware older than the filter type and the 6-character option.
    plugIn(configured(1, FirmwareVersion::V112));
    const CliRun dry = runCli({"import", path, "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << shown(dry);
    EXPECT_NE(dry.out.find("frequency: 14097100 -> 10140200"), std::string::npos) << dry.out;
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});

    const CliRun imported = runCli({"import", path});
    ASSERT_EQ(imported.exitCode, 0) << shown(imported);
    EXPECT_EQ(valueOf(*sim().variable(VarId::Frequency)), 10140200u);
    EXPECT_EQ(valueOf(*sim().variable(VarId::OutputPower)), 17u);
    const auto written = writtenVariables(sim().requests());
    EXPECT_FALSE(written.count(VarId::FilterType));
    EXPECT_FALSE(written.count(VarId::Options));
    DeviceInfo info;
    info.hardware.hardwareVariant = 1;
    info.hardware.hardwareRevision = 1;
    info.firmwareVersion = FirmwareVersion::V112;
    EXPECT_EQ(valueOf(*sim().variable(VarId::PaBias)),
              static_cast<uint16_t>(PaBias::getBias(info, 0, 10140200, 17)));
    std::remove(path.c_str());
}

// One reply 150 ms to 1.5 s late, at a request of `get` and of `import`. The command ends with
// exactly the device's values (exit 0) or fails with a clear message (exit 1) leaving the device
// with only values a clean import writes; it never prints or saves one variable's bytes as
// another's.
TEST_F(CliTest, GetAndImportWithOneLateReplyNeverUseAWrongValue) {
    plugIn();
    const CliRun cleanGet = runCli({"get", "--json"});
    ASSERT_EQ(cleanGet.exitCode, 0) << shown(cleanGet);
    const std::string file = tempPath("late.json");
    {
        ASSERT_EQ(runCli({"export", file}).exitCode, 0);
        Json edited = Json::parse(readText(file));
        edited["settings"]["callsign"] = "Q1LAT";
        edited["settings"]["locator"] = "IO91";
        edited["settings"]["outputPower"] = 23;
        writeText(file, edited.dump());
    }
    const std::vector<uint16_t> ids = {
        VarId::Callsign,      VarId::Locator,    VarId::Frequency,
        VarId::OutputPower,   VarId::PaBias,     VarId::ChangeCounter,
        VarId::ReportedPower, VarId::MaxRunTime, VarId::RepeatRate};
    const auto holds = [&] {
        std::map<uint16_t, std::optional<Bytes>> held;
        for (const uint16_t id : ids) held[id] = sim().variable(id);
        return held;
    };
    const auto old = holds();
    const CliRun cleanImport = runCli({"import", file});
    ASSERT_EQ(cleanImport.exitCode, 0) << shown(cleanImport);
    const auto imported = holds();
    device_.reset();

    for (const uint32_t lateMs : {150u, 250u, 400u, 700u, 1500u}) {
        for (const uint32_t late : {2u, 6u, 24u}) {
            SCOPED_TRACE("reply to request " + std::to_string(late) + " " + std::to_string(lateMs) +
                         " ms late");
            for (const bool importing : {false, true}) {
                plugIn();
                vsim::Faults faults;
                faults.delayMs = 1;
                faults.lateRequest = late;
                faults.lateMs = lateMs;
                sim().setFaults(faults);
                const CliRun run = importing ? runCli({"import", file}) : runCli({"get", "--json"});
                if (lateMs <= 700) {
                    EXPECT_EQ(run.exitCode, 0) << shown(run);
                }
                if (!importing) {
                    if (run.exitCode == 0) {
                        EXPECT_EQ(Json::parse(run.out), Json::parse(cleanGet.out));
                    } else {
                        EXPECT_EQ(run.exitCode, 1) << shown(run);
                        EXPECT_EQ(run.out, "");
                    }
                } else {
                    const auto now = holds();
                    if (run.exitCode == 0) {
                        EXPECT_EQ(now, imported);
                    } else {
                        EXPECT_EQ(run.exitCode, 1) << shown(run);
                        for (const uint16_t id : ids) {
                            EXPECT_TRUE(now.at(id) == old.at(id) || now.at(id) == imported.at(id))
                                << "variable " << id;
                        }
                    }
                }
                device_.reset();
            }
        }
    }
    std::remove(file.c_str());
}

TEST_F(CliTest, ImportRefusesABadFileBeforeTouchingTheDevice) {
    const std::string path = tempPath("bad.json");
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"truncated", R"({"format": "varnel-settings", "version": 1, "settings": {"callsign": )"},
        {"foreign", R"({"format": "something-else", "version": 1, "settings": {}})"},
        {"newer", R"({"format": "varnel-settings", "version": 2, "settings": {}})"},
        {"not an object", "[1, 2, 3]"},
        {"binary", std::string("\x00\xff\xfe{", 4)},
    };
    plugIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(path, c.content);
        const CliRun run = runCli({"import", path});
        EXPECT_EQ(run.exitCode, 2) << shown(run);
        EXPECT_NE(run.err.find(path), std::string::npos) << shown(run);
    }
    EXPECT_EQ(sim().requestCount(), 0u);
    std::remove(path.c_str());
}

// An export of the device plugged in, as JSON, for a test to change.
Json exportedFile() {
    const CliRun run = runCli({"export", "-"});
    EXPECT_EQ(run.exitCode, 0) << shown(run);
    return Json::parse(run.out);
}

TEST_F(CliTest, ExportToStandardOutputAndImportFromStandardInput) {
    plugIn(configured(2));
    const Json file = exportedFile();
    EXPECT_EQ(file.at("format"), "varnel-settings");
    EXPECT_EQ(file.at("settings").at("callsign"), "Q1ABC");

    Json edited = file;
    edited["settings"]["callsign"] = "Q1XYZ";
    const std::string path = tempPath("stdin.json");
    writeText(path, edited.dump());
    const CliRun run = runCli({"import", "-"}, path);
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(*sim().variable(VarId::Callsign), text("Q1XYZ"));
    EXPECT_EQ(writtenVariables(sim().requests()).count(VarId::Callsign), 1u);
    std::remove(path.c_str());
}

// The export is the result of `export -`: a reader that has gone fails it, with the reason.
TEST_F(CliTest, ExportToAClosedStandardOutputFailsWithTheReason) {
    plugIn();
    CliProcess process({"export", "-"});
    process.closeOutput();
    const CliRun run = process.finish();
    EXPECT_EQ(run.signal, 0) << shown(run);
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_NE(userMessages(run).find("Unable to write standard output: Broken pipe"),
              std::string::npos)
        << shown(run);
}

// A file refused for one of its values: the message names the file, the field and the value,
// and the device receives no write.
TEST_F(CliTest, ARefusedImportNamesFileFieldAndValueAndWritesNothing) {
    plugIn(configured(2));
    const Json good = exportedFile();
    const std::string path = tempPath("refused.json");
    const struct {
        const char* what;
        std::function<std::string(Json)> file;
        const char* message;
    } cases[] = {
        {"a callsign the rule refuses",
         [](Json j) {
             j["settings"]["callsign"] = "NOCALL";
             return j.dump();
         },
         "\"callsign\" \"NOCALL\": "},
        {"NUL in the CW callsign",
         [](Json j) {
             j["settings"]["cwCallsign"] = std::string("Q1\0ABC", 6);
             return j.dump();
         },
         "\"cwCallsign\" \"Q1\\x00ABC\": control characters are not allowed"},
        {"a negative run time",
         [](Json j) {
             j["settings"]["maxRunTime"] = -5;
             return j.dump();
         },
         "\"maxRunTime\" \"-5\": give a whole number from 0 to 3888000 seconds (45 days)"},
        {"a setting twice",
         [](Json j) {
             std::string text = j.dump();
             text.insert(text.find("\"settings\":{") + 12, "\"locator\":\"IO91\",");
             return text;
         },
         "\"locator\": appears twice"},
        {"an escape sequence in a setting's name",
         [](Json j) {
             j["settings"]["\x1b[2J"] = 1;
             return j.dump();
         },
         "\"\\x1b[2J\": unknown setting"},
        {"valid JSON after more than 1 MiB of spaces",
         [](Json j) { return std::string(1024 * 1024, ' ') + j.dump(); },
         "; a settings file holds at most 1048576 bytes (1 MiB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.file(good));
        const size_t before = sim().requests().size();
        const CliRun run = runCli({"import", path});
        EXPECT_EQ(run.exitCode, 2) << shown(run);
        EXPECT_NE(run.err.find(path + ": "), std::string::npos) << shown(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown(run);
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << shown(run);
        const std::vector<vsim::Request> all = sim().requests();
        EXPECT_EQ(writtenVariables({all.begin() + static_cast<long>(before), all.end()}),
                  std::set<uint16_t>{});
    }
    EXPECT_EQ(*sim().variable(VarId::Callsign), text("Q1ABC"));
    std::remove(path.c_str());
}

// A file sets up either board: what the device cannot hold is left out with a note and the
// device keeps its own value; the rest is saved.
TEST_F(CliTest, FilesMoveBetweenBoardsLeavingOutWhatTheDeviceCannotHold) {
    const std::string path = tempPath("move.json");
    const struct {
        const char* what;
        vsim::SimConfig from;
        std::function<void(Json&)> change;
        vsim::SimConfig to;
        const char* note;
        uint16_t keptVariable;
    } cases[] = {
        {"40 days from a Birch onto an Alder", configured(2),
         [](Json& j) { j["settings"]["maxRunTime"] = 3456000; }, configured(1),
         "note: maxRunTime 3456000 left out: this board runs at most 2592000 seconds (30 days).",
         VarId::MaxRunTime},
        {"an Alder's filter type onto a Birch", configured(1), [](Json&) {},
         [] {
             vsim::SimConfig birch = configured(2);
             birch.variables[VarId::FilterType] = Bytes{1};
             return birch;
         }(),
         "note: filterType 0 taken as 2: this board offers 1, 2.", 0},
        {"a never set-up Varnel's export",
         [] {
             vsim::SimConfig factory;
             factory.hardwareVariant = 2;
             return factory;
         }(),
         [](Json&) {}, configured(2),
         "note: locator left out: the file holds none, so the device keeps its own.",
         VarId::Locator},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn(c.from);
        Json file = exportedFile();
        c.change(file);
        writeText(path, file.dump());
        device_.reset();
        plugIn(c.to);
        const auto held = c.keptVariable ? sim().variable(c.keptVariable) : std::nullopt;
        const CliRun run = runCli({"import", path});
        ASSERT_EQ(run.exitCode, 0) << shown(run);
        EXPECT_NE(run.err.find(c.note), std::string::npos) << shown(run);
        // A save writes the whole record: the device's own value goes back as it was.
        if (c.keptVariable) {
            EXPECT_EQ(sim().variable(c.keptVariable), held);
        }
        device_.reset();
    }
    std::remove(path.c_str());
}

// Export refuses what is not a regular file, and a read-only one without --force, before it asks
// the device anything; the victim is the same afterwards. With --force the device is read, but
// nothing is written to it or beside the file.
TEST_F(CliTest, ExportReplacesOnlyARegularFileTheUserMayWrite) {
    const std::string folder = tempPath("export-targets");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = folder + "/fifo", readOnly = folder + "/read-only.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeText(readOnly, "kept\n");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    plugIn(configured(2));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"export", fifo}, 2, fifo + " is a FIFO, not a regular file; nothing was written"},
        {{"export", readOnly}, 2, readOnly + " is read-only; nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown(run);
    }
    // Refused before the device was asked anything.
    EXPECT_EQ(sim().requestCount(), 0u);
    struct stat status {};
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(readText(readOnly), "kept\n");

    const CliRun forced = runCli({"export", "--force", readOnly});
    ASSERT_EQ(forced.exitCode, 0) << shown(forced);
    EXPECT_EQ(Json::parse(readText(readOnly)).at("format"), "varnel-settings");
    ASSERT_EQ(::stat(readOnly.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});
    // Only the two files are in the folder: no new file of the program's was left there.
    EXPECT_EQ(::unlink(fifo.c_str()), 0);
    EXPECT_EQ(::unlink(readOnly.c_str()), 0);
    EXPECT_EQ(::rmdir(folder.c_str()), 0);
}

// A stop signal as the export's last read is answered, just before the file is written: the
// program ends before the write, or writes the file whole and then stops; either way the old
// file or the whole new one is there, and nothing else.
TEST_F(CliTest, AStopSignalAroundTheExportLeavesNoFileOfItsOwn) {
    const std::string folder = tempPath("export-signal");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string target = folder + "/backup.json";
    plugIn(configured(2));
    ASSERT_EQ(runCli({"export", target}).exitCode, 0);
    const std::string whole = readText(target);
    const size_t reads = count(sim().requests(), MsgType::ReadVar);
    device_.reset();

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeText(target, "old\n");
        auto trigger = std::make_shared<SignalTrigger>();
        trigger->at = {MsgType::ReadVar, reads, signal};
        vsim::SimConfig config = configured(2);
        SignalTrigger::install(trigger, config);
        plugIn(config);
        CliProcess process({"export", target});
        trigger->pid = process.pid();
        const CliRun run = process.finish();
        if (run.signal != 0) {
            EXPECT_EQ(run.signal, signal) << shown(run);
            EXPECT_EQ(readText(target), "old\n");
        } else {
            EXPECT_EQ(run.exitCode, 128 + signal) << shown(run);
            EXPECT_EQ(readText(target), whole);
        }
        DIR* dir = ::opendir(folder.c_str());
        ASSERT_NE(dir, nullptr);
        std::set<std::string> names;
        while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
        ::closedir(dir);
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "backup.json"}));
        device_.reset();
    }
    std::remove(target.c_str());
    ::rmdir(folder.c_str());
}

// ---- RF test

// Every way an RF test ends sends the stop, as the last request, and waits for it. Signals are
// sent when the device receives the test request, before it answers: the carrier is coming on.
TEST_F(CliTest, RfTestEndsWithTheStopWhateverEndsIt) {
    const struct {
        const char* name;
        int signal;  // 0: the time runs out
        int times;   // how many of it come at once
        std::vector<int> inheritedIgnored;
        bool outputClosed;  // `rf-test | true`: nobody reads what it prints
    } cases[] = {
        {"time", 0, 0, {}, false},
        {"SIGINT", SIGINT, 1, {}, false},
        {"SIGTERM", SIGTERM, 1, {}, false},
        {"SIGHUP", SIGHUP, 1, {}, false},
        // A hang-up as a terminal delivers it: the shell passes one on, the kernel sends one.
        {"two SIGHUPs at once", SIGHUP, 2, {}, false},
        {"SIGQUIT", SIGQUIT, 1, {}, false},
        {"SIGPIPE", SIGPIPE, 1, {}, false},
        {"time, output closed", 0, 0, {}, true},
        {"SIGHUP, output closed", SIGHUP, 1, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pid = std::make_shared<std::atomic<pid_t>>(0);
        vsim::SimConfig config = configured();
        if (c.signal != 0) {
            auto seen = std::make_shared<size_t>(0);
            config.onRequest = [pid, seen, c](const vsim::Request& request) {
                if (request.type != MsgType::TestRF || ++*seen != 1 || *pid <= 0) return;
                for (int i = 0; i < c.times; ++i) ::kill(*pid, c.signal);
            };
        }
        plugIn(config);
        // --verbose: the retries a loaded machine may cause are reported, for withoutRetries.
        std::vector<std::string> args{"--verbose", "rf-test", "--frequency",
                                      "10140100",  "--bias",  "500"};
        if (c.signal == 0) args.insert(args.end(), {"--seconds", "0.2"});
        CliProcess process(args, false, c.inheritedIgnored);
        *pid = process.pid();
        if (c.outputClosed) process.closeOutput();

        const CliRun run = process.finish();

        // Ended by a signal: 128 plus its number, once the carrier is stopped.
        EXPECT_EQ(run.exitCode, c.signal == 0 ? 0 : 128 + c.signal) << shown(run);
        if (!c.outputClosed) {
            EXPECT_NE(run.out.find("RF test stopped."), std::string::npos) << shown(run);
        }
        if (c.signal != 0) {
            EXPECT_NE(userMessages(run).find("Stopped by "), std::string::npos) << shown(run);
        }
        const auto log = withoutRetries(sim().requests(), run);
        ASSERT_EQ(count(log, MsgType::TestRF), 2u);
        EXPECT_EQ(log.back().type, MsgType::TestRF);
        EXPECT_EQ(log.back().payload, (Bytes{0x01, 0x00}));
        EXPECT_FALSE(sim().rfTest().active);
        device_.reset();
    }
}

// A carrier without its owner must stop: a hang-up of the terminal the test runs in ends the
// carrier at once (whatever the update does with a hang-up), and the program says how it ended.
TEST_F(CliTest, AHangUpOfItsTerminalStopsTheRfTestCarrier) {
    plugIn();
    // In a session of its own on the terminal, as a shell in tmux or an ssh session runs it:
    // closing the terminal's master side is a real hang-up, the kernel's SIGHUP and all.
    CliProcess process({"rf-test"}, true, {}, false, "/dev/null", 0, true);
    ASSERT_TRUE(process.waitForOutput("Transmitting a carrier")) << "no carrier started";
    ASSERT_TRUE(sim().rfTest().active);

    ::close(process.releaseTerminal());
    const CliRun run = process.finish();

    EXPECT_EQ(run.signal, 0) << shown(run);
    EXPECT_EQ(run.exitCode, 128 + SIGHUP) << shown(run);
    EXPECT_FALSE(sim().rfTest().active);
    const auto log = sim().requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(count(log, MsgType::TestRF), 2u);
    EXPECT_EQ(log.back().type, MsgType::TestRF);
    EXPECT_EQ(log.back().payload, (Bytes{0x01, 0x00}));
}

// A background job of a non-interactive shell starts with SIGINT and SIGQUIT ignored; a signal
// that came before the program held its signals would be lost, and the carrier with it. The
// program takes none of them as ignored, whatever it inherited.
TEST_F(CliTest, StopSignalsInheritedAsIgnoredAreTakenAllTheSame) {
    plugIn();
    const std::vector<int> stopSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
    CliProcess process({"rf-test"}, false, stopSignals);
    ASSERT_TRUE(process.waitForOutput("Transmitting a carrier"));
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    unsigned long long ignored = ~0ull;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    ASSERT_NE(ignored, ~0ull) << "no SigIgn line";
    for (const int signal : stopSignals) {
        EXPECT_EQ(ignored >> (signal - 1) & 1, 0u) << "signal " << signal << " still ignored";
    }
    process.sendSignal(SIGINT);

    const CliRun run = process.finish();

    EXPECT_EQ(run.exitCode, 128 + SIGINT) << shown(run);
    EXPECT_NE(run.out.find("RF test stopped."), std::string::npos) << shown(run);
    EXPECT_FALSE(sim().rfTest().active);
}

// A carrier left on by a program that ended (killed outright): status names it and the command
// that ends it, and that command does.
TEST_F(CliTest, ACarrierLeftOnIsShownByStatusAndEndedByRfTestStop) {
    plugIn();
    {
        CliProcess process({"rf-test"});
        ASSERT_TRUE(process.waitForOutput("Transmitting a carrier"));
        process.sendSignal(SIGKILL);
        process.finish();
    }
    ASSERT_TRUE(sim().rfTest().active);

    const CliRun status = runCli({"status"});
    ASSERT_EQ(status.exitCode, 0) << shown(status);
    EXPECT_NE(status.out.find("'varnel-cli rf-test --stop' ends it."), std::string::npos)
        << shown(status);
    const CliRun json = runCli({"status", "--json"});
    ASSERT_EQ(json.exitCode, 0) << shown(json);
    EXPECT_EQ(Json::parse(json.out).at("rfTest"), true);

    const size_t before = sim().requestCount();
    const CliRun stop = runCli({"rf-test", "--stop"});
    EXPECT_EQ(stop.exitCode, 0) << shown(stop);
    EXPECT_EQ(stop.out.find("Transmitting"), std::string::npos) << shown(stop);
    EXPECT_NE(stop.out.find("RF test stopped."), std::string::npos) << shown(stop);
    EXPECT_FALSE(sim().rfTest().active);
    const auto log = sim().requests();
    // Only the stop among the stop command's requests: no carrier of its own.
    size_t tests = 0;
    for (size_t i = before; i < log.size(); ++i) tests += log[i].type == MsgType::TestRF;
    EXPECT_EQ(tests, 1u);
    EXPECT_EQ(log.back().payload, (Bytes{0x01, 0x00}));

    const CliRun after = runCli({"status", "--json"});
    EXPECT_EQ(Json::parse(after.out).at("rfTest"), false) << shown(after);

    // With nothing on, it says so and sends no stop.
    const size_t beforeSecond = sim().requestCount();
    const CliRun again = runCli({"rf-test", "--stop"});
    EXPECT_EQ(again.exitCode, 0) << shown(again);
    EXPECT_EQ(again.out, std::string(kRfTestNoCarrierText) + "\n") << shown(again);
    const auto secondLog = sim().requests();
    for (size_t i = beforeSecond; i < secondLog.size(); ++i) {
        EXPECT_NE(secondLog[i].type, MsgType::TestRF);
    }
}

// Firmware older than the status request has no RF test either: nothing to stop, nothing sent.
TEST_F(CliTest, RfTestStopWithFirmwareThatHasNoRfTestSendsNothing) {
    plugIn(configured(1, FirmwareVersion{1, 0, 3, 20161201}));
    const CliRun stop = runCli({"rf-test", "--stop"});
    EXPECT_EQ(stop.exitCode, 0) << shown(stop);
    EXPECT_EQ(stop.out, std::string(kRfTestNotInFirmwareText) + "\n") << shown(stop);
    const auto log = sim().requests();
    EXPECT_EQ(count(log, MsgType::GetStatus), 0u);
    EXPECT_EQ(count(log, MsgType::TestRF), 0u);
}

// The commands on the settings work as ever with a carrier left on, but say so, and name what
// ends it: the beacon sends no WSPR meanwhile. The carrier is theirs to mention, not to stop.
TEST_F(CliTest, CommandsOnTheSettingsWarnOfACarrierLeftOn) {
    const std::string warning =
        "warning: The Varnel is transmitting its RF test carrier; 'varnel-cli rf-test --stop' "
        "ends it.\n";
    const std::string file = tempPath("carrier.json");
    for (const bool carrierOn : {true, false}) {
        SCOPED_TRACE(carrierOn ? "carrier on" : "no carrier");
        plugIn();
        if (carrierOn) leaveCarrierOn();
        std::remove(file.c_str());
        const struct {
            std::vector<std::string> args;
            std::function<void(const CliRun&)> didItsWork;
        } commands[] = {
            {{"get"},
             [](const CliRun& run) {
                 EXPECT_NE(run.out.find("callsign Q1ABC\n"), std::string::npos) << run.out;
             }},
            {{"export", file},
             [&](const CliRun&) {
                 EXPECT_NE(readText(file).find("\"Q1ABC\""), std::string::npos) << readText(file);
             }},
            {{"set", "callsign=Q1XYZ"},
             [&](const CliRun&) { EXPECT_EQ(*sim().variable(VarId::Callsign), text("Q1XYZ")); }},
            {{"import", file},
             [&](const CliRun&) { EXPECT_EQ(*sim().variable(VarId::Callsign), text("Q1ABC")); }},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command.args.front());
            const CliRun run = runCli(command.args);
            EXPECT_EQ(run.exitCode, 0) << shown(run);
            EXPECT_EQ(userMessages(run).find(warning) != std::string::npos, carrierOn)
                << shown(run);
            EXPECT_EQ(run.out.find("RF test"), std::string::npos) << shown(run);
            command.didItsWork(run);
        }
        EXPECT_EQ(sim().rfTest().active, carrierOn);
        device_.reset();
    }
    std::remove(file.c_str());
}

// A stop signal at the first write of a save: the whole record is written first, then the
// program ends as the signal asked, saying so. The device never holds half an edit (a PA bias
// for one band with the frequency of another).
TEST_F(CliTest, AStopSignalDuringASaveLetsTheWholeRecordBeWritten) {
    const std::vector<std::string> edit = {"set", "frequency=10140100", "outputPower=23"};
    // What a save of that edit writes, from a run nobody stops.
    plugIn(configured(2));
    const CliRun clean = runCli(edit);
    ASSERT_EQ(clean.exitCode, 0) << shown(clean);
    const std::set<uint16_t> wholeRecord = writtenVariables(sim().requests());
    const Bytes savedFrequency = *sim().variable(VarId::Frequency);
    const Bytes savedBias = *sim().variable(VarId::PaBias);
    device_.reset();

    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        auto trigger = std::make_shared<SignalTrigger>();
        trigger->at = {MsgType::WriteVar, 1, signal};
        vsim::SimConfig config = configured(2);
        SignalTrigger::install(trigger, config);
        plugIn(config);
        CliProcess process(edit);
        trigger->pid = process.pid();

        const CliRun run = process.finish();

        EXPECT_EQ(run.exitCode, 128 + signal) << shown(run);
        EXPECT_NE(run.out.find("Settings saved."), std::string::npos) << shown(run);
        EXPECT_NE(userMessages(run).find("after the settings were saved whole"), std::string::npos)
            << shown(run);
        EXPECT_EQ(writtenVariables(sim().requests()), wholeRecord);
        EXPECT_EQ(*sim().variable(VarId::Frequency), savedFrequency);
        EXPECT_EQ(*sim().variable(VarId::PaBias), savedBias);
        device_.reset();
    }
}

// Output that has nowhere to go is a failure of a command whose output is its result.
TEST_F(CliTest, AClosedStandardOutputFailsACommandThatOnlyPrints) {
    plugIn();
    CliProcess process({"get"});
    process.closeOutput();
    const CliRun run = process.finish();
    EXPECT_EQ(run.signal, 0) << shown(run);
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_NE(userMessages(run).find("Unable to write the result to standard output."),
              std::string::npos)
        << shown(run);
}

}  // namespace

// ---- Input checks and output escaping

// Refused before the device is touched: nothing at all reaches it, and the message names the
// option or field and shows a typed control character escaped.
TEST_F(CliTest, RefusedCommandLinesSendNothing) {
    plugIn();
    const struct {
        std::vector<std::string> args;
        const char* err;  // a part of standard error
    } cases[] = {
        {{"set", "callsign=Q1\x1b[2JAB"},
         "callsign: control characters are not allowed: "
         "\"Q1\\x1b[2JAB\""},
        {{"set", "cwCallsign=Q1\tAB"}, "cwCallsign: control characters"},
        {{"set", "callsign=Q1A", "callsign=Q1B"}, "callsign is given twice"},
        {{"set", "band=30m", "frequency=14097100"}, "band 30m and frequency 14097100 disagree"},
        {{"set", "band=60m"}, "60m/5.2887 (60m / 5.2887 MHz) or 60m/5.3662"},
        {{"set", "band=11m"}, "no band \"11m\""},
        {{"preview", "--callsign", "Q1\x1b", "--locator", "JO01", "--power", "20"},
         "--callsign: control characters are not allowed: \"Q1\\x1b\""},
        {{"preview", "--callsign", "Q1ABC", "--locator", "JO\n01", "--power", "20"},
         "--locator: control"},
        {{"--port", "", "status"}, "--port needs a port name"},
        {{"status", "--port", ""}, "--port needs a port name"},
        {{"get", "--port", "/dev/ttyVSIM0\x1b[2J"}, "--port: control characters are not allowed"},
        {{"rf-test", "--seconds", "nan"}, "--seconds must be a number from 0.1 to 86400, not"},
        {{"rf-test", "--seconds", "inf"}, "--seconds must be"},
        {{"rf-test", "--seconds", "0"}, "--seconds must be"},
        {{"rf-test", "--seconds", "1e9"}, "--seconds must be"},
        {{"rf-test", "--frequency", "14097100x"},
         "--frequency must be a whole number from 2500 to 200000000"},
        {{"rf-test", "--frequency", "0"}, "--frequency must be"},
        {{"rf-test", "--frequency", "99999999999999999999"}, "--frequency must be"},
        // The window's limits, from the same place.
        {{"rf-test", "--outside-bands", "--frequency", std::to_string(kRfTestLowestHz - 1)},
         "--frequency must be"},
        {{"rf-test", "--outside-bands", "--frequency", std::to_string(kRfTestHighestHz + 1)},
         "--frequency must be"},
        {{"rf-test", "--bias", std::to_string(kRfTestHighestBias + 1)},
         "--bias must be a whole number from 0 to 1000"},
        {{"rf-test", "--frequency", "5288700"}, "pass --allow-60m to transmit on 5288700 Hz"},
        {{"rf-test", "--frequency", "5366200", "--seconds", "1"}, "--allow-60m"},
        {{"rf-test", "--frequency", "121500000", "--seconds", "0.2"},
         "121500000 Hz lies outside every WSPR band; a carrier there may disturb other radio "
         "services. Pass --outside-bands to transmit there anyway"},
        {{"rf-test", "--frequency", "5300000", "--allow-60m"}, "Pass --outside-bands"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& arg : c.args) name += arg + " ";
        SCOPED_TRACE(printableText(name));
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, 2) << shown(run);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << printableText(shown(run));
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << printableText(run.err);
        EXPECT_EQ(run.err.find('\t'), std::string::npos) << printableText(run.err);
    }
    EXPECT_EQ(sim().requestCount(), 0u);
}

// The help names what a user types: each band, and the rf-test options without parser tags.
TEST_F(CliTest, HelpOfSetAndRfTestSaysWhatToType) {
    const CliRun set = runCli({"set", "--help"});
    EXPECT_EQ(set.exitCode, 0) << shown(set);
    EXPECT_NE(set.out.find("Bands: 6m 10m 12m 15m 17m 20m 30m 40m 60m/5.2887 60m/5.3662 80m"),
              std::string::npos)
        << set.out;
    const CliRun rf = runCli({"rf-test", "--help"});
    EXPECT_EQ(rf.exitCode, 0) << shown(rf);
    for (const char* part :
         {"--frequency HZ", "--seconds SECONDS", "until stopped", "--allow-60m", "--outside-bands",
          "2500 to 200000000", "0 to 1000", "exits with 128+N"}) {
        EXPECT_NE(rf.out.find(part), std::string::npos) << part << "\n" << rf.out;
    }
    for (const char* tag : {"UINT", "INT", "FLOAT", "TEXT", " in ["}) {
        EXPECT_EQ(rf.out.find(tag), std::string::npos) << tag << "\n" << rf.out;
    }
}

// A band the board does not have (the Alder board goes up to 20m only) is refused once the
// board is known, with no test request sent; --outside-bands lets it, and any other frequency,
// out.
TEST_F(CliTest, RfTestOutsideTheBoardsBandsNeedsOutsideBands) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* err;  // a part of standard error
        uint64_t sent;    // the test request's frequency; 0: none sent
    } cases[] = {
        {"6m on the Alder board",
         {"--frequency", "50294500"},
         2,
         "50294500 Hz lies outside the WSPR bands of this Varnel (Alder board, firmware v1.1.5-",
         0},
        {"6m on the Alder board, allowed",
         {"--frequency", "50294500", "--outside-bands"},
         0,
         "",
         50294500},
        {"the aviation emergency frequency, allowed",
         {"--frequency", "121500000", "--outside-bands"},
         0,
         "",
         121500000},
        {"40m", {"--frequency", "7040100"}, 0, "", 7040100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn();
        std::vector<std::string> args{"--verbose", "rf-test", "--seconds", "0.2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown(run);
        const auto log = withoutRetries(sim().requests(), run);
        if (c.sent == 0) {
            EXPECT_EQ(count(log, MsgType::TestRF), 0u);
        } else {
            ASSERT_EQ(count(log, MsgType::TestRF), 2u);
            const auto start = std::find_if(log.begin(), log.end(), [](const vsim::Request& r) {
                return r.type == MsgType::TestRF;
            });
            ASSERT_EQ(start->payload.size(), 12u);
            EXPECT_EQ(valueOf(Bytes(start->payload.begin() + 2, start->payload.begin() + 10)),
                      c.sent);
            EXPECT_FALSE(sim().rfTest().active);
        }
        device_.reset();
    }
}

// The same 60m frequency goes out once the user says their country allows it.
TEST_F(CliTest, RfTestOnSixtyMetresWithAllow60m) {
    plugIn();
    const CliRun run = runCli(
        {"--verbose", "rf-test", "--frequency", "5288700", "--allow-60m", "--seconds", "0.2"});
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    const auto log = withoutRetries(sim().requests(), run);
    ASSERT_EQ(count(log, MsgType::TestRF), 2u);
    const auto start = std::find_if(log.begin(), log.end(), [](const vsim::Request& request) {
        return request.type == MsgType::TestRF;
    });
    ASSERT_EQ(start->payload.size(), 12u);
    EXPECT_EQ(valueOf(Bytes(start->payload.begin() + 2, start->payload.begin() + 10)), 5288700u);
}

// Texts the device holds and the system reports reach the terminal escaped, and JSON stays
// valid: bytes that are not UTF-8 (a port's description) become U+FFFD there.
TEST_F(CliTest, TextsFromTheDeviceAndTheSystemArePrintedEscaped) {
    vsim::SimConfig config = configured();
    config.variables[VarId::Callsign] = text("Q1\x1b[2J\xff");
    config.variables[VarId::CwCallsign] = text("CW\x07\nX");
    plugIn(config);
    vsim::SimDevice other;
    vsim::UsbIdentity identity;
    identity.product = "Gadget\x1b]0;owned\x07\xfe";
    vsim::VirtualPort otherPort(other.slavePath(), identity, "ttyVSIM1");

    const CliRun get = runCli({"get"});
    ASSERT_EQ(get.exitCode, 0) << shown(get);
    // The device's texts are Latin-1: 0xff arrives as "ÿ".
    EXPECT_NE(get.out.find("callsign Q1\\x1b[2J\xc3\xbf\n"), std::string::npos) << get.out;
    EXPECT_NE(get.out.find("cwCallsign CW\\x07\\x0aX\n"), std::string::npos) << get.out;

    const CliRun ports = runCli({"ports"});
    ASSERT_EQ(ports.exitCode, 0) << shown(ports);
    EXPECT_NE(ports.out.find("/dev/ttyVSIM1\tGadget\\x1b]0;owned\\x07\\xfe\n"), std::string::npos)
        << printableText(ports.out);

    for (const CliRun& run : {get, ports}) {
        for (const char c : run.out) {
            EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20)
                << printableText(run.out);
        }
    }

    const CliRun getJson = runCli({"get", "--json"});
    ASSERT_EQ(getJson.exitCode, 0) << shown(getJson);
    const Json settings = Json::parse(getJson.out);
    EXPECT_EQ(settings.at("callsign"), "Q1\x1b[2J\xc3\xbf");
    EXPECT_EQ(settings.at("cwCallsign"), "CW\x07\nX");

    const CliRun portsJson = runCli({"ports", "--json"});
    ASSERT_EQ(portsJson.exitCode, 0) << shown(portsJson);
    std::set<std::string> descriptions;
    for (const auto& port : Json::parse(portsJson.out)) descriptions.insert(port.at("description"));
    EXPECT_EQ(descriptions.count("Gadget\x1b]0;owned\x07\xef\xbf\xbd"), 1u) << portsJson.out;
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});
}

// The rules take callsigns receivers show otherwise: saved, with preview's warning.
TEST_F(CliTest, SetAndImportWarnOfCallsignsReceiversMangle) {
    const struct {
        std::string callsign;
        const char* warning;
    } cases[] = {
        {"Q1 AB", "warning: The callsign \"Q1 AB\" holds a space"},
        {"/K1ABC", "warning: The callsign \"/K1ABC\" has an empty prefix"},
    };
    const std::string file = tempPath("mangled.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callsign);
        plugIn();
        const CliRun set = runCli({"set", "callsign=" + c.callsign});
        EXPECT_EQ(set.exitCode, 0) << shown(set);
        EXPECT_NE(userMessages(set).find(c.warning), std::string::npos) << shown(set);
        EXPECT_EQ(sim().variable(VarId::Callsign), text(c.callsign));

        // The same callsign from a file, onto a device set up with another one.
        ASSERT_EQ(runCli({"export", file}).exitCode, 0);
        ASSERT_EQ(runCli({"set", "callsign=Q1ABC"}).exitCode, 0);
        const CliRun import = runCli({"import", file});
        EXPECT_EQ(import.exitCode, 0) << shown(import);
        EXPECT_NE(userMessages(import).find(c.warning), std::string::npos) << shown(import);
        EXPECT_EQ(sim().variable(VarId::Callsign), text(c.callsign));
        device_.reset();
    }
    plugIn();
    const CliRun plain = runCli({"set", "callsign=Q1XYZ"});
    EXPECT_EQ(plain.exitCode, 0) << shown(plain);
    EXPECT_EQ(userMessages(plain).find("warning:"), std::string::npos) << shown(plain);
    std::remove(file.c_str());
}

TEST_F(CliTest, SetDryRunShowsTheChangesAndWritesNothing) {
    plugIn();
    const CliRun run = runCli({"set", "--dry-run", "repeatRate=30", "callsign=Q1 AB"});
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_NE(run.out.find("callsign: Q1ABC -> Q1 AB\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("repeatRate: 20 -> 30\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Dry run: nothing was written to the device.\n"), std::string::npos);
    EXPECT_NE(userMessages(run).find("warning: The callsign \"Q1 AB\""), std::string::npos);
    EXPECT_EQ(writtenVariables(sim().requests()), std::set<uint16_t>{});
    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q1ABC"));
}

// --port (and --verbose) after the command act as before it.
TEST_F(CliTest, PortIsTakenAfterTheCommandToo) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        bool deviceUsed;
    } cases[] = {
        {{"status", "--port", "/dev/ttyVSIM0"}, 0, true},
        {{"get", "--json", "--port=/dev/ttyVSIM0"}, 0, true},
        {{"get", "--port", "/dev/ttyNOPE"}, 1, false},
        {{"set", "repeatRate=30", "--port", "/dev/ttyNOPE"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        plugIn();
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_EQ(sim().requestCount() > 0, c.deviceUsed);
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("/dev/ttyNOPE"), std::string::npos) << shown(run);
        }
        device_.reset();
    }
}

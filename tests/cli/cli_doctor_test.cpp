// varnel-cli doctor, and the other commands' open failures, against the simulated device: the
// port opens, is held by another program, or is not there.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "device/device_fixture.h"
#include "device/port_holder.h"
#include "devicelink/outside_text.h"

namespace {

using Json = nlohmann::json;

const std::string kDmesg = "sudo dmesg | tail -n 20";
const std::string kNoPortFix =
    "Check that the Varnel is plugged in, at both ends of the cable, and that the cable is a data "
    "cable: a charge-only cable powers the Varnel but carries no data. Plug it in again, then "
    "this shows what the system made of it:\n"
    "    sudo dmesg | tail -n 20\n";

class CliDoctorTest : public testing::Test {
protected:
    std::optional<SimulatedDevice> device_;
};

TEST_F(CliDoctorTest, APortThatOpens) {
    device_.emplace();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"doctor"}, {"--port", "/dev/ttyVSIM0", "doctor"}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 0) << shown(run);
        EXPECT_EQ(run.out, "/dev/ttyVSIM0 opens: nothing keeps you from using it.\n");
    }
    const CliRun json = runCli({"doctor", "--json"});
    ASSERT_EQ(json.exitCode, 0) << shown(json);
    EXPECT_EQ(Json::parse(json.out), Json::parse(R"({"port": "/dev/ttyVSIM0", "opens": true,
        "failure": null, "error": null, "holders": [], "findings": []})"));
    EXPECT_EQ(device_->sim().requestCount(), 0u);
}

// This test process holds the port (as another copy of the program would): the doctor names it,
// and a command that needs the port shows its error as before, then the same finding.
TEST_F(CliDoctorTest, AHeldPortNamesItsHolder) {
    device_.emplace();
    const auto link = device_->connect();
    const std::string pid = std::to_string(::getpid());
    const std::string error =
        "Error opening serial port: the port is in use by another program: cli_tests (pid " + pid +
        ")";
    const std::string finding = "/dev/ttyVSIM0 is in use by cli_tests (pid " + pid +
                                ").\nClose cli_tests, or make it let go of the port, then try "
                                "again.\n";

    const CliRun plain = runCli({"doctor"});
    EXPECT_EQ(plain.exitCode, 1) << shown(plain);
    EXPECT_EQ(plain.out, error + "\n\n" + finding);

    const CliRun json = runCli({"doctor", "--json"});
    EXPECT_EQ(json.exitCode, 1) << shown(json);
    const Json report = Json::parse(json.out);
    EXPECT_EQ(report.at("port"), "/dev/ttyVSIM0");
    EXPECT_EQ(report.at("opens"), false);
    EXPECT_EQ(report.at("failure"), "busy");
    EXPECT_EQ(report.at("error"), error);
    EXPECT_EQ(report.at("holders"),
              Json::parse(R"([{"pid": )" + pid + R"(, "name": "cli_tests"}])"));
    ASSERT_EQ(report.at("findings").size(), 1u);
    EXPECT_EQ(report.at("findings")[0].at("id"), "holder");
    EXPECT_EQ(report.at("findings")[0].at("commands"), Json::array());

    const CliRun status = runCli({"status"});
    EXPECT_EQ(status.exitCode, 1) << shown(status);
    EXPECT_EQ(userMessages(status), error + "\n\n" + finding);
    EXPECT_EQ(device_->sim().requestCount(), 0u);
}

// A process names itself: a new line, an escape sequence and a byte that is not UTF-8 in the
// holder's name print whole and escaped, and the JSON report stays valid.
TEST_F(CliDoctorTest, AHolderWithAStrangeNameIsShownWholeAndEscaped) {
    device_.emplace();
    const auto link = device_->connect();
    struct NameGuard {
        char before[17] = {};
        NameGuard() { ::prctl(PR_GET_NAME, before); }
        ~NameGuard() { ::prctl(PR_SET_NAME, before); }
    } guard;
    ASSERT_EQ(::prctl(PR_SET_NAME, "cli\n\x1b[2J\xfft"), 0);
    const CliRun plain = runCli({"doctor"});
    const CliRun json = runCli({"doctor", "--json"});

    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(plain.exitCode, 1) << shown(plain);
    // Escaped once, in the open's error as in the finding.
    EXPECT_NE(
        plain.out.find("in use by another program: cli\\x0a\\x1b[2J\\xfft (pid " + pid + ")\n\n"),
        std::string::npos)
        << printableText(plain.out);
    EXPECT_NE(plain.out.find("/dev/ttyVSIM0 is in use by cli\\x0a\\x1b[2J\\xfft (pid " + pid +
                             ").\nClose cli\\x0a\\x1b[2J\\xfft, or make it let go"),
              std::string::npos)
        << printableText(plain.out);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << printableText(plain.out);

    EXPECT_EQ(json.exitCode, 1) << shown(json);
    const Json report = Json::parse(json.out);
    ASSERT_EQ(report.at("holders").size(), 1u);
    EXPECT_EQ(report.at("holders")[0].at("name"), "cli\n\x1b[2J\xef\xbf\xbdt");
    EXPECT_EQ(device_->sim().requestCount(), 0u);
}

const std::string kLockFile = "/run/lock/LCK..ttyVSIM0";

// The lock file's content, or nothing when there is none.
std::optional<std::string> lockFileContent() {
    std::ifstream file(kLockFile, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string hdb(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A program that has the port open without taking the claim's flock, as a terminal program
// does: the commands refuse the port before sending anything, naming it, and the doctor names it.
TEST_F(CliDoctorTest, AProgramWithThePortOpenWithoutTheClaimIsNamed) {
    device_.emplace();
    PortHolder holder("/dev/ttyVSIM0", true);
    ASSERT_EQ(holder.firstLine(), PortHolder::kHeld);
    const std::string pid = std::to_string(holder.pid());
    const std::string error =
        "Error opening serial port: the port is in use by another program: cli_tests (pid " + pid +
        ")";
    const std::string finding = "/dev/ttyVSIM0 is in use by cli_tests (pid " + pid +
                                ").\nClose cli_tests, or make it let go of the port, then try "
                                "again.\n";

    for (const char* command : {"status", "get"}) {
        SCOPED_TRACE(command);
        const CliRun run = runCli({command});
        EXPECT_EQ(run.exitCode, 1) << shown(run);
        EXPECT_EQ(userMessages(run), error + "\n\n" + finding);
    }
    const CliRun doctor = runCli({"doctor", "--json"});
    EXPECT_EQ(doctor.exitCode, 1) << shown(doctor);
    const Json report = Json::parse(doctor.out);
    EXPECT_EQ(report.at("failure"), "busy");
    EXPECT_EQ(report.at("error"), error);
    EXPECT_EQ(report.at("holders"),
              Json::parse(R"([{"pid": )" + pid + R"(, "name": "cli_tests"}])"));
    ASSERT_EQ(report.at("findings").size(), 1u);
    EXPECT_EQ(report.at("findings")[0].at("id"), "holder");
    EXPECT_EQ(device_->sim().requestCount(), 0u);
    EXPECT_EQ(lockFileContent(), std::nullopt) << "a refused open leaves no lock file behind";

    // Once it has let go, the port is ours again.
    EXPECT_EQ(holder.release(), 0);
    const CliRun status = runCli({"status"});
    EXPECT_EQ(status.exitCode, 0) << shown(status);
}

// A UUCP lock file in the lock folder (the namespace's own): one of a live process refuses the
// port, naming it, with nothing sent and the file left alone; one of a dead process is removed,
// and the command goes on.
TEST_F(CliDoctorTest, UucpLockFiles) {
    device_.emplace();
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(dead, &status, 0), dead);

    const std::string live = hdb(::getpid());
    std::ofstream(kLockFile, std::ios::binary) << live;
    const std::string self = std::to_string(::getpid());
    const std::string error =
        "Error opening serial port: the port is marked as in use by cli_tests (pid " + self +
        ") with the lock file " + kLockFile;
    const CliRun refused = runCli({"status"});
    EXPECT_EQ(refused.exitCode, 1) << shown(refused);
    EXPECT_EQ(lines(userMessages(refused)).at(0), error);
    EXPECT_NE(refused.err.find("/dev/ttyVSIM0 is marked as in use by cli_tests (pid " + self +
                               ") with the lock file " + kLockFile + ".\nClose cli_tests"),
              std::string::npos)
        << shown(refused);
    const CliRun doctor = runCli({"doctor", "--json"});
    EXPECT_EQ(doctor.exitCode, 1) << shown(doctor);
    const Json report = Json::parse(doctor.out);
    EXPECT_EQ(report.at("error"), error);
    ASSERT_EQ(report.at("findings").size(), 1u);
    EXPECT_EQ(report.at("findings")[0].at("id"), "lock-file");
    EXPECT_EQ(report.at("findings")[0].at("commands"), Json::array({"sudo rm " + kLockFile}));
    EXPECT_EQ(device_->sim().requestCount(), 0u);
    EXPECT_EQ(lockFileContent(), live);

    std::ofstream(kLockFile, std::ios::binary) << hdb(dead);
    const CliRun stale = runCli({"status"});
    EXPECT_EQ(stale.exitCode, 0) << shown(stale);
    EXPECT_GT(device_->sim().requestCount(), 0u);
    EXPECT_EQ(lockFileContent(), std::nullopt) << "the stale file is gone, and so is ours";
}

// While this process has the port, its lock file names it; two connections one after the other
// each take and give back their own.
TEST_F(CliDoctorTest, AConnectionKeepsItsLockFileWhileOpen) {
    device_.emplace();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto link = device_->connect();
        EXPECT_EQ(lockFileContent(), hdb(::getpid()));
        link->closePort();
        EXPECT_EQ(lockFileContent(), std::nullopt);
    }
}

TEST_F(CliDoctorTest, NoPortSaysWhatToCheck) {
    struct Case {
        const char* what;
        bool plugged;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;  // a part of it
    };
    const Case cases[] = {
        {"no Varnel plugged in",
         false,
         {"doctor"},
         1,
         "No Varnel was found: no serial port belongs to one.\n" + kNoPortFix,
         ""},
        {"a port named that is not there",
         true,
         {"--port", "/dev/ttyVSIM7", "doctor"},
         1,
         "Error obtaining serial port information\n\nThere is no serial port /dev/ttyVSIM7.\n" +
             kNoPortFix,
         ""},
        {"two Varnels and no choice",
         true,
         {"doctor"},
         2,
         "",
         "Several serial ports look like a Varnel"},
        // The other commands: none plugged in fails as the doctor does, several ask for --port.
        {"no Varnel plugged in, for a command",
         false,
         {"status"},
         1,
         "",
         "No serial port looks like a Varnel"},
        {"two Varnels and no choice, for a command",
         true,
         {"get"},
         2,
         "",
         "Several serial ports look like a Varnel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.plugged) device_.emplace();
        std::optional<vsim::SimDevice> second;
        std::optional<vsim::VirtualPort> secondPort;
        if (c.exitCode == 2) {
            second.emplace();
            secondPort.emplace(second->slavePath(), vsim::UsbIdentity(), "ttyVSIM1");
        }
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown(run);
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << shown(run);
        secondPort.reset();
        second.reset();
        device_.reset();
    }

    const CliRun json = runCli({"doctor", "--json"});
    EXPECT_EQ(json.exitCode, 1) << shown(json);
    const Json report = Json::parse(json.out);
    EXPECT_EQ(report.at("port"), nullptr);
    EXPECT_EQ(report.at("failure"), "no-port");
    EXPECT_EQ(report.at("error"), nullptr);
    ASSERT_EQ(report.at("findings").size(), 1u);
    EXPECT_EQ(report.at("findings")[0].at("id"), "no-port");
    EXPECT_EQ(report.at("findings")[0].at("commands"), Json::array({kDmesg}));

    // Another command on a port that is not there: its text as before, then what to check.
    const CliRun status = runCli({"--port", "/dev/ttyVSIM7", "status"});
    EXPECT_EQ(status.exitCode, 1) << shown(status);
    EXPECT_EQ(userMessages(status),
              "Error obtaining serial port information\n\nThere is no "
              "serial port /dev/ttyVSIM7.\n" +
                  kNoPortFix);
}

}  // namespace

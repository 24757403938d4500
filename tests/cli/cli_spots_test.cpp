// varnel-cli spots against the tests' own ClickHouse server (spots_database.h), a canned server
// for garbage and silence, and the simulated device for the callsign it holds. No test reaches
// the public database: every run names a local server.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "canned_http_server.h"
#include "cli/cli_process.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
#include "spots_database.h"

namespace {

// Keeps the members in the order printed, which the tests check.
using Json = nlohmann::ordered_json;

// A local address where nothing listens: what the program falls back on unless a test names a
// server, so that a run without --server never leaves the machine.
class CliSpotsTest : public testing::Test {
protected:
    void SetUp() override {
        nobody_ = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
        setenv("VARNEL_SPOTS_SERVER", nobody_.c_str(), 1);
    }
    void TearDown() override { unsetenv("VARNEL_SPOTS_SERVER"); }

    std::string nobody_;
};

CliRun spots(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"spots"};
    all.insert(all.end(), args.begin(), args.end());
    return runCli(all);
}

TEST_F(CliSpotsTest, OptionsRefusedBeforeAnythingIsSent) {
    CannedHttpServer server(std::nullopt);  // would hang a request that reached it
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--callsign", "K1ABC", "--hours", "0"}, "--hours must be a whole number from 1 to 720"},
        {{"--callsign", "K1ABC", "--hours", "721"}, "not \"721\""},
        {{"--callsign", "K1ABC", "--hours", "24h"}, "not \"24h\""},
        {{"--callsign", "K1ABC", "--timeout", "0"}, "--timeout must be a whole number"},
        {{"--callsign", "K1ABC' OR '1'='1"}, "is not a callsign a beacon sends"},
        {{"--callsign", "K1ABC\n"}, "--callsign"},
        {{"--callsign", "K1ABC", "--server", "ftp://127.0.0.1/"}, "must start with http://"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--server") == args.end()) {
            args.push_back("--server");
            args.push_back(server.url());
        }
        const CliRun run = spots(args);
        SCOPED_TRACE(shown(run));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.err), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // A request that gets through, as a sentinel: the refused ones sent nothing.
    CannedHttpServer answering(httpReply("200 OK", R"({"data":[]})"));
    EXPECT_EQ(spots({"--callsign", "K1ABC", "--server", answering.url()}).exitCode, 0);
    EXPECT_EQ(answering.requests().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CliSpotsTest, AnswersFromTheDatabase) {
    REQUIRE_TEST_DATABASE();
    const std::string url = testDatabase()->url();

    // JSON, in exactly this shape. From JJ00 (0.5 N, 1 E), worked out by hand: NJ50 (0.5 N,
    // 91 E) 10007 km at 89.5 degrees (cos(c) = sin^2(0.5); cot(bearing) = sin(0.5)); JJ09 9 degrees
    // of latitude due north, 1001 km; JI09 one degree due south, 111 km.
    const CliRun json = spots({"--callsign", "k1abc", "--json", "--server", url});
    ASSERT_EQ(json.exitCode, 0) << shown(json);
    const Json answer = Json::parse(json.out);
    EXPECT_EQ(answer["callsign"], "K1ABC");
    EXPECT_EQ(answer["hours"], 24);
    EXPECT_EQ(answer["spots"], 4);
    std::vector<std::string> keys;
    for (const auto& item : answer.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"callsign", "hours", "spots", "receivers", "decoded"}));
    ASSERT_EQ(answer["receivers"].size(), 3u);
    const Json& far = answer["receivers"][0];
    keys.clear();
    for (const auto& item : far.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"callsign", "locator", "distanceKm", "azimuth",
                                              "spots", "bestSnr", "lastHeard", "bands"}));
    EXPECT_EQ(far["callsign"], "N1FAR");
    EXPECT_EQ(far["locator"], "NJ50");
    EXPECT_EQ(far["distanceKm"], 10007);
    EXPECT_EQ(far["azimuth"], 90);  // 89.50002, rounded
    EXPECT_EQ(far["spots"], 2);
    EXPECT_EQ(far["bestSnr"], -7);
    EXPECT_EQ(far["bands"], Json::array({"20m", "40m"}));
    const std::string heard = far["lastHeard"];
    EXPECT_EQ(heard.size(), 20u) << heard;
    EXPECT_EQ(heard.substr(10, 1) + heard.substr(19), "TZ") << heard;
    EXPECT_EQ(answer["receivers"][1]["callsign"], "B2NEAR");
    EXPECT_EQ(answer["receivers"][1]["distanceKm"], 1001);
    EXPECT_EQ(answer["receivers"][1]["azimuth"], 0);
    EXPECT_EQ(answer["receivers"][2]["callsign"], "C3SOUTH");
    EXPECT_EQ(answer["receivers"][2]["distanceKm"], 111);
    EXPECT_EQ(answer["receivers"][2]["azimuth"], 180);
    EXPECT_EQ(answer["decoded"], Json::parse(R"([{"locator":"JJ00","power":23,"spots":3},
                              {"locator":"JJ00","power":30,"spots":1}])"));

    // Plain: the summary line, then one line per receiver, farthest first.
    setenv("VARNEL_SPOTS_SERVER", url.c_str(), 1);
    const CliRun plain = spots({"--callsign", "K1ABC", "--hours", "48"});
    ASSERT_EQ(plain.exitCode, 0) << shown(plain);
    const std::vector<std::string> printed = lines(plain.out);
    ASSERT_EQ(printed.size(), 5u) << plain.out;
    EXPECT_EQ(printed[0],
              "K1ABC: 5 spots by 4 receivers in the last 48 hours; decoded JJ00 23 dBm (4), JJ00 "
              "30 dBm (1)");
    EXPECT_EQ(
        printed[1].rfind("N1FAR        NJ50   10007 km  90 deg     2 spots  best  -7 dB  last ", 0),
        0u)
        << printed[1];
    EXPECT_EQ(printed[1].substr(printed[1].size() - 9), "  20m,40m") << printed[1];
    EXPECT_EQ(printed[3].rfind("OLD1 ", 0), 0u) << printed[3];
    EXPECT_EQ(plain.err, "");

    // No spots: said, with what commonly keeps a beacon off the map.
    const CliRun none = spots({"--callsign", "Q1ZZZ", "--hours", "720"});
    ASSERT_EQ(none.exitCode, 0) << shown(none);
    EXPECT_EQ(none.out.rfind("No spots of Q1ZZZ in the last 720 hours. What commonly keeps a "
                             "beacon off the map:\n- ",
                             0),
              0u)
        << none.out;
    EXPECT_NE(none.out.find("antenna"), std::string::npos) << none.out;
}

TEST_F(CliSpotsTest, TheDevicesCallsignAndSettings) {
    REQUIRE_TEST_DATABASE();
    vsim::SimConfig config;
    config.firmware = simVersion(FirmwareVersion::V115);
    config.variables[VarId::Callsign] = text("K1ABC");
    config.variables[VarId::Locator] = text("JJ01");  // receivers decode JJ00
    config.variables[VarId::Frequency] = le(14097100, 8);
    config.variables[VarId::OutputPower] = DeviceComm::Bytes{23};
    config.variables[VarId::ReportedPower] = DeviceComm::Bytes{23};
    config.variables[VarId::RepeatRate] = DeviceComm::Bytes{20};
    config.variables[VarId::MaxRunTime] = le(604800, 8);
    SimulatedDevice device(config);
    // A bad option is refused before the device is asked for anything.
    const CliRun refused = spots({"--server", "ftp://127.0.0.1/"});
    EXPECT_EQ(refused.exitCode, 2) << shown(refused);
    EXPECT_EQ(device.sim().requestCount(), 0u);

    const CliRun run = spots({"--json", "--server", testDatabase()->url()});
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    EXPECT_EQ(Json::parse(run.out)["callsign"], "K1ABC");
    EXPECT_EQ(Json::parse(run.out)["spots"], 4);
    EXPECT_EQ(userMessages(run),
              "warning: Receivers decode JJ00 23 dBm, the device is set to JJ01 23 dBm.\n");
}

TEST_F(CliSpotsTest, FailuresExitOneWithTheReason) {
    CannedHttpServer garbage(httpReply("200 OK", "not json!"));
    CannedHttpServer failing(
        httpReply("404 Not Found", "Code: 60, e.displayText() = DB::Exception: Table missing\n"));
    CannedHttpServer silent(std::nullopt);
    const struct {
        std::string server;
        std::vector<std::string> more;
        std::string err;
    } cases[] = {
        {nobody_, {}, "The request to the spots database at " + nobody_ + " failed: "},
        {garbage.url(), {}, "The spots database gave an answer that cannot be read: not JSON"},
        {failing.url(), {}, "answered with an error (HTTP status 404): Code: 60"},
        {silent.url(), {"--timeout", "1"}, "timed out"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--callsign", "K1ABC", "--server", c.server};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CliRun run = spots(args);
        SCOPED_TRACE(shown(run));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace

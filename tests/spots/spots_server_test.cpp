// The spots client and the fetch workflow against a real ClickHouse server, and against a
// canned server for what a real one does not do (garbage, silence).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "canned_http_server.h"
#include "program_version.h"
#include "spots/spots_fetch.h"
#include "spots_database.h"

namespace {

using namespace std::chrono_literals;

// A hang guard for a fetch that should end by itself; never reached when all is well.
constexpr auto kGuard = 60s;

// Takes one request through the whole workflow: construct, start, then wait for the final state. A
// request that the constructor refuses leaves here as an exception, not as a Failed snapshot.
SpotsFetch::Snapshot fetch(const std::string& server, const std::string& callsign, int hours,
                           SpotsClientOptions client = {}) {
    SpotsFetch::Request request;
    request.server = server;
    request.callsign = callsign;
    request.hours = hours;
    request.client = client;
    SpotsFetch spots(request);
    spots.start();
    return spots.wait();
}

// Keeps the order of the summary, so comparing the result checks the sorting as well as the names.
std::vector<std::string> callsigns(const SpotsSummary& summary) {
    std::vector<std::string> names;
    for (const auto& r : summary.receivers) names.push_back(r.callsign);
    return names;
}

TEST(SpotsFromDatabase, ReceiversDistancesAndDecodedPairs) {
    REQUIRE_TEST_DATABASE();
    // Lower case on purpose: the spots are stored under K1ABC, and the result has to name it that
    // way.
    const auto result = fetch(testDatabase()->url(), "k1abc", 24);
    ASSERT_EQ(result.state, SpotsFetch::State::Answered) << english(result.error);
    EXPECT_EQ(result.callsign, "K1ABC");
    const SpotsSummary& summary = result.summary;
    // The doubtful spot, OLD1's, and the other callsigns' are not counted.
    EXPECT_EQ(summary.spots, 4);
    // The farthest receiver comes first: about 10007, 1001 and 111 km. N1FAR has two spots but is
    // listed once.
    EXPECT_EQ(callsigns(summary), (std::vector<std::string>{"N1FAR", "B2NEAR", "C3SOUTH"}));

    // From JJ00 (0.5 N, 1 E), worked out by hand: NJ50 (0.5 N, 91 E) is 90 degrees of longitude
    // along the parallel, cos(c) = sin^2(0.5), 10007.058 km, and by Napier's rules
    // cot(bearing) = sin(0.5): 89.50002 degrees. JJ09 (9.5 N, 1 E) is 9 degrees up the meridian,
    // 9 * pi/180 * 6371 = 1000.754 km due north; JI09 (0.5 S, 1 E) one degree down it,
    // 111.195 km due south.
    const struct {
        double km;
        double bearing;
        int spots;
        // The highest value wins: N1FAR's spots have -20 and -7, so -7 is expected.
        int bestSnr;
        std::vector<std::string> bands;
    } expected[] = {
        {10007.058, 89.50002, 2, -7, {"20m", "40m"}},
        {1000.754, 0.0, 1, -25, {"20m"}},
        {111.195, 180.0, 1, -3, {"20m"}},
    };
    // An ASSERT, because the loop below indexes three receivers and would run past the end of a
    // shorter list.
    ASSERT_EQ(summary.receivers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const SpotsReceiver& r = summary.receivers[i];
        SCOPED_TRACE(r.callsign);
        // Both values may be absent, so they are checked before they are dereferenced below.
        ASSERT_TRUE(r.distanceKm && r.bearingDegrees);
        EXPECT_NEAR(*r.distanceKm, expected[i].km, 0.01);
        EXPECT_NEAR(*r.bearingDegrees, expected[i].bearing, 0.001);
        EXPECT_EQ(r.spots, expected[i].spots);
        EXPECT_EQ(r.bestSnr, expected[i].bestSnr);
        EXPECT_EQ(r.bands, expected[i].bands);
        // Heard within the last two hours by the server's clock, which is this machine's.
        EXPECT_GT(r.lastHeard, result.answeredAt - 2 * 3600 - 60);
        EXPECT_LE(r.lastHeard, result.answeredAt);
    }

    // Spots are grouped by locator and power, with the commonest pair first. The 23 dBm group
    // holds N1FAR's two and B2NEAR's one; the 30 dBm group holds C3SOUTH's.
    ASSERT_EQ(summary.decoded.size(), 2u);
    EXPECT_EQ(summary.decoded[0].locator, "JJ00");
    EXPECT_EQ(summary.decoded[0].power, 23);
    EXPECT_EQ(summary.decoded[0].spots, 3);
    EXPECT_EQ(summary.decoded[1].power, 30);
    EXPECT_EQ(summary.decoded[1].spots, 1);
}

TEST(SpotsFromDatabase, TheWindowOfHoursAndCompoundCallsigns) {
    REQUIRE_TEST_DATABASE();
    const auto twoDays = fetch(testDatabase()->url(), "K1ABC", 48);
    ASSERT_EQ(twoDays.state, SpotsFetch::State::Answered) << english(twoDays.error);
    EXPECT_EQ(twoDays.summary.spots, 5);  // OLD1's too
    // OLD1 and B2NEAR are both at JJ09, so their distances are equal. The expected list also pins
    // how that tie falls.
    EXPECT_EQ(callsigns(twoDays.summary),
              (std::vector<std::string>{"N1FAR", "B2NEAR", "OLD1", "C3SOUTH"}));

    const auto oneHour = fetch(testDatabase()->url(), "K1ABC", 1);
    ASSERT_EQ(oneHour.state, SpotsFetch::State::Answered) << english(oneHour.error);
    EXPECT_EQ(oneHour.summary.spots, 2);  // 30 and 10 minutes ago

    // A compound callsign is one of its own: it finds only the spot sent as PJ4/K1ABC, and the
    // K1ABC queries above leave that spot out. It also shows that the slash survives the trip
    // through the URL.
    const auto compound = fetch(testDatabase()->url(), "pj4/k1abc", 24);
    ASSERT_EQ(compound.state, SpotsFetch::State::Answered) << english(compound.error);
    EXPECT_EQ(compound.summary.spots, 1);
    EXPECT_EQ(callsigns(compound.summary), std::vector<std::string>{"PJ4RX"});

    // 720 hours is accepted here, while 721 is refused further down. A callsign that nobody heard
    // is an answer with nothing in it, not a failure.
    const auto nobody = fetch(testDatabase()->url(), "Q1ZZZ", 720);
    ASSERT_EQ(nobody.state, SpotsFetch::State::Answered) << english(nobody.error);
    EXPECT_EQ(nobody.summary.spots, 0);
    EXPECT_TRUE(nobody.summary.receivers.empty());
}

TEST(SpotsFromDatabase, SetAgainstTheDeviceSettings) {
    REQUIRE_TEST_DATABASE();
    SpotsFetch::Request request;
    request.server = testDatabase()->url();
    request.callsign = "K1ABC";
    // Only the locator differs from what most receivers decoded, JJ00 at 23 dBm. The single 30 dBm
    // decode must not show up in the note.
    request.setting = BeaconSetting{"JJ01", 23};
    SpotsFetch spots(request);
    spots.start();
    const auto result = spots.wait();
    ASSERT_EQ(result.state, SpotsFetch::State::Answered) << english(result.error);
    ASSERT_TRUE(result.decodedNote);
    EXPECT_EQ(english(*result.decodedNote),
              "Receivers decode JJ00 23 dBm, the device is set to JJ01 23 dBm.");
}

TEST(SpotsClient, TheDatabasesErrorText) {
    REQUIRE_TEST_DATABASE();
    try {
        // Goes below SpotsFetch, which takes a callsign and not a statement, so that the test can
        // send SQL of its own.
        fetchQueryAnswer(testDatabase()->url(), "SELECT * FROM wspr.nothing FORMAT JSON");
        // Reached only if the call above did not throw.
        ADD_FAILURE() << "no error";
    } catch (const UserError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("answered with an error (HTTP status 404)"), std::string::npos) << text;
        EXPECT_NE(text.find("wspr.nothing doesn't exist"), std::string::npos) << text;
        // The text has to stay on one line, whatever the server sent.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // Read-only over GET: the public database's way too, and nothing the client sends changes it.
    EXPECT_THROW(fetchQueryAnswer(testDatabase()->url(), "DROP TABLE wspr.rx"), UserError);
    // The same count as in the first test shows that the refused DROP left the table and its rows
    // alone.
    EXPECT_EQ(fetch(testDatabase()->url(), "K1ABC", 24).summary.spots, 4);
}

TEST(SpotsClient, ServerThatIsNotThere) {
    // freeLoopbackPort has closed its socket by the time it returns, so nothing is expected to
    // listen there and the connection should be refused.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    const auto result = fetch(nobody, "K1ABC", 24);
    ASSERT_EQ(result.state, SpotsFetch::State::Failed);
    const std::string text = english(result.error);
    EXPECT_NE(text.find("The request to the spots database at " + nobody + " failed: "),
              std::string::npos)
        << text;
}

TEST(SpotsClient, AddressesThatAreNotHttp) {
    for (const char* server :
         {"file:///etc/passwd", "ftp://127.0.0.1/", "", "http://a b/", "http://host/\n"}) {
        SCOPED_TRACE(server);
        SpotsFetch::Request request;
        request.server = server;
        request.callsign = "K1ABC";
        try {
            // The refusal has to come from the constructor, before start is ever called.
            SpotsFetch refused(request);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& error) {
            EXPECT_NE(std::string(error.what()).find("must start with http:// or https://"),
                      std::string::npos)
                << error.what();
        }
        // The lower-level call takes an address too, so it has to make the same check without
        // relying on SpotsFetch.
        EXPECT_THROW(fetchQueryAnswer(server, "SELECT 1"), UserError);
    }
}

TEST(SpotsClient, OneRequestNamingTheProgram) {
    // An empty data list is a valid answer, so the fetch succeeds and only the request itself is
    // under test.
    CannedHttpServer server(httpReply("200 OK", R"({"data":[]})"));
    const auto result = fetch(server.url(), "K1ABC", 24);
    ASSERT_EQ(result.state, SpotsFetch::State::Answered) << english(result.error);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // check that also pins the method and the path.
    EXPECT_EQ(requests[0].rfind("GET /?query=SELECT%20", 0), 0u) << requests[0];
    // %27 is an encoded apostrophe: the callsign has to reach the database as a quoted SQL string.
    EXPECT_NE(requests[0].find("%27K1ABC%27"), std::string::npos) << requests[0];
    // The line ends on both sides pin the whole header line, so nothing may follow the version.
    EXPECT_NE(
        requests[0].find(std::string("\r\nUser-Agent: varnel-config/") + kProgramVersion + "\r\n"),
        std::string::npos)
        << requests[0];
}

TEST(SpotsClient, MalformedAnswersAndErrors) {
    const struct {
        std::string reply;
        // Only a part of the message is compared. Where it holds the server's address the text
        // stops before the port, which differs from run to run.
        const char* named;
    } cases[] = {
        {httpReply("200 OK", "not json!"),
         "The spots database gave an answer that cannot be read: not JSON"},
        {httpReply("200 OK", R"({"data":[{"time":1}]})"), "row 1, field \"rx_sign\" is missing"},
        {"garbage\r\n\r\n", "The request to the spots database at http://127.0.0.1:"},
        // Cut short: the length promises more than comes.
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":",
         "The request to the spots database at http://127.0.0.1:"},
        // The server's text made safe: its control characters escaped, blanks around it gone.
        {httpReply("503 Service Unavailable", "\n  busy\x1b[31m now\t \n"),
         "(HTTP status 503): busy\\x1b[31m now"},
        {httpReply("500 Internal Server Error", ""), "(HTTP status 500): (no text)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A server's reply is fixed when it is constructed, so each case needs its own.
        CannedHttpServer server{c.reply};
        const auto result = fetch(server.url(), "K1ABC", 24);
        ASSERT_EQ(result.state, SpotsFetch::State::Failed);
        EXPECT_NE(english(result.error).find(c.named), std::string::npos) << english(result.error);
    }
}

TEST(SpotsClient, SilentServerTimesOut) {
    // With no reply the connection is accepted and the request read, but nothing comes back. Only
    // a time limit can end the fetch.
    CannedHttpServer server(std::nullopt);
    SpotsClientOptions quick;
    // Shortens just the limit on the whole transfer, so that the test takes a fraction of a
    // second; the other options keep their defaults.
    quick.totalTimeout = 300ms;
    auto done =
        std::async(std::launch::async, [&] { return fetch(server.url(), "K1ABC", 24, quick); });
    ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
    const auto result = done.get();
    ASSERT_EQ(result.state, SpotsFetch::State::Failed);
    EXPECT_NE(english(result.error).find(" failed: "), std::string::npos) << english(result.error);
    EXPECT_NE(english(result.error).find("timed out"), std::string::npos) << english(result.error);
    // A single request also shows that a time-out is not followed by another try.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SpotsFetchWorkflow, StopsAFetchUnderWay) {
    CannedHttpServer server(std::nullopt);
    SpotsFetch::Request request;
    request.server = server.url();
    request.callsign = "K1ABC";
    SpotsFetch spots(request);  // the default time-outs: only the stop can end it in time
    // Nothing is sent until start is called.
    EXPECT_EQ(spots.snapshot().state, SpotsFetch::State::Waiting);
    spots.start();
    // start has to set the state before it returns. The silent server keeps the fetch from getting
    // any further, so this check does not race with an answer.
    EXPECT_EQ(spots.snapshot().state, SpotsFetch::State::Fetching);
    // Stop once the request has arrived, so that the stop ends a transfer and not a connect.
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    // The loop ends either when a request has come or when the guard time is up; the ASSERT after
    // it tells the two apart.
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), 1u);
    spots.requestStop();
    auto done = std::async(std::launch::async, [&] { return spots.wait(); });
    ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
    // A fetch that was stopped ends as Stopped and not as Failed, so it can be told from a real
    // error.
    EXPECT_EQ(done.get().state, SpotsFetch::State::Stopped);
}

TEST(SpotsFetchWorkflow, RefusesBadRequestsBeforeSendingAnything) {
    CannedHttpServer server(std::nullopt);
    // The apostrophe would end the quoted callsign in the SQL early. 0 and 721 lie just outside
    // the range of hours, whose ends 1 and 720 are both accepted in the window test.
    for (const auto& [callsign, hours] :
         std::vector<std::pair<std::string, int>>{{"K1ABC'--", 24}, {"K1ABC", 0}, {"K1ABC", 721}}) {
        SCOPED_TRACE(callsign + " " + std::to_string(hours));
        SpotsFetch::Request request;
        request.server = server.url();
        request.callsign = callsign;
        request.hours = hours;
        // The constructor itself must throw, so there is no object that could be started.
        EXPECT_THROW(SpotsFetch{request}, UserError);
    }
    // A request that is sent, as a sentinel: only it reaches the server.
    SpotsFetch::Request good;
    good.server = server.url();
    good.callsign = "K1ABC";
    // Declared after `server` and therefore destroyed before it, so the server is still there
    // while this fetch is taken down.
    SpotsFetch spots(good);
    spots.start();
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The server takes connections in turn, so a request from a refused case would have come first
    // and either raised the count or stood at index 0 in place of this one.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("%27K1ABC%27"), std::string::npos);
}

}  // namespace

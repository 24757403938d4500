/*
 * Checks both ends of a spots lookup: building the SQL text from a typed callsign and a number of
 * hours, and turning the JSON answer into typed records. Accepted queries are checked by the
 * fragments they must contain, so the rest of their wording may change freely. Bad input on either
 * side must throw a UserError whose message names the offending value or field. The parser tests
 * build their answers from one good row, and the refusal cases damage a copy of it.
 */
#include "spots/spots_query.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SpotsQuery, AsksForTheNormalisedCallsignOverTheHours) {
    const struct {
        const char* typed;
        const char* quoted;
    } cases[] = {
        {" k1abc ", "tx_sign = 'K1ABC' "},
        {"K1ABC\n", "tx_sign = 'K1ABC' "},  // blanks at the ends go, as the callsign field does
        {"pj4/k1abc", "tx_sign = 'PJ4/K1ABC' "},
        {"K1ABC/7", "tx_sign = 'K1ABC/7' "},
        {"K1ABC/15", "tx_sign = 'K1ABC/15' "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string query = spotsQuery(c.typed, 24);
        EXPECT_NE(query.find(c.quoted), std::string::npos) << query;
        EXPECT_NE(query.find("INTERVAL 24 HOUR"), std::string::npos) << query;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(query.rfind("SELECT ", 0), 0u) << query;
        // The answer parser refuses a row without a code field, so the query has to ask for that
        // column.
        EXPECT_NE(query.find(" code "), std::string::npos) << query;
        // The ending " FORMAT JSON" is 12 characters long, and it makes ClickHouse answer with the
        // "data" list that parseSpotsAnswer reads.
        EXPECT_EQ(query.substr(query.size() - 12), " FORMAT JSON") << query;
    }
    // 1 and 720 are the ends of the accepted range; 0 and 721 are refused in the next test.
    EXPECT_NE(spotsQuery("K1ABC", 1).find("INTERVAL 1 HOUR"), std::string::npos);
    EXPECT_NE(spotsQuery("K1ABC", 720).find("INTERVAL 720 HOUR"), std::string::npos);
}

// A callsign with a quote or backslash is refused outright, not escaped and sent. The message
// shows it in readable form: a backslash doubled, a newline as \x0a, an empty callsign as a pair
// of quotes.
TEST(SpotsQuery, RefusesWhatTheCallsignRulesRefuseAndHoursOutOfRange) {
    const struct {
        const char* callsign;
        int hours;
        const char* named;  // in the message
    } cases[] = {
        {"K1ABC' OR '1'='1", 24, "K1ABC' OR '1'='1"},
        {"K1ABC'--", 24, "K1ABC'--"},
        {"K1ABC\\", 24, "K1ABC\\\\"},
        {"K1ABC; DROP TABLE wspr.rx", 24, "DROP TABLE"},
        {"K1\nABC", 24, "K1\\x0aABC"},
        {"", 24, "\"\""},
        {"NOCALL", 24, "NOCALL"},
        {"K1ABC", 0, "not 0"},
        {"K1ABC", 721, "not 721"},
        {"K1ABC", -5, "not -5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callsign);
        try {
            spotsQuery(c.callsign, c.hours);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const UserError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

// The backslash needs escaping as well as the quote. With the quote alone escaped, a\' would
// become a\\', where the backslashes pair up and the quote ends the string early.
TEST(SqlQuoted, EscapesBackslashAndQuote) {
    EXPECT_EQ(sqlQuoted("K1ABC"), "'K1ABC'");
    EXPECT_EQ(sqlQuoted("a'b"), "'a\\'b'");
    EXPECT_EQ(sqlQuoted("a\\'; --"), "'a\\\\\\'; --'");
    EXPECT_EQ(sqlQuoted(""), "''");
}

// Puts the row text into the answer unchanged, so it may also hold several rows joined by commas;
// "rows" stays 1 even then.
std::string answerWith(const std::string& row) {
    return R"({"meta":[],"data":[)" + row + "],\"rows\":1}";
}

// The refusal test searches this text for exact pieces, so a change in spelling or spacing here
// must be repeated there.
constexpr char kGoodRow[] =
    R"({"time":1797562079,"rx_sign":"DL1ABC","rx_loc":"JO62qm","tx_loc":"FN42","frequency":14097050,"power":23,"snr":-12,"code":0})";

// The quoted row also carries limits: 4294967295 is the largest 32-bit unsigned value, and -128
// and 127 are the ends of a signed byte. Empty locators are accepted.
TEST(ParseSpotsAnswer, ReadsEveryFieldTyped) {
    const auto spots = parseSpotsAnswer(answerWith(kGoodRow));
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].time, 1797562079);
    EXPECT_EQ(spots[0].receiver, "DL1ABC");
    EXPECT_EQ(spots[0].receiverLocator, "JO62qm");
    EXPECT_EQ(spots[0].decodedLocator, "FN42");
    EXPECT_EQ(spots[0].frequencyHz, 14097050u);
    EXPECT_EQ(spots[0].power, 23);
    EXPECT_EQ(spots[0].snr, -12);
    EXPECT_EQ(spots[0].code, 0);

    // 64-bit integers come quoted in ClickHouse's JSON; the same values quoted read the same.
    const auto quoted = parseSpotsAnswer(answerWith(
        R"({"time":"1797562079","rx_sign":"A","rx_loc":"","tx_loc":"","frequency":"4294967295","power":"-128","snr":"127","code":"-1"})"));
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0].time, 1797562079);
    EXPECT_EQ(quoted[0].frequencyHz, 4294967295u);
    EXPECT_EQ(quoted[0].power, -128);
    EXPECT_EQ(quoted[0].snr, 127);
    EXPECT_EQ(quoted[0].code, -1);

    // No spots is a valid answer, not a fault.
    EXPECT_TRUE(parseSpotsAnswer(R"({"meta":[],"data":[],"rows":0})").empty());
}

TEST(ParseSpotsAnswer, RefusesMalformedAnswersNamingTheFault) {
    const std::string good = kGoodRow;
    // The piece to replace must occur in the good row; otherwise find gives npos and replace
    // throws std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string row = good;
        row.replace(row.find(from), from.size(), to);
        return answerWith(good + "," + row);  // the fault in the second row
    };
    // The numeric faults include values just past a limit, such as 4294967296 for the frequency,
    // and one of twenty digits that does not fit in 64 bits.
    const struct {
        std::string body;
        const char* named;
    } cases[] = {
        {"", "not JSON"},
        {"Code: 81, e.displayText() = DB::Exception", "not JSON"},
        {R"({"data":[)" + good, "not JSON"},  // cut short
        {"[]", "not a JSON object"},
        {R"({"meta":[]})", "no \"data\" list"},
        {R"({"data":{}})", "no \"data\" list"},
        {R"({"data":[1]})", "row 1 is not an object"},
        {replaced(R"("snr":-12,)", ""), "row 2, field \"snr\" is missing"},
        {replaced(R"("rx_sign":"DL1ABC")", R"("rx_sign":5)"),
         "row 2, field \"rx_sign\" is 5, not a text"},
        {replaced(R"("rx_loc":"JO62qm")", R"("rx_loc":null)"), "field \"rx_loc\" is null"},
        {replaced("\"power\":23", "\"power\":200"),
         "field \"power\" is 200, not a whole number from -128 to 127"},
        {replaced("\"snr\":-12", "\"snr\":-12.5"), "field \"snr\" is -12.5"},
        {replaced("\"snr\":-12", "\"snr\":\"12a\""), "field \"snr\" is \"12a\""},
        {replaced("\"snr\":-12", "\"snr\":\"\""), "field \"snr\" is \"\""},
        {replaced("\"snr\":-12", "\"snr\":\"-\""), "field \"snr\" is \"-\""},
        {replaced("\"time\":1797562079", "\"time\":-1"), "field \"time\" is -1"},
        {replaced("\"frequency\":14097050", "\"frequency\":4294967296"),
         "field \"frequency\" is 4294967296"},
        {replaced("\"frequency\":14097050", "\"frequency\":\"99999999999999999999\""),
         "field \"frequency\""},
        {replaced("\"code\":0", "\"code\":true"), "field \"code\" is true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            parseSpotsAnswer(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& error) {
            const std::string text = error.what();
            // Every refusal opens with the same sentence, whatever the fault; the part that
            // differs is checked next.
            EXPECT_EQ(text.rfind("The spots database gave an answer that cannot be read: ", 0), 0u)
                << text;
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
        }
    }
}

}  // namespace

// varnel-cli preview as a user runs it: the WSPR messages of one beacon cycle as receivers print
// them, offline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_process.h"

namespace {

// A WSPR transmission is 162 symbols of four possible values, so the whole line must be digits 0
// to 3. A separator, a label or a stray carriage return would break the length or the digit check.
bool isSymbolLine(const std::string& line) {
    return line.size() == 162 && line.find_first_not_of("0123", 0) == std::string::npos;
}

TEST(CliPreviewTest, PrintsOneLinePerMessageWithNotesOnStandardError) {
    // Cases with one message fit everything into it. The others split it: the first message
    // carries the power, and the second repeats the callsign in angle brackets with the
    // 6-character locator. WSPR power levels end in 0, 3 or 7, so 38 dBm goes out as 37.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> out;
        const char* err;  // a part of standard error
    } cases[] = {
        {{"--callsign", "k1abc", "--locator", "fn42", "--power", "37"},
         {"K1ABC FN42 37"},
         "note: Will use standard WSPR (type 1 messages).\n"},
        {{"--callsign", "K1ABC", "--locator", "FN42AX", "--power", "37", "--six-char"},
         {"K1ABC FN42 37", "<K1ABC> FN42AX 37"},
         "note: Will use extended WSPR (type 1 & 3 messages).\n"},
        {{"--callsign", "K1ABC/P", "--locator", "FN42", "--power", "37"},
         {"K1ABC/P 37", "<K1ABC/P> FN42MM 37"},
         "note: The type 3 message carries a 6-character locator: FN42 is sent as FN42MM"},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", "38"},
         {"K1ABC FN42 37"},
         "note: WSPR cannot carry 38 dBm: sent as 37 dBm.\n"},
        {{"--callsign", "Q1A B", "--locator", "FN42", "--power", "37"},
         {"Q1A FN42 37"},
         "warning: The callsign \"Q1A B\" holds a space"},
        // No port is opened: one that does not exist makes no difference.
        {{"--callsign", "PJ4/K1ABC", "--locator", "FN42AX", "--power", "20"},
         {"PJ4/K1ABC 20", "<PJ4/K1ABC> FN42AX 20"},
         "due to the compound callsign"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--port", "/dev/no-such-port", "preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = runCli(args);
        // Adds the exit code and both streams to a failure in this pass of the loop, which shows
        // which case failed.
        SCOPED_TRACE(shown(run));
        EXPECT_EQ(run.exitCode, 0);
        // Standard output is compared whole, so an extra or missing line fails. Standard error is
        // only searched, so other notes may surround the expected one.
        EXPECT_EQ(lines(run.out), c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos);
    }
}

TEST(CliPreviewTest, SymbolsFollowTheirMessage) {
    const CliRun run = runCli({"preview", "--callsign", "K1ABC", "--locator", "FN42AX", "--power",
                               "37", "--six-char", "--symbols"});
    ASSERT_EQ(run.exitCode, 0) << shown(run);
    const std::vector<std::string> out = lines(run.out);
    // Two messages, each followed by its symbols, make four lines. The test must stop here on
    // another count, because the checks below index into the vector.
    ASSERT_EQ(out.size(), 4u) << shown(run);
    EXPECT_EQ(out[0], "K1ABC FN42 37");
    // The first symbols of this message as wsprcode gives them.
    EXPECT_TRUE(isSymbolLine(out[1])) << out[1];
    // A WSPR symbol is a sync bit plus twice a data bit. Both expected prefixes therefore share
    // the odd and even pattern 11000000100011100010 and differ only in their data bits.
    EXPECT_EQ(out[1].substr(0, 20), "33002000102013122210");
    EXPECT_EQ(out[2], "<K1ABC> FN42AX 37");
    EXPECT_TRUE(isSymbolLine(out[3])) << out[3];
    EXPECT_EQ(out[3].substr(0, 20), "33222002322033322032");
}

TEST(CliPreviewTest, InputNoBeaconCanSendIsRefused) {
    // The power cases sit at the edges of number parsing: 61 is one above the range, "0x14" and "
    // 20" are forms that a lenient parser would accept, and 99999999999 does not fit in 32 bits.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--callsign", "K1ABCD", "--locator", "FN42", "--power", "37"},
         "The WSPR callsign is invalid."},
        {{"--callsign", "K1ABC", "--locator", "FN4", "--power", "37"},
         "Locator should be 4 or 6 characters long: \"FN4\"."},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", "61"},
         "The power must be 0 to 60 dBm"},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", "ten"},
         "--power must be a whole number of dBm, not \"ten\""},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", "0x14"}, "--power must be"},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", " 20"}, "--power must be"},
        {{"--callsign", "K1ABC", "--locator", "FN42", "--power", "99999999999"}, "--power must be"},
        {{"--callsign", "K1ABC", "--locator", "FN42"}, "--power is required"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = runCli(args);
        SCOPED_TRACE(shown(run));
        EXPECT_EQ(run.exitCode, 2);
        // Nothing may reach standard output, so a refusal has to come before the first message is
        // printed.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.err), std::string::npos);
    }
}

}  // namespace

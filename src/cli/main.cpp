// varnel-cli: the Varnel from a terminal and from scripts. The window's jobs, rules and texts,
// without a display.

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/device_session.h"
#include "cli/doctor_command.h"
#include "cli/flash_command.h"
#include "cli/preview_command.h"
#include "cli/spots_command.h"
#include "cli/stop_signals.h"
#include "devicelink/ui_text.h"
#include "program_version.h"
#include "settings/band_table.h"
#include "settings/typed_values.h"
#include "spots/spots_client.h"
#include "workflows/rf_test.h"

namespace {

// Appended by run to the footer of the program and of each command but doctor. The doctor's footer
// spells out its own codes, so a change of their meaning has to be made in both places.
constexpr const char kExitCodes[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the device, a file or the spots database failed, the Varnel has no valid firmware,\n"
    "     or no Varnel is plugged in (the reason on standard error)\n"
    "  2  usage error (several Varnels and no --port among them), or input refused by a check\n"
    "     (nothing was sent to the device)\n"
    "  128+N  ended by signal N (a save in progress is finished first, an RF test carrier\n"
    "     stopped)\n";

// Help text only: the parser passes each FIELD=VALUE on to cli::set as it was typed, so a field
// added there does not show up here by itself.
constexpr const char kFields[] =
    "Fields: callsign, locator, band, frequency (Hz), outputPower (dBm), reportedPower (dBm, or\n"
    "'same'), repeatRate (%), maxRunTime (seconds), cwCallsign, "
    "cwIdentFrequency (0 off, else on),\n"
    "filterType (1 no filter, 2 the low-pass filter kit; 0 on the Alder board, whose filters\n"
    "are on the board), options (1: send the 6-character locator).\n";

// The fields, and the band names: the two 60m bands each have their own.
std::string setFooter() {
    std::string bands;
    // Each name brings its own leading space, so the list can follow "Bands:" directly. The names
    // come from the band table, which keeps the help in step with it.
    for (const Band& band : BandTable::instance().bands()) bands += " " + bandName(band);
    return std::string(kFields) + "Bands:" + bands +
           "\n(\"60m\" alone names both 60m bands: each is named with its centre in MHz.)\n"
           "A field may be given twice only with the same value; band and frequency must agree.\n"
           "Callsigns that receivers show otherwise than typed are saved, with a warning.\n";
}

// Parses the command line and runs the command; returns the exit code.
int run(int argc, char** argv) {
    CLI::App app{"Sets up a Varnel WSPR beacon from the command line.", "varnel-cli"};
    app.set_version_flag("--version", std::string("varnel-cli ") + kProgramVersion);
    // Exactly one command. Apart from --help and --version, a command line without one is a parse
    // error and ends with exit code 2; the chain of branches that runs the command relies on this.
    app.require_subcommand(1);
    // Options of the program (--port, --verbose) are taken after the command too.
    app.fallthrough();

    // The parser keeps references to the variables declared from here on and fills them in
    // app.parse, so they must live as long as app does. The commands that offer --json all bind it
    // to this one common.json, which works because a single command runs per call.
    cli::Common common;
    // The option object is kept to tell later whether --port was given. When it was not,
    // common.port stays empty, which a command such as doctor takes as the request to look for the
    // port itself.
    CLI::Option* portOption = app.add_option(
        "--port", common.port,
        "Serial port of the Varnel (default: the one port whose USB product names the "
        "Varnel)");
    // Reaches the console only after parsing, through setVerbose.
    bool verbose = false;
    app.add_flag("--verbose", verbose,
                 "Print the serial link's diagnostics (retries, damaged replies) on standard error "
                 "as they come (default: only when the command fails)");

    CLI::App* ports = app.add_subcommand("ports", "List the serial ports and mark the Varnels");
    ports->add_flag("--json", common.json, "Print JSON");
    ports->footer(
        "One line per port, tab-separated: the port's name, the USB product it names itself by\n"
        "(empty when it names none), and \"Varnel\" when that is a Varnel.\n");

    CLI::App* status = app.add_subcommand("status", "Connect and show firmware, board and status");
    status->add_flag("--json", common.json, "Print JSON");
    status->footer(
        "Port, firmware version, hardware, mode and status, one 'Label: value' line each; with\n"
        "--json, one object with every key, null where the Varnel cannot say. A Varnel waiting in\n"
        "its bootloader without valid firmware shows its bootloader's version; what it needs\n"
        "comes first, on standard error, and the exit code is 1.\n");

    CLI::App* get = app.add_subcommand("get", "Print the WSPR settings");
    get->footer(
        "One 'field value' line per setting the firmware holds, in the device's order:\n"
        "callsign, locator, frequency, paBias, outputPower, reportedPower, repeatRate, maxRunTime\n"
        "(seconds), cwIdentFrequency, cwCallsign, filterType, options, changeCounter; then\n"
        "firmwareVersion, hardwareVariant, hardwareRevision and deviceId. With --json, one object\n"
        "of the same.\n");
    get->add_flag("--json", common.json, "Print JSON");

    // The assignments stay raw text here. allow60m and dryRun serve both set and import, as path
    // below serves export, import and flash; a default changed for one command changes for the
    // others too.
    std::vector<std::string> assignments;
    bool allow60m = false;
    bool dryRun = false;
    CLI::App* set = app.add_subcommand("set", "Change settings and save them to the device");
    set->add_option("FIELD=VALUE", assignments, "The fields to change")->required();
    set->add_flag("--allow-60m", allow60m, "Allow a move onto the 60 m band");
    set->add_flag("--dry-run", dryRun, "Only show what would change; write nothing");
    set->footer(setFooter());

    std::string path;
    bool force = false;
    CLI::App* exportCommand = app.add_subcommand(
        "export", "Write the settings to a file, replacing it whole or not at all");
    exportCommand->add_option("FILE", path, "Settings file to write; - for standard output")
        ->required();
    exportCommand->add_flag("--force", force, "Replace a read-only FILE (its mode is kept)");
    exportCommand->footer(
        "The file is JSON: the program's version, the firmware version and board it came from,\n"
        "and the fields of 'varnel-cli set --help'. It never holds the device's id, key or change\n"
        "counter, so it sets up this Varnel or another. Only a regular file (or one a link leads\n"
        "to) is replaced.\n");

    CLI::App* importCommand =
        app.add_subcommand("import", "Read settings from a file and save them to the device");
    importCommand
        ->add_option("FILE", path, "Settings file to read (1 MiB at most); - for standard input")
        ->required();
    importCommand->add_flag("--dry-run", dryRun, "Only show what would change");
    importCommand->add_flag("--allow-60m", allow60m, "Allow a move onto the 60 m band");
    importCommand->footer(
        "The file's settings are the fields of 'varnel-cli set --help'. What this board or its\n"
        "firmware cannot hold is left out, the device keeping its own, with a note on standard\n"
        "error; any other refusal names the file, the field and the value, and sends nothing.\n");

    // Taken as texts: the core reads them strictly and says what it refuses.
    std::string rfFrequency = std::to_string(kRfTestDefaultHz);
    // Written out from the constant, and used again as default_str below, so that the bias sent
    // without --bias and the default shown in the help are the same text.
    std::string rfBias = std::to_string(kRfTestDefaultBias);
    // Stays empty without --seconds. Whether the option was given is read from secondsOption, not
    // from this text.
    std::string rfSeconds;
    RfTestConsent rfConsent;
    cli::RfTestOptions rf;
    CLI::App* rfTest = app.add_subcommand(
        "rf-test",
        "Transmit a steady carrier until the time is up or a stop signal (Ctrl+C, SIGTERM, "
        "SIGHUP, ...)");
    // This and the options below are kept as pointers for the exclusions of --stop. default_str
    // only sets what the help shows; the value used when the option is absent is the one the
    // variable already holds.
    CLI::Option* frequencyOption =
        rfTest
            ->add_option("--frequency", rfFrequency,
                         "Frequency in Hz, " + std::to_string(kRfTestLowestHz) + " to " +
                             std::to_string(kRfTestHighestHz) +
                             ", in one of the Varnel's WSPR bands")
            ->type_name("HZ")
            ->default_str(rfFrequency);
    CLI::Option* biasOption =
        rfTest
            ->add_option("--bias", rfBias,
                         "PA bias value, " + std::to_string(kRfTestLowestBias) + " to " +
                             std::to_string(kRfTestHighestBias))
            ->type_name("VALUE")
            ->default_str(rfBias);
    CLI::Option* secondsOption =
        rfTest
            ->add_option("--seconds", rfSeconds,
                         "How long to transmit, 0.1 to 86400 (default: until stopped)")
            ->type_name("SECONDS");
    CLI::Option* allow60mOption =
        rfTest->add_flag("--allow-60m", rfConsent.sixtyMetres, "Allow a carrier on the 60 m band");
    CLI::Option* outsideBandsOption = rfTest->add_flag(
        "--outside-bands", rfConsent.outsideBands,
        "Allow a carrier outside the Varnel's WSPR bands (only where your licence allows it)");
    CLI::Option* stopOption = rfTest->add_flag(
        "--stop", rf.stopOnly,
        "Only end a carrier left on (by a program that ended) and wait for the device to confirm");
    // Every other option of rf-test is listed. A new one has to be added here, or --stop would
    // accept it and then ignore it, since no test values are read with --stop.
    for (CLI::Option* testOption :
         {frequencyOption, biasOption, secondsOption, allow60mOption, outsideBandsOption}) {
        // CLI11 makes the exclusion mutual, so --stop together with --bias is refused in either
        // order. Only options that were typed count: the preset frequency and bias do not clash
        // with --stop.
        stopOption->excludes(testOption);
    }
    rfTest->footer(
        "A carrier outside the WSPR bands of the Varnel's board and firmware needs\n"
        "--outside-bands; one in the 60 m allocations (" +
        std::to_string(kSixtyMetresLowestHz) + " to " + std::to_string(kSixtyMetresHighestHz) +
        " Hz) needs\n--allow-60m. A stop signal (SIGHUP too: a closed terminal) ends the carrier "
        "at\n"
        "once; the program then exits with 128+N.\n");

    bool yes = false;
    CLI::App* flashCommand = app.add_subcommand(
        "flash",
        "Update the firmware from an Intel HEX file (Ctrl+C stops it while it safely can)");
    // The parser only sees to it that a name is given. Whether the file can be read is found out
    // by cli::flash, so an unreadable file ends with exit code 1 and a missing argument with 2.
    flashCommand->add_option("FILE", path, "Firmware file (.hex)")->required();
    // Lifts the check for older firmware and nothing else: a damaged file, or one refused for the
    // device's hardware, is turned down with --yes as well.
    flashCommand->add_flag("--yes", yes, "Install firmware older than the Varnel's own");

    cli::PreviewOptions preview;
    CLI::App* previewCommand = app.add_subcommand(
        "preview",
        "Show the WSPR messages a Varnel sends, as receivers print them (no device needed)");
    previewCommand->add_option("--callsign", preview.callsign, "WSPR callsign")->required();
    previewCommand->add_option("--locator", preview.locator, "4 or 6 character locator")
        ->required();
    previewCommand->add_option("--power", preview.power, "Reported power in dBm")
        ->type_name("DBM")
        ->required();
    previewCommand->add_flag("--six-char", preview.sixCharLocator,
                             "Transmit the 6 character locator (extended WSPR)");
    previewCommand->add_flag("--symbols", preview.symbols,
                             "After each message, its 162 channel symbols (tones 0-3)");
    previewCommand->footer(
        "One line per message of the transmission cycle, in order. Warnings and notes go to\n"
        "standard error, marked \"warning:\" and \"note:\".\n");

    CLI::App* doctorCommand = app.add_subcommand(
        "doctor", "Try to open the Varnel's port; if it will not open, say why and how to fix it");
    doctorCommand->add_flag("--json", common.json, "Print JSON");
    doctorCommand->footer(
        "Opens the port as the other commands do, without talking to the device. Without\n"
        "--port it examines the one port whose USB product names the Varnel, or, when there is\n"
        "none, says what to check. Each finding (who holds the port, the group to join, ...)\n"
        "comes with its fix.\n"
        "Exit codes: 0 the port opens; 1 it cannot be used, or there is no port (the findings\n"
        "on standard output), or the findings could not be written; 2 usage error, or several\n"
        "Varnels and no --port; 128+N ended by signal N.\n");

    cli::SpotsOptions spotsOptions;
    // Callsign and server go into strings of their own and are copied into spotsOptions only when
    // their option was given, so that cli::spots can tell an absent option from typed text.
    std::string spotsCallsign;
    std::string spotsServer;
    CLI::App* spotsCommand = app.add_subcommand(
        "spots", "Show who hears the beacon, from the public WSPR database (needs the internet)");
    CLI::Option* spotsCallsignOption = spotsCommand->add_option(
        "--callsign", spotsCallsign, "The callsign to look for (default: the Varnel's)");
    // The struct's initial value doubles as the default shown in the help. The range is named for
    // the reader only; the parser does not check it.
    spotsCommand->add_option("--hours", spotsOptions.hours, "The last this many hours, 1 to 720")
        ->type_name("H")
        ->default_str(spotsOptions.hours);
    spotsCommand
        ->add_option("--timeout", spotsOptions.timeout,
                     "Seconds to wait for the whole answer, 1 to 600")
        ->type_name("S")
        ->default_str(spotsOptions.timeout);
    spotsCommand->add_flag("--json", common.json, "Print JSON");
    CLI::Option* spotsServerOption = spotsCommand->add_option(
        "--server", spotsServer,
        std::string("The database's base address (default: VARNEL_SPOTS_SERVER, else ") +
            kDefaultSpotsServer + ")");
    spotsCommand->footer(
        "One query to the database per run. A summary line, then one line per receiver, farthest\n"
        "first: callsign, locator, distance and bearing from the beacon's locator, spots, best\n"
        "SNR, last heard (UTC) and bands. Without --callsign the Varnel's settings are read, and\n"
        "a warning says when receivers decode another locator or power than it is set to.\n"
        "With no spots, what commonly keeps a beacon off the map. Exit code 1 when the database\n"
        "cannot be reached, does not answer in time or answers with an error.\n");

    // Every command's help ends with the exit codes; the doctor's own come in its footer. The
    // program's are set only now: a command takes its parent's footer as its own when it is made.
    for (CLI::App* command : app.get_subcommands({})) {
        if (command == doctorCommand) continue;
        const std::string footer = command->get_footer();
        // A footer that is there already ends its last line, so the extra newline puts a blank
        // line before the exit codes. Flash has no footer of its own and gets the exit codes
        // alone, without that gap.
        command->footer(footer + (footer.empty() ? "" : "\n") + kExitCodes);
    }
    app.footer(kExitCodes);

    try {
        // Throws for --help and --version too, not just for mistakes; the handler below tells them
        // apart by the code that app.exit returns.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistyped command is left over as an extra argument, and the complaint would only be
        // that no command was given.
        const std::vector<std::string> left = app.remaining();
        // With "varnel-cli stauts", CLI11 finds the required command missing before it complains
        // about the extra word. The error is then a RequiredError while "stauts" is left over, and
        // that word is named as the unknown command. Without a leftover word the error goes on to
        // app.exit.
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !left.empty()) {
            std::string commands;
            // The empty filter yields all commands that were added; a call without an argument
            // would give only those found on the command line.
            for (const CLI::App* command : app.get_subcommands({})) {
                commands += (commands.empty() ? "" : ", ") + command->get_name();
            }
            std::cerr << "Unknown command \"" << left.front() << "\"; the commands are " << commands
                      << ".\nRun with --help for more information.\n";
            return cli::kExitRefused;
        }
        // Prints the help or version on standard output, or the complaint on standard error. CLI11
        // has codes of its own for mistakes, such as 106 for a missing required option; all but 0
        // become 2 here, the usage error the help promises.
        const int code = app.exit(error);
        return code == 0 ? cli::kExitOk : cli::kExitRefused;
    }

    // The flag is known only now, and no command has run yet. A diagnostic that came earlier would
    // have been held, and would still be printed by finish if the command fails, even with
    // --verbose.
    cli::console().setVerbose(verbose);

    // What a command printed is its result for these; for the others the device work is, and a
    // closed standard output (a pipe whose reader went) only loses the report of it.
    const bool printsResult =
        *previewCommand || *ports || *doctorCommand || *status || *get || *spotsCommand;
    // Each branch below sets the code. This value would be returned only if no command matched,
    // which require_subcommand rules out.
    int code = cli::kExitRefused;
    try {
        // Checked for every command, also for those that use no port, and inside the try so that a
        // refusal is reported like any other. An option tests true once it was given, so a
        // left-out --port is not checked.
        if (*portOption) cli::checkPortName(common.port);
        if (*previewCommand) {
            code = cli::preview(preview, std::cout, std::cerr);
        } else if (*spotsCommand) {
            // Left unset without --callsign, which is the case where the callsign is taken from
            // the Varnel's settings.
            if (*spotsCallsignOption) spotsOptions.callsign = spotsCallsign;
            if (*spotsServerOption) spotsOptions.server = spotsServer;
            code = cli::spots(common, spotsOptions, std::cout, std::cerr);
        } else if (*ports) {
            code = cli::listPorts(common, std::cout);
        } else if (*doctorCommand) {
            code = cli::doctor(common, std::cout);
        } else if (*status) {
            code = cli::status(common, std::cout);
        } else if (*get) {
            code = cli::get(common, std::cout);
        } else if (*set) {
            code = cli::set(common, assignments, allow60m, dryRun, std::cout);
        } else if (*exportCommand) {
            code = cli::exportSettings(common, path, force, std::cout);
        } else if (*importCommand) {
            code = cli::importSettings(common, path, dryRun, allow60m, std::cout);
        } else if (*flashCommand) {
            code = cli::flash(common, path, yes, std::cout);
        } else if (*rfTest) {
            // nullopt means no time limit, so the carrier runs until it is stopped. Testing the
            // option rather than the text keeps that apart from a value that was typed, which
            // rfTestValues has to read.
            const std::optional<std::string> seconds =
                *secondsOption ? std::optional<std::string>(rfSeconds) : std::nullopt;
            // The values are read before cli::rfTest is called, so one that is refused ends the
            // command before that call can do anything with the device. With --stop there are no
            // values to read: the exclusions above have turned away all that could be typed.
            if (!rf.stopOnly) rf.values = rfTestValues(rfFrequency, rfBias, seconds, rfConsent);
            code = cli::rfTest(common, rf, std::cout);
        }
    } catch (const cli::CliFailure& failure) {
        // Flushed first, so that what the command already printed comes before the error when both
        // streams go to the same terminal or file. This handler has to stand ahead of the one for
        // std::exception: a CliFailure is one too, and would lose its code there and end as 1.
        std::cout.flush();
        std::cerr << failure.what() << '\n';
        return failure.code;
    } catch (const ValueRefused& refusal) {
        std::cerr << refusal.what() << '\n';
        // A refused value counts as refused input, hence 2, where any other exception ends as 1.
        return cli::kExitRefused;
    } catch (const std::exception& error) {
        // The last resort for errors the command did not turn into a CliFailure. Their text still
        // has to be put into English here, while that of a CliFailure is printed as it is.
        std::cout.flush();
        std::cerr << english(userTextOf(error)) << '\n';
        return cli::kExitFailed;
    }
    // Flushed before the stream is tested, because output still in the buffer has not failed yet:
    // a full disk may show only now.
    std::cout.flush();
    // Only a success is turned into a failure. A command that already ended with 1 or 2 keeps its
    // code, and one whose result is the work on the device, such as set or flash, stays at 0 even
    // if its report was lost.
    if (!std::cout && printsResult && code == cli::kExitOk) {
        std::cerr << "Unable to write the result to standard output.\n";
        return cli::kExitFailed;
    }
    return code;
}

}  // namespace

// The order of the steps matters: signals, then the console, then the command. finish gets the
// exit code only once run has returned, when the command's local DeviceSession has already been
// closed, so diagnostics that come while the port closes are among the held lines too. The exit
// code passes through finish unchanged.
int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the blocked signals.
    cli::holdStopSignals();
    // Before any connection: from here on the link's diagnostics go through the console.
    cli::console();
    // The diagnostics held back come after the failure's own message, which is read first.
    return cli::console().finish(run(argc, argv));
}

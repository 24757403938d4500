/*
 * Starts and seeds one server for the whole program on first use, and keeps either the server or
 * the reason it failed. Both accessors go through the same call_once, so asking for the reason
 * also starts the server if nothing has yet. The outcome is settled once and does not change
 * afterwards.
 */
#include "spots_database.h"

#include <memory>
#include <mutex>

namespace {

// `server` and `problem` are written only inside the call_once, which orders those writes before
// the return of each caller. Reading them therefore needs no lock.
struct Database {
    std::once_flag started;
    std::unique_ptr<ClickHouseServer> server;
    std::string problem;
};

// Destroyed at exit, which stops the server.
Database database;

}  // namespace

const ClickHouseServer* testDatabase() {
    // Errors are caught inside the callable. If one escaped, call_once would not count as done and
    // the next test would go through the slow start again.
    std::call_once(database.started, [] {
        try {
            // Held locally until the seeding is done. If that throws, the server is stopped on the
            // way out and testDatabase returns nullptr rather than a half-filled database.
            auto server = std::make_unique<ClickHouseServer>();
            seedSpots(*server);
            database.server = std::move(server);
        } catch (const std::exception& error) {
            database.problem = error.what();
        }
    });
    return database.server.get();
}

const std::string& testDatabaseProblem() {
    // Makes sure the start has been tried; before that, an empty text would say nothing.
    testDatabase();
    return database.problem;
}

// The columns left out, such as distance and the latitudes, take ClickHouse's default of 0. The
// distances that the tests expect therefore have to come from the locators.
void seedSpots(const ClickHouseServer& server) {
    // Times relative to the server's clock, so that the window of hours holds what it should
    // whenever the tests run.
    server.execute(
        "INSERT INTO wspr.rx (id, time, band, rx_sign, rx_loc, tx_sign, tx_loc, frequency, "
        "power, snr, code) VALUES "
        "(1, now() - 3600, 14, 'N1FAR', 'NJ50', 'K1ABC', 'JJ00', 14097050, 23, -20, 0), "
        "(2, now() - 1800, 7, 'N1FAR', 'NJ50', 'K1ABC', 'JJ00', 7040150, 23, -7, 0), "
        "(3, now() - 7200, 14, 'B2NEAR', 'JJ09', 'K1ABC', 'JJ00', 14097050, 23, -25, 0), "
        "(4, now() - 600, 14, 'C3SOUTH', 'JI09', 'K1ABC', 'JJ00', 14097050, 30, -3, 0), "
        "(5, now() - 900, 14, 'X1DOUBT', 'RR99', 'K1ABC', 'JJ00', 14097050, 23, 10, 1), "
        "(6, now() - 30 * 3600, 14, 'OLD1', 'JJ09', 'K1ABC', 'JJ00', 14097050, 23, -1, 0), "
        "(7, now() - 300, 14, 'DECOY1', 'JJ09', 'K1ABD', 'JJ00', 14097050, 23, 0, 0), "
        "(8, now() - 300, 14, 'DECOY2', 'JJ09', 'K1AB', 'JJ00', 14097050, 23, 0, 0), "
        "(9, now() - 100, 14, 'PJ4RX', 'FK52', 'PJ4/K1ABC', 'FK52', 14097050, 37, -9, 0)");
}

#pragma once
// The test program's database and the spots seeded into it, with what a query should find. The
// server starts at the first call of testDatabase and stops when the program exits (or dies: see
// ClickHouseServer), so a program run starts at most one, and one that needs none starts none.

#include <string>

#include "clickhouse_server.h"

// The program's server, seeded; nullptr when it could not be started (testDatabaseProblem says
// why). Safe from any thread.
const ClickHouseServer* testDatabase();
const std::string& testDatabaseProblem();

// Fails the test when there is no database, skipping it only when ClickHouse is not installed.
#define REQUIRE_TEST_DATABASE()                                                   \
    do {                                                                          \
        if (!testDatabase()) {                                                    \
            if (testDatabaseProblem().find("not installed") != std::string::npos) \
                GTEST_SKIP() << testDatabaseProblem();                            \
            FAIL() << "no test database: " << testDatabaseProblem();              \
        }                                                                         \
    } while (false)

// The beacon K1ABC at JJ00 (0.5 N, 1 E) heard within the last day by N1FAR at NJ50 (twice, on
// 20m and 40m), B2NEAR at JJ09 and C3SOUTH at JI09, which decoded 30 dBm instead of 23; the
// distances from JJ00 are worked out by hand in spots_server_test.cpp. Decoys: a doubtful spot
// (code 1), OLD1 heard 30 hours ago, the callsigns K1ABD and K1AB, and PJ4/K1ABC heard by PJ4RX.
void seedSpots(const ClickHouseServer& server);

#pragma once
// The test run's database and the spots seeded into it, with what a query should find.

#include <string>

#include "clickhouse_server.h"

// The run's server; nullptr when it could not be started (testDatabaseProblem says why).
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

// The spots tests' main: one ClickHouse server for the whole run (it takes seconds to start),
// seeded once, stopped at the end whatever the tests did.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "spots_database.h"

namespace {

std::unique_ptr<ClickHouseServer> server;
std::string problem;

class DatabaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            server = std::make_unique<ClickHouseServer>();
            seedSpots(*server);
        } catch (const std::exception& error) {
            server.reset();
            problem = error.what();
            std::cerr << "no test database: " << problem << "\n";
        }
    }
    void TearDown() override { server.reset(); }
};

}  // namespace

const ClickHouseServer* testDatabase() { return server.get(); }
const std::string& testDatabaseProblem() { return problem; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DatabaseEnvironment);
    return RUN_ALL_TESTS();
}

// The progress worker's start and stop roads against a service whose
// answers the test writes, with a clock that moves only when the worker
// sleeps.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "traypanel/pending.h"

namespace {

using os::ServiceStatus;

class ScriptedService : public traypanel::ServiceHandle {
public:
    ScriptedService() : ServiceHandle("scripted") {}
    bool Start(uint32_t* error) override {
        *error = startError;
        return startError == 0;
    }
    bool ControlStop(ServiceStatus* status, uint32_t* error) override {
        *error = stopError;
        *status = stopStatus;
        return stopError == 0;
    }
    // A worker whose stall rule fails would ask for ever: past the limit the
    // query fails, which ends every road, and the test with it.
    static constexpr int kQueryLimit = 100;
    bool QueryStatus(ServiceStatus* status, uint32_t* error) override {
        if (++queries > kQueryLimit) {
            ADD_FAILURE() << "the worker asked " << kQueryLimit << " times and still waits";
            *error = os::ERROR_SERVICE_REQUEST_TIMEOUT;
            return false;
        }
        *error = 0;
        if (statuses.size() > 1) {
            *status = statuses.front();
            statuses.pop_front();
        } else {
            *status = statuses.front();  // the last one stays
        }
        return true;
    }
    uint32_t startError = 0, stopError = 0;
    ServiceStatus stopStatus{os::SERVICE_STOP_PENDING, 0, 20000};
    std::deque<ServiceStatus> statuses;
    int queries = 0;
};

class PendingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are shared by the whole program and the new ones capture this fixture, so they
        // must be put back before it is destroyed.
        saved_ = traypanel::Hooks();
        traypanel::Hooks() = {[this](uint32_t ms) {
                                  sleeps_.push_back(ms);
                                  // Time passes only through sleeps, which makes the worker's time
                                  // limits exact.
                                  clock_ += ms;
                              },
                              [this] { return clock_; },
                              [this] { return pendingPasses_-- > 0; }};
    }
    void TearDown() override { traypanel::Hooks() = saved_; }

    traypanel::PendingHooks saved_;
    std::vector<uint32_t> sleeps_;
    uint64_t clock_ = 1000000;
    // Each question uses up one: with 2 the hook answers true twice and false from then on.
    int pendingPasses_ = 0;
    ScriptedService service_;
};

TEST_F(PendingTest, StartRoads) {
    struct Case {
        const char* what;
        uint32_t startError;
        std::vector<ServiceStatus> statuses;
        int pendingPasses;  // AnyInstancePending answers true this often
        bool result;
        int position;
        size_t sleeps;
    } cases[] = {
        {"already running", os::ERROR_SERVICE_ALREADY_RUNNING, {{os::SERVICE_RUNNING, 0, 0}}, 0, true, 0, 0},
        {"start refused", os::ERROR_SERVICE_DOES_NOT_EXIST, {{os::SERVICE_STOPPED, 0, 0}}, 0, false, 0, 0},
        {"all up", 0, {{os::SERVICE_RUNNING, 0, 0}}, 0, true, 20, 1},
        {"pending, then up", 0,
         {{os::SERVICE_START_PENDING, 0, 30000}, {os::SERVICE_START_PENDING, 1, 30000}, {os::SERVICE_RUNNING, 0, 0}},
         2, true, 20, 2 + 3},
        {"one instance never answers", 0, {{os::SERVICE_RUNNING, 0, 0}}, 1000, true, 20, 17},
        {"start pending never moves", 0, {{os::SERVICE_START_PENDING, 0, 3000}}, 0, false, 2, 4},
        {"start pending stalls past zemsvr's hint", 0, {{os::SERVICE_START_PENDING, 3, 10000}}, 0, false, 2, 11},
        {"ends stopped", 0, {{os::SERVICE_START_PENDING, 0, 1000}, {os::SERVICE_STOPPED, 0, 0}}, 0, false, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sleeps_.clear();
        service_.queries = 0;
        service_.startError = c.startError;
        service_.statuses.assign(c.statuses.begin(), c.statuses.end());
        pendingPasses_ = c.pendingPasses;
        traypanel::TPendingThread worker(&service_, traypanel::TPendingThread::kStart, nullptr);
        EXPECT_EQ(worker.DoStart(), c.result);
        EXPECT_EQ(worker.ProgressPosition(), c.position);
        EXPECT_EQ(sleeps_.size(), c.sleeps);
        EXPECT_EQ(worker.ProgressMax(), 20);
    }
}

TEST_F(PendingTest, StartPendingWaitsATenthOfTheHintWithinBounds) {
    // A tenth of 200000 is 20000, cut to 10000; a tenth of 2000 is 200, raised to 1000; a tenth of
    // 50000 is used as 5000. The last 1000 comes after the service is running. The check point
    // rises each time, so no wait counts as a stall.
    service_.statuses = {{os::SERVICE_START_PENDING, 0, 200000}, {os::SERVICE_START_PENDING, 1, 2000},
                         {os::SERVICE_START_PENDING, 2, 50000}, {os::SERVICE_RUNNING, 0, 0}};
    traypanel::TPendingThread worker(&service_, traypanel::TPendingThread::kStart, nullptr);
    EXPECT_TRUE(worker.DoStart());
    EXPECT_EQ(sleeps_, (std::vector<uint32_t>{10000, 1000, 5000, 1000}));
}

TEST_F(PendingTest, StopRoads) {
    struct Case {
        const char* what;
        uint32_t stopError;
        ServiceStatus first;
        std::vector<ServiceStatus> statuses;
        bool result;
        int position;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {"not running", os::ERROR_SERVICE_NOT_ACTIVE, {}, {{os::SERVICE_STOPPED, 0, 0}}, true, 0, {}},
        {"no answer to the stop", os::ERROR_SERVICE_REQUEST_TIMEOUT, {}, {{os::SERVICE_RUNNING, 0, 0}}, false, 0, {}},
        {"stops step by step",
         0,
         {os::SERVICE_STOP_PENDING, 0, 20000},
         {{os::SERVICE_STOP_PENDING, 1, 20000}, {os::SERVICE_STOP_PENDING, 2, 20000}, {os::SERVICE_STOPPED, 0, 0}},
         true,
         10,
         {2000, 2000, 2000}},
        {"check point stalls beyond the hint",
         0,
         {os::SERVICE_STOP_PENDING, 0, 5000},
         {{os::SERVICE_STOP_PENDING, 1, 5000}},
         false,
         6,
         {1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        // zemsvr's numbers: the dialog looks every second.
        {"stops within zemsvr's hint",
         0,
         {os::SERVICE_STOP_PENDING, 0, 10000},
         {{os::SERVICE_STOP_PENDING, 1, 10000}, {os::SERVICE_STOPPED, 0, 0}},
         true,
         10,
         {1000, 1000}},
        {"ends running", 0, {os::SERVICE_STOP_PENDING, 0, 0}, {{os::SERVICE_RUNNING, 0, 0}}, false, 0, {1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sleeps_.clear();
        service_.queries = 0;
        service_.stopError = c.stopError;
        service_.stopStatus = c.first;
        service_.statuses.assign(c.statuses.begin(), c.statuses.end());
        traypanel::TPendingThread worker(&service_, traypanel::TPendingThread::kStop, nullptr);
        EXPECT_EQ(worker.DoStop(), c.result);
        EXPECT_EQ(worker.ProgressPosition(), c.position);
        EXPECT_EQ(sleeps_, c.sleeps);
    }
}

}  // namespace

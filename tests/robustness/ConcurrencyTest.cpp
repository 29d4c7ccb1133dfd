// Many threads calling all four exports at once against the simulated bridge
// library on the demo system: every answer is the one a single thread gets,
// and the bridge library never sees two sessions open at the same time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Vedovodiv.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/robustness/DemoSystem.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

namespace
{
constexpr int kThreads = 8;
constexpr int kCallsPerThread = VEDO_CALLS_PER_THREAD; // 250: 2,000 calls in all
using demo::kVendor;
const char* const kModels[] = {"QX-1062", "QX-1071", "QX-1084", "QX-9999"};

// One export call and what it answered.
struct tCall
{
    int kind; // 0 count, 1 root bus number, 2 cached count, 3 update
    int model;
    uint32_t rootBus;
    uint32_t chassis;

    bool operator==(const tCall& other) const
    {
        return kind == other.kind && model == other.model && rootBus == other.rootBus && chassis == other.chassis;
    }
};
struct tAnswer
{
    int32_t code;
    uint32_t value;
    bool operator==(const tAnswer& other) const { return code == other.code && value == other.value; }
};

tAnswer Issue(const tCall& call)
{
    const char* model = kModels[call.model];
    switch (call.kind)
    {
    case 0:
    {
        int32_t count = -1;
        const int32_t code = PXISA_Chassis_GetCount(kVendor, model, &count);
        return {code, static_cast<uint32_t>(count)};
    }
    case 1:
    {
        uint32_t number = 0;
        const int32_t code = PXISA_Chassis_GetPCIRootBusNumber(kVendor, model, call.rootBus, call.chassis, &number);
        return {code, number};
    }
    case 2:
    {
        int32_t count = -1;
        const int32_t code = QMPXI_Chassis_GetCount_NoCache(kVendor, model, &count);
        return {code, static_cast<uint32_t>(count)};
    }
    default:
        return {QMPXI_Chassis_UpdateCache(), 0};
    }
}

// The calls of one thread: a fixed pseudo-random mix of every kind, root bus
// and chassis indexes in and out of range.
std::vector<tCall> CallsOf(int thread)
{
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(thread + 1);
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<tCall> calls;
    for (int i = 0; i < kCallsPerThread; ++i)
    {
        tCall call{};
        call.kind = static_cast<int>(next(4));
        call.model = static_cast<int>(next(4));
        call.rootBus = next(6);
        call.chassis = next(4);
        calls.push_back(call);
    }
    return calls;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class Concurrency : public tInProcessModule<>
{
protected:
    void SetUp() override
    {
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_Log);
        AttachModule();
    }
    void TearDown() override
    {
        tInProcessModule::TearDown();
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    demo::tDemoSystem m_System;
    tTestDirectory m_Directory{"concurrency"};
    const std::string m_Log = m_Directory.PathOf("calls.log");
};

TEST_F(Concurrency, EightThreadsGetTheSingleThreadedAnswersOneSessionAtATime)
{
    // Every model is cached first, so no answer depends on the order of calls.
    ASSERT_EQ(0, QMPXI_Chassis_UpdateCache());

    std::vector<std::vector<tCall>> calls;
    for (int thread = 0; thread < kThreads; ++thread)
        calls.push_back(CallsOf(thread));

    // The single-threaded answer of every distinct call.
    std::vector<std::pair<tCall, tAnswer>> expected;
    for (const auto& list : calls)
        for (const tCall& call : list)
        {
            bool known = false;
            for (const auto& entry : expected)
                known = known || entry.first == call;
            if (!known)
                expected.emplace_back(call, Issue(call));
        }

    std::vector<std::vector<tAnswer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&, thread] {
            for (const tCall& call : calls[thread])
                answers[thread].push_back(Issue(call));
        });
    for (std::thread& thread : threads)
        thread.join();

    size_t discovering = 0;
    for (int thread = 0; thread < kThreads; ++thread)
        for (size_t i = 0; i < calls[thread].size(); ++i)
        {
            const tCall& call = calls[thread][i];
            discovering += call.kind == 0 || call.kind == 3;
            for (const auto& entry : expected)
                if (entry.first == call)
                {
                    EXPECT_EQ(entry.second.code, answers[thread][i].code)
                        << "thread " << thread << " call " << i << " kind " << call.kind;
                    EXPECT_EQ(entry.second.value, answers[thread][i].value)
                        << "thread " << thread << " call " << i << " kind " << call.kind;
                }
        }

    // Each discovering call (the update and the single-threaded ones
    // included) loaded the library once, and no load saw two sessions.
    const std::string log = testfiles::ReadFile(m_Log);
    size_t loads = 1;
    for (const auto& entry : expected)
        loads += entry.first.kind == 0 || entry.first.kind == 3;
    loads += discovering;
    EXPECT_EQ(loads, CountOf(log, "\nload ") + (log.compare(0, 5, "load ") == 0 ? 1 : 0));
    EXPECT_EQ(loads, CountOf(log, "max_open_sessions "));
    EXPECT_EQ(loads, CountOf(log, "max_open_sessions 1"));
    EXPECT_EQ(loads, CountOf(log, "unload open_sessions=0"));
    std::printf("%d threads, %d calls, %zu of them discovering\n", kThreads, kThreads * kCallsPerThread, discovering);
}
} // namespace

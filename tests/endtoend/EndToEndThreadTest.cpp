// Discovering calls from two threads at once run one after another: each
// loads the bridge library, opens and closes its session and unloads the
// library before the other starts, as the simulator's call log shows.
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/endtoend/EndToEndFixture.h"

namespace endtoend
{
namespace
{
// The log's session and load events in order, other calls left out.
std::vector<std::string> SessionEvents(const std::string& log)
{
    std::vector<std::string> events;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string word = line.substr(0, line.find(' '));
        if (word == "max_open_sessions")
            events.push_back(line);
        else if (word == "load" || word == "unload" || word == "OpenSession" || word == "CloseSession")
            events.push_back(word);
    }
    return events;
}

TEST_F(tEndToEnd, ConcurrentCountsRunOneAfterAnother)
{
    // Enough bridges that one discovery takes a while.
    std::vector<std::string> entries = {"1a2b:0a01", "1a2b:0a02"};
    Describe("qx9.ini", "Quellmark", "QX-9", entries);
    std::string topology;
    for (uint32_t chassis = 0; chassis < 8; ++chassis)
    {
        const std::string root = "MR00:" + std::to_string(10 + chassis) + ",00,";
        topology += Bridge(0x100 + chassis, "1a2b:0a01", root + "01", 2 * chassis);
        topology += Bridge(0x200 + chassis, "1a2b:0a02", root + "02", 2 * chassis + 1);
    }
    UseTopology(topology);

    // A few rounds, so that calls which do not wait for each other are
    // caught overlapping.
    constexpr int kRounds = 5;
    const std::vector<std::string> once = {"load", "OpenSession", "CloseSession", "max_open_sessions 1", "unload"};
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round)
    {
        std::atomic<int> ready{0};
        int32_t codes[2] = {-1, -1};
        int32_t counts[2] = {-1, -1};
        auto run = [&](int index) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            codes[index] = m_Driver.GetCount("Quellmark", "QX-9", &counts[index]);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(0, codes[i]);
            EXPECT_EQ(8, counts[i]);
        }
        expected.insert(expected.end(), once.begin(), once.end());
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(expected, SessionEvents(Log())) << Log();
}
} // namespace
} // namespace endtoend

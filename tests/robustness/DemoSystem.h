// The bundled demo system (samples/demo-system) as the tests' host computer:
// its installation directory in the registry, its PCI tree in the simulated
// bridge library, and the answers the driver gives for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace demo
{
constexpr char kVendor[] = "Quellmark";

struct tModel
{
    const char* model;
    std::vector<std::vector<uint32_t>> chassis; // root bus numbers of each chassis
};

// Every installed model; QX-1071 is installed but not connected.
inline const std::vector<tModel>& Models()
{
    static const std::vector<tModel> models = {
        {"QX-1062", {{0x42, 0x48}}},
        {"QX-1071", {}},
        {"QX-1084", {{0x03, 0x08, 0x0d, 0x12}, {0x22, 0x28, 0x2e, 0x34}}},
        // Miswritten on purpose (the switch's upstream port listed first):
        // each chassis takes the other's downstream ports.
        {"QX-1085", {{0x02, 0x22, 0x28, 0x2e, 0x34}, {0x21, 0x03, 0x08, 0x0d, 0x12}}},
    };
    return models;
}

// A path below samples/demo-system in the form the driver's platform takes
// (under Wine the Unix root is drive Z:).
inline std::string PathOf(const std::string& relative)
{
    std::string path = std::string(VEDO_DEMO_SYSTEM) + relative;
#ifdef _WIN32
    for (char& c : path)
        if (c == '/')
            c = '\\';
    path = "Z:" + path;
#endif
    return path;
}

// Points the registry and the simulated library at the demo system for the
// life of the object. (Tests of the driver linked in also forget its cached
// installation path around it.)
class tDemoSystem
{
public:
    tDemoSystem()
    {
        m_Registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", PathOf("install/"));
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, PathOf("topology.txt"));
    }
    ~tDemoSystem() { testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, ""); }
    tDemoSystem(const tDemoSystem&) = delete;
    tDemoSystem& operator=(const tDemoSystem&) = delete;

private:
    tTestRegistry m_Registry;
};
} // namespace demo

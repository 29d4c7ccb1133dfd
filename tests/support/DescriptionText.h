// The text of a chassis description for tests to write: its vendor and model
// and its bridge entries, named Bridge1SubsystemID, Bridge2SubsystemID, ...
// in the order given.
#pragma once

#include <string>
#include <vector>

namespace descriptiontext
{
// Without entries the description has no [RootBusBridges] section at all.
inline std::string Description(const std::string& vendor, const std::string& model,
                               const std::vector<std::string>& entries)
{
    std::string text = "[Chassis]\nVendor=" + vendor + "\nModel=" + model + "\n";
    if (!entries.empty())
        text += "[RootBusBridges]\n";
    for (size_t i = 0; i < entries.size(); ++i)
        text += "Bridge" + std::to_string(i + 1) + "SubsystemID=" + entries[i] + "\n";
    return text;
}
} // namespace descriptiontext

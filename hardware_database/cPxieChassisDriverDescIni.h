// A PXI Express chassis driver description: section "Chassis" names the
// chassis ("Vendor", "Model", both required); section "RootBusBridges" lists
// one "Bridge<n>SubsystemID" = "<vendor id>:<subsystem id>" (hexadecimal)
// per root-bus bridge, numbered from 1.
#pragma once

#include <cstdint>
#include <string>

#include "hardware_database/iPxiDeviceIni.h"

class cPxieChassisDriverDescIni : public iPxiDeviceIni
{
public:
    void GetVendor(std::string& vendor, tStatus& status) override;
    void GetModel(std::string& model, tStatus& status) override;
    // Fails with -313322 unless both "Vendor" and "Model" are present.
    void Validate(tStatus& status) override;

    // The number of bridge keys numbered 1, 2, ... without a gap; counting
    // stops at the first missing number. Never records an error.
    void GetRootBusBridgeCount(uint32_t& count, tStatus& status);
    // The text of "Bridge<index>SubsystemID"; -313322 when the key is missing,
    // -52000 when out of memory.
    void GetRootBusBridgeSubsystemId(uint32_t index, std::string& text, tStatus& status);
};

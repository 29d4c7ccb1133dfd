// A PXI Express chassis driver description: section "Chassis" names the
// chassis ("Vendor", "Model", both required); section "RootBusBridges" lists
// one "Bridge<n>SubsystemID" = "<vendor id>:<subsystem id>" (hexadecimal)
// per root-bus bridge, numbered from 1.
//
// The names and the entry rule are the driver's; code that judges files for
// people (the host tool) uses them from here rather than repeating them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "hardware_database/iPxiDeviceIni.h"

class cPxieChassisDriverDescIni : public iPxiDeviceIni
{
public:
    // (subsystem vendor identifier, subsystem identifier) of one bridge entry.
    using tSubsystemId = std::pair<uint32_t, uint32_t>;

    static constexpr char kChassisSection[] = "Chassis";
    static constexpr char kVendorKey[] = "Vendor";
    static constexpr char kModelKey[] = "Model";
    static constexpr char kBridgeSection[] = "RootBusBridges";
    // Holds the longest key name, "Bridge4294967295SubsystemID" (27
    // characters), and its terminator.
    static constexpr size_t kBridgeKeySize = 31;

    // What an entry's text reads as, by the formatted-input rule of "%x:%x"
    // in every build: white space before each number is skipped, a number
    // may have a sign (a minus gives its negation in 32 bits), an optional 0x
    // or 0X prefix (alone it reads as 0) and hexadecimal digits; the colon
    // follows the first number directly, and anything after the second
    // number is ignored. A number above 0xFFFFFFFF (leading zeros aside),
    // which the C libraries read each their own way, is not read: such a
    // text names no 32-bit identifier, and any value taken for it could
    // match some other bridge.
    struct tSubsystemIdScan
    {
        bool read = false; // both numbers were read: `id` holds them
        tSubsystemId id{0, 0};
        bool tooWide = false; // not read only because a number is wider than 32 bits
        bool signed_ = false; // a number has a sign
        size_t end = 0;       // when read: the offset after the second number
    };
    static tSubsystemIdScan ScanSubsystemId(const char* text);

    // The key name of bridge entry `index`, "Bridge<index>SubsystemID", into
    // `key` of kBridgeKeySize bytes.
    static void FormatBridgeKey(uint32_t index, char* key);
    // Reads an entry's text as discovery does (ScanSubsystemId). Returns
    // whether both numbers were read; `id` is written only then.
    static bool ParseSubsystemId(const char* text, tSubsystemId& id);

    void GetVendor(std::string& vendor, tStatus& status) override;
    void GetModel(std::string& model, tStatus& status) override;
    // The same texts themselves, valid until the description is closed, or
    // null after recording -313322 when missing.
    const char* GetVendorText(tStatus& status) const;
    const char* GetModelText(tStatus& status) const;
    // Fails with -313322 unless both "Vendor" and "Model" are present.
    void Validate(tStatus& status) override;

    // The number of bridge keys numbered 1, 2, ... without a gap; counting
    // stops at the first missing number. Never records an error.
    void GetRootBusBridgeCount(uint32_t& count, tStatus& status);
    // The text of "Bridge<index>SubsystemID"; -313322 when the key is missing,
    // -52000 when out of memory.
    void GetRootBusBridgeSubsystemId(uint32_t index, std::string& text, tStatus& status);
    // Whether "Bridge<index>SubsystemID" is present, also past a gap the
    // count stops at; records nothing.
    bool HasRootBusBridge(uint32_t index) const;
};

// The texts of sysfs the Linux bridge library reads, and the names it
// writes in its reasons: device and root bus names, number attributes, and
// the bridge reference an address packs into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmsysfs
{
struct tAddress
{
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;

    // Orders addresses as PCI address order: domain, bus, device, function.
    uint64_t Key() const { return uint64_t{domain} << 16 | bus << 8 | device << 3 | function; }
};

// The largest domain number: its buses (domain * 256 + bus) fit 32 bits.
constexpr uint32_t kMaxDomain = 0xFFFFFF;

// A device's name, "DDDD:BB:DD.F" in hexadecimal as the kernel writes it
// (the domain in 4 to 6 digits).
bool ParseDeviceName(const char* text, std::size_t length, tAddress& address);
// A root bus directory's name, "pciDDDD:BB".
bool ParseRootName(const char* text, std::size_t length, tAddress& address);
// The contents of a number attribute: "0x" and 1 to 8 hexadecimal digits or
// 1 to 10 decimal digits, then at most one line end; at most `max`.
bool ParseAttribute(const char* text, std::size_t length, uint32_t max, uint32_t& value);

// The bridge reference of a bridge at `address`: domain, bus, device and
// function packed as 16, 8, 5 and 3 bits. Domains above 0xFFFF (Linux
// numbers those behind a volume-management controller from 0x10000) count
// down from 0xFFFF: 0x10000 packs as 0xFFFF, 0x10001 as 0xFFFE.
uint32_t BridgeReference(const tAddress& address);

// The names of a device and of a bus as the kernel writes them:
// "DDDD:BB:DD.F" and "DDDD:BB".
std::string AddressText(const tAddress& address);
std::string BusText(uint32_t domain, uint32_t bus);
} // namespace qmsysfs

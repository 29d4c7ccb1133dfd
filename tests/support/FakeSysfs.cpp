#include "tests/support/FakeSysfs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fakesysfs
{
namespace
{
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

uint32_t Hex(const std::string& text, uint32_t max, const std::string& what)
{
    std::size_t used = 0;
    unsigned long value = 0;
    try
    {
        value = std::stoul(text, &used, 16);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used != text.size() || text.empty() || value > max)
        throw std::invalid_argument("fake sysfs: bad " + what + " '" + text + "'");
    return static_cast<uint32_t>(value);
}

void Pair(const std::string& text, uint16_t& first, uint16_t& second)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("fake sysfs: bad identifier pair '" + text + "'");
    first = static_cast<uint16_t>(Hex(text.substr(0, colon), 0xFFFF, "identifier"));
    second = static_cast<uint16_t>(Hex(text.substr(colon + 1), 0xFFFF, "identifier"));
}

std::string Name(uint32_t domain, uint32_t bus)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%02x", domain, bus);
    return text;
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("fake sysfs: cannot write " + path.string());
}

std::string HexText(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
    return text;
}

// "../" enough times to climb from `directory` (relative to the root) up to
// the root.
std::string UpToRoot(const std::string& directory)
{
    std::string up;
    for (const char c : directory)
        if (c == '/')
            up += "../";
    return up + "../";
}

void Link(const std::string& target, const fs::path& link)
{
    std::error_code error;
    fs::remove(link, error);
    fs::create_symlink(target, link);
}
} // namespace

cFakeSysfs::cFakeSysfs(const std::string& root, const std::string& description, tOptions options)
    : m_Root(root), m_Options(options)
{
    fs::create_directories(fs::path(m_Root) / "bus/pci/devices");
    if (m_Options.decorations)
    {
        fs::create_directories(fs::path(m_Root) / "bus/pci/drivers/pcieport");
        fs::create_directories(fs::path(m_Root) / "kernel/iommu_groups");
        // A firmware node that looks like a device: following the links of
        // a device directory would find a bridge here.
        const fs::path node = fs::path(m_Root) / "devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00";
        fs::create_directories(node);
        WriteText(node / "class", "0x060400\n");
        WriteText(node / "vendor", "0x1a2b\n");
    }
    Add(description);
}

void cFakeSysfs::Parse(const std::string& description, std::vector<tDevice>& devices) const
{
    std::istringstream lines(description);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number)
    {
        const std::vector<std::string> words = Words(line);
        if (words.empty())
            continue;
        const bool bridge = words[0] == "bridge";
        if ((!bridge && words[0] != "device") || words.size() < (bridge ? 5u : 4u))
            throw std::invalid_argument("fake sysfs line " + std::to_string(number) + ": '" + line + "'");
        tDevice device;
        device.address = words[1];
        const std::size_t colon = device.address.find(':');
        const std::size_t second = device.address.find(':', colon + 1);
        const std::size_t dot = device.address.find('.');
        if (colon == std::string::npos || second == std::string::npos || dot == std::string::npos)
            throw std::invalid_argument("fake sysfs: bad address '" + device.address + "'");
        device.domain = Hex(device.address.substr(0, colon), 0xFFFFFF, "domain");
        device.bus = Hex(device.address.substr(colon + 1, second - colon - 1), 0xFF, "bus");
        device.device = Hex(device.address.substr(second + 1, dot - second - 1), 0x1F, "device");
        device.function = Hex(device.address.substr(dot + 1), 7, "function");
        Pair(words[2], device.ids[0], device.ids[1]);
        Pair(words[3], device.ids[2], device.ids[3]);
        device.classCode = bridge ? 0x060400 : 0x020000;
        std::size_t next = 4;
        if (bridge)
            device.secondary = static_cast<int>(Hex(words[next++], 0xFF, "secondary bus"));
        for (; next < words.size(); ++next)
        {
            const std::string& word = words[next];
            const std::size_t equals = word.find('=');
            const std::string key = word.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            if (key == "class")
                device.classCode = Hex(value, 0xFFFFFF, "class");
            else if (key == "secondary")
                device.secondary = static_cast<int>(Hex(value, 0xFF, "secondary bus"));
            else if (key == "parent")
                device.parent = value;
            else if (key == "host")
                device.host = value;
            else if (key == "physfn")
                device.physfn = value;
            else if (key == "driver")
                device.driver = value;
            else
                throw std::invalid_argument("fake sysfs line " + std::to_string(number) + ": unknown key '" + key +
                                            "'");
        }
        if (device.driver.empty() && (device.classCode >> 8) == 0x0604)
            device.driver = "pcieport";
        devices.push_back(device);
    }
}

void cFakeSysfs::Add(const std::string& description)
{
    std::vector<tDevice> devices;
    Parse(description, devices);
    for (const tDevice& device : devices)
    {
        if (!m_Devices.emplace(device.address, device).second)
            throw std::invalid_argument("fake sysfs: device " + device.address + " given twice");
        m_Order.push_back(device.address);
        // An unconfigured bridge (secondary bus 0, or not above its own) has
        // no bus behind it.
        if (device.secondary > static_cast<int>(device.bus))
            m_BehindBus.emplace(uint64_t{device.domain} << 8 | static_cast<uint32_t>(device.secondary), device.address);
    }
    for (const tDevice& added : devices)
        Place(m_Devices.at(added.address), 0);
    for (const tDevice& added : devices)
        Write(m_Devices.at(added.address));
}

// Finds the directory of a device from the one above it.
void cFakeSysfs::Place(tDevice& device, unsigned depth)
{
    if (!device.directory.empty())
        return;
    if (depth > 300)
        throw std::invalid_argument("fake sysfs: " + device.address + " lies below itself");
    if (!device.physfn.empty())
    {
        // A virtual function lies beside its physical function.
        tDevice& physical = m_Devices.at(device.physfn);
        Place(physical, depth + 1);
        device.directory = fs::path(physical.directory).parent_path().string() + "/" + device.address;
        return;
    }
    std::string above = device.parent;
    if (above.empty() && device.host.empty())
    {
        const auto behind = m_BehindBus.find(uint64_t{device.domain} << 8 | device.bus);
        if (behind != m_BehindBus.end() && behind->second != device.address)
            above = behind->second;
    }
    if (above.empty() || above == "root")
    {
        std::string rootDirectory = "devices";
        if (!device.host.empty())
        {
            tDevice& host = m_Devices.at(device.host);
            Place(host, depth + 1);
            rootDirectory = host.directory;
        }
        device.directory = rootDirectory + "/pci" + Name(device.domain, device.bus) + "/" + device.address;
        return;
    }
    const auto parent = m_Devices.find(above);
    if (parent == m_Devices.end())
        throw std::invalid_argument("fake sysfs: " + device.address + " below unknown device " + above);
    Place(parent->second, depth + 1);
    device.directory = parent->second.directory + "/" + device.address;
}

// Without decorations, files of equal text are links to one file: a large
// tree is built and removed in a fraction of the time.
void cFakeSysfs::WriteAttribute(const std::filesystem::path& path, const std::string& text)
{
    if (!m_Options.decorations)
    {
        const auto shared = m_SharedFiles.find(text);
        std::error_code error;
        if (shared != m_SharedFiles.end())
        {
            fs::create_hard_link(shared->second, path, error);
            if (!error)
                return;
        }
        m_SharedFiles[text] = path.string();
    }
    WriteText(path, text);
}

void cFakeSysfs::Write(const tDevice& device)
{
    const fs::path directory = fs::path(m_Root) / device.directory;
    fs::create_directories(directory);
    WriteAttribute(directory / "vendor", HexText(device.ids[0], 4));
    WriteAttribute(directory / "device", HexText(device.ids[1], 4));
    WriteAttribute(directory / "subsystem_vendor", HexText(device.ids[2], 4));
    WriteAttribute(directory / "subsystem_device", HexText(device.ids[3], 4));
    WriteAttribute(directory / "class", HexText(device.classCode, 6));
    if (device.secondary >= 0)
    {
        WriteAttribute(directory / "secondary_bus_number", std::to_string(device.secondary) + "\n");
        WriteAttribute(directory / "subordinate_bus_number", std::to_string(device.secondary) + "\n");
    }
    const std::string up = UpToRoot(device.directory);
    Link("../../../" + device.directory, fs::path(m_Root) / "bus/pci/devices" / device.address);
    if (!m_Options.decorations)
        return;

    // What lspci reads, and links and files that lead elsewhere.
    std::string config(std::max(64u, m_Options.configBytes), '\0');
    const auto put16 = [&config](std::size_t at, uint32_t value) {
        config[at] = static_cast<char>(value & 0xFF);
        config[at + 1] = static_cast<char>(value >> 8 & 0xFF);
    };
    put16(0, device.ids[0]);
    put16(2, device.ids[1]);
    put16(0x09, device.classCode & 0xFFFF);
    config[0x0B] = static_cast<char>(device.classCode >> 16);
    if (device.secondary >= 0)
    {
        // Type 1 (PCI bridge) or, for a CardBus bridge, type 2: the bus
        // numbers lie at the same offsets in both.
        config[0x0E] = (device.classCode >> 8) == 0x0607 ? 0x02 : 0x01;
        config[0x18] = static_cast<char>(device.bus);
        config[0x19] = config[0x1A] = static_cast<char>(device.secondary);
        if (config[0x0E] == 0x01)
        {
            // A capability list: the subsystem capability when the bridge
            // has a pair, else power management.
            config[0x06] = 0x10;
            config[0x34] = 0x40;
            if (config.size() > 0x48)
            {
                const bool subsystem = device.ids[2] != 0 || device.ids[3] != 0;
                config[0x40] = subsystem ? 0x0D : 0x01;
                if (subsystem)
                {
                    put16(0x44, device.ids[2]);
                    put16(0x46, device.ids[3]);
                }
                else
                    config[0x42] = 0x03;
            }
        }
    }
    else
    {
        put16(0x2C, device.ids[2]);
        put16(0x2E, device.ids[3]);
    }
    WriteText(directory / "config", config);
    WriteText(directory / "irq", "0\n");
    WriteText(directory / "revision", "0x00\n");
    std::string resource;
    for (int i = 0; i < 13; ++i)
        resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    WriteText(directory / "resource", resource);

    Link(up + "bus/pci", directory / "subsystem");
    Link(up + "devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00", directory / "firmware_node");
    const std::string group = std::to_string(m_Order.size());
    fs::create_directories(fs::path(m_Root) / "kernel/iommu_groups" / group / "devices");
    Link(up + "kernel/iommu_groups/" + group, directory / "iommu_group");
    Link("../../../../" + device.directory,
         fs::path(m_Root) / "kernel/iommu_groups" / group / "devices" / device.address);
    if (!device.driver.empty())
    {
        fs::create_directories(fs::path(m_Root) / "bus/pci/drivers" / device.driver);
        Link(up + "bus/pci/drivers/" + device.driver, directory / "driver");
        Link("../../../../" + device.directory, fs::path(m_Root) / "bus/pci/drivers" / device.driver / device.address);
    }
    if (device.secondary >= 0)
    {
        // The bus behind a bridge links back to the bridge.
        const fs::path bus = directory / "pci_bus" / Name(device.domain, static_cast<uint32_t>(device.secondary));
        fs::create_directories(bus);
        Link("../../../" + device.address, bus / "device");
    }
    if (!device.physfn.empty())
    {
        const tDevice& physical = m_Devices.at(device.physfn);
        Link("../" + physical.address, directory / "physfn");
        const int index = m_VirtualFunctions[device.physfn]++;
        Link("../" + device.address, fs::path(m_Root) / physical.directory / ("virtfn" + std::to_string(index)));
    }
}

std::string cFakeSysfs::DeviceDirectory(const std::string& address) const
{
    return (fs::path(m_Root) / m_Devices.at(address).directory).string();
}

std::string cFakeSysfs::AttributeFile(const std::string& address, const std::string& attribute) const
{
    return DeviceDirectory(address) + "/" + attribute;
}

void cFakeSysfs::Remove(const std::string& address)
{
    const std::string directory = m_Devices.at(address).directory;
    for (auto device = m_Devices.begin(); device != m_Devices.end();)
    {
        const std::string& other = device->second.directory;
        if (other == directory || other.compare(0, directory.size() + 1, directory + "/") == 0)
        {
            std::error_code error;
            fs::remove(fs::path(m_Root) / "bus/pci/devices" / device->first, error);
            m_Order.erase(std::find(m_Order.begin(), m_Order.end(), device->first));
            for (auto behind = m_BehindBus.begin(); behind != m_BehindBus.end();)
                behind = behind->second == device->first ? m_BehindBus.erase(behind) : std::next(behind);
            device = m_Devices.erase(device);
        }
        else
            ++device;
    }
    fs::remove_all(fs::path(m_Root) / directory);
}

std::string FixtureText(const std::string& name)
{
    const fs::path path = fs::path(VEDO_SOURCE_DIR) / "tests/fixtures/pci-trees" / name;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("no fixture " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace fakesysfs

#include "source/Trace.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "base/jsonstring.h"
#include "platform/payload.h"
#include "platform/traceoutput.h"
#include "platform/win32.h"

std::atomic<uint8_t> g_TraceLevel{kTraceUnread};
std::atomic<cTraceRecord*> g_CurrentTrace{nullptr};

namespace
{
// Where the lines go, fixed when the setting is read. Plain storage: nothing
// here has a destructor for the exit handlers to run while calls go on.
tTraceSink g_Sink = tTraceSink::file;
constexpr size_t kMaxDestination = 4096;
char g_Destination[kMaxDestination];

// Guards the setting and the writing. Taken only while tracing is on (or
// its setting unread), and held briefly, so waiting is a short spin.
std::atomic_flag g_Lock = ATOMIC_FLAG_INIT;

class cTraceLock
{
public:
    cTraceLock()
    {
        while (g_Lock.test_and_set(std::memory_order_acquire))
            Sleep(0);
    }
    ~cTraceLock() { g_Lock.clear(std::memory_order_release); }
    cTraceLock(const cTraceLock&) = delete;
    cTraceLock& operator=(const cTraceLock&) = delete;
};

// Appends `text` quoted as a JSON string that gives its bytes back
// (base/jsonstring.h), with JSON's short escapes as the error detail
// writes them; null as null.
void AppendQuoted(std::string& out, const char* text)
{
    if (text == nullptr)
        out += "null";
    else
        jsonstring::AppendQuoted(out, text, std::strlen(text), jsonstring::tControls::shortForms);
}

// A text inside a reason, which is escaped as a whole when written.
std::string Cited(const char* text)
{
    return std::string("'") + (text ? text : "") + "'";
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string Decimal(int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// The trace's observer of payload scopes; set while tracing is on.
void ObservePayloadError(const tStatus& status, const tPayload& payload) noexcept;

// Parses [LEVEL:]DESTINATION; LEVEL is 1 or 2. Returns the level, kTraceOff
// for an empty or unusable setting.
uint8_t ParseSetting(const std::string& setting)
{
    uint8_t level = kTraceCalls;
    std::string destination = setting;
    if (destination.size() >= 2 && destination[1] == ':' && (destination[0] == '1' || destination[0] == '2'))
    {
        level = destination[0] == '2' ? kTraceDecisions : kTraceCalls;
        destination.erase(0, 2);
    }
    if (destination.empty() || destination.size() >= kMaxDestination)
        return kTraceOff;
    if (destination == "stderr")
        g_Sink = tTraceSink::standardError;
    else if (destination == "debugger")
    {
#ifdef _WIN32
        g_Sink = tTraceSink::debugger;
#else
        return kTraceOff;
#endif
    }
    else
        g_Sink = tTraceSink::file;
    std::memcpy(g_Destination, destination.c_str(), destination.size() + 1);
    return level;
}
} // namespace

// What one traced call has gathered.
class cTraceRecord
{
public:
    std::string call;                // NAME(arguments)
    std::string results;             // " name=value" per out argument
    std::string reasons;             // "; " between them
    std::string detail;              // the error detail payload's JSON text
    std::string decisions;           // level 2: one line each, '\n' after each
    const tStatus* status = nullptr; // the call's, while it is current
    bool firstArgument = true;
    bool failed = false; // memory ran out: nothing is written

    void AddReason(const std::string& text)
    {
        if (!reasons.empty())
            reasons += "; ";
        reasons += text;
    }

    // The causes the driver knows of, from the code and the site, read
    // while the call still holds the manager's lock.
    void ExplainStatus(const tStatus& outcome)
    {
        const std::string install = cPxiFilePaths::CachedInstallPath();
        const std::string descriptions = install + cPxiDeviceDbManager::kDescriptionDirectory;
        if (outcome.code == qmhwdberr_noDescription)
        {
            std::string text = "no installed description has this vendor and model (compared byte for byte)";
            text += "; descriptions are read from ";
            text += Cited(descriptions.c_str());
            AddReason(text);
        }
        else if (outcome.code == qmhwdberr_listingFailed)
        {
            std::string text = "the description directory ";
            text += Cited(descriptions.c_str());
            AddReason(text + " cannot be listed");
        }
        else if (outcome.code == qmhwdbwarn_nothingFound)
        {
            std::string text = "the description directory ";
            text += Cited(descriptions.c_str());
            AddReason(text + " holds no description, or its time cannot be read");
        }
        if (outcome.code < 0 && (std::strstr(outcome.file, "cPxiFilePaths") != nullptr ||
                                 std::strstr(outcome.file, "cRegistryHelper") != nullptr ||
                                 std::strstr(outcome.file, "win32_registry") != nullptr))
        {
            std::string text = "the installation directory is read from HKEY_LOCAL_MACHINE\\";
            text += cPxiFilePaths::kInstallKey;
            text += ", value " + Cited(cPxiFilePaths::kInstallValue) + " (32-bit view)";
#ifndef _WIN32
            text += ", in the registry file ";
            text += Cited(RegistryFilePath());
#endif
            AddReason(text);
        }
    }
};

namespace
{
void ObservePayloadError(const tStatus& status, const tPayload& payload) noexcept
{
    cTraceRecord* record = g_CurrentTrace.load(std::memory_order_relaxed);
    if (record == nullptr || record->status != &status || record->failed)
        return;
    try
    {
        const char* text = PayloadText(payload);
        record->detail = text;
        if (std::strstr(text, "failed to qmdynlib_load library") != nullptr)
            record->AddReason("the PCI bridge library could not be loaded: \"searched\" names each place tried");
        else if (std::strstr(text, "\"qmdynlib_symbol\"") != nullptr)
            record->AddReason("the PCI bridge library lacks an entry point");
        else if (payload.code == qmpcibrderr_notBound)
            record->AddReason("the PCI bridge library lacks an entry point");
        else if (const char* call = std::strstr(text, "\"error_constant\":\"m_PciBrdDynLib."))
        {
            call += std::strlen("\"error_constant\":\"m_PciBrdDynLib.");
            const char* end = std::strchr(call, '(');
            std::string name = end ? std::string(call, static_cast<size_t>(end - call)) : std::string(call);
            std::string reason = "the PCI bridge library's " + name + " returned " + Decimal(payload.code);
            // The code's sentence, then what the library itself says of it.
            if (const char* sentence = DescribeErrorCode(payload.code).sentence)
                reason += std::string(": ") + sentence;
            const int64_t length = ReadStringMember(payload, "library_reason", nullptr, 0);
            if (length > 0)
            {
                std::string said(static_cast<size_t>(length) + 1, '\0');
                ReadStringMember(payload, "library_reason", &said[0], said.size());
                said.pop_back();
                reason += (reason.back() == '.' ? " The library says: " : "; the library says: ") + said;
            }
            record->AddReason(reason);
        }
    }
    catch (...)
    {
        record->failed = true;
    }
}
} // namespace

bool ReadTraceLevel()
{
    uint8_t level = g_TraceLevel.load(std::memory_order_acquire);
    if (level != kTraceUnread)
        return level >= kTraceCalls;
    const cTraceLock lock;
    level = g_TraceLevel.load(std::memory_order_relaxed);
    if (level == kTraceUnread)
    {
        try
        {
            level = ParseSetting(ReadTraceSetting());
        }
        catch (...)
        {
            level = kTraceOff;
        }
        if (level >= kTraceCalls)
            SetPayloadErrorObserver(&ObservePayloadError);
        g_TraceLevel.store(level, std::memory_order_release);
    }
    return level >= kTraceCalls;
}

void ResetTrace()
{
    const cTraceLock lock;
    SetPayloadErrorObserver(nullptr);
    g_TraceLevel.store(kTraceUnread, std::memory_order_release);
}

void StopTrace()
{
    const cTraceLock lock;
    SetPayloadErrorObserver(nullptr);
    g_TraceLevel.store(kTraceOff, std::memory_order_release);
}

bool cTraceCall::Start(const char* name)
{
    m_Record = new (std::nothrow) cTraceRecord;
    if (!m_Record)
        return false;
    try
    {
        m_Record->call = name;
        m_Record->call += '(';
    }
    catch (...)
    {
        m_Record->failed = true;
    }
    return true;
}

namespace
{
// Adds ", name" and then what `appendValue(call)` appends; memory running
// out marks the record failed.
template <class tAppendValue>
void AddArgument(cTraceRecord* record, const char* name, tAppendValue&& appendValue)
{
    if (!record || record->failed)
        return;
    try
    {
        std::string& call = record->call;
        call += record->firstArgument ? "" : ", ";
        call += name;
        appendValue(call);
        record->firstArgument = false;
    }
    catch (...)
    {
        record->failed = true;
    }
}
} // namespace

void cTraceCall::Text(const char* name, const char* value)
{
    AddArgument(m_Record, name, [value](std::string& call) {
        call += '=';
        AppendQuoted(call, value);
    });
}

void cTraceCall::Number(const char* name, uint32_t value)
{
    AddArgument(m_Record, name, [value](std::string& call) {
        call += '=';
        call += Decimal(value);
    });
}

void cTraceCall::OutPointer(const char* name, const void* pointer)
{
    AddArgument(m_Record, name, [pointer](std::string& call) { call += pointer ? "=out" : "=null"; });
}

void cTraceCall::AddResult(const char* name, uint32_t value, bool isSigned)
{
    if (m_Record->failed)
        return;
    try
    {
        m_Record->results += ' ';
        m_Record->results += name;
        m_Record->results += '=';
        m_Record->results += isSigned ? Decimal(static_cast<int32_t>(value)) : Hex(value);
    }
    catch (...)
    {
        m_Record->failed = true;
    }
}

void cTraceCall::Write(const tStatus& status, const char* reason)
{
    cTraceRecord& record = *m_Record;
    if (!record.failed)
    {
        try
        {
            char time[kTraceTimeSize];
            FormatTraceTime(time);
            std::string prefix = time;
            prefix += " pid=" + Decimal(TraceProcessId()) + " thread=" + Decimal(TraceThreadId()) + " ";

            std::string text = prefix + record.call + ") -> " + Decimal(status.code);
            if (const char* constant = DescribeErrorCode(status.code).name)
                text += std::string(" ") + constant;
            text += record.results;
            if (status.code != 0)
            {
                if (reason != nullptr)
                    record.AddReason(reason);
                std::string site = std::string(status.component) + " " + status.file + ":" + Decimal(status.line);
                text += " site=";
                AppendQuoted(text, site.c_str());
                if (!record.reasons.empty())
                {
                    text += " reason=";
                    AppendQuoted(text, record.reasons.c_str());
                }
                if (!record.detail.empty())
                    text += " detail=" + record.detail;
            }
            text += '\n';
            for (size_t start = 0; start < record.decisions.size();)
            {
                const size_t end = record.decisions.find('\n', start);
                text += prefix + "  " + record.decisions.substr(start, end - start) + '\n';
                start = end + 1;
            }
            const cTraceLock lock;
            if (g_TraceLevel.load(std::memory_order_relaxed) >= kTraceCalls)
                WriteTrace(g_Sink, g_Destination, text.data(), text.size());
        }
        catch (...)
        {
        }
    }
    Discard();
}

void cTraceCall::Discard()
{
    delete m_Record;
    m_Record = nullptr;
}

cTraceCall::cCurrent::cCurrent(cTraceCall& call, const tStatus& status) : m_Record(call.m_Record)
{
    if (!m_Record)
        return;
    m_Record->status = &status;
    g_CurrentTrace.store(m_Record, std::memory_order_relaxed);
}

cTraceCall::cCurrent::~cCurrent()
{
    if (!m_Record)
        return;
    g_CurrentTrace.store(nullptr, std::memory_order_relaxed);
    if (!m_Record->failed)
    {
        try
        {
            m_Record->ExplainStatus(*m_Record->status);
        }
        catch (...)
        {
            m_Record->failed = true;
        }
    }
    m_Record->status = nullptr;
}

void AddTraceIndexReason(const std::vector<discovery::tRootBusList>* chassis, uint32_t rootBusIndex,
                         uint32_t chassisIndex)
{
    cTraceRecord* record = g_CurrentTrace.load(std::memory_order_relaxed);
    if (record == nullptr || record->failed)
        return;
    try
    {
        if (chassis == nullptr || chassis->empty())
        {
            record->AddReason("the cache holds no chassis of the pair: no discovery of it (PXISA_Chassis_GetCount, "
                              "QMPXI_Chassis_UpdateCache) ran or found any");
            return;
        }
        const size_t count = chassis->size();
        if (chassisIndex == 0 || chassisIndex > count)
        {
            record->AddReason("chassis index " + Decimal(chassisIndex) + " is not in 1.." +
                              Decimal(static_cast<int64_t>(count)) + ", the chassis of the latest discovery");
            return;
        }
        const size_t buses = (*chassis)[chassisIndex - 1].size();
        record->AddReason("root bus index " + Decimal(rootBusIndex) + " is not in 1.." +
                          Decimal(static_cast<int64_t>(buses)) + ", the root buses of chassis " +
                          Decimal(chassisIndex));
    }
    catch (...)
    {
        record->failed = true;
    }
}

namespace
{
const char* PlaceName(discovery::tPlace place)
{
    switch (place)
    {
    case discovery::tPlace::above:
        return "above";
    case discovery::tPlace::below:
        return "below";
    case discovery::tPlace::apart:
        break;
    }
    return "apart";
}

std::string Identifier(const discovery::tSubsystemId& identifier)
{
    char text[24];
    std::snprintf(text, sizeof text, "%x:%x", identifier.first, identifier.second);
    return text;
}

// The first bridge entry discovery cannot scan, as a reason; "" when none.
std::string UnreadableEntry(cPxieChassisDriverDescIni& description)
{
    tStatus status;
    InitStatus(status);
    uint32_t count = 0;
    description.GetRootBusBridgeCount(count, status);
    for (uint32_t entry = 1; entry <= count; ++entry)
    {
        std::string value;
        InitStatus(status);
        description.GetRootBusBridgeSubsystemId(entry, value, status);
        discovery::tSubsystemId identifier;
        if (IsError(status) || !cPxieChassisDriverDescIni::ParseSubsystemId(value.c_str(), identifier))
        {
            char key[cPxieChassisDriverDescIni::kBridgeKeySize];
            cPxieChassisDriverDescIni::FormatBridgeKey(entry, key);
            std::string text = std::string("entry [") + cPxieChassisDriverDescIni::kBridgeSection + "] " + key + "=";
            text += Cited(value.c_str());
            return text + " does not read as <vendor id>:<subsystem id> (hexadecimal)";
        }
    }
    return std::string();
}

void AppendDecisions(std::string& out, const discovery::tDiscoveryReport& report)
{
    for (const discovery::tEntryGroup& group : report.entries)
    {
        out += "entry " + Decimal(group.entry) + " " + Identifier(group.identifier) + ":";
        if (group.bridges.empty())
            out += " no bridge";
        for (const uint32_t bridge : group.bridges)
            out += " " + Hex(bridge);
        out += '\n';
    }
    if (report.anchorEntry == 0)
        out += "anchors: no entry matches any bridge\n";
    else
        out += "anchors: the bridges of entry " + Decimal(report.anchorEntry) + ", one chassis each\n";
    for (size_t index = 0; index < report.chassis.size(); ++index)
    {
        const discovery::tReportedChassis& chassis = report.chassis[index];
        out += "chassis " + Decimal(static_cast<int64_t>(index + 1)) + ": anchor " + Hex(chassis.anchor);
        for (const discovery::tChoice& choice : chassis.choices)
        {
            out += "; entry " + Decimal(choice.entry) + ":";
            if (choice.candidates.empty())
                out += " no candidate left";
            for (const discovery::tCandidate& candidate : choice.candidates)
            {
                out += " " + Hex(candidate.bridge) + " " + PlaceName(candidate.place);
                if (candidate.place == discovery::tPlace::apart)
                    out += candidate.distance == cSlotPath::kNoDistance ? " out of reach"
                                                                        : " distance " + Decimal(candidate.distance);
                out += ',';
            }
            if (!choice.candidates.empty())
                out.pop_back();
            out += choice.chosen == discovery::tChoice::kNone ? std::string(" -> none")
                                                              : " -> " + Hex(choice.candidates[choice.chosen].bridge);
        }
        out += "; root buses";
        for (const uint32_t bus : chassis.rootBuses)
            out += " " + Hex(bus);
        out += '\n';
    }
    for (const discovery::tEntryGroup& group : report.leftOver)
    {
        out += "left over from entry " + Decimal(group.entry) + ":";
        for (const uint32_t bridge : group.bridges)
            out += " " + Hex(bridge);
        out += '\n';
    }
    // Absent for discovery, so in none of the lines above.
    for (const discovery::tEntryGroup& group : report.notConfigured)
    {
        out += "not configured (no bus behind it), entry " + Decimal(group.entry) + ":";
        for (const uint32_t bridge : group.bridges)
            out += " " + Hex(bridge);
        out += '\n';
    }
}
} // namespace

void AddTraceDiscovery(cPxieChassisDriverDescIni& description, const char* vendor, const char* model,
                       const discovery::tDiscoveryReport& report, const tStatus& status)
{
    cTraceRecord* record = g_CurrentTrace.load(std::memory_order_relaxed);
    if (record == nullptr || record->failed)
        return;
    try
    {
        if (g_TraceLevel.load(std::memory_order_relaxed) >= kTraceDecisions)
        {
            std::string& out = record->decisions;
            out += "discovery vendor=";
            AppendQuoted(out, vendor);
            out += " model=";
            AppendQuoted(out, model);
            out += " description=";
            AppendQuoted(out, description.GetPath().c_str());
            out += '\n';
            AppendDecisions(out, report);
            if (IsError(status))
                out += "stopped by " + Decimal(status.code) + " at " + status.file + ":" + Decimal(status.line) + '\n';
        }
        if (IsError(status))
        {
            std::string text = "discovery of ";
            text += Cited(vendor);
            text += " ";
            text += Cited(model);
            text += " from description ";
            text += Cited(description.GetPath().c_str());
            record->AddReason(text);
            const std::string entry = UnreadableEntry(description);
            if (!entry.empty())
                record->AddReason(entry);
        }
    }
    catch (...)
    {
        record->failed = true;
    }
}

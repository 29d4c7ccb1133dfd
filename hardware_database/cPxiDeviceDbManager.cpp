#include "hardware_database/cPxiDeviceDbManager.h"

#include <new>

#include <boost/make_shared.hpp>

#include "driver_tools/winlap/winlap.h"
#include "hardware_database/cPxiFilePaths.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

namespace
{
// Deletes the critical section (when it was initialised) with its owner.
void DeleteFastMutex(tFastMutex* mutex)
{
    mutex->Delete();
    delete mutex;
}
} // namespace

cPxiDeviceDbManager* cPxiDeviceDbManager::s_Instance = nullptr;

cPxiDeviceDbManager::cPxiDeviceDbManager(tStatus& status)
{
    if (IsError(status))
        return;
    try
    {
        tFastMutex* mutex = new tFastMutex(); // zero-filled: not initialised
        boost::shared_ptr<tFastMutex> lock(mutex, DeleteFastMutex);
        if (!IsError(status))
            mutex->Initialize();
        m_Lock = lock;
    }
    QM_CATCH_MEMORY_AS(status, qmhwdberr_memoryException)
    catch (...)
    {
        QM_RECORD(status, qmhwdberr_internal);
    }
}

cPxiDeviceDbManager::~cPxiDeviceDbManager()
{
    m_RecordedTime.reset();
    m_Lock.reset();
    m_Index.reset();
}

void cPxiDeviceDbManager::CreateInstance(tStatus& status)
{
    if (s_Instance || IsError(status))
        return;
    void* memory = AllocateMemory(sizeof(cPxiDeviceDbManager));
    if (!memory)
    {
        QM_RECORD(status, qmapalerr_memoryFull);
        return;
    }
    s_Instance = new (memory) cPxiDeviceDbManager(status);
}

cPxiDeviceDbManager* cPxiDeviceDbManager::GetInstance(tStatus& status)
{
    if (IsError(status))
        return nullptr;
    if (!s_Instance)
        QM_RECORD(status, qmhwdberr_internal);
    return s_Instance;
}

void cPxiDeviceDbManager::DestroyInstance()
{
    if (!s_Instance)
        return;
    s_Instance->~cPxiDeviceDbManager();
    FreeMemory(s_Instance);
    s_Instance = nullptr;
}

template <class tRequest>
void cPxiDeviceDbManager::RunRequest(tStatus& status, tRequest&& request)
{
    // A database whose lock could not be made serves nothing.
    if (!m_Lock || !m_Lock->initialised)
    {
        QM_RECORD(status, qmhwdberr_internal);
        return;
    }
    tCriticalSectionGuard guard(m_Lock->criticalSection);
    try
    {
        LoadDescriptions(status);
        if (!IsError(status))
            request();
    }
    QM_CATCH_MEMORY(status)
}

void cPxiDeviceDbManager::FindDescription(const char* vendor, const char* model, iPxiDeviceIni** description,
                                          tStatus& status)
{
    if (IsError(status) || !description)
        return;
    if (!vendor || !model)
    {
        QM_RECORD(status, qmapalerr_invalidParameter);
        return;
    }
    RunRequest(status, [&] {
        const auto found = m_Index->find(tDescriptionKeyTexts(vendor, model));
        if (found == m_Index->end())
            QM_RECORD(status, qmhwdberr_noDescription);
        else
            *description = found->second.get();
    });
}

void cPxiDeviceDbManager::ListChassisDriverModels(std::vector<std::pair<const char*, const char*>>& models,
                                                  tStatus& status)
{
    if (IsError(status))
        return;
    RunRequest(status, [&] {
        for (const auto& entry : *m_Index)
            models.emplace_back(entry.first.first, entry.first.second);
    });
}

void cPxiDeviceDbManager::GetDescriptionDirectory(std::string& directory, tStatus& status)
{
    const char* installPath = cPxiFilePaths::GetInstallPath(status);
    if (IsError(status))
        return;
    directory = installPath;
    directory += kDescriptionDirectory;
}

bool cPxiDeviceDbManager::NeedsReload(const std::string& directory, tStatus& status)
{
    uint64_t time = 0;
    GetLastWriteTime(directory.c_str(), &time, status);
    if (IsError(status))
    {
        ResetStatus(status);
        QM_RECORD(status, qmhwdbwarn_nothingFound);
        return false;
    }
    const bool changed = !m_RecordedTime || *m_RecordedTime != time;
    m_RecordedTime = time;
    return changed;
}

void cPxiDeviceDbManager::CreateDescription(const std::string& path,
                                            boost::shared_ptr<cPxieChassisDriverDescIni>& description, tStatus& status)
{
    try
    {
        description = boost::make_shared<cPxieChassisDriverDescIni>();
    }
    catch (const std::bad_alloc&)
    {
        QM_RECORD(status, qmhwdberr_memoryException);
        return;
    }
    catch (...)
    {
        QM_RECORD(status, qmhwdberr_internal);
        return;
    }
    // Flags 0: the description itself makes the open read-only and validates.
    // The UTF-8 path goes to Open, where the wide open would lead after
    // converting it back; Open makes the one wide form the file calls need.
    description->Open(path.c_str(), 0, status);
}

bool cPxiDeviceDbManager::IsDescriptionName(const std::string& name)
{
    static const char kExtension[] = ".ini";
    const size_t length = sizeof kExtension - 1;
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = name[name.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExtension[i])
            return false;
    }
    return true;
}

void cPxiDeviceDbManager::ScanDescriptions(const std::string& directory, tIndex& index, const tScanVisitor& visit,
                                           tStatus& status)
{
    if (IsError(status))
        return;
    // Each file is read as it is listed: the listing holds no list of its own.
    bool listed = false;
    VisitFiles((directory + kDescriptionPattern).c_str(),
               [&](const std::string& path) {
                   if (!IsDescriptionName(path))
                       return true;
                   listed = true;
                   return ScanFile(path, index, visit, status);
               },
               status);
    // Names found by their short forms alone are no match: as when the
    // search finds none.
    if (!listed && !IsError(status))
        QM_RECORD(status, qmhwdbwarn_nothingFound);
}

void cPxiDeviceDbManager::ScanDescriptionFiles(const std::vector<std::string>& paths, tIndex& index,
                                               const tScanVisitor& visit, tStatus& status)
{
    if (IsError(status))
        return;
    for (const std::string& path : paths)
        if (!ScanFile(path, index, visit, status))
            return;
}

bool cPxiDeviceDbManager::ScanFile(const std::string& path, tIndex& index, const tScanVisitor& visit, tStatus& status)
{
    boost::shared_ptr<cPxieChassisDriverDescIni> chassis;
    CreateDescription(path, chassis, status);
    const boost::shared_ptr<iPxiDeviceIni> description = chassis;
    if (IsError(status))
    {
        // Out of memory, descriptors or handles, a lock held elsewhere, an
        // I/O error: the driver fails the scan rather than lose a file
        // that may be fine. Anything else (unreadable, not a regular file,
        // too large, not INI, not a chassis description) is left out.
        const tStatus opened = status;
        const bool passing = cIniFile::IsTransientFailure(status.code);
        if (!passing)
            ResetStatus(status);
        if (!visit({path, passing ? tVerdict::failsScan : tVerdict::skipped, description, opened, {}, {}, nullptr}))
            return false;
        ResetStatus(status);
        return true;
    }
    // The key is the description's own texts, not copies of them.
    const tDescriptionKeyTexts key(chassis->GetVendorText(status), chassis->GetModelText(status));
    if (IsError(status))
        return false;
    // The first file listed for a key keeps it; later ones are released.
    // A new key is placed where the one search for it ended.
    const auto place = index.lower_bound(key);
    const bool taken = place != index.end() && !index.key_comp()(key, place->first);
    if (!taken)
        index.emplace_hint(place, key, description);
    return visit({path, taken ? tVerdict::duplicate : tVerdict::indexed, description, status, key.first, key.second,
                  taken ? place->second.get() : nullptr});
}

void cPxiDeviceDbManager::LoadDescriptions(tStatus& status)
{
    std::string directory;
    GetDescriptionDirectory(directory, status);
    if (IsError(status))
        return;
    const bool changed = NeedsReload(directory, status);
    if (m_Index && !changed)
        return;

    // A scan that stops early leaves no recorded time, so the next request
    // scans again rather than trusting a directory that did not change.
    class cRetryUnlessComplete
    {
    public:
        explicit cRetryUnlessComplete(std::optional<uint64_t>& time) : m_Time(time) {}
        ~cRetryUnlessComplete()
        {
            if (!m_Complete)
                m_Time.reset();
        }
        void Complete() { m_Complete = true; }

    private:
        std::optional<uint64_t>& m_Time;
        bool m_Complete = false;
    } retry(m_RecordedTime);

    // A rescan adds to the live index; a first scan fills a new one that is
    // installed only when the scan completes.
    std::optional<tIndex> fresh;
    if (!m_Index)
        fresh.emplace();
    // A file that is busy for the moment (a rename that moves it in still
    // holds it, another process locks it, no handle is left) does not fail
    // a rescan: the request is served from the index it already has, which
    // loses nothing, and the next request reads the directory again.
    bool deferred = false;
    ScanDescriptions(
        directory, m_Index ? *m_Index : *fresh,
        [&](const tScannedFile& file) {
            if (file.verdict != tVerdict::failsScan)
                return true;
            if (fresh || file.status.code != qmapalerr_busy)
                return false;
            deferred = true;
            return true;
        },
        status);
    if (IsError(status))
        return;
    if (fresh)
        m_Index = std::move(fresh);
    if (!deferred)
        retry.Complete();
}

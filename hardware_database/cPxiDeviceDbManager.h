// The device database: every chassis driver description "*.ini" in
// "PXIe Chassis\" below the installation directory, indexed by (vendor,
// model). One process-wide instance, created at process attach and destroyed
// at detach. The directory is scanned on the first request and again whenever
// its last-write time has changed; entries are only ever added, so every
// pointer handed out stays valid until the database is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "hardware_database/DescriptionKey.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "hardware_database/iPxiDeviceIni.h"
#include "platform/fastmutex.h"
#include "platform/status.h"

class cPxiDeviceDbManager
{
public:
    // Creates the instance unless one exists. -52000 when it cannot be
    // allocated (no instance); -313314 / -313328 when its lock cannot be made
    // (the instance exists but serves nothing).
    static void CreateInstance(tStatus& status);
    // The instance, or null with -313328 when none exists.
    static cPxiDeviceDbManager* GetInstance(tStatus& status);
    // Destroys the instance and every description; nothing when none exists.
    static void DestroyInstance();

    // The description of exactly (vendor, model), byte for byte. Writes
    // `description` only on success; does nothing when it is null. Codes:
    // -313331 no such description, -313327 the directory cannot be listed,
    // the registry errors of the installation path, -52000, -52031 when a
    // description could not be read for a reason that says nothing about it
    // (no descriptor or handle left, locked, an I/O error: the next request
    // scans again); warning +313300 when the scan found no file or the
    // directory time is unreadable.
    void FindDescription(const char* vendor, const char* model, iPxiDeviceIni** description, tStatus& status);
    // Appends (vendor, model) of every description in ascending key order;
    // the texts belong to the database. Codes as FindDescription, but -313331.
    void ListChassisDriverModels(std::vector<std::pair<const char*, const char*>>& models, tStatus& status);

    // The directory below the installation, joined to the installation
    // directory as the driver joins it (that directory ends with its
    // separator), and the files of it that are descriptions.
    static constexpr char kDescriptionDirectory[] = "PXIe Chassis\\";
    static constexpr char kDescriptionPattern[] = "*.ini";
    // Whether a listed name (or path) is a description's: its own extension
    // is ".ini", case ignored. A Windows search for "*.ini" also finds a
    // name by its short 8.3 form, "QX-1084.ini~" as "QX-108~1.INI", and an
    // editor's backup or an old copy must never be read as a description;
    // the Linux search never finds those, so both builds list alike.
    static bool IsDescriptionName(const std::string& name);

    // Descriptions by (vendor, model): the first file listed for a key. The
    // key's texts are the description's own, which lives as long as its
    // entry.
    using tIndex = std::map<tDescriptionKeyTexts, boost::shared_ptr<iPxiDeviceIni>, tDescriptionKeyLess>;

    // What a scan makes of one file of the description directory.
    enum class tVerdict
    {
        indexed,   // its key was free: the index holds it now
        duplicate, // its key was taken: `owner` keeps it, this file is dropped
        skipped,   // not a description (unreadable, not INI, no vendor or model, ...)
        failsScan, // not read for a transient reason (-52000, -52031, ...)
    };
    // Valid during the visit only.
    struct tScannedFile
    {
        const std::string& path;
        tVerdict verdict;
        // As opened; null only when the object could not be made.
        const boost::shared_ptr<iPxiDeviceIni>& description;
        // What opening it recorded: the error of a skipped or failing file.
        const tStatus& status;
        std::string_view vendor; // of an indexed or duplicate file, else empty
        std::string_view model;
        const iPxiDeviceIni* owner; // of a duplicate: the description holding its key
    };
    // Returns whether the scan goes on.
    using tScanVisitor = std::function<bool(const tScannedFile&)>;

    // Lists `directory` (ending with its separator) for descriptions and
    // reads each file as it is listed into `index` unless its key is
    // there already: the first file listed wins, also over entries an
    // earlier scan put in. `visit` sees every file with its verdict; when it
    // returns false the scan stops there, and a file that fails the scan
    // leaves its error in `status`. The error of a file that goes on is not
    // kept, and a skipped file clears the status (warnings included). The
    // listing's error (-313327) stops the scan before any file, its warning
    // (+313300, nothing listed) does not; a failure to read vendor and model
    // stops it too, as does a lack of memory for the index (-52000).
    // Entries added before a stop stay in `index`.
    static void ScanDescriptions(const std::string& directory, tIndex& index, const tScanVisitor& visit,
                                 tStatus& status);
    // The same over `paths` in their order, without listing a directory:
    // what a scan would make of these files were they listed so. Index
    // insertions may throw std::bad_alloc.
    static void ScanDescriptionFiles(const std::vector<std::string>& paths, tIndex& index, const tScanVisitor& visit,
                                     tStatus& status);

private:
    explicit cPxiDeviceDbManager(tStatus& status);
    ~cPxiDeviceDbManager();
    cPxiDeviceDbManager(const cPxiDeviceDbManager&) = delete;
    cPxiDeviceDbManager& operator=(const cPxiDeviceDbManager&) = delete;

    // Runs `request` under the lock after bringing the index up to date.
    template <class tRequest>
    void RunRequest(tStatus& status, tRequest&& request);

    void LoadDescriptions(tStatus& status);
    bool NeedsReload(const std::string& directory, tStatus& status);
    static void GetDescriptionDirectory(std::string& directory, tStatus& status);
    static void CreateDescription(const std::string& path, boost::shared_ptr<cPxieChassisDriverDescIni>& description,
                                  tStatus& status);
    // One file of a scan; returns whether the scan goes on.
    static bool ScanFile(const std::string& path, tIndex& index, const tScanVisitor& visit, tStatus& status);

    std::optional<tIndex> m_Index; // absent until a scan ended without error
    boost::shared_ptr<tFastMutex> m_Lock;
    std::optional<uint64_t> m_RecordedTime; // directory time of the latest check

    static cPxiDeviceDbManager* s_Instance;
};

// The device database over a real description directory and the registry.
#include "hardware_database/cPxiDeviceDbManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "driver_tools/stringutil/stringutil.h"
#include "driver_tools/winlap/winlap.h"
#include "hardware_database/cPxiFilePaths.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/DescriptionText.h"
#include "tests/support/HeldResources.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestRegistry.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// SetInstallPath writes the "Path" value of this key and one test deletes it again, so both must
// name the same key.
constexpr char kKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";

using tModels = std::vector<std::pair<std::string, std::string>>;

// Tests that give no bridge rely on the default: they expect "1:1" back from Find as proof that
// the description was really read.
std::string DescriptionText(const std::string& vendor, const std::string& model, const std::string& bridge = "1:1")
{
    return descriptiontext::Description(vendor, model, {bridge});
}

// Gives each test its own description directory and registry value, and a newly created database
// instance. The helpers share m_Status, and a database call that meets an error there does
// nothing, so a test that goes on after an expected error must call ResetStatus first.
class DeviceDatabase : public ::testing::Test
{
protected:
    DeviceDatabase()
    {
        InitStatus(m_Status);
        // The remembered install path belongs to the process, not to this object. Without this
        // call a path read earlier could be used instead of the value set on the next line.
        cPxiFilePaths::ForgetInstallPath();
        SetInstallPath(m_Directory.Path());
    }
    ~DeviceDatabase() override
    {
        // The instance and the remembered path outlive the fixture, so both are dropped here.
        // DeviceDatabaseInstance starts by expecting that no instance exists.
        cPxiDeviceDbManager::DestroyInstance();
        cPxiFilePaths::ForgetInstallPath();
    }

    // Some tests also call this by hand after DestroyInstance, to get an empty index and a fresh
    // m_Database. It needs a status without an error at that point, and a failed ASSERT here
    // returns only from SetUp, not from the test that called it.
    void SetUp() override
    {
        cPxiDeviceDbManager::CreateInstance(m_Status);
        ASSERT_EQ(0, m_Status.code);
        m_Database = cPxiDeviceDbManager::GetInstance(m_Status);
        ASSERT_NE(nullptr, m_Database);
    }

    // Changes the registry value alone. Tests call it after SetUp has created the instance and
    // still see the new value take effect, because the path is looked up by a request and not at
    // creation.
    void SetInstallPath(const std::string& path) { m_Registry.SetText(kKey, "Path", path); }

    // Creates the file, or replaces its contents if the name exists, and returns its full path in
    // UTF-8 for tests that later delete or lock it.
    std::string Write(const std::string& name, const std::string& contents)
    {
        return m_Directory.Write("PXIe Chassis/" + name, contents);
    }

    tModels List()
    {
        std::vector<std::pair<const char*, const char*>> models;
        m_Database->ListChassisDriverModels(models, m_Status);
        // The listed pointers lead into the database's descriptions, so the texts are copied. The
        // result can then be compared by value and kept after the instance is destroyed. A failed
        // request gives an empty list, with the reason in m_Status.
        tModels copied;
        for (const auto& model : models)
            copied.emplace_back(model.first, model.second);
        return copied;
    }

    // The first bridge text of the description found, or "" when none is.
    std::string Find(const char* vendor, const char* model)
    {
        // Starts as null so that a request that fails leaves null behind. The dynamic_cast of null
        // is null again, which leads to the "" result.
        iPxiDeviceIni* description = nullptr;
        m_Database->FindDescription(vendor, model, &description, m_Status);
        auto* chassis = dynamic_cast<cPxieChassisDriverDescIni*>(description);
        if (!chassis)
            return "";
        std::string bridge;
        // A status of its own keeps the outcome of reading the bridge out of m_Status, which tests
        // check for the outcome of the search alone.
        tStatus local;
        InitStatus(local);
        chassis->GetRootBusBridgeSubsystemId(1, bridge, local);
        return bridge;
    }

    tTestDirectory m_Directory;
    tTestRegistry m_Registry;
    tStatus m_Status;
    // Borrowed from the manager, not owned. It dangles after DestroyInstance until it is fetched
    // again.
    cPxiDeviceDbManager* m_Database = nullptr;
};

TEST_F(DeviceDatabase, IndexesEveryDescriptionInKeyOrder)
{
    // The file names sort differently from the keys (a.ini holds Acme, b.ini a later model than
    // c.ini), so neither file order nor writing order would pass for key order.
    Write("b.ini", DescriptionText("Quellmark", "QX-1092", "1c3d:7383"));
    Write("a.ini", DescriptionText("Acme", "Z9", "10:20"));
    Write("c.ini", DescriptionText("Quellmark", "QX-1082", "1c3d:7384"));
    // The contents are a complete description, so the extension alone keeps this file out.
    Write("notes.txt", DescriptionText("Other", "Ignored"));
    // The list starts with one entry to show that listing appends and does not clear: one earlier
    // entry plus three descriptions makes four.
    std::vector<std::pair<const char*, const char*>> models{{"earlier", "pair"}};
    m_Database->ListChassisDriverModels(models, m_Status);
    ASSERT_EQ(4u, models.size());
    EXPECT_STREQ("earlier", models[0].first);
    EXPECT_EQ((tModels{{"Acme", "Z9"}, {"Quellmark", "QX-1082"}, {"Quellmark", "QX-1092"}}),
              tModels(models.begin() + 1, models.end()));
    EXPECT_EQ("1c3d:7383", Find("Quellmark", "QX-1092"));
    EXPECT_EQ("10:20", Find("Acme", "Z9"));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, EmptyDirectoryWarnsOnce)
{
    // The directory has to exist here: an empty one gives a warning, while a missing one is an
    // error, as the next test shows.
    m_Directory.MakeDirectory("PXIe Chassis");
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(qmhwdbwarn_nothingFound, m_Status.code);
    ResetStatus(m_Status);
    // The directory has not changed since the first request, so there is no new scan and no second
    // warning.
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(0, m_Status.code);
    // Listing an empty index succeeds, but looking for one description in it is still an error.
    EXPECT_EQ("", Find("Acme", "Z9"));
    EXPECT_EQ(qmhwdberr_noDescription, m_Status.code);
}

TEST_F(DeviceDatabase, MissingDirectoryFailsEveryRequest)
{
    for (int request = 0; request < 2; ++request)
    {
        // Without the reset the second request would do nothing and the first error would still be
        // there, so the check would prove nothing about the second round.
        ResetStatus(m_Status);
        EXPECT_TRUE(List().empty());
        EXPECT_EQ(qmhwdberr_listingFailed, m_Status.code);
    }
    // Found once it appears.
    Write("a.ini", DescriptionText("Acme", "Z9"));
    ResetStatus(m_Status);
    EXPECT_EQ("1:1", Find("Acme", "Z9"));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, FirstListedOfADuplicateWins)
{
    Write("one.ini", DescriptionText("Acme", "Z9", "1:1"));
    Write("two.ini", DescriptionText("Acme", "Z9", "2:2"));
    Write("three.ini", DescriptionText("Acme", "Z9", "3:3"));
    std::vector<std::string> listed;
    tStatus listing;
    InitStatus(listing);
    // The order in which a directory is listed depends on the file system, so the test asks
    // ListFiles with the same pattern instead of assuming that one.ini comes first.
    ListFiles((m_Directory.PathOf("PXIe Chassis") + "\\*.ini").c_str(), listed, listing);
    ASSERT_EQ(3u, listed.size());
    // Seven characters are enough to tell the three apart: "one.ini" and "two.ini" are exactly
    // that long, while "three.ini" is cut to "ree.ini", matches neither and falls through to
    // "3:3".
    const std::string first = listed[0].substr(listed[0].size() - 7);
    const std::string expected = first == "one.ini" ? "1:1" : first == "two.ini" ? "2:2" : "3:3";
    EXPECT_EQ(expected, Find("Acme", "Z9")) << "first listed: " << listed[0];
    EXPECT_EQ(0, m_Status.code);
}

// Only names whose own extension is .ini: a Windows search for *.ini also
// finds an editor's backup or an old copy by its short 8.3 name, and one
// that lists first would win a duplicate.
TEST_F(DeviceDatabase, OnlyNamesEndingInIniAreDescriptions)
{
    Write("QX-1084.ini_old", DescriptionText("Acme", "Z9", "0:0"));
    Write("QX-1084.ini~", DescriptionText("Acme", "Backup"));
    Write("QX-1084.inibak", DescriptionText("Acme", "Bak"));
    Write("QX-1084b.ini", DescriptionText("Acme", "Z9", "1:1"));
    Write("UPPER.INI", DescriptionText("Acme", "Upper"));
    EXPECT_EQ((tModels{{"Acme", "Upper"}, {"Acme", "Z9"}}), List());
    EXPECT_EQ("1:1", Find("Acme", "Z9"));
    EXPECT_EQ(0, m_Status.code);

    // Such names alone are as no name at all: the warning of an empty listing.
    const tTestDirectory other;
    other.Write("QX-1084.ini~", DescriptionText("Acme", "Z9"));
    cPxiDeviceDbManager::tIndex index;
    size_t visits = 0;
    cPxiDeviceDbManager::ScanDescriptions(
        other.Path(), index,
        [&](const cPxiDeviceDbManager::tScannedFile&) {
            ++visits;
            return true;
        },
        m_Status);
    EXPECT_EQ(0u, visits);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(qmhwdbwarn_nothingFound, m_Status.code);
}

// The scan the host tool shares: each file with its verdict, a duplicate
// with the description that keeps its key, an earlier entry first of all.
TEST_F(DeviceDatabase, ScanGivesEveryFileItsVerdictAndADuplicateItsOwner)
{
    Write("old.ini", DescriptionText("Acme", "Old"));
    Write("one.ini", DescriptionText("Acme", "Z9", "1:1"));
    Write("two.ini", DescriptionText("Acme", "Z9", "2:2"));
    Write("no-model.ini", "[Chassis]\nVendor=Acme\n");
    using tScan = cPxiDeviceDbManager;
    tScan::tIndex index;
    const auto earlier = boost::make_shared<cPxieChassisDriverDescIni>();
    index.emplace(tDescriptionKeyTexts("Acme", "Old"), earlier);

    struct tSeen
    {
        std::string name;
        tScan::tVerdict verdict;
        const iPxiDeviceIni* description;
        const iPxiDeviceIni* owner;
        int32_t code;
    };
    std::vector<tSeen> seen;
    const std::string directory = m_Directory.PathOf("PXIe Chassis") + "\\";
    tScan::ScanDescriptions(
        directory, index,
        [&](const tScan::tScannedFile& file) {
            seen.push_back({file.path.substr(directory.size()), file.verdict, file.description.get(), file.owner,
                            file.status.code});
            return true;
        },
        m_Status);
    EXPECT_EQ(0, m_Status.code);
    ASSERT_EQ(4u, seen.size());

    const iPxiDeviceIni* firstZ9 = nullptr;
    for (const tSeen& file : seen)
    {
        SCOPED_TRACE(file.name);
        if (file.name == "old.ini")
        {
            EXPECT_EQ(tScan::tVerdict::duplicate, file.verdict);
            EXPECT_EQ(earlier.get(), file.owner);
        }
        else if (file.name == "no-model.ini")
        {
            EXPECT_EQ(tScan::tVerdict::skipped, file.verdict);
            EXPECT_EQ(qmhwdberr_notFound, file.code);
        }
        else if (!firstZ9)
        {
            EXPECT_EQ(tScan::tVerdict::indexed, file.verdict);
            firstZ9 = file.description;
        }
        else
        {
            EXPECT_EQ(tScan::tVerdict::duplicate, file.verdict);
            EXPECT_EQ(firstZ9, file.owner);
        }
    }
    EXPECT_EQ(2u, index.size());
    EXPECT_EQ(firstZ9, index.at(tDescriptionKeyTexts("Acme", "Z9")).get());

    // A visitor that says stop ends the scan at once.
    size_t visits = 0;
    tScan::ScanDescriptions(
        directory, index,
        [&](const tScan::tScannedFile&) {
            ++visits;
            return false;
        },
        m_Status);
    EXPECT_EQ(1u, visits);
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, InvalidFilesAreSkippedSilently)
{
    Write("no-model.ini", "[Chassis]\nVendor=Acme\n");
    Write("no-vendor.ini", "[Chassis]\nModel=Z9\n");
    Write("good.ini", DescriptionText("Acme", "Z8"));
    // A folder whose name matches the pattern, to show that a match by name is not enough.
    m_Directory.MakeDirectory("PXIe Chassis/folder.ini");
    EXPECT_EQ((tModels{{"Acme", "Z8"}}), List());
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, MatchingIsExact)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    // The pairs differ from the stored key by letter case, a trailing space, a missing last letter
    // and an empty model. Each must fail by itself, so the status is reset in every round.
    for (const auto& pair : tModels{{"acme", "Z9"}, {"Acme", "z9"}, {"Acme ", "Z9"}, {"Acm", "Z9"}, {"Acme", ""}})
    {
        ResetStatus(m_Status);
        iPxiDeviceIni* description = nullptr;
        m_Database->FindDescription(pair.first.c_str(), pair.second.c_str(), &description, m_Status);
        EXPECT_EQ(qmhwdberr_noDescription, m_Status.code) << pair.first << "/" << pair.second;
        EXPECT_EQ(nullptr, description);
    }
}

TEST_F(DeviceDatabase, RescanAddsButNeverReplacesOrRemoves)
{
    const std::string edited = Write("a.ini", DescriptionText("Acme", "Z9", "1:1"));
    const std::string removed = Write("b.ini", DescriptionText("Acme", "Z8", "8:8"));
    EXPECT_EQ("1:1", Find("Acme", "Z9"));

    // Unchanged directory: nothing is read again.
    Write("a.ini", DescriptionText("Acme", "Z9", "2:2"));
    EXPECT_EQ("1:1", Find("Acme", "Z9"));

    // A rescan is set off by a change of the directory's time. Waiting makes sure that adding
    // c.ini gives a time different from the one the database last saw; otherwise the new file
    // could go unnoticed.
    WaitForFileClock();
    Write("c.ini", DescriptionText("Acme", "Z7", "7:7"));
    // Windows may refuse a delete for a moment after the file was read.
    std::error_code error;
    // Tries up to 20 times with 50 ms between, about one second in all. The error_code overload
    // returns false on failure where the other one would throw.
    for (int attempt = 0; attempt < 20 && !std::filesystem::remove(std::filesystem::u8path(removed), error); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::u8path(removed)));
    // This request does the rescan. It meets a.ini again, now with "2:2", but the key is already
    // in the index, so the old entry stays.
    EXPECT_EQ("7:7", Find("Acme", "Z7"));
    EXPECT_EQ("1:1", Find("Acme", "Z9")) << "an edited file keeps its old contents";
    EXPECT_EQ("8:8", Find("Acme", "Z8")) << "a deleted file's entry stays";
    EXPECT_EQ((tModels{{"Acme", "Z7"}, {"Acme", "Z8"}, {"Acme", "Z9"}}), List());
    EXPECT_EQ(0, m_Status.code);
}

// The listed texts are the descriptions' own, in unsigned byte order with
// a prefix first, and stay where they are while rescans add entries.
TEST_F(DeviceDatabase, ListedTextsAreTheDescriptionsOwnAndStay)
{
    // The first byte is 0xC3, 195 unsigned but -61 as a signed char, so a signed comparison would
    // wrongly put this vendor before Acme. The literal is split because the "c" after \x84 would
    // otherwise be read as part of the hex escape.
    Write("a.ini", DescriptionText("\xC3\x84"
                                   "cme",
                                   "Z9"));
    Write("b.ini", DescriptionText("Acme", "Z9"));
    Write("c.ini", DescriptionText("Acme", "Z"));
    std::vector<std::pair<const char*, const char*>> before;
    m_Database->ListChassisDriverModels(before, m_Status);
    EXPECT_EQ((tModels{{"Acme", "Z"},
                       {"Acme", "Z9"},
                       {"\xC3\x84"
                        "cme",
                        "Z9"}}),
              tModels(before.begin(), before.end()));
    for (const auto& model : before)
    {
        iPxiDeviceIni* description = nullptr;
        m_Database->FindDescription(model.first, model.second, &description, m_Status);
        const auto* chassis = dynamic_cast<cPxieChassisDriverDescIni*>(description);
        ASSERT_NE(nullptr, chassis);
        EXPECT_EQ(chassis->GetVendorText(m_Status), model.first);
        EXPECT_EQ(chassis->GetModelText(m_Status), model.second);
    }

    WaitForFileClock();
    // "Y" sorts before "Z", so the new entry lands at the front and the three older ones move up
    // by one place in the list.
    Write("d.ini", DescriptionText("Acme", "Y"));
    std::vector<std::pair<const char*, const char*>> after;
    m_Database->ListChassisDriverModels(after, m_Status);
    ASSERT_EQ(4u, after.size());
    EXPECT_STREQ("Y", after[0].second);
    // The pairs hold char pointers, so this compares addresses and not texts: the pointers handed
    // out before the rescan must still be the ones listed after it.
    EXPECT_EQ(before, decltype(before)(after.begin() + 1, after.end()));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, MissingRegistryValueFailsAndIsReadAgain)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    m_Registry.DeleteValue(kKey, "Path");
    // The second round shows that a failed lookup of the path is not remembered; the registry is
    // asked again.
    for (int request = 0; request < 2; ++request)
    {
        ResetStatus(m_Status);
        EXPECT_EQ("", Find("Acme", "Z9"));
        EXPECT_EQ(qmapalerr_wrongType, m_Status.code);
    }
    // Putting the value back is enough for the next request to succeed, with no call to
    // ForgetInstallPath.
    SetInstallPath(m_Directory.Path());
    ResetStatus(m_Status);
    EXPECT_EQ("1:1", Find("Acme", "Z9"));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, ValueWithoutTrailingSeparatorCannotBeListed)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    std::string path = m_Directory.Path();
    // Without the separator the folder name runs straight on from the path, so "install" would
    // give "installPXIe Chassis", which does not exist.
    path.pop_back();
    SetInstallPath(path);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(qmhwdberr_listingFailed, m_Status.code);
}

TEST_F(DeviceDatabase, EmptyValueReadsTheCurrentDirectory)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    // An empty value counts as a valid path, unlike a missing one, and leaves the description
    // folder relative to the current directory.
    SetInstallPath("");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is switched just for the one
    // request and put back before the checks.
    std::filesystem::current_path(m_Directory.NativePath(""));
    const tModels models = List();
    std::filesystem::current_path(previous);
    EXPECT_EQ((tModels{{"Acme", "Z9"}}), models);
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, NullOutArgumentDoesNothing)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    m_Database->FindDescription("Acme", "Z9", nullptr, m_Status);
    EXPECT_EQ(0, m_Status.code);
    // With nowhere to put a result, not even a null vendor leads to an error.
    m_Database->FindDescription(nullptr, "Z9", nullptr, m_Status);
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(DeviceDatabase, ErrorInStatusDoesNothing)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    SetStatus(m_Status, -7, "Vedovodiv", "earlier.cpp", 1);
    iPxiDeviceIni* description = nullptr;
    m_Database->FindDescription("Acme", "Z9", &description, m_Status);
    EXPECT_EQ(nullptr, description);
    EXPECT_TRUE(List().empty());
    // The instance does exist; the error in the status alone makes this return null. The error
    // that came first must also survive all these calls unchanged.
    EXPECT_EQ(nullptr, cPxiDeviceDbManager::GetInstance(m_Status));
    EXPECT_EQ(-7, m_Status.code);
}

TEST_F(DeviceDatabase, ThousandsOfFilesAndBadOnes)
{
    constexpr int kValid = 2000;
    for (int i = 0; i < kValid; ++i)
        Write("chassis-" + std::to_string(i) + ".ini", DescriptionText("Vendor", "Model " + std::to_string(i)));
    for (int i = 0; i < 200; ++i)
        Write("broken-" + std::to_string(i) + ".ini", "[Chassis]\nVendor=Broken\n");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. It counts 4 leading bytes, 9 for the section, then 1 + 8 and 1 + 7 for the two keys
    // with their zero bytes: 30.
    Write("binary.ini", std::string("\x00\x01\xFF\xFE[Chassis]\x00Vendor=B\x00Model=C", 30));
    Write("huge.ini", std::string(8 << 20, '\xA5'));
    Write("Gr\xC3\xB6\xC3\x9F"
          "e \xE6\xBC\xA2.ini",
          DescriptionText("Unicode", "\xE6\xBC\xA2"));
    m_Directory.MakeDirectory("PXIe Chassis/x.ini");
#ifndef _WIN32
    // A name that is not UTF-8 has no Windows form; it is left out.
    const std::string odd = m_Directory.PathOf("PXIe Chassis") + "/\xFF\xFE.ini";
    // Created with the system call directly, so that the raw bytes of the name reach the file
    // system unchanged.
    const int file = open(odd.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_NE(-1, file);
    const std::string text = DescriptionText("Odd", "Name");
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(file, text.data(), text.size()));
    close(file);
#endif
    const tModels models = List();
    EXPECT_EQ(0, m_Status.code);
    // The 2000 numbered files and the Unicode one. The 200 without a model, the binary and huge
    // files, the folder and the oddly named file add nothing.
    ASSERT_EQ(static_cast<size_t>(kValid + 1), models.size());
    // "Unicode" comes before "Vendor" in key order, so it is the first entry however late its file
    // was written.
    EXPECT_EQ((std::pair<std::string, std::string>("Unicode", "\xE6\xBC\xA2")), models.front());
    EXPECT_EQ("1:1", Find("Vendor", "Model 1999"));
}

// Only regular files of a sane size are read: a pipe, a device or an endless
// file is skipped at once, so a request neither hangs with the lock held nor
// runs out of memory.
TEST_F(DeviceDatabase, NonRegularAndOversizedFilesAreSkipped)
{
    Write("good.ini", DescriptionText("Acme", "Z9"));
    // Within the bound however long its texts; one byte over it, not read.
    const std::string megabyte(1 << 20, 'm');
    Write("long-texts.ini", DescriptionText("Long " + megabyte, megabyte));
    std::string oversized = DescriptionText("Acme", "Oversized") + ";";
    oversized += std::string(iPxiDeviceIni::kMaxDescriptionSize + 1 - oversized.size() - 1, 'x') + "\n";
    Write("oversized.ini", oversized);
#ifndef _WIN32
    const std::string directory = m_Directory.PathOf("PXIe Chassis") + "/";
    ASSERT_EQ(0, mkfifo((directory + "x.ini").c_str(), 0600));
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const int savedInput = dup(0);
    ASSERT_EQ(0, dup2(ends[0], 0)); // a read of standard input would wait forever
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/stdin"})
        ASSERT_EQ(0, symlink(device, (directory + (device + 5) + ".ini").c_str()));
#endif
    const tModels models = List();
#ifndef _WIN32
    dup2(savedInput, 0);
    close(savedInput);
    close(ends[0]);
    close(ends[1]);
#endif
    EXPECT_EQ(0, m_Status.code);
    // Compared without printing megabytes when they differ.
    std::string found;
    for (const auto& model : models)
        found += model.first.substr(0, 8) + "/" + model.second.substr(0, 4) + " (" +
                 std::to_string(model.first.size() + model.second.size()) + " bytes) ";
    EXPECT_TRUE((tModels{{"Acme", "Z9"}, {"Long " + megabyte, megabyte}}) == models) << found;
}

#ifndef _WIN32
// Descriptors run out in the middle of the first scan, after three of twelve
// files were read: the request fails, and once descriptors are back the next
// one reads every file, though the directory did not change.
TEST_F(DeviceDatabase, NoDescriptorLeftFailsTheScanAndTheNextFindsEverything)
{
    tModels all;
    for (int i = 0; i < 12; ++i)
    {
        all.emplace_back("Acme", "Z" + std::to_string(10 + i));
        Write(all.back().second + ".ini", DescriptionText(all.back().first, all.back().second));
    }
    // Read once in full by a database that is then destroyed: UBSan checks
    // the type of an object it first sees destroyed through a pipe, which
    // cannot be made while descriptors are held, so the kinds of object
    // dropped during the hold are met here first.
    EXPECT_EQ(all, List());
    // Every model at once, and one by one.
    for (int request = 0; request < 2; ++request)
    {
        cPxiDeviceDbManager::DestroyInstance();
        SetUp();
        heldresources::cDescriptorsHeldMidScan held(m_Directory.PathOf("PXIe Chassis"), 3);
        ASSERT_TRUE(held.IsWatching());
        ResetStatus(m_Status);
        if (request == 0)
            EXPECT_TRUE(List().empty());
        else
            EXPECT_EQ("", Find("Acme", "Z21"));
        ASSERT_TRUE(held.WasHeld());
        held.Release();
        EXPECT_EQ(qmapalerr_busy, m_Status.code);

        ResetStatus(m_Status);
        if (request == 0)
            EXPECT_EQ(all, List());
        else
            for (const auto& model : all)
                EXPECT_EQ("1:1", Find(model.first.c_str(), model.second.c_str())) << model.second;
        EXPECT_EQ(0, m_Status.code);
    }
}
#else
// No run-time library stream left, or one file locked by another process:
// the request fails, and the next one reads every file.
TEST_F(DeviceDatabase, NoStreamLeftOrALockedFileFailsTheScanAndTheNextFindsEverything)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    const std::string locked = Write("b.ini", DescriptionText("Acme", "Z8"));
    for (int request = 0; request < 2; ++request)
    {
        cPxiDeviceDbManager::DestroyInstance();
        SetUp();
        ResetStatus(m_Status);
        if (request == 0)
        {
            heldresources::cHeldStreams held;
            held.Hold();
            EXPECT_TRUE(List().empty());
        }
        else
        {
            tWString wide;
            Utf8ToUtf16(locked.c_str(), wide, kCodePageUtf8, m_Status);
            const HANDLE exclusive =
                CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
            EXPECT_TRUE(List().empty());
            CloseHandle(exclusive);
        }
        EXPECT_EQ(qmapalerr_busy, m_Status.code) << "request " << request;
        ResetStatus(m_Status);
        EXPECT_EQ((tModels{{"Acme", "Z8"}, {"Acme", "Z9"}}), List()) << "request " << request;
        EXPECT_EQ(0, m_Status.code);
    }
}

// A file locked while a rescan meets it (as a rename that moves it in holds
// it for a moment): the request is served from the index it had, and the
// next one reads the file, though the directory did not change again.
TEST_F(DeviceDatabase, LockedFileDuringARescanKeepsTheIndexAndTheNextReadsIt)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    EXPECT_EQ((tModels{{"Acme", "Z9"}}), List());
    WaitForFileClock();
    const std::string locked = Write("b.ini", DescriptionText("Acme", "Z8"));
    tWString wide;
    Utf8ToUtf16(locked.c_str(), wide, kCodePageUtf8, m_Status);
    const HANDLE exclusive =
        CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
    EXPECT_EQ((tModels{{"Acme", "Z9"}}), List());
    EXPECT_EQ("1:1", Find("Acme", "Z9"));
    CloseHandle(exclusive);
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ((tModels{{"Acme", "Z8"}, {"Acme", "Z9"}}), List());
    EXPECT_EQ(0, m_Status.code);
}
#endif

#ifndef _WIN32
// A listed name with backslashes is not a Windows name: it is not taken for a
// path that leads out of the description directory, nor opened at all.
TEST_F(DeviceDatabase, NameWithBackslashesIsNotFollowedOutOfTheDirectory)
{
    SetInstallPath(m_Directory.PathOf("install") + "/");
    m_Directory.Write("install/PXIe Chassis/good.ini", DescriptionText("Acme", "Z9"));
    m_Directory.Write("install/PXIe Chassis/..\\..\\outside\\x.ini", DescriptionText("Acme", "Listed"));
    m_Directory.Write("outside/x.ini", DescriptionText("Acme", "Outside"));
    heldresources::cDirectoryWatch outside(m_Directory.PathOf("outside"));
    heldresources::cDirectoryWatch inside(m_Directory.PathOf("install/PXIe Chassis"));
    ASSERT_TRUE(outside.IsWatching() && inside.IsWatching());
    EXPECT_EQ((tModels{{"Acme", "Z9"}}), List());
    EXPECT_EQ(0, m_Status.code);
    EXPECT_TRUE(outside.Opened().empty());
    EXPECT_EQ(std::vector<std::string>{"good.ini"}, inside.Opened());
}
#endif

TEST_F(DeviceDatabase, EveryAllocationFailureIsHandled)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    Write("b.ini", DescriptionText("Acme", "Z8"));
    // Fails the first allocation, then the second, and so on, until a run needs fewer than the
    // number chosen. If a full run made 40 allocations, rounds 1 to 40 would each lose one and
    // round 41 would finish undisturbed and end the loop.
    for (uint64_t failing = 1;; ++failing)
    {
        cPxiDeviceDbManager::DestroyInstance();
        // Forgotten in each round so that looking up the path, with its allocations, is part of
        // what can fail.
        cPxiFilePaths::ForgetInstallPath();
        ResetStatus(m_Status);
        SetAllocationFailureAt(failing);
        cPxiDeviceDbManager::CreateInstance(m_Status);
        // Null when creation failed, which also replaces the pointer to the instance destroyed
        // above.
        m_Database = cPxiDeviceDbManager::GetInstance(m_Status);
        tModels models;
        if (m_Database)
            models = List();
        const uint64_t calls = GetAllocationCallCount();
        // Switched off before the checks, whose own allocations must not fail.
        SetAllocationFailureAt(0);
        if (calls < failing)
        {
            EXPECT_EQ(0, m_Status.code);
            EXPECT_EQ((tModels{{"Acme", "Z8"}, {"Acme", "Z9"}}), models);
            break;
        }
        // A lack of memory is reported, never taken for a file to leave out;
        // one while reading the directory time is the unreadable-time
        // warning. Either way the next request finds every description.
        EXPECT_TRUE(m_Status.code == qmapalerr_memoryFull || m_Status.code == qmhwdberr_memoryException ||
                    m_Status.code == 0 || m_Status.code == qmhwdbwarn_nothingFound)
            << "allocation " << failing << ": " << m_Status.code;
        if (m_Database)
        {
            ResetStatus(m_Status);
            EXPECT_EQ((tModels{{"Acme", "Z8"}, {"Acme", "Z9"}}), List()) << "allocation " << failing;
        }
    }
}

TEST_F(DeviceDatabase, RescanCutShortByLackOfMemoryIsDoneAgain)
{
    Write("a.ini", DescriptionText("Acme", "Z9"));
    // Each allocation of a rescan that finds a new file fails in turn; the
    // directory does not change again, yet the next request finds the file.
    for (uint64_t failing = 1;; ++failing)
    {
        // Entries are not removed by a rescan, so a new instance is needed for b.ini to be unknown
        // again in each round.
        cPxiDeviceDbManager::DestroyInstance();
        ResetStatus(m_Status);
        cPxiDeviceDbManager::CreateInstance(m_Status);
        m_Database = cPxiDeviceDbManager::GetInstance(m_Status);
        m_Directory.Remove("PXIe Chassis/b.ini");
        // Indexes a.ini and notes the directory's time, so that the request with the failure below
        // is a rescan and not a first scan.
        ASSERT_EQ((tModels{{"Acme", "Z9"}}), List());
        WaitForFileClock();
        Write("b.ini", DescriptionText("Acme", "Z8"));

        SetAllocationFailureAt(failing);
        // The result is ignored, since it depends on which allocation failed. What counts is that
        // the next request finds b.ini.
        List();
        const uint64_t calls = GetAllocationCallCount();
        SetAllocationFailureAt(0);
        ResetStatus(m_Status);
        EXPECT_EQ((tModels{{"Acme", "Z8"}, {"Acme", "Z9"}}), List()) << "allocation " << failing;
        // Also stops at the first failed check, as later rounds would most likely repeat the same
        // message.
        if (calls < failing || HasFailure())
            break;
    }
}

// Uses no fixture, because it needs to start without an instance and create one itself.
TEST(DeviceDatabaseInstance, LifecycleAndMissingInstance)
{
    tStatus status;
    InitStatus(status);
    EXPECT_EQ(nullptr, cPxiDeviceDbManager::GetInstance(status));
    EXPECT_EQ(qmhwdberr_internal, status.code);

    ResetStatus(status);
    // The very first allocation of CreateInstance fails, and no half-made instance may be left for
    // GetInstance to find.
    SetAllocationFailureAt(1);
    cPxiDeviceDbManager::CreateInstance(status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, status.code);
    ResetStatus(status);
    EXPECT_EQ(nullptr, cPxiDeviceDbManager::GetInstance(status));

    SetStatus(status, -7, "Vedovodiv", "earlier.cpp", 1);
    cPxiDeviceDbManager::CreateInstance(status);
    ResetStatus(status);
    EXPECT_EQ(nullptr, cPxiDeviceDbManager::GetInstance(status)) << "created despite an error";

    ResetStatus(status);
    cPxiDeviceDbManager::CreateInstance(status);
    cPxiDeviceDbManager* first = cPxiDeviceDbManager::GetInstance(status);
    // A second creation keeps the existing instance, so pointers already handed out stay valid,
    // and it is not an error.
    cPxiDeviceDbManager::CreateInstance(status);
    EXPECT_EQ(first, cPxiDeviceDbManager::GetInstance(status));
    EXPECT_EQ(0, status.code);
    cPxiDeviceDbManager::DestroyInstance();
    // Destroying when there is no instance does nothing.
    cPxiDeviceDbManager::DestroyInstance();
    EXPECT_EQ(nullptr, cPxiDeviceDbManager::GetInstance(status));
}
} // namespace

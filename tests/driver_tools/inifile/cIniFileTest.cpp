// The INI file class: opening by either path form, the typed accessors and
// their codes, the read-only rule and saving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IniTestSupport.h"
#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/cIniFile.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/FreshStatus.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/HeldResources.h"

#ifndef _WIN32
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
using initest::Wide;

const char kDescription[] = "[Chassis]\r\nVendor=Acme\r\nModel=\"PXIe-1 \"\r\n"
                            "[RootBusBridges]\r\nBridge1SubsystemID=1a:2b\r\n"
                            "[Numbers]\r\nHex=0x1A\r\nBare=ff\r\nList=1,-2,3\r\nWord=xyz\r\n";

class IniFile : public ::testing::Test
{
protected:
    IniFile() : m_Path(m_Directory.Write("desc.ini", kDescription)) {}

    void OpenReadOnly()
    {
        tStatus status = FreshStatus();
        m_File.Open(m_Path.c_str(), kIniFileReadOnly, status);
        ASSERT_EQ(0, status.code);
    }

    tTestDirectory m_Directory{"ini"};
    std::string m_Path;
    cIniFile m_File;
};

TEST_F(IniFile, ReadsValuesByUtf8Path)
{
    OpenReadOnly();
    tStatus status = FreshStatus();
    std::string value;
    m_File.GetString("Chassis", "Vendor", value, status);
    EXPECT_EQ("Acme", value);
    m_File.GetString("Chassis", "Model", value, status);
    EXPECT_EQ("PXIe-1 ", value);
    m_File.GetString("RootBusBridges", "Bridge1SubsystemID", value, status);
    EXPECT_EQ("1a:2b", value);
    EXPECT_EQ(0, status.code);
    EXPECT_TRUE(m_File.HasKey("Chassis", "Model"));
    EXPECT_FALSE(m_File.HasKey("Chassis", "model"));
    EXPECT_FALSE(m_File.HasKey("RootBusBridges", "Vendor"));
    EXPECT_FALSE(m_File.HasKey(nullptr, "Vendor"));
}

// A read-only file keeps its path inside its condensed document, so the
// path goes when the document does; a writable file keeps it.
TEST_F(IniFile, PathOfTheOpenFile)
{
    EXPECT_EQ("", m_File.GetPath());
    OpenReadOnly();
    EXPECT_EQ(m_Path, m_File.GetPath());
    m_File.Close();
    EXPECT_EQ("", m_File.GetPath());
    tStatus status = FreshStatus();
    m_File.Open(m_Path.c_str(), 0, status);
    m_File.Close();
    EXPECT_EQ(m_Path, m_File.GetPath());
    EXPECT_EQ(0, status.code);
}

TEST_F(IniFile, NotFoundLeavesValueUnchanged)
{
    OpenReadOnly();
    std::string value = "old";
    tStatus status = FreshStatus();
    m_File.GetString("RootBusBridges", "Vendor", value, status); // in another section only
    EXPECT_EQ(qmhwdberr_notFound, status.code);
    EXPECT_STREQ("driver_tools/inifile/cIniFile.cpp", status.file);
    EXPECT_STREQ("Vedovodiv", status.component);
    status = FreshStatus();
    m_File.GetString("NoSection", "Vendor", value, status);
    EXPECT_EQ(qmhwdberr_notFound, status.code);
    EXPECT_EQ("old", value);
}

TEST_F(IniFile, ClosedObjectRecordsNotOpen)
{
    cIniFile file;
    std::string value = "old";
    tStatus status = FreshStatus();
    file.GetString("Chassis", "Vendor", value, status);
    EXPECT_EQ(qmhwdberr_fileNotOpen, status.code);
    EXPECT_EQ("old", value);
    EXPECT_FALSE(file.HasKey("Chassis", "Vendor"));

    OpenReadOnly();
    m_File.Close();
    status = FreshStatus();
    m_File.GetString("Chassis", "Vendor", value, status);
    EXPECT_EQ(qmhwdberr_fileNotOpen, status.code);
    m_File.Close(); // twice is harmless
}

// An open that fails once it has begun, also on a path that is not UTF-8,
// leaves an empty document in place of the one open before: a later read
// finds nothing (-313322), in either mode.
TEST_F(IniFile, FailedOpenLeavesAnEmptyDocumentOpen)
{
    const struct
    {
        const char* name;
        std::string path;
        int32_t code;
    } cases[] = {
        {"missing file", m_Directory.PathOf("missing.ini"), qmhwdberr_fileUnreadable},
        {"path not UTF-8", m_Directory.Path() + "\xFF.ini", qmhwdberr_invalidText},
    };
    for (const auto& c : cases)
        for (uint32_t flags : {0u, kIniFileReadOnly})
        {
            SCOPED_TRACE(std::string(c.name) + (flags ? ", read-only" : ", writable"));
            OpenReadOnly();
            tStatus status = FreshStatus();
            m_File.Open(c.path.c_str(), flags, status);
            EXPECT_EQ(c.code, status.code);
            status = FreshStatus();
            std::string value = "old";
            m_File.GetString("Chassis", "Vendor", value, status);
            EXPECT_EQ(qmhwdberr_notFound, status.code);
            EXPECT_EQ("old", value);
            EXPECT_FALSE(m_File.HasKey("Chassis", "Vendor"));
        }
}

// The multi-line join comes after the whole file is read: a joined key
// replaces no item of its name, nor does a later one replace it, and a
// lookup finds the first of the two in the section, in the condensed
// read-only form as in the writable one.
TEST_F(IniFile, AKeyGivenPlainlyAndJoinedReadsTheFirst)
{
    const struct
    {
        const char* text;
        const char* value;
    } cases[] = {
        {"[S]\nK=plain\nK Line1=jo\nK Line2=ined\n", "plain"},
        {"[S]\nK Line1=jo\nK Line2=ined\nK=plain\n", "joined"},
        // Where it is first given decides, not the line of its value.
        {"[S]\nK Line1=x\nK=plain\nK Line1=jo\n", "jo"},
        {"[S]\nK Line1=jo\nK Line2=ined\nK Line01=again\n", "joined"},
    };
    for (const auto& c : cases)
        for (uint32_t flags : {0u, kIniFileReadOnly})
        {
            SCOPED_TRACE(std::string(c.text) + (flags ? "read-only" : "writable"));
            cIniFile file;
            tStatus status = FreshStatus();
            file.Open(m_Directory.Write("joined.ini", c.text).c_str(), flags, status);
            std::string value;
            file.GetString("S", "K", value, status);
            EXPECT_EQ(0, status.code);
            EXPECT_EQ(c.value, value);
        }
}

TEST_F(IniFile, UnreadableContentRecordsFileUnreadable)
{
    const std::string wide = m_Directory.Write("wide.ini", std::string("\xFF\xFE[\0A\0]\0", 8));
    tStatus status = FreshStatus();
    m_File.Open(wide.c_str(), 0, status);
    EXPECT_EQ(qmhwdberr_fileUnreadable, status.code);
}

// A file the driver can never use records -313316; a read that failed for a
// reason that passes records -52031. Either way the engine's result is kept.
class tLimitedIniFile : public cIniFile
{
public:
    explicit tLimitedIniFile(uint64_t limit) { SetSizeLimit(limit); }
};

TEST(IniFileOpen, FailuresThatLastAndFailuresThatPass)
{
    tTestDirectory directory;
    const std::string good = directory.Write("good.ini", "[A]\nk=v\n");
    struct tCase
    {
        const char* name;
        std::string path;
        uint64_t limit;
        int32_t code;
        int readResult;
    };
    std::vector<tCase> cases = {
        {"readable", good, 8, 0, 0},
        {"missing", directory.PathOf("missing.ini"), UINT64_MAX, qmhwdberr_fileUnreadable, ini::kNotFound},
        {"larger than the limit", good, 7, qmhwdberr_fileUnreadable, ini::kTooLarge},
#ifdef _WIN32
        {"device", "NUL", UINT64_MAX, qmhwdberr_fileUnreadable, ini::kNotRegularFile},
#else
        {"pipe", directory.PathOf("pipe.ini"), UINT64_MAX, qmhwdberr_fileUnreadable, ini::kNotRegularFile},
        {"I/O error", "/proc/self/mem", UINT64_MAX, qmapalerr_busy, ini::kReadError},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(0, mkfifo(directory.PathOf("pipe.ini").c_str(), 0600));
#endif
    for (const tCase& test : cases)
    {
        tLimitedIniFile file(test.limit);
        tStatus status = FreshStatus();
        file.Open(test.path.c_str(), 0, status);
        EXPECT_EQ(test.code, status.code) << test.name;
        EXPECT_EQ(test.readResult, file.GetReadResult()) << test.name;
        EXPECT_EQ(test.code == qmapalerr_busy, cIniFile::IsTransientFailure(status.code)) << test.name;
    }

    // Nothing left to open a file with: -52031, and the same file opens later.
    cIniFile file;
    tStatus status = FreshStatus();
    {
#ifdef _WIN32
        heldresources::cHeldStreams held;
#else
        heldresources::cHeldDescriptors held;
#endif
        held.Hold();
        file.Open(good.c_str(), 0, status);
    }
    EXPECT_EQ(qmapalerr_busy, status.code);
    EXPECT_EQ(ini::kUnavailable, file.GetReadResult());
    status = FreshStatus();
    file.Open(good.c_str(), 0, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ(0, file.GetReadResult());
    EXPECT_TRUE(file.HasKey("A", "k"));
}

TEST_F(IniFile, SecondOpenReplacesTheFirst)
{
    OpenReadOnly();
    const std::string other = m_Directory.Write("other.ini", "[Chassis]\nVendor=Other\n");
    tStatus status = FreshStatus();
    m_File.Open(other.c_str(), kIniFileReadOnly, status);
    std::string value;
    m_File.GetString("Chassis", "Vendor", value, status);
    EXPECT_EQ("Other", value);
    EXPECT_EQ(0, status.code);
    EXPECT_FALSE(m_File.HasKey("RootBusBridges", "Bridge1SubsystemID"));
}

TEST_F(IniFile, EmptyOrMissingPath)
{
    for (int form = 0; form < 4; ++form)
    {
        tStatus status = FreshStatus();
        if (form == 0)
            m_File.Open(nullptr, 0, status);
        else if (form == 1)
            m_File.Open("", 0, status);
        else if (form == 2)
            m_File.OpenW(nullptr, 0, status);
        else
            m_File.OpenW(VEDO_W(""), 0, status);
        EXPECT_EQ(qmhwdberr_emptyPath, status.code) << form;
    }
}

TEST_F(IniFile, ErrorInStatusStopsEveryOperation)
{
    tStatus status = FreshStatus();
    QM_RECORD(status, qmapalerr_invalidParameter);
    m_File.Open(m_Path.c_str(), 0, status);
    std::string value = "old";
    m_File.GetString("Chassis", "Vendor", value, status);
    m_File.SetString("Chassis", "Vendor", "x", status);
    m_File.Save(status);
    EXPECT_EQ(qmapalerr_invalidParameter, status.code);
    EXPECT_EQ("old", value);
    EXPECT_FALSE(m_File.HasKey("Chassis", "Vendor"));
}

// A non-ASCII path opens by either form and survives both conversions.
TEST_F(IniFile, NonAsciiPath)
{
    const std::string path = m_Directory.Write("Pr\xC3\xBC"
                                               "fung \xE6\xBC\xA2\xE5\xAD\x97.ini",
                                               "[Chassis]\nVendor=V\n");
    for (bool wide : {false, true})
    {
        cIniFile file;
        tStatus status = FreshStatus();
        if (wide)
            file.OpenW(Wide(path).c_str(), kIniFileReadOnly, status);
        else
            file.Open(path.c_str(), kIniFileReadOnly, status);
        std::string value;
        file.GetString("Chassis", "Vendor", value, status);
        EXPECT_EQ(0, status.code) << wide;
        EXPECT_EQ("V", value);
    }
}

// OpenW reaches a derived class's Open, as the device descriptions need.
TEST_F(IniFile, OpenWCallsOpenThroughTheVirtualSlot)
{
    struct cRecordingFile : cIniFile
    {
        void Open(const char* path, uint32_t flags, tStatus& status) override
        {
            opened = path;
            openFlags = flags;
            cIniFile::Open(path, flags | kIniFileReadOnly, status);
        }
        std::string opened;
        uint32_t openFlags = 0;
    } file;
    tStatus status = FreshStatus();
    file.OpenW(Wide(m_Path).c_str(), 0x6, status);
    EXPECT_EQ(m_Path, file.opened);
    EXPECT_EQ(0x6u, file.openFlags);
    EXPECT_TRUE(file.HasKey("Chassis", "Vendor"));
    file.SetString("Chassis", "Vendor", "x", status);
    EXPECT_EQ(qmhwdberr_readOnly, status.code);
}

TEST_F(IniFile, InvalidWidePath)
{
    const WCHAR unpaired[] = {u'a', static_cast<WCHAR>(0xD800), 0};
    tStatus status = FreshStatus();
    m_File.OpenW(unpaired, 0, status);
    EXPECT_EQ(qmhwdberr_invalidText, status.code);
}

TEST_F(IniFile, WideGetter)
{
    OpenReadOnly();
    const std::string path = m_Directory.Write("wide-value.ini", "[S]\nName=Gr\xC3\xBC\xC3\x9F"
                                                                 "e\nBad=\x80\n");
    tStatus status = FreshStatus();
    m_File.Open(path.c_str(), kIniFileReadOnly, status);
    tWString value = VEDO_W("old");
    m_File.GetStringW("S", "Name", value, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ(VEDO_W("Gr\u00FC\u00DFe"), value);
    m_File.GetStringW("S", "Bad", value, status);
    EXPECT_EQ(qmhwdberr_invalidText, status.code);
    EXPECT_EQ(VEDO_W("Gr\u00FC\u00DFe"), value);
}

TEST_F(IniFile, NumberGetters)
{
    OpenReadOnly();
    struct
    {
        const char* key;
        int32_t code;
        uint32_t value;
    } const hexCases[] = {{"Hex", 0, 0x1A},
                          {"Bare", 0, 0xFF},
                          {"Word", qmhwdberr_notANumber, 7},
                          {"List", qmhwdberr_notANumber, 7},
                          {"Missing", qmhwdberr_notFound, 7}};
    for (const auto& c : hexCases)
    {
        tStatus status = FreshStatus();
        uint32_t value = 7;
        m_File.GetHex("Numbers", c.key, value, status);
        EXPECT_EQ(c.code, status.code) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }
    tStatus status = FreshStatus();
    std::vector<int32_t> list{9};
    m_File.GetIntList("Numbers", "List", list, status);
    EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), list);
    m_File.GetIntList("Numbers", "Word", list, status);
    EXPECT_EQ(qmhwdberr_notANumber, status.code);
    EXPECT_EQ((std::vector<int32_t>{1, -2, 3}), list);
}

TEST_F(IniFile, ReadOnlyRefusesEveryChange)
{
    OpenReadOnly();
    const std::string before = initest::ReadBytes(m_Path);
    const std::vector<void (*)(cIniFile&, tStatus&)> changes = {
        [](cIniFile& f, tStatus& s) { f.SetString("Chassis", "Vendor", "x", s); },
        [](cIniFile& f, tStatus& s) { f.SetStringW("Chassis", "Vendor", VEDO_W("x"), s); },
        [](cIniFile& f, tStatus& s) { f.SetHex("Chassis", "Vendor", 1, s); },
        [](cIniFile& f, tStatus& s) { f.SetInt("Chassis", "Vendor", 1, s); },
        [](cIniFile& f, tStatus& s) { f.SetUnsigned("Chassis", "Vendor", 1, s); },
        [](cIniFile& f, tStatus& s) { f.SetIntList("Chassis", "Vendor", {1}, s); },
        [](cIniFile& f, tStatus& s) { f.Save(s); },
        [](cIniFile& f, tStatus& s) { f.Reset(s); },
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        tStatus status = FreshStatus();
        changes[i](m_File, status);
        EXPECT_EQ(qmhwdberr_readOnly, status.code) << "change " << i;
    }
    std::string value;
    tStatus status = FreshStatus();
    m_File.GetString("Chassis", "Vendor", value, status);
    EXPECT_EQ("Acme", value);
    EXPECT_EQ(before, initest::ReadBytes(m_Path));
}

TEST_F(IniFile, SettersFormatAndSaveReadsBack)
{
    tStatus status = FreshStatus();
    m_File.Open(m_Path.c_str(), 0, status);
    m_File.SetString("Chassis", "Vendor", " New Vendor", status);
    m_File.SetStringW("Chassis", "Model", VEDO_W("\u6F22"), status);
    m_File.SetHex("Numbers", "Hex", 0xBEEF, status);
    m_File.SetInt("Numbers", "Int", -5, status);
    m_File.SetUnsigned("Numbers", "Unsigned", 4294967295u, status);
    m_File.SetIntList("Numbers", "List", {7, -8, 9}, status);
    m_File.SetIntList("Numbers", "Empty", {}, status);
    m_File.SetString("Added", "Key", "v", status);
    m_File.Save(status);
    ASSERT_EQ(0, status.code);

    cIniFile reread;
    reread.Open(m_Path.c_str(), kIniFileReadOnly, status);
    const std::pair<const char*, const char*> expected[] = {
        {"Vendor", " New Vendor"},  {"Model", "\xE6\xBC\xA2"}, {"Hex", "0xbeef"}, {"Int", "-5"},
        {"Unsigned", "4294967295"}, {"List", "7,-8,9"},        {"Empty", ""},     {"Bare", "ff"}};
    for (const auto& e : expected)
    {
        std::string value;
        reread.GetString(std::string(e.first) == "Vendor" || std::string(e.first) == "Model" ? "Chassis" : "Numbers",
                         e.first, value, status);
        EXPECT_EQ(e.second, value) << e.first;
    }
    std::vector<int32_t> list{1};
    reread.GetIntList("Numbers", "Empty", list, status);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(reread.HasKey("Added", "Key"));
    EXPECT_EQ(0, status.code);
}

TEST_F(IniFile, RefusedValueRecordsWriteFailed)
{
    tStatus status = FreshStatus();
    m_File.Open(m_Path.c_str(), 0, status);
    m_File.SetString("Chassis", "Vendor", "two\nlines", status);
    EXPECT_EQ(qmhwdberr_writeFailed, status.code);
    status = FreshStatus();
    m_File.SetString("Chassis", "Key=", "v", status);
    EXPECT_EQ(qmhwdberr_writeFailed, status.code);
}

TEST_F(IniFile, SaveRetriesThenFails)
{
    tStatus status = FreshStatus();
    m_File.Open(m_Directory.PathOf("no-such-dir/x.ini").c_str(), 0, status);
    EXPECT_EQ(qmhwdberr_fileUnreadable, status.code);
    status = FreshStatus();
    m_File.SetString("S", "k", "v", status);
    m_File.Save(status);
    EXPECT_EQ(qmhwdberr_writeFailed, status.code);
}

TEST_F(IniFile, ResetGivesAnEmptyDocumentWithDefaultMatching)
{
    tStatus status = FreshStatus();
    m_File.Open(m_Path.c_str(), 0, status);
    m_File.Reset(status);
    EXPECT_FALSE(m_File.HasKey("Chassis", "Vendor"));
    m_File.SetString("Chassis", "Vendor", "x", status);
    EXPECT_TRUE(m_File.HasKey(" chassis ", "VENDOR")); // the engine's default: names match loosely
    m_File.Save(status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ("[Chassis]\r\nVendor=x\r\n", initest::ReadBytes(m_Path));
}

TEST_F(IniFile, OutOfMemory)
{
    for (uint32_t flags : {0u, kIniFileReadOnly})
    {
        SCOPED_TRACE(flags);
        cIniFile first;
        tStatus status = FreshStatus();
        SetAllocationFailureAt(1);
        first.Open(m_Path.c_str(), flags, status);
        SetAllocationFailureAt(0);
        EXPECT_EQ(qmhwdberr_memoryException, status.code);

        // Later allocations of the open (for a read-only file the last is its
        // condensed document): each fails cleanly, and what was read stays
        // open.
        for (uint64_t failAt = 2;; ++failAt)
        {
            cIniFile file;
            status = FreshStatus();
            SetAllocationFailureAt(failAt);
            file.Open(m_Path.c_str(), flags, status);
            SetAllocationFailureAt(0);
            const int32_t code = status.code;
            status = FreshStatus();
            std::string value;
            file.GetString("Chassis", "Vendor", value, status);
            if (code == 0)
            {
                EXPECT_EQ("Acme", value);
                break;
            }
            EXPECT_TRUE(code == qmapalerr_memoryFull || code == qmhwdberr_fileUnreadable) << code;
            EXPECT_TRUE(status.code == 0 || status.code == qmhwdberr_notFound) << status.code;
        }
    }
}
#ifndef _WIN32
int g_Allocations = 0;        // counted by the policy below
int g_CancelAtAllocation = 0; // 0: none
std::string g_LargePath;

bool CancelAtAllocation()
{
    if (++g_Allocations == g_CancelAtAllocation)
        pthread_cancel(pthread_self());
    return false;
}

void* OpenLargeReadOnly(void*)
{
    cIniFile file;
    tStatus status = FreshStatus();
    file.Open(g_LargePath.c_str(), kIniFileReadOnly, status);
    return file.HasKey("A", "key1") ? nullptr : reinterpret_cast<void*>(1);
}

// Runs OpenLargeReadOnly on a thread of its own: what it returned, and the
// heap in use before and after.
void* RunOpen(int cancelAt, size_t& before, size_t& after)
{
    g_Allocations = 0;
    g_CancelAtAllocation = cancelAt;
    before = mallinfo2().uordblks;
    SetAllocationFailurePolicy(&CancelAtAllocation);
    pthread_t thread;
    void* result = reinterpret_cast<void*>(2);
    if (pthread_create(&thread, nullptr, OpenLargeReadOnly, nullptr) != 0 || pthread_join(thread, &result) != 0)
        _exit(4);
    SetAllocationFailurePolicy(nullptr);
    after = mallinfo2().uordblks;
    return result;
}

// A host's cancellation acted on inside a read-only open, at a read once the
// compact read holds memory of its own (the texts, records and indexes of a
// large file): the thread ends as cancelled, its file closed and nothing it
// allocated left behind. In a child process, which an abort ends alone.
TEST(IniFileOpen, CancellationInsideAReadLeaksNothing)
{
    tTestDirectory directory;
    std::string text = "[A]\n";
    for (int k = 0; text.size() < 200 * 1024; ++k)
        text += "key" + std::to_string(k) + "=" + std::string(40, 'v') + "\n";
    g_LargePath = directory.Write("large.ini", text);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // The lowest free descriptor, which the read's open takes.
        const int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(descriptor);
        size_t before = 0;
        size_t after = 0;
        // Uncancelled first, and a cancellation elsewhere, so that what the
        // thread and the first unwinding allocate for themselves (the C
        // library loads its unwinder then) is allocated before counting.
        pthread_t warmUp;
        void* cancelled = nullptr;
        if (pthread_create(
                &warmUp, nullptr,
                [](void*) -> void* {
                    pthread_cancel(pthread_self());
                    pthread_testcancel();
                    return nullptr;
                },
                nullptr) != 0 ||
            pthread_join(warmUp, &cancelled) != 0 || cancelled != PTHREAD_CANCELED)
            _exit(7);
        if (RunOpen(0, before, after) != nullptr || RunOpen(0, before, after) != nullptr)
            _exit(5);
        if (g_Allocations < 4)
            _exit(6);
        // The first is the large read block; by the second, the texts' room,
        // the file has been read once.
        if (RunOpen(2, before, after) != PTHREAD_CANCELED)
            _exit(1);
        if (after != before)
            _exit(2);
        _exit(fcntl(descriptor, F_GETFD) == -1 && errno == EBADF ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not cancelled, 2: heap left allocated, 3: file left open, "
                                         "5: the open failed, 6: fewer allocations than the read makes, 7: no warm-up";
}
#endif
} // namespace

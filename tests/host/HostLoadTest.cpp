// Loads the built library the way a host application does: by path, then
// each export by ordinal (Windows) and by name, and calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Vedovodiv.h"
#include "tests/support/TestFiles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{
using tGetCount = int32_t(VEDOVODIV_CALL*)(const char*, const char*, int32_t*);
using tGetRootBus = int32_t(VEDOVODIV_CALL*)(const char*, const char*, uint32_t, uint32_t, uint32_t*);
using tUpdateCache = int32_t(VEDOVODIV_CALL*)();

struct tExport
{
    const char* name;
    unsigned ordinal;
};
constexpr tExport kExports[] = {{"PXISA_Chassis_GetCount", 201},
                                {"PXISA_Chassis_GetPCIRootBusNumber", 202},
                                {"QMPXI_Chassis_GetCount_NoCache", 203},
                                {"QMPXI_Chassis_UpdateCache", 204}};

class HostLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string directory = testfiles::ProgramDirectory();
        ASSERT_FALSE(directory.empty());
#ifdef _WIN32
        m_Library = LoadLibraryW(widetext::Wide(directory + VEDO_LIBRARY_FILE).c_str());
#else
        m_Library = dlopen((directory + VEDO_LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        ASSERT_NE(nullptr, m_Library) << "cannot load " << VEDO_LIBRARY_FILE;
    }

    void TearDown() override
    {
        if (!m_Library)
            return;
#ifdef _WIN32
        FreeLibrary(m_Library);
#else
        dlclose(m_Library);
#endif
    }

    void* ByName(const char* name)
    {
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(m_Library, name));
#else
        return dlsym(m_Library, name);
#endif
    }

#ifdef _WIN32
    void* ByOrdinal(unsigned ordinal)
    {
        return reinterpret_cast<void*>(GetProcAddress(m_Library, MAKEINTRESOURCEA(ordinal)));
    }
    HMODULE m_Library = nullptr;
#else
    void* m_Library = nullptr;
#endif
};

TEST_F(HostLoad, EveryExportResolvesByNameAndOrdinal)
{
    for (const tExport& e : kExports)
    {
        void* byName = ByName(e.name);
        EXPECT_NE(nullptr, byName) << e.name;
#ifdef _WIN32
        EXPECT_EQ(byName, ByOrdinal(e.ordinal)) << e.name << " is not ordinal " << e.ordinal;
#endif
    }
}

TEST_F(HostLoad, AttachedLibraryAnswersFromItsEmptyCache)
{
    // Answers other than -52003 prove that loading ran process attach.
    auto noCache = reinterpret_cast<tGetCount>(ByName("QMPXI_Chassis_GetCount_NoCache"));
    auto rootBus = reinterpret_cast<tGetRootBus>(ByName("PXISA_Chassis_GetPCIRootBusNumber"));
    ASSERT_NE(nullptr, noCache);
    ASSERT_NE(nullptr, rootBus);

    int32_t count = -1;
    EXPECT_EQ(0, noCache("Vendor", "Model", &count));
    EXPECT_EQ(0, count);

    uint32_t bus = 0;
    EXPECT_EQ(-52005, rootBus("Vendor", "Model", 1, 1, &bus));
    EXPECT_EQ(0xFFFFFFFFu, bus);
}

TEST_F(HostLoad, DiscoveringExportsReturnAStatusCode)
{
    auto getCount = reinterpret_cast<tGetCount>(ByName("PXISA_Chassis_GetCount"));
    auto update = reinterpret_cast<tUpdateCache>(ByName("QMPXI_Chassis_UpdateCache"));
    ASSERT_NE(nullptr, getCount);
    ASSERT_NE(nullptr, update);
    int32_t count = -1;
    const int32_t code = getCount("Vendor", "Model", &count);
    EXPECT_NE(-52003, code);
    EXPECT_EQ(0, count);
    EXPECT_NE(-52003, update());
}
} // namespace

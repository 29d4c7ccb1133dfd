#include "source/qm/cPxieChassis.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pci_bridge/cPciBrdWrapper_sc.h"
#include "platform/errorcodes.h"
#include "source/qm/ChassisDiscovery.h"
#include "tests/support/ChassisTestSeam.h"
#include "tests/support/FakeDiscoverySession.h"
#include "tests/support/FreshStatus.h"

namespace
{
using tSeam = cPxieChassis::tTestSeam;

class ChassisCache : public ::testing::Test
{
protected:
    ChassisCache()
    {
        // Two chassis: root buses {0x10, 0x11} and {0x20}.
        tSeam::InsertCacheEntry(m_Chassis, "Acme", "X1", {{0x10, 0x11}, {0x20}});
    }

    tStatus m_Status = FreshStatus();
    cPxieChassis m_Chassis{m_Status};
    // A session over no library: every query fails with -313008.
    cPciBrdWrapper_sc m_Session{tQmPciBrdEntryPoints{}};
};

struct tLookupCase
{
    const char* vendor;
    const char* model;
    uint32_t rootBusIndex;
    uint32_t chassisIndex;
    int32_t code;
    uint32_t result;
};

void PrintTo(const tLookupCase& c, std::ostream* out)
{
    *out << c.vendor << "/" << c.model << " bus " << c.rootBusIndex << " chassis " << c.chassisIndex;
}

class RootBusLookup : public ChassisCache, public ::testing::WithParamInterface<tLookupCase>
{
};

TEST_P(RootBusLookup, AnswersFromTheCacheOnly)
{
    const tLookupCase& c = GetParam();
    EXPECT_EQ(c.result, m_Chassis.GetPciRootBusNumber(c.vendor, c.model, c.rootBusIndex, c.chassisIndex, m_Status));
    EXPECT_EQ(c.code, m_Status.code);
    if (c.code != 0)
    {
        EXPECT_STREQ("source/qm/cPxieChassis.cpp", m_Status.file);
        EXPECT_STREQ("Vedovodiv", m_Status.component);
    }
}

constexpr uint32_t kFailed = 0xFFFFFFFFu;
INSTANTIATE_TEST_SUITE_P(
    ChassisCache, RootBusLookup,
    ::testing::Values(tLookupCase{"Acme", "X1", 1, 1, 0, 0x10}, tLookupCase{"Acme", "X1", 2, 1, 0, 0x11},
                      tLookupCase{"Acme", "X1", 1, 2, 0, 0x20},
                      tLookupCase{"Acme", "X1", 3, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 2, 2, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 1, 3, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 0, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 1, 0, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 4294967295u, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 1, 4294967295u, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1", 2147483649u, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"acme", "X1", 1, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X", 1, 1, qmapalerr_invalidParameter, kFailed},
                      tLookupCase{"Acme", "X1 ", 1, 1, qmapalerr_invalidParameter, kFailed}));

TEST_F(ChassisCache, LookupWithErrorInStatusRecordsNothing)
{
    SetStatus(m_Status, -7, "Vedovodiv", "earlier.cpp", 1);
    EXPECT_EQ(kFailed, m_Chassis.GetPciRootBusNumber("Acme", "X1", 1, 1, m_Status));
    EXPECT_EQ(-7, m_Status.code);
    EXPECT_STREQ("earlier.cpp", m_Status.file);
}

TEST_F(ChassisCache, CountNoCacheReadsTheEntry)
{
    EXPECT_EQ(2, m_Chassis.GetCountNoCache("Acme", "X1", m_Status));
    EXPECT_EQ(0, m_Chassis.GetCountNoCache("Acme", "X2", m_Status));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(ChassisCache, PairsDifferingInCaseAreSeparate)
{
    EXPECT_TRUE(tSeam::InsertCacheEntry(m_Chassis, "acme", "X1", {{0x30}}));
    EXPECT_EQ(0x30u, m_Chassis.GetPciRootBusNumber("acme", "X1", 1, 1, m_Status));
    EXPECT_EQ(0x10u, m_Chassis.GetPciRootBusNumber("Acme", "X1", 1, 1, m_Status));
    EXPECT_EQ(1, m_Chassis.GetCountNoCache("acme", "X1", m_Status));
}

TEST_F(ChassisCache, InsertKeepsAnExistingEntry)
{
    EXPECT_FALSE(tSeam::InsertCacheEntry(m_Chassis, "Acme", "X1", {{0x99}}));
    EXPECT_EQ(2, m_Chassis.GetCountNoCache("Acme", "X1", m_Status));
    tSeam::RemoveCacheEntry(m_Chassis, "Acme", "X1");
    EXPECT_EQ(0, m_Chassis.GetCountNoCache("Acme", "X1", m_Status));
    EXPECT_TRUE(tSeam::InsertCacheEntry(m_Chassis, "Acme", "X1", {{0x99}}));
    EXPECT_EQ(0x99u, m_Chassis.GetPciRootBusNumber("Acme", "X1", 1, 1, m_Status));
}

TEST_F(ChassisCache, KeysOrderAsUnsignedBytesWithPrefixFirst)
{
    // Texts with bytes above 0x7F and embedded prefixes must not collide.
    EXPECT_TRUE(tSeam::InsertCacheEntry(m_Chassis, "\xC3\xA9", "M", {{1}}));
    EXPECT_TRUE(tSeam::InsertCacheEntry(m_Chassis, "A", "M", {{2}}));
    EXPECT_TRUE(tSeam::InsertCacheEntry(m_Chassis, "AM", "", {{3}}));
    EXPECT_EQ(1u, m_Chassis.GetPciRootBusNumber("\xC3\xA9", "M", 1, 1, m_Status));
    EXPECT_EQ(2u, m_Chassis.GetPciRootBusNumber("A", "M", 1, 1, m_Status));
    EXPECT_EQ(3u, m_Chassis.GetPciRootBusNumber("AM", "", 1, 1, m_Status));
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(ChassisCache, CountWithoutDeviceDatabaseFails)
{
    // No device database exists here: nothing is discovered and the entry stays.
    EXPECT_EQ(0, m_Chassis.GetCount(m_Session, "Acme", "X1", m_Status));
    EXPECT_EQ(qmhwdberr_internal, m_Status.code);
    tStatus clean = FreshStatus();
    EXPECT_EQ(2, m_Chassis.GetCountNoCache("Acme", "X1", clean));
    m_Chassis.UpdateCache(m_Session, clean);
    EXPECT_EQ(qmhwdberr_internal, clean.code);
}

TEST_F(ChassisCache, CountWithErrorInStatusLeavesTheCache)
{
    SetStatus(m_Status, -7, "Vedovodiv", "earlier.cpp", 1);
    EXPECT_EQ(0, m_Chassis.GetCount(m_Session, "Acme", "X1", m_Status));
    m_Chassis.UpdateCache(m_Session, m_Status);
    tStatus clean = FreshStatus();
    EXPECT_EQ(2, m_Chassis.GetCountNoCache("Acme", "X1", clean));
}

TEST_F(ChassisCache, ModelWithoutDescriptionLosesItsEntry)
{
    tSeam::DiscoverModel(m_Chassis, m_Session, nullptr, "Acme", "X1", m_Status);
    EXPECT_EQ(qmapalerr_wrongType, m_Status.code);
    EXPECT_STREQ("source/qm/cPxieChassis.cpp", m_Status.file);
    tStatus clean = FreshStatus();
    EXPECT_EQ(0, m_Chassis.GetCountNoCache("Acme", "X1", clean)) << "a failed discovery leaves the pair uncached";

    // With an error already in the status, discovery touches nothing.
    tSeam::InsertCacheEntry(m_Chassis, "Acme", "X1", {{0x10}});
    tSeam::DiscoverModel(m_Chassis, m_Session, nullptr, "Acme", "X1", m_Status);
    EXPECT_EQ(1, m_Chassis.GetCountNoCache("Acme", "X1", clean));
}

// ---- What the manager stores of a discovery ---------------------------------

using tFakeSession = cFakeDiscoverySession;

// Discovery of model Acme Z2 stored by the manager over a fake of
// discovery's queries.
class Storing : public ::testing::Test
{
protected:
    // Removes the pair's entry first, as the discovery of a model does.
    void Store(tFakeSession& session, const std::vector<std::string>& entries)
    {
        tSeam::RemoveCacheEntry(m_Manager, "Acme", "Z2");
        tSeam::StoreDiscovery(m_Manager, session, m_Descriptions.Describe(entries), "Acme", "Z2", m_Status);
    }
    discovery::tDiscoveryReport Report(tFakeSession& session, const std::vector<std::string>& entries)
    {
        discovery::tDiscoveryReport report;
        tStatus status = FreshStatus();
        discovery::ReportDiscovery(session, m_Descriptions.Describe(entries), report, status);
        EXPECT_EQ(0, status.code);
        return report;
    }
    // The root buses of each chassis of the report.
    static cPxieChassis::tChassisList RootBuses(const discovery::tDiscoveryReport& report)
    {
        cPxieChassis::tChassisList chassis;
        for (const discovery::tReportedChassis& one : report.chassis)
            chassis.push_back(one.rootBuses);
        return chassis;
    }
    // The cached chassis of the pair, each root bus read until the lookup
    // finds no further one.
    cPxieChassis::tChassisList Cached()
    {
        tStatus status = FreshStatus();
        cPxieChassis::tChassisList chassis(static_cast<size_t>(m_Manager.GetCountNoCache("Acme", "Z2", status)));
        for (size_t index = 0; index < chassis.size(); ++index)
            for (uint32_t bus = 1;; ++bus)
            {
                tStatus lookup = FreshStatus();
                const uint32_t number =
                    m_Manager.GetPciRootBusNumber("Acme", "Z2", bus, static_cast<uint32_t>(index + 1), lookup);
                if (lookup.code != 0)
                {
                    EXPECT_EQ(qmapalerr_invalidParameter, lookup.code);
                    break;
                }
                chassis[index].push_back(number);
            }
        EXPECT_EQ(0, status.code);
        return chassis;
    }

    tStatus m_Status = FreshStatus();
    cPxieChassis m_Manager{m_Status};
    cTestDescriptions m_Descriptions{"chassis-store"};
};

TEST_F(Storing, CachesExactlyWhatTheReportComputesWithTheSameCalls)
{
    tFakeSession reported;
    AddTwoChassis(reported);
    const discovery::tDiscoveryReport report = Report(reported, kTwoChassisEntries);

    tFakeSession discovered;
    AddTwoChassis(discovered);
    Store(discovered, kTwoChassisEntries);
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ(reported.Log(), discovered.Log());
    EXPECT_EQ((cPxieChassis::tChassisList{{0x51, 0x53, 0x54}, {0x61, 0x62, 0x64}}), RootBuses(report));
    EXPECT_EQ(RootBuses(report), Cached());
}

TEST_F(Storing, FailureStoresNothing)
{
    struct tCase
    {
        const char* name;
        std::vector<std::string> entries;
        const char* failing;
        int32_t code;
    };
    const tCase cases[] = {
        {"an entry that is no identifier", {"1a2b:0a02", "zz"}, "", qmapalerr_unavailable},
        {"a failed search", kTwoChassisEntries, "find 1a2b:0a03", tFakeSession::kFault},
        {"a failed slot path read of the second anchor", kTwoChassisEntries, "slot 0x21", tFakeSession::kFault},
        {"a failed root bus read of the second chassis", kTwoChassisEntries, "root 0x22", tFakeSession::kFault},
    };
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        tFakeSession session;
        AddTwoChassis(session);
        session.FailOn(c.failing);
        m_Status = FreshStatus();
        Store(session, c.entries);
        EXPECT_EQ(c.code, m_Status.code);
        EXPECT_TRUE(Cached().empty());
    }
}

// A chassis bridge without a bus behind it is absent: the cache holds the
// chassis of the tree without it.
TEST_F(Storing, BridgeWithoutABusBehindItIsLeftOut)
{
    const std::vector<std::vector<uint32_t>> cases = {{0x13}, {0x11}, {0x22, 0x24}};
    for (const std::vector<uint32_t>& unconfigured : cases)
    {
        SCOPED_TRACE(unconfigured.size() == 1 ? tFakeSession::Hex(unconfigured[0]) : "0x22 and 0x24");
        tFakeSession absent;
        AddTwoChassis(absent);
        for (const uint32_t bridge : unconfigured)
            absent.Remove(bridge);
        const discovery::tDiscoveryReport expected = Report(absent, kTwoChassisEntries);

        tFakeSession session;
        AddTwoChassis(session);
        for (const uint32_t bridge : unconfigured)
            session.NotConfigured(bridge);
        Store(session, kTwoChassisEntries);
        EXPECT_EQ(0, m_Status.code);
        EXPECT_EQ(RootBuses(expected), Cached());
    }
}

TEST_F(Storing, DescriptionMatchingNothingStoresNothing)
{
    tFakeSession session;
    AddTwoChassis(session);
    Store(session, {"1a2b:0aff", "1a2b:0afe"});
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0aff", "find 1a2b:0afe"}), session.Log());
    EXPECT_TRUE(Cached().empty());
}
} // namespace

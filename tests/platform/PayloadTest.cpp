#include "platform/payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/FreshStatus.h"
#include "tests/support/PayloadOwner.h"

namespace
{
const tErrorSite kLoaderSite{"platform/dynlib.cpp", 42, "Vedovodiv", "qmapalerr_invalidParameter"};

// The sizes asked of the standard grow function, in order.
std::vector<uint32_t> g_GrowRequests;
bool RecordingGrow(tPayload* payload, uint32_t size)
{
    g_GrowRequests.push_back(size);
    return GrowPayloadText(payload, size);
}

TEST(Payload, ErrorOnEmptyPayloadNamesTheSite)
{
    cOwnedPayload owned;
    tPayload& payload = owned.Get();
    EXPECT_TRUE(SetPayloadError(payload, qmapalerr_invalidParameter, kLoaderSite));
    EXPECT_EQ(qmapalerr_invalidParameter, payload.code);
    EXPECT_STREQ("{\"error_constant\":\"qmapalerr_invalidParameter\",\"file\":\"platform/dynlib.cpp\",\"line\":42,"
                 "\"component\":\"Vedovodiv\"}",
                 PayloadText(payload));
    ASSERT_EQ(512u, payload.capacity);
    EXPECT_EQ('J', payload.text[511]);
    for (size_t i = std::strlen(payload.text); i < 511; ++i)
        ASSERT_EQ('\0', payload.text[i]) << "byte " << i;
}

TEST(Payload, SetRuleDecidesWhichSiteStays)
{
    const tErrorSite first{"a.cpp", 1, "Vedovodiv", "first"};
    const tErrorSite second{"b.cpp", 2, "Vedovodiv", "second"};
    struct tCase
    {
        int32_t before;
        int32_t after;
        bool taken;
    } cases[] = {{-5, -7, false}, {1, 2, false}, {1, -5, true}, {-5, 1, false}, {0, 3, true}, {-5, 0, false}};
    for (const tCase& c : cases)
    {
        cOwnedPayload owned;
        SetPayloadError(owned.Get(), c.before, first);
        const std::string textBefore = PayloadText(owned.Get());
        EXPECT_EQ(c.taken, SetPayloadError(owned.Get(), c.after, second)) << c.before << " then " << c.after;
        EXPECT_EQ(c.taken ? c.after : c.before, owned.Get().code);
        if (!c.taken)
        {
            EXPECT_EQ(textBefore, PayloadText(owned.Get()));
        }
        else
        {
            EXPECT_NE(std::string::npos, std::string(PayloadText(owned.Get())).find("\"second\""));
        }
    }
}

TEST(Payload, NamesAndValuesAreEscaped)
{
    struct tCase
    {
        const char* value;
        const char* written;
    } cases[] = {
        {"a\tb\x01", "a\\tb\\u0001"},
        {"\b\n\f\r", "\\b\\n\\f\\r"},
        {"say \"hi\" C:\\dir", "say \\\"hi\\\" C:\\\\dir"},
        {"\x1f\x7f", "\\u001f\\u007f"},
        {"caf\xC3\xA9 /", "caf\xC3\xA9 /"},
        // Valid JSON that gives the bytes back: a C1 control escaped, a byte
        // that is not UTF-8 as U+EF00 plus the byte, U+EF80 as its bytes so.
        {"\xC2\x9B\xFF\xFE", "\\u009b\\uefff\\ueffe"},
        {"\xEE\xBE\x80\xC3", "\\uefee\\uefbe\\uef80\\uefc3"},
        {"", ""},
    };
    for (const tCase& c : cases)
    {
        cOwnedPayload owned;
        SetPayloadError(owned.Get(), -1, kLoaderSite);
        AddStringMember(owned.Get(), "k\"\x02", c.value);
        const std::string text = PayloadText(owned.Get());
        EXPECT_NE(std::string::npos, text.find(std::string(",\"k\\\"\\u0002\":\"") + c.written + "\"}"))
            << "value " << c.written << " in " << text;
    }
}

TEST(Payload, ObjectAndNumberMembersNestInCallOrder)
{
    cOwnedPayload owned;
    tPayload& payload = owned.Get();
    SetPayloadError(payload, -1, tErrorSite{"f", 1, "C", "E"});
    tPayloadPosition debug = AddObjectMember(payload, "debug");
    AddStringMember(payload, debug, "path", "x.dll");
    AddNumberMember(payload, debug, "signed", int32_t{-5});
    tPayloadPosition system = AddObjectMember(payload, "system");
    AddNumberMember(payload, system, "code", uint32_t{4294967295u});
    AddNumberMember(payload, "after", int32_t{7});
    // Adding to the earlier object still lands inside it.
    AddStringMember(payload, debug, "late", "y");
    EXPECT_STREQ("{\"error_constant\":\"E\",\"file\":\"f\",\"line\":1,\"component\":\"C\","
                 "\"debug\":{\"path\":\"x.dll\",\"signed\":-5,\"late\":\"y\"},\"system\":{\"code\":4294967295},"
                 "\"after\":7}",
                 PayloadText(payload));

    tPayloadPosition nowhere = 0;
    AddStringMember(payload, nowhere, "lost", "z");
    EXPECT_EQ(std::string::npos, std::string(PayloadText(payload)).find("lost"));
}

TEST(Payload, OutgrowingTheBufferAsksForTwiceLessTwo)
{
    tPayload payload = MakePayload();
    payload.grow = RecordingGrow;
    g_GrowRequests.clear();
    SetPayloadError(payload, -1, kLoaderSite);
    ASSERT_EQ(512u, payload.capacity);
    const std::string before = PayloadText(payload);
    const std::string value(600, 'v');
    AddStringMember(payload, "big", value.c_str());

    ASSERT_EQ(2u, g_GrowRequests.size());
    EXPECT_EQ(1022u, g_GrowRequests[1]);
    EXPECT_EQ(1024u, payload.capacity);
    EXPECT_EQ('J', payload.text[1023]);
    EXPECT_EQ(before.substr(0, before.size() - 1) + ",\"big\":\"" + value + "\"}", PayloadText(payload));
    ReleasePayload(payload);
    EXPECT_EQ(nullptr, payload.text);
    EXPECT_EQ(0u, payload.capacity);
}

TEST(Payload, TextFillingTheBufferExactlyUpToTheJ)
{
    // The text and its NUL must end before the J: one character less than
    // capacity - 1 fits, one more grows the buffer.
    for (size_t extra : {0, 1})
    {
        cOwnedPayload owned;
        ASSERT_TRUE(GrowPayloadText(&owned.Get(), 1));
        const size_t room = 512 - 1 - 1 - std::strlen("{\"a\":\"\"}"); // J and NUL
        const std::string value(room + extra, 'x');
        AddStringMember(owned.Get(), "a", value.c_str());
        EXPECT_EQ(extra ? 1024u : 512u, owned.Get().capacity);
        EXPECT_EQ(std::string("{\"a\":\"") + value + "\"}", PayloadText(owned.Get()));
    }
}

TEST(Payload, OutOfMemoryDropsTheDetailAndKeepsTheCode)
{
    {
        cOwnedPayload owned;
        SetAllocationFailureAt(1);
        EXPECT_TRUE(SetPayloadError(owned.Get(), -9, kLoaderSite));
        SetAllocationFailureAt(0);
        EXPECT_EQ(-9, owned.Get().code);
        EXPECT_STREQ("", PayloadText(owned.Get()));
        tStatus status = FreshStatus();
        PayloadToStatus(owned.Get(), status);
        EXPECT_EQ(-9, status.code);
        EXPECT_STREQ("", status.file);
    }
    {
        cOwnedPayload owned;
        SetPayloadError(owned.Get(), -9, kLoaderSite);
        const std::string before = PayloadText(owned.Get());
        SetAllocationFailureAt(1);
        AddStringMember(owned.Get(), "big", std::string(600, 'v').c_str());
        SetAllocationFailureAt(0);
        EXPECT_EQ(before, PayloadText(owned.Get()));
        EXPECT_EQ(512u, owned.Get().capacity);
    }
}

TEST(Payload, StatusGoesInWithItsSite)
{
    tStatus status = FreshStatus();
    SetStatus(status, -5, "Vedovodiv", "x/y.cpp", 17);
    cOwnedPayload owned;
    StatusToPayload(status, owned.Get());
    EXPECT_EQ(-5, owned.Get().code);
    EXPECT_STREQ("{\"file\":\"x/y.cpp\",\"line\":17,\"component\":\"Vedovodiv\"}", PayloadText(owned.Get()));

    // A short record has only its code; success changes nothing.
    tStatus shortStatus = FreshStatus();
    shortStatus.size = 8;
    SetStatus(shortStatus, 3, "Vedovodiv", "x.cpp", 1);
    cOwnedPayload fromShort;
    StatusToPayload(shortStatus, fromShort.Get());
    EXPECT_EQ(3, fromShort.Get().code);
    EXPECT_STREQ("{}", PayloadText(fromShort.Get()));
    StatusToPayload(FreshStatus(), fromShort.Get());
    EXPECT_EQ(3, fromShort.Get().code);
    // ...and comes back without a site.
    tStatus back = FreshStatus();
    PayloadToStatus(fromShort.Get(), back);
    EXPECT_EQ(3, back.code);
    EXPECT_STREQ("", back.component);
    EXPECT_STREQ("", back.file);
    EXPECT_EQ(0, back.line);

    // A payload holding an error keeps it.
    StatusToPayload(status, owned.Get());
    tStatus other = FreshStatus();
    SetStatus(other, -6, "Other", "o.cpp", 2);
    StatusToPayload(other, owned.Get());
    EXPECT_EQ(-5, owned.Get().code);
}

TEST(Payload, RoundTripThroughStatus)
{
    cOwnedPayload owned;
    const int line = __LINE__ + 1;
    QM_PAYLOAD_RECORD(owned.Get(), qmpcibrderr_notBound, "m_PciBrdDynLib.OpenSession( a_Flags, &m_Session )");
    tStatus status = FreshStatus();
    PayloadToStatus(owned.Get(), status);
    EXPECT_EQ(qmpcibrderr_notBound, status.code);
    EXPECT_STREQ("Vedovodiv", status.component);
    EXPECT_STREQ(__FILE__, status.file);
    EXPECT_EQ(line, status.line);
}

TEST(Payload, LongFileKeepsItsLastHundredCharactersWithoutBackslashesAtTheCut)
{
    struct tCase
    {
        std::string file;
        std::string stored;
    } cases[] = {
        {std::string(20, 'a') + "\\\\" + std::string(98, 'b'), std::string(98, 'b')},
        {std::string(20, 'a') + std::string(100, 'c'), std::string(100, 'c')},
        {"\\" + std::string(99, 'd'), "\\" + std::string(99, 'd')}, // exactly 100: whole
    };
    for (const tCase& c : cases)
    {
        cOwnedPayload owned;
        SetPayloadError(owned.Get(), -3, tErrorSite{c.file.c_str(), 5, "Vedovodiv", "E"});
        tStatus status = FreshStatus();
        PayloadToStatus(owned.Get(), status);
        EXPECT_EQ(c.stored, status.file);
        EXPECT_EQ(5, status.line);
    }
}

TEST(Payload, EscapedSiteTextsComeBackDecoded)
{
    cOwnedPayload owned;
    SetPayloadError(owned.Get(), -3, tErrorSite{"dir\\file \"q\".cpp", -12, "LongComponentName", "E"});
    tStatus status = FreshStatus();
    PayloadToStatus(owned.Get(), status);
    EXPECT_STREQ("dir\\file \"q\".cpp", status.file);
    EXPECT_STREQ("LongCompo", status.component);
    EXPECT_EQ(-12, status.line);

    // Every byte comes back as it went in, and the cut of a long file counts
    // bytes, not escapes.
    const std::string hostile = "\t\xC2\x9B\xFF\xEE\xBE\x80\xC3\xA9\x7F";
    const std::string file = std::string(95, 'd') + hostile;
    cOwnedPayload other;
    SetPayloadError(other.Get(), -3, tErrorSite{file.c_str(), 1, "C\xFF\xC2\x85", "E"});
    status = FreshStatus();
    PayloadToStatus(other.Get(), status);
    EXPECT_EQ(file.substr(file.size() - 100), status.file);
    EXPECT_STREQ("C\xFF\xC2\x85", status.component);
}

// A string member read back gives the bytes that went in, whole or cut to
// the room given; a member that is absent, or no string, reads as -1.
TEST(Payload, StringMembersReadBackDecoded)
{
    cOwnedPayload owned;
    EXPECT_EQ(-1, ReadStringMember(owned.Get(), "library_reason", nullptr, 0)) << "no text at all";
    SetPayloadError(owned.Get(), -3, kLoaderSite);
    const std::string hostile = "line\nbreak \"q\" \\ \xC2\x9B\xFF";
    AddStringMember(owned.Get(), "library_reason", hostile.c_str());
    AddNumberMember(owned.Get(), "count", 5);
    char whole[64];
    EXPECT_EQ(static_cast<int64_t>(hostile.size()),
              ReadStringMember(owned.Get(), "library_reason", whole, sizeof whole));
    EXPECT_EQ(hostile, whole);
    char cut[5];
    EXPECT_EQ(static_cast<int64_t>(hostile.size()), ReadStringMember(owned.Get(), "library_reason", cut, sizeof cut));
    EXPECT_STREQ("line", cut);
    EXPECT_EQ(-1, ReadStringMember(owned.Get(), "count", whole, sizeof whole));
    EXPECT_EQ(-1, ReadStringMember(owned.Get(), "reason", whole, sizeof whole));
}

TEST(Payload, MergingBackFollowsTheSetRule)
{
    cOwnedPayload owned;
    SetPayloadError(owned.Get(), -3, kLoaderSite);
    tStatus holdsError = FreshStatus();
    SetStatus(holdsError, -1, "Vedovodiv", "first.cpp", 1);
    PayloadToStatus(owned.Get(), holdsError);
    EXPECT_EQ(-1, holdsError.code);
    EXPECT_STREQ("first.cpp", holdsError.file);

    tStatus holdsWarning = FreshStatus();
    SetStatus(holdsWarning, 4, "Vedovodiv", "warn.cpp", 1);
    PayloadToStatus(owned.Get(), holdsWarning);
    EXPECT_EQ(-3, holdsWarning.code);
    EXPECT_STREQ("platform/dynlib.cpp", holdsWarning.file);

    cOwnedPayload clean;
    tStatus fresh = FreshStatus();
    PayloadToStatus(clean.Get(), fresh);
    EXPECT_EQ(0, fresh.code);
}

TEST(PayloadScope, LendsTheStatusAndMergesTheOutcome)
{
    tStatus status = FreshStatus();
    SetStatus(status, 7, "Vedovodiv", "warning.cpp", 3);
    {
        tPayloadScope scope(status);
        EXPECT_EQ(7, scope.Payload().code);
        SetPayloadError(scope.Payload(), -11, kLoaderSite);
        EXPECT_EQ(7, status.code) << "merged only when the scope ends";
    }
    EXPECT_EQ(-11, status.code);
    EXPECT_STREQ("platform/dynlib.cpp", status.file);
    EXPECT_EQ(42, status.line);

    // An error already in the status stops the bridge layer's work.
    {
        tPayloadScope scope(status);
        EXPECT_TRUE(IsError(scope.Payload()));
        EXPECT_FALSE(SetPayloadError(scope.Payload(), -12, kLoaderSite));
    }
    EXPECT_EQ(-11, status.code);
}
} // namespace

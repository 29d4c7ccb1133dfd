#include "platform/payload.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/hexdigit.h"
#include "base/jsonstring.h"
#include "platform/memoryallocation.h"

namespace
{
constexpr uint32_t kMinimumBuffer = 512;
constexpr uint32_t kLargestBuffer = 0x80000000u;
constexpr uint32_t kSmallestUsable = 4; // "{}", its NUL and the 'J'
constexpr size_t kStatusFileKeep = sizeof(tStatus::file) - 1;
constexpr size_t kStatusComponentKeep = sizeof(tStatus::component) - 1;

// The set rule of the status record.
bool Takes(int32_t current, int32_t code)
{
    // With 5 held, -3 is taken and 7 is not; with -3 held, no code is taken, so the first error
    // stays.
    return (current == 0 && code != 0) || (current > 0 && code < 0);
}

bool HasText(const tPayload& payload)
{
    return payload.text != nullptr && payload.capacity >= kSmallestUsable;
}

// Length of the text, never looking at the 'J' or past the buffer.
size_t TextLength(const tPayload& payload)
{
    return strnlen(payload.text, payload.capacity - 1);
}

// Makes room for `extra` more characters, growing the buffer as often as
// needed: each time to 2 x capacity - 2 bytes.
bool EnsureRoom(tPayload& payload, size_t extra)
{
    for (;;)
    {
        // The 2 is for the NUL and the 'J'. A 512-byte buffer holding {} takes up to 508 more
        // characters, as 2 + 508 + 2 = 512.
        if (HasText(payload) && TextLength(payload) + extra + 2 <= payload.capacity)
            return true;
        const uint32_t before = payload.capacity;
        const uint32_t current = before < kSmallestUsable ? kSmallestUsable : before;
        // At 0x40000001 the request 2 * current - 2 is exactly 0x80000000, the largest buffer; a
        // larger current would ask for more and could wrap in 32 bits.
        if (current > kLargestBuffer / 2 + 1 || payload.grow == nullptr)
            return false;
        // The capacity must have risen, or a grow function that reports success without giving
        // room would keep this loop running. With GrowPayloadText, 512 bytes ask for 1022 and get
        // 1024.
        if (!payload.grow(&payload, 2 * current - 2) || payload.capacity <= before || !HasText(payload))
            return false;
    }
}

// Empties the text to "{}", making a buffer when there is none.
bool ResetText(tPayload& payload)
{
    if (!HasText(payload) && (payload.grow == nullptr || !payload.grow(&payload, kSmallestUsable) || !HasText(payload)))
        return false;
    // Clears the whole buffer, so that nothing of an earlier, longer text stays between the new
    // NUL and the 'J'.
    std::memset(payload.text, 0, payload.capacity - 1);
    payload.text[0] = '{';
    payload.text[1] = '}';
    payload.text[payload.capacity - 1] = 'J';
    return true;
}

// Names and string values are JSON strings that give their bytes back, with
// JSON's short escapes for the five controls that have one.
constexpr jsonstring::tControls kControls = jsonstring::tControls::shortForms;

size_t EscapedLength(const char* text)
{
    return jsonstring::EscapedSize(text, std::strlen(text), kControls);
}

char* WriteEscaped(char* out, const char* text)
{
    jsonstring::Escape(text, std::strlen(text), kControls, [&out](const char* piece, size_t length) {
        std::memcpy(out, piece, length);
        out += length;
    });
    return out;
}

enum class tValueKind
{
    escaped, // a string value, quoted and escaped
    raw,     // a number or an object, as given
};

// Inserts ["," ]"name":value before the closing brace at `position`. Returns
// the number of characters inserted, 0 when nothing was (no room, or
// `position` is not a closing brace of the text).
size_t InsertMember(tPayload& payload, tPayloadPosition position, const char* name, tValueKind kind, const char* value)
{
    if (position == 0 || !HasText(payload))
        return 0;
    // Null counts as an empty string. Neither may point into the payload's own text, since growing
    // can free that buffer and the move below shifts it.
    name = name ? name : "";
    value = value ? value : "";
    const size_t valueLength = kind == tValueKind::escaped ? EscapedLength(value) + 2 : std::strlen(value);
    const bool comma = payload.text[position - 1] != '{';
    // The 3 is the two quotes around the name and the colon. Name line with raw value 42 in an
    // empty object gives 0 + 4 + 3 + 2 = 9, turning {} into {"line":42}, 11 characters.
    const size_t length = (comma ? 1 : 0) + EscapedLength(name) + 3 + valueLength;
    if (position >= TextLength(payload) || payload.text[position] != '}' || !EnsureRoom(payload, length))
        return 0;

    // Taken only after EnsureRoom, which may have replaced the buffer. The move carries the
    // closing brace, all text behind it and the NUL; the 'J' stays in the last byte.
    char* at = payload.text + position;
    std::memmove(at + length, at, TextLength(payload) - position + 1);
    if (comma)
        *at++ = ',';
    *at++ = '"';
    at = WriteEscaped(at, name);
    *at++ = '"';
    *at++ = ':';
    if (kind == tValueKind::escaped)
    {
        *at++ = '"';
        at = WriteEscaped(at, value);
        *at++ = '"';
    }
    else
        std::memcpy(at, value, valueLength);
    return length;
}

tPayloadPosition TopLevelEnd(const tPayload& payload)
{
    if (!HasText(payload))
        return 0;
    const size_t length = TextLength(payload);
    return length >= 2 ? static_cast<tPayloadPosition>(length - 1) : 0;
}

// Copies at most N - 1 characters and reads no further than fieldSize, so the field need not end
// in a NUL.
template <size_t N>
void CopyBounded(char (&out)[N], const char* field, size_t fieldSize)
{
    const size_t length = strnlen(field, fieldSize < N - 1 ? fieldSize : N - 1);
    std::memcpy(out, field, length);
    out[length] = '\0';
}

// A reader for the texts this writer makes, safe on any text: it never
// passes `end`.
class tPayloadReader
{
public:
    tPayloadReader(const char* text, const char* end) : m_Begin(text), m_End(end) {}

    // The start of the value of top-level member `name`, or null.
    const char* FindMember(const char* name) const
    {
        // Walks the top level only: SkipValue steps over whole objects, so a "file" inside a
        // nested object is not found. The first of two equal names wins, and a break in the
        // expected shape gives null.
        const char* p = SkipSpace(m_Begin);
        if (p == m_End || *p != '{')
            return nullptr;
        ++p;
        for (;;)
        {
            p = SkipSpace(p);
            if (p == m_End || *p != '"')
                return nullptr;
            const char* nameStart = p;
            p = SkipString(p);
            p = SkipSpace(p);
            if (p == m_End || *p != ':')
                return nullptr;
            const char* value = SkipSpace(p + 1);
            if (value == m_End)
                return nullptr;
            if (NameEquals(nameStart, name))
                return value;
            p = SkipSpace(SkipValue(value));
            if (p == m_End || *p != ',')
                return nullptr;
            ++p;
        }
    }

    // Decodes the string at `p` (its opening quote). Bytes with index
    // `skip` and up are written to `out` (at most outSize - 1, NUL added).
    // Returns the decoded length, or -1 when `p` is not a string.
    int64_t DecodeString(const char* p, size_t skip, char* out, size_t outSize) const
    {
        if (p == nullptr || p == m_End || *p != '"')
            return -1;
        size_t length = 0;
        size_t written = 0;
        for (++p; p != m_End && *p != '"';)
        {
            char bytes[3] = {*p++};
            size_t count = 1;
            if (bytes[0] == '\\' && p != m_End)
            {
                const char e = *p++;
                switch (e)
                {
                case 'b':
                    bytes[0] = '\b';
                    break;
                case 't':
                    bytes[0] = '\t';
                    break;
                case 'n':
                    bytes[0] = '\n';
                    break;
                case 'f':
                    bytes[0] = '\f';
                    break;
                case 'r':
                    bytes[0] = '\r';
                    break;
                case 'u':
                    count = jsonstring::BytesOfEscape(ReadUnicodeEscape(p), bytes);
                    break;
                default:
                    bytes[0] = e;
                    break;
                }
            }
            for (size_t i = 0; i < count; ++i, ++length)
                if (length >= skip && written + 1 < outSize)
                    out[written++] = bytes[i];
        }
        if (outSize > 0)
            out[written] = '\0';
        return static_cast<int64_t>(length);
    }

    // The number at `p`, or `fallback` when there is none.
    int32_t ReadNumber(const char* p, int32_t fallback) const
    {
        if (p == nullptr || p == m_End)
            return fallback;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        if (p == m_End || *p < '0' || *p > '9')
            return fallback;
        int64_t value = 0;
        // From 2^32 on, further digits are passed over without being added, so a long run of them
        // cannot overflow the 64 bits.
        for (; p != m_End && *p >= '0' && *p <= '9'; ++p)
            if (value < 0x100000000LL)
                value = value * 10 + (*p - '0');
        value = negative ? -value : value;
        if (value < INT32_MIN)
            return INT32_MIN;
        // Unsigned values written with %u come back with the same 32 bits.
        return value > INT32_MAX ? static_cast<int32_t>(static_cast<uint32_t>(value)) : static_cast<int32_t>(value);
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const char* SkipSpace(const char* p) const
    {
        while (p != m_End && IsSpace(*p))
            ++p;
        return p;
    }

    // Past the closing quote of the string at `p`.
    const char* SkipString(const char* p) const
    {
        for (++p; p != m_End; ++p)
        {
            if (*p == '\\')
            {
                if (++p == m_End)
                    break;
            }
            else if (*p == '"')
                return p + 1;
        }
        return m_End;
    }

    const char* SkipValue(const char* p) const
    {
        if (*p == '"')
            return SkipString(p);
        if (*p == '{' || *p == '[')
        {
            // Braces and brackets share one depth, and strings are skipped whole so that a brace
            // inside one does not count. For {"a":[1]} the depth goes 1, 2, 1, 0, and the result
            // is just past the last brace.
            size_t depth = 0;
            while (p != m_End)
            {
                if (*p == '"')
                {
                    p = SkipString(p);
                    continue;
                }
                if (*p == '{' || *p == '[')
                    ++depth;
                else if ((*p == '}' || *p == ']') && --depth == 0)
                    return p + 1;
                ++p;
            }
            return m_End;
        }
        while (p != m_End && *p != ',' && *p != '}' && *p != ']' && !IsSpace(*p))
            ++p;
        return p;
    }

    // The character of the four digits at `p` ('?' when they are not).
    uint32_t ReadUnicodeEscape(const char*& p) const
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i, ++p)
        {
            const int digit = p == m_End ? -1 : HexDigitValue(*p);
            if (digit < 0)
                return '?';
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return value;
    }

    bool NameEquals(const char* token, const char* name) const
    {
        char decoded[32];
        const int64_t length = DecodeString(token, 0, decoded, sizeof(decoded));
        // A token of 32 or more decoded bytes is cut in `decoded`, so its length is tested too;
        // otherwise its first 31 bytes alone could match.
        return length >= 0 && static_cast<size_t>(length) < sizeof(decoded) && std::strcmp(decoded, name) == 0;
    }

    const char* m_Begin;
    const char* m_End;
};
} // namespace

bool GrowPayloadText(tPayload* payload, uint32_t size)
{
    if (size == 0)
    {
        FreeMemory(payload->text);
        payload->text = nullptr;
        payload->capacity = 0;
        return true;
    }
    if (payload->text != nullptr && size <= payload->capacity)
        return true;
    if (size > kLargestBuffer)
        return false;
    uint32_t capacity = kMinimumBuffer;
    // Cannot wrap, as size is at most 0x80000000, itself a doubling of 512. A size of 1022 gives
    // 1024, and 1025 gives 2048.
    while (capacity < size)
        capacity *= 2;

    char* text = static_cast<char*>(AllocateMemory(capacity));
    if (text == nullptr)
        return false;
    std::memset(text, 0, capacity);
    if (payload->text != nullptr && payload->capacity > 0)
        std::memcpy(text, payload->text, strnlen(payload->text, payload->capacity - 1));
    else
        std::memcpy(text, "{}", 2);
    text[capacity - 1] = 'J';
    // The old buffer goes only after the new one is filled, so a failed allocation leaves the
    // payload as it was.
    FreeMemory(payload->text);
    payload->text = text;
    payload->capacity = capacity;
    return true;
}

tPayload MakePayload()
{
    return tPayload{0, 0, GrowPayloadText, nullptr, nullptr};
}

void ReleasePayload(tPayload& payload)
{
    if (payload.grow != nullptr)
        payload.grow(&payload, 0);
}

const char* PayloadText(const tPayload& payload)
{
    return HasText(payload) ? payload.text : "";
}

bool SetPayloadError(tPayload& payload, int32_t code, const tErrorSite& site)
{
    if (!Takes(payload.code, code))
        return false;
    // Set before the text is made, so the code holds even when ResetText gets no memory; the
    // result tells of the code alone. The details of a replaced warning go with the old text.
    payload.code = code;
    if (ResetText(payload))
    {
        AddStringMember(payload, "error_constant", site.errorConstant);
        AddStringMember(payload, "file", site.file);
        AddNumberMember(payload, "line", site.line);
        AddStringMember(payload, "component", site.component);
    }
    return true;
}

void StatusToPayload(const tStatus& status, tPayload& payload)
{
    if (status.code == 0 || !Takes(payload.code, status.code))
        return;
    payload.code = status.code;
    // A record smaller than kFullStatusSize gives only its code, and the text stays {}.
    if (!ResetText(payload) || status.size < kFullStatusSize)
        return;
    char file[sizeof(status.file)];
    char component[sizeof(status.component)];
    CopyBounded(file, status.file, sizeof(status.file));
    CopyBounded(component, status.component, sizeof(status.component));
    if (file[0] != '\0')
    {
        AddStringMember(payload, "file", file);
        AddNumberMember(payload, "line", status.line);
    }
    if (component[0] != '\0')
        AddStringMember(payload, "component", component);
}

void PayloadToStatus(const tPayload& payload, tStatus& status)
{
    if (payload.code == 0 || IsError(status))
        return;
    char component[kStatusComponentKeep + 1] = "";
    char file[kStatusFileKeep + 1] = "";
    int32_t line = 0;
    bool fileWasCut = false;
    if (HasText(payload))
    {
        const tPayloadReader reader(payload.text, payload.text + TextLength(payload));
        reader.DecodeString(reader.FindMember("component"), 0, component, sizeof(component));
        if (const char* value = reader.FindMember("file"))
        {
            const int64_t length = reader.DecodeString(value, 0, nullptr, 0);
            fileWasCut = length > static_cast<int64_t>(kStatusFileKeep);
            const size_t skip = fileWasCut ? static_cast<size_t>(length) - kStatusFileKeep : 0;
            reader.DecodeString(value, skip, file, sizeof(file));
        }
        line = reader.ReadNumber(reader.FindMember("line"), 0);
    }
    const char* fileText = file;
    if (fileWasCut)
        while (*fileText == '\\')
            ++fileText;
    SetStatus(status, payload.code, component, fileText, line);
}

int64_t ReadStringMember(const tPayload& payload, const char* name, char* out, size_t outSize)
{
    if (!HasText(payload))
        return -1;
    const tPayloadReader reader(payload.text, payload.text + TextLength(payload));
    return reader.DecodeString(reader.FindMember(name), 0, out, outSize);
}

void AddStringMember(tPayload& payload, const char* name, const char* value)
{
    InsertMember(payload, TopLevelEnd(payload), name, tValueKind::escaped, value);
}

void AddNumberMember(tPayload& payload, const char* name, int32_t value)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%i", static_cast<int>(value));
    InsertMember(payload, TopLevelEnd(payload), name, tValueKind::raw, number);
}

void AddNumberMember(tPayload& payload, const char* name, uint32_t value)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(value));
    InsertMember(payload, TopLevelEnd(payload), name, tValueKind::raw, number);
}

tPayloadPosition AddObjectMember(tPayload& payload, const char* name)
{
    const tPayloadPosition end = TopLevelEnd(payload);
    const size_t inserted = InsertMember(payload, end, name, tValueKind::raw, "{}");
    // The inserted part ends in the new object's closing brace, where its members go. For {} and
    // name a, end is 1 and "a":{} has 6 characters, so 1 + 6 - 1 = 6 is the inner brace.
    return inserted == 0 ? 0 : static_cast<tPayloadPosition>(end + inserted - 1);
}

// The object's closing brace moves right by the inserted length and `position` follows it; a
// failed insert adds 0. Inserting into an object earlier in the text would leave this position
// stale.
void AddStringMember(tPayload& payload, tPayloadPosition& position, const char* name, const char* value)
{
    position += static_cast<tPayloadPosition>(InsertMember(payload, position, name, tValueKind::escaped, value));
}

void AddNumberMember(tPayload& payload, tPayloadPosition& position, const char* name, int32_t value)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%i", static_cast<int>(value));
    position += static_cast<tPayloadPosition>(InsertMember(payload, position, name, tValueKind::raw, number));
}

void AddNumberMember(tPayload& payload, tPayloadPosition& position, const char* name, uint32_t value)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(value));
    position += static_cast<tPayloadPosition>(InsertMember(payload, position, name, tValueKind::raw, number));
}

tPayloadScope::tPayloadScope(tStatus& status) : m_Status(status)
{
    StatusToPayload(m_Status, m_Payload.Get());
}

namespace
{
// The setter's release pairs with the acquire in MergePayload, so whatever was written before
// setting the observer is visible when it runs.
std::atomic<tPayloadErrorObserver> g_PayloadErrorObserver{nullptr};
} // namespace

void SetPayloadErrorObserver(tPayloadErrorObserver observer)
{
    g_PayloadErrorObserver.store(observer, std::memory_order_release);
}

void MergePayload(const tPayload& payload, tStatus& status)
{
    // An error the status does not hold yet is the one the merge takes.
    if (IsError(payload) && !IsError(status))
        if (const tPayloadErrorObserver observer = g_PayloadErrorObserver.load(std::memory_order_acquire))
            observer(status, payload);
    // Comes after the observer, which so sees the status before the merge. Done first, the status
    // could already hold the error and the test above would fail.
    PayloadToStatus(payload, status);
}

// The body runs before m_Payload is destroyed, so the text can still be read; its owner frees the
// buffer afterwards. An error that came in with the status is not merged again while the status
// still holds it.
tPayloadScope::~tPayloadScope()
{
    MergePayload(m_Payload.Get(), m_Status);
}

// The payload writer and reader under arbitrary input: sequences of member
// insertions and site records, checked against the buffer's invariants and
// the round trip through a status record; and arbitrary texts read back.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memoryallocation.h"
#include "platform/payload.h"

namespace
{
class cInput
{
public:
    cInput(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_Position >= m_Size; }
    uint8_t Byte() { return Empty() ? 0 : m_Data[m_Position++]; }
    int32_t Number()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return static_cast<int32_t>(value);
    }
    // A text of up to 255 bytes, without NUL.
    std::string Text()
    {
        std::string text;
        for (size_t length = Byte(); length > 0 && !Empty(); --length)
            if (const uint8_t c = Byte())
                text += static_cast<char>(c);
        return text;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

void CheckInvariants(const tPayload& payload)
{
    if (payload.text == nullptr)
        return;
    if (payload.text[payload.capacity - 1] != 'J')
        std::abort();
    const size_t length = strnlen(payload.text, payload.capacity - 1);
    if (length >= payload.capacity - 1 || payload.text[0] != '{' || payload.text[length - 1] != '}')
        std::abort();
    for (size_t i = length; i < payload.capacity - 1; ++i)
        if (payload.text[i] != '\0')
            std::abort();
}

// The site comes back from the text as the status record keeps it.
void CheckRoundTrip(const tPayload& payload, const std::string& file, const std::string& component, int32_t line)
{
    tStatus status;
    InitStatus(status);
    PayloadToStatus(payload, status);
    if (status.code != payload.code || payload.text == nullptr)
        return;
    std::string expected = file;
    if (expected.size() > 100)
    {
        expected = expected.substr(expected.size() - 100);
        expected.erase(0, expected.find_first_not_of('\\'));
        if (expected.find_first_not_of('\\') == std::string::npos)
            expected.clear();
    }
    if (expected != status.file || component.substr(0, 9) != status.component || line != status.line)
        std::abort();
}

void WriteAndRead(cInput& input)
{
    tPayload payload = MakePayload();
    tPayloadPosition position = 0;
    uint64_t failNext = 0; // an allocation of the next operation fails
    while (!input.Empty())
    {
        const uint8_t operation = input.Byte() % 7;
        const bool memoryFails = failNext != 0;
        SetAllocationFailureAt(failNext);
        failNext = 0;
        switch (operation)
        {
        case 0:
        {
            const int32_t code = input.Number();
            const std::string file = input.Text();
            const std::string component = input.Text();
            const std::string constant = input.Text();
            const int32_t line = input.Number();
            if (SetPayloadError(payload, code, tErrorSite{file.c_str(), line, component.c_str(), constant.c_str()}) &&
                !memoryFails)
                CheckRoundTrip(payload, file, component, line);
            position = 0;
            break;
        }
        case 1:
        {
            const std::string name = input.Text();
            AddStringMember(payload, name.c_str(), input.Text().c_str());
            break;
        }
        case 2:
            position = AddObjectMember(payload, input.Text().c_str());
            break;
        case 3:
        {
            const std::string name = input.Text();
            AddStringMember(payload, position, name.c_str(), input.Text().c_str());
            break;
        }
        case 4:
        {
            const std::string name = input.Text();
            if (input.Byte() & 1)
                AddNumberMember(payload, position, name.c_str(), input.Number());
            else
                AddNumberMember(payload, name.c_str(), static_cast<uint32_t>(input.Number()));
            break;
        }
        case 5:
        {
            tStatus status;
            InitStatus(status);
            const std::string file = input.Text();
            SetStatus(status, input.Number(), input.Text().c_str(), file.c_str(), input.Number());
            StatusToPayload(status, payload);
            position = 0;
            break;
        }
        case 6:
            failNext = 1 + input.Byte() % 2;
            break;
        }
        SetAllocationFailureAt(0);
        CheckInvariants(payload);
        tStatus status;
        InitStatus(status);
        PayloadToStatus(payload, status);
    }
    ReleasePayload(payload);
}

// Any text at all in a buffer of the payload's shape is read safely.
void ReadArbitraryText(const uint8_t* data, size_t size)
{
    const uint32_t capacity = static_cast<uint32_t>(size + 1);
    char* text = static_cast<char*>(std::malloc(capacity));
    std::memcpy(text, data, size);
    text[capacity - 1] = 'J';
    tPayload payload{-1, capacity, nullptr, text, nullptr};
    tStatus status;
    InitStatus(status);
    PayloadToStatus(payload, status);
    if (status.code != -1 || std::strlen(status.file) > 100 || std::strlen(status.component) > 9)
        std::abort();
    std::free(text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    if (data[0] & 1)
    {
        cInput input(data + 1, size - 1);
        WriteAndRead(input);
    }
    else
        ReadArbitraryText(data + 1, size - 1);
    return 0;
}

#include "driver_tools/slotpath/cSlotPath.h"

#include <new>

#include "platform/errorcodes.h"
#include "base/hexdigit.h"
#include "platform/memoryallocation.h"

namespace
{
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, unsigned base)
{
    if (base == 10)
        return c >= '0' && c <= '9' ? c - '0' : -1;
    return HexDigitValue(c);
}

// One number as the C library's formatted input reads it for "%hhu" (base
// 10) or "%02X" (base 16, width 2): white space skipped, then at most `width`
// characters (0: no limit) of an optional sign, in base 16 an optional "0x",
// and digits. As there, a text that only begins a number ("+", "0x" with no
// digit within the width) is no number. A value the 8-bit field cannot hold
// (above 255, or negative) is refused too, where the library's result is
// undefined. `end` is the first character not read.
bool ScanByte(const char* p, unsigned base, size_t width, uint8_t& value, const char*& end)
{
    while (IsSpace(*p))
        ++p;
    size_t used = 0;
    const auto room = [&] { return width == 0 || used < width; };
    bool negative = false;
    if (room() && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
        ++used;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (width == 0 || used + 2 <= width))
    {
        p += 2;
        used += 2;
    }
    unsigned number = 0;
    size_t digits = 0;
    for (; room() && DigitValue(*p, base) >= 0; ++p, ++used, ++digits)
        if (number <= 255)
            number = number * base + static_cast<unsigned>(DigitValue(*p, base));
    if (digits == 0 || number > 255 || (negative && number != 0))
        return false;
    value = static_cast<uint8_t>(number);
    end = p;
    return true;
}
} // namespace

cSlotPath::cSlotPath() : m_Elements{&m_Elements, &m_Elements}, m_Count(0), m_Kind(0)
{
    InitStatus(m_Status);
}

cSlotPath::~cSlotPath()
{
    Clear();
}

cSlotPath::cSlotPath(cSlotPath&& other) noexcept : m_Elements{&m_Elements, &m_Elements}, m_Count(0), m_Kind(0)
{
    InitStatus(m_Status);
    TakeElements(other);
}

cSlotPath& cSlotPath::operator=(cSlotPath&& other) noexcept
{
    if (this != &other)
    {
        Clear();
        TakeElements(other);
    }
    return *this;
}

void cSlotPath::TakeElements(cSlotPath& other) noexcept
{
    m_Kind = other.m_Kind;
    m_Status = other.m_Status;
    if (other.m_Count != 0)
    {
        m_Elements = other.m_Elements;
        m_Elements.next->previous = &m_Elements;
        m_Elements.previous->next = &m_Elements;
        m_Count = other.m_Count;
        other.m_Elements.next = other.m_Elements.previous = &other.m_Elements;
        other.m_Count = 0;
    }
    other.m_Kind = 0;
    InitStatus(other.m_Status);
}

void cSlotPath::Clear()
{
    tLink* link = m_Elements.next;
    while (link != &m_Elements)
    {
        tLink* next = link->next;
        FreeMemory(link);
        link = next;
    }
    m_Elements.next = m_Elements.previous = &m_Elements;
    m_Count = 0;
}

uint8_t cSlotPath::Element(size_t index) const
{
    if (index >= m_Count)
        return 0;
    const tLink* link = m_Elements.next;
    while (index-- > 0)
        link = link->next;
    return NodeOf(link)->element;
}

void cSlotPath::AppendElement(uint8_t element, tStatus& status)
{
    if (IsError(status))
        return;
    tNode* node = static_cast<tNode*>(AllocateMemory(sizeof(tNode)));
    if (node == nullptr)
    {
        QM_RECORD(status, qmapalerr_memoryFull);
        return;
    }
    node->element = element;
    node->link.next = &m_Elements;
    node->link.previous = m_Elements.previous;
    m_Elements.previous->next = &node->link;
    m_Elements.previous = &node->link;
    ++m_Count;
}

bool cSlotPath::MergeOwnError(tStatus& status) const
{
    if (!IsError(m_Status))
        return false;
    MergeStatus(status, m_Status);
    return true;
}

void cSlotPath::Parse(const char* text, tStatus& status)
{
    if (IsError(status) || MergeOwnError(status))
        return;
    // The elements the path has are overwritten in order and the rest
    // appended; on every way out what is left of the old path goes. So a
    // path read again and again allocates only when it grows.
    struct cRefill
    {
        cSlotPath& path;
        tLink* reuse;
        size_t stored;
        void Store(uint8_t element, tStatus& status)
        {
            if (reuse == &path.m_Elements)
            {
                path.AppendElement(element, status);
                if (!IsError(status))
                    ++stored;
                return;
            }
            reinterpret_cast<tNode*>(reuse)->element = element;
            reuse = reuse->next;
            ++stored;
        }
        ~cRefill()
        {
            // Unlinks and frees the nodes from `reuse` to the end.
            tLink* last = reuse->previous;
            while (reuse != &path.m_Elements)
            {
                tLink* next = reuse->next;
                FreeMemory(reuse);
                reuse = next;
            }
            last->next = &path.m_Elements;
            path.m_Elements.previous = last;
            path.m_Count = stored;
        }
    } refill{*this, m_Elements.next, 0};
    m_Kind = 0;
    if (text == nullptr)
        return;

    // The kind: "MR" and "%02X" then ":", or "%hhu" directly followed by ":"
    // (a "%c" reads no white space), each as the C library's formatted input
    // reads them; otherwise kind 0 and elements from the start.
    const char* p = text;
    const char* end = nullptr;
    uint8_t kind = 0;
    if (text[0] == 'M' && text[1] == 'R')
    {
        // "MR", the kind and ":" take exactly five characters; anything else
        // ("MR1C", "MR1:") is no slot path.
        if (!ScanByte(text + 2, 16, 2, kind, end) || end != text + 4 || *end != ':')
        {
            QM_RECORD(status, qmhwdberr_invalidText);
            return;
        }
        m_Kind = kind;
        p = text + 5;
    }
    else if (ScanByte(text, 10, 0, kind, end) && *end == ':')
    {
        m_Kind = kind;
        p = end + 1;
    }

    while (*p != '\0')
    {
        uint8_t element = 0;
        // Two hexadecimal digits, as every element the libraries give is,
        // read directly; the scan gives the same for them and handles the
        // rest (white space, a sign, one digit, "0x").
        const int high = HexDigitValue(p[0]);
        const int low = high >= 0 ? HexDigitValue(p[1]) : -1;
        if (low >= 0)
            element = static_cast<uint8_t>(high * 16 + low);
        else if (!ScanByte(p, 16, 2, element, end))
        {
            QM_RECORD(status, qmhwdberr_invalidText);
            return;
        }
        refill.Store(element, status);
        if (IsError(status))
            return;
        // Elements are exactly two characters followed by ",".
        if (p[0] == '\0' || p[1] == '\0' || p[2] != ',')
            break;
        p += 3;
    }
}

void cSlotPath::Format(std::string& text, tStatus& status) const
{
    if (IsError(status) || MergeOwnError(status))
        return;
    try
    {
        // "MR%02X:" and "%02X" per element, written digit by digit.
        static const char kDigits[] = "0123456789ABCDEF";
        text.clear();
        text.reserve(5 + 3 * m_Count);
        text += "MR";
        text += kDigits[m_Kind >> 4];
        text += kDigits[m_Kind & 0xF];
        text += ':';
        for (const tLink* link = m_Elements.next; link != &m_Elements; link = link->next)
        {
            if (link != m_Elements.next)
                text += ',';
            const uint8_t element = NodeOf(link)->element;
            text += kDigits[element >> 4];
            text += kDigits[element & 0xF];
        }
    }
    catch (const std::bad_alloc&)
    {
        text.clear();
        QM_RECORD(status, qmapalerr_memoryFull);
    }
}

bool cSlotPath::IsProperLeadingPartOf(const cSlotPath& other) const
{
    if (IsError(m_Status) || IsError(other.m_Status) || m_Kind != other.m_Kind || m_Count >= other.m_Count)
        return false;
    const tLink* mine = m_Elements.next;
    const tLink* theirs = other.m_Elements.next;
    for (; mine != &m_Elements; mine = mine->next, theirs = theirs->next)
        if (NodeOf(mine)->element != NodeOf(theirs)->element)
            return false;
    return true;
}

uint8_t cSlotPath::Distance(const cSlotPath& other, tStatus& status) const
{
    if (IsError(status) || MergeOwnError(status) || other.MergeOwnError(status))
        return kNoDistance;

    size_t common = 0;
    size_t distance = 1;
    if (m_Kind == other.m_Kind)
    {
        distance = 0;
        const tLink* mine = m_Elements.next;
        const tLink* theirs = other.m_Elements.next;
        for (; mine != &m_Elements && theirs != &other.m_Elements && NodeOf(mine)->element == NodeOf(theirs)->element;
             mine = mine->next, theirs = theirs->next)
            ++common;
    }
    distance += (other.m_Count - common) + (m_Count - common);
    return distance < kNoDistance ? static_cast<uint8_t>(distance) : kNoDistance;
}

void cSlotPath::CopyFrom(const cSlotPath& other, tStatus& status)
{
    if (IsError(status) || this == &other)
        return;
    Clear();
    m_Kind = other.m_Kind;
    InitStatus(m_Status);
    if (other.MergeOwnError(status))
    {
        MergeStatus(m_Status, other.m_Status);
        return;
    }
    for (const tLink* link = other.m_Elements.next; link != &other.m_Elements; link = link->next)
    {
        AppendElement(NodeOf(link)->element, status);
        if (IsError(status))
        {
            // A half copy must not pass for the path it was copied from.
            MergeStatus(m_Status, status);
            return;
        }
    }
}

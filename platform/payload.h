// The error detail payload: how the PCI bridge layer reports a failure. A
// code with the status record's meaning and set rule, plus a JSON object text
// ("{}" at first) naming the failing site and carrying details. The text lives
// in a growable buffer whose last byte is always 'J', the end of the free room;
// the bytes between the text's NUL and the 'J' are NUL.
//
// Nothing here throws. When memory runs out the detail is dropped and the code
// stays set; a payload without a buffer holds its code and no text.
#pragma once

#include <cstdint>

#include "base/owner.h"
#include "platform/status.h"

struct tPayload
{
    int32_t code;                      // 0 success, < 0 error, > 0 warning
    uint32_t capacity;                 // bytes in `text`, 0 while there is none
    bool (*grow)(tPayload*, uint32_t); // gives the buffer a new size; 0 frees it
    char* text;                        // the buffer, or null
    void* reserved;                    // always null
};

inline bool IsError(const tPayload& payload)
{
    return payload.code < 0;
}
inline bool IsWarning(const tPayload& payload)
{
    return payload.code > 0;
}

// The standard grow function: max(512, next power of two >= size) bytes, the
// current text (or "{}") copied over, the 'J' in the last byte. Never shrinks.
// Size 0 frees the buffer. Returns false when memory runs out (buffer kept).
bool GrowPayloadText(tPayload* payload, uint32_t size);

// A payload holding success, no buffer and the standard grow function.
tPayload MakePayload();
// Frees the buffer through the payload's grow function; the code stays.
void ReleasePayload(tPayload& payload);
// A payload's buffer, freed with ReleasePayload. The payload is used in
// place through Get().
struct tPayloadTraits
{
    using tHandle = tPayload;
    static tHandle Invalid() { return MakePayload(); }
    static bool IsValid(const tHandle& payload) { return payload.text != nullptr; }
    static void Close(tHandle& payload) { ReleasePayload(payload); }
};
using tPayloadOwner = tOwner<tPayloadTraits>;

// The JSON text, or "" while the payload has no buffer.
const char* PayloadText(const tPayload& payload);

// A constant record naming a failing site: the error constant is the name of
// the failure, or for a call into the PCI bridge library the call's text.
struct tErrorSite
{
    const char* file;
    int32_t line;
    const char* component;
    const char* errorConstant;
};

// The site of the recording statement, with this component.
#define QM_ERROR_SITE(errorConstant) (tErrorSite{__FILE__, __LINE__, kComponentName, (errorConstant)})

// Applies the set rule to `code`. When the payload takes it, the text becomes
// {"error_constant":..,"file":..,"line":..,"component":..} from the site.
// Returns whether the code was taken.
bool SetPayloadError(tPayload& payload, int32_t code, const tErrorSite& site);

// Records `code` with the recording statement as site.
#define QM_PAYLOAD_RECORD(payload, code, errorConstant) SetPayloadError((payload), (code), QM_ERROR_SITE(errorConstant))

// The payload's QM_CATCH_MEMORY: ends a try block, recording -52000 with
// this line as its site when memory ran out inside it.
#define QM_PAYLOAD_CATCH_MEMORY(payload)                                                                               \
    catch (const std::bad_alloc&)                                                                                      \
    {                                                                                                                  \
        QM_PAYLOAD_RECORD((payload), qmapalerr_memoryFull, "qmapalerr_memoryFull");                                    \
    }

// Copies a non-zero status code into the payload under the set rule, with
// "file", "line" (full records with a file) and "component" as details.
void StatusToPayload(const tStatus& status, tPayload& payload);

// Records the payload's code in the status (unless the payload holds 0 or the
// status holds an error) with the "component" (9 characters at most), "file"
// (its last 100 characters, without backslashes at the cut) and "line" read
// from the text.
void PayloadToStatus(const tPayload& payload, tStatus& status);

// The string member `name` of the top-level object, decoded: at most
// outSize - 1 bytes of it go to `out`, NUL added (nothing with outSize 0).
// Returns its whole decoded length, or -1 when the text has no such member.
int64_t ReadStringMember(const tPayload& payload, const char* name, char* out, size_t outSize);

// Where members of an object member are inserted; 0 means "nowhere" (the
// object could not be added) and makes the member calls do nothing.
using tPayloadPosition = uint32_t;

// Members of the top-level object, inserted before its closing brace in call
// order. Names and string values are escaped.
void AddStringMember(tPayload& payload, const char* name, const char* value);
void AddNumberMember(tPayload& payload, const char* name, int32_t value);
void AddNumberMember(tPayload& payload, const char* name, uint32_t value);

// Opens "name":{} at the top level and returns the position inside it.
tPayloadPosition AddObjectMember(tPayload& payload, const char* name);
// Members of the object at `position`, which moves past each member added.
void AddStringMember(tPayload& payload, tPayloadPosition& position, const char* name, const char* value);
void AddNumberMember(tPayload& payload, tPayloadPosition& position, const char* name, int32_t value);
void AddNumberMember(tPayload& payload, tPayloadPosition& position, const char* name, uint32_t value);

// Told by a payload scope, as it ends, of the payload whose error it is about
// to merge into `status`, which keeps only the error's site: the trace's way
// to the detail text. Never throws. Null (the default): nobody is told.
using tPayloadErrorObserver = void (*)(const tStatus& status, const tPayload& payload) noexcept;
void SetPayloadErrorObserver(tPayloadErrorObserver observer);

// What a payload scope does as it ends, for a payload of a call's own: the
// payload's outcome merged into `status` under the set rule, the observer
// told of an error the status does not hold yet.
void MergePayload(const tPayload& payload, tStatus& status);

// Lends a status record to the PCI bridge layer as a payload for one call:
// the status goes in on construction, the payload's outcome is merged back
// under the set rule and the buffer freed on destruction.
class tPayloadScope
{
public:
    explicit tPayloadScope(tStatus& status);
    ~tPayloadScope();
    tPayloadScope(const tPayloadScope&) = delete;
    tPayloadScope& operator=(const tPayloadScope&) = delete;

    tPayload& Payload() { return m_Payload.Get(); }

private:
    tStatus& m_Status;
    tPayloadOwner m_Payload;
};

// Runs `call(payload)` with a payload lent from `status` for the call, so
// that its outcome lands in the status; returns what the call returns.
template <class tCall>
decltype(auto) CallWithPayload(tStatus& status, tCall&& call)
{
    tPayloadScope scope(status);
    return call(scope.Payload());
}

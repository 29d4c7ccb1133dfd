// printf into a string, for the texts the bridge libraries and the tool put
// together (messages, log lines, topology lines).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

inline std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

inline std::string Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    // Most texts fit here, and take one call.
    char text[256];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string out;
    if (length > 0 && static_cast<size_t>(length) < sizeof text)
        out.assign(text, static_cast<size_t>(length));
    else if (length > 0)
    {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&out[0], out.size(), format, again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

// What the device database needs from the file system: the entries matching
// a pattern and the last-write time of one entry. Paths are UTF-8; the file
// system is called through its UTF-16 entry points.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

// Appends to `files` the full UTF-8 path of every entry matching `pattern` (a
// directory followed by a wildcard name such as "*.ini"), in the order the
// file system gives them; nothing is sorted or filtered, directories
// included. An entry whose name has no UTF-8 form is left out. Codes:
//   -313326  pattern missing or empty
//   +313300  warning: the directory exists and nothing matches
//   -313327  the search cannot start (e.g. the directory does not exist)
//   -52000   out of memory
void ListFiles(const char* pattern, std::vector<std::string>& files, tStatus& status);

// The same entries, each handed to `visit` while the search is open (the
// path is valid only during the call), without a list: the search stops
// when `visit` returns false. A lack of memory in `visit` (std::bad_alloc)
// ends the search with -52000 too; any other exception reaches the caller.
void VisitFiles(const char* pattern, const std::function<bool(const std::string& path)>& visit, tStatus& status);

// The last-write time of a file or directory (one trailing backslash
// allowed) as a 64-bit count of 100-nanosecond intervals; only equality of
// two such values is meaningful. Codes:
//   -313325  out argument, or path, missing or empty
//   -313316  the entry cannot be found or read (the out value is unchanged)
//   -52000   out of memory
void GetLastWriteTime(const char* path, uint64_t* lastWriteTime, tStatus& status);

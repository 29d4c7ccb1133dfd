// check FILE...: description files judged as the driver would read them,
// before they are installed, with every finding of every file; and the
// findings as the installation's check shows them too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Descriptions.h"

// One line per finding, "NAME:LINE: error: text" ("NAME: ..." for the whole
// file), each after `indent`.
void PrintFindings(const tFileVerdict& verdict, const std::string& name, const char* indent, FILE* out);
// "\"findings\": [...]" for the file's JSON object.
std::string JsonFindings(const tFileVerdict& verdict);

// Checks the files and prints the result as text or JSON; returns 0 when
// every file is used and nothing was found, 1 otherwise.
int RunCheckFiles(const std::vector<std::string>& paths, bool json, FILE* out);

// What is likely wrong with a chassis description beyond what the driver's
// own reading reports: a line-aware pass over the file's bytes with the INI
// engine's tokenizer, set as the driver's INI file class sets it, so each
// finding can name its line; values and the bridge count come from the
// driver's description object the scan opened.
#pragma once

#include <string>
#include <vector>

#include "Descriptions.h"

// The findings of one file the driver's scan judged, in line order, the
// findings of the whole file first. `named`: whether the file was named by a
// person rather than listed by the driver, so its name may not be one the
// driver lists.
std::vector<tFinding> LintDescription(const tFileVerdict& verdict, bool named);

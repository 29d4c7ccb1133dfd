// Process-wide state of the library and its attach and detach steps.
#pragma once

#include "platform/status.h"

class cPxieChassis;

// The one chassis manager, or null while the library is not initialised.
cPxieChassis* GetChassisManager();

// Creates the chassis manager and the device database unless they exist.
void InitializeModule(tStatus& status);
// Destroys both; does nothing when the library is not initialised.
void ShutdownModule();

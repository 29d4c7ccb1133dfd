// An error detail payload made for one test and released with it: the
// platform's payload owner (platform/payload.h), with its text at hand.
#pragma once

#include <string>

#include "platform/payload.h"

struct cOwnedPayload : tPayloadOwner
{
    std::string Text() const { return PayloadText(Get()); }
};

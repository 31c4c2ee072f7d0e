#pragma once

#include "Platform/runtime/Clock.h"

#include <string>

namespace tavelo {

// "2026-12-14T09:35:00Z": UTC to the whole second.
std::string internetDateTime(rt::WallTime time);

}  // namespace tavelo

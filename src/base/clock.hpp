// The one source of timestamps: milliseconds since 1970 on the wall clock.
#pragma once

#include <cstdint>

namespace perivo {

// 0 when the clock reads earlier than 1970, which every user of timestamps
// treats as "not set".
std::uint64_t now_ms();

}  // namespace perivo

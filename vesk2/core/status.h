// Status codes inside the library: their names, and the conversions between the u32 status
// and the sign-extended form it takes in 64-bit results.
#pragma once

#include <cstdint>

#include <qel/vesk2.h>

namespace vesk2 {

// Local texts that hold a status name need this many bytes, terminator included.
inline constexpr uint64_t kStatusTextSize = 36;

// The constant's name of 0, 1 and 0x80820000 to 0x8082001F; null for every other code.
const char* StatusName(QelVeskStatus code);

// Writes the name of the code, or "0x%08X" when it has none, cut to size - 1 characters.
// Returns buffer. Nothing is written when size is 0.
char* FormatStatus(QelVeskStatus code, char* buffer, uint64_t size);

// One of the static text buffers shared by every text function that is given no buffer of
// its own, taken in rotation: four texts made this way stay valid at once, across all threads.
inline constexpr uint64_t kStaticTextSize = 512;
char* NextStaticText();

// The form a status takes in a 64-bit count or size: sign-extended from 32 bits.
constexpr int64_t StatusToResult64(QelVeskStatus status) {
    return static_cast<int64_t>(static_cast<int32_t>(status));
}

// The status that a negative 64-bit result carries.
constexpr QelVeskStatus StatusFromResult64(int64_t result) {
    return static_cast<QelVeskStatus>(static_cast<uint64_t>(result));
}

constexpr bool IsError(QelVeskStatus status) {
    return static_cast<int32_t>(status) < 0;
}

}  // namespace vesk2

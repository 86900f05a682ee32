// The library's formatter, used for every text it makes (status names, debug texts, time
// texts, thread names). It allocates nothing and knows a reduced set of directives:
//   flags - + space # 0, width and precision (digits or *), length l or ll,
//   conversions d i u o x X p c s; a e f g A E F G take a double and print "UNSUP".
// It has no h, j, z, t or L: such a letter ends the directive without output and the text
// after it prints as is. Without l, u o x X take a 32-bit unsigned argument. A format that
// ends inside a directive stops there.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace vesk2 {

// Formats into buffer, storing at most size - 1 characters and a terminator (nothing when
// buffer is null or size 0). Returns the length of the whole text, without the terminator,
// whether or not it fitted.
int32_t VSNPrintf(char* buffer, uint64_t size, const char* format, va_list arguments);
int32_t SNPrintf(char* buffer, uint64_t size, const char* format, ...);

// Formats with the C library's vsnprintf. False, writing nothing, when buffer, size or format
// is 0; false with the text cut and terminated when it does not fit; else true.
bool SafeSNPrintf(char* buffer, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace vesk2

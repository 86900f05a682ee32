/*
 * Turns a format and its arguments into text, one character of the format at a time. VSNPrintf
 * copies plain text and, from a '%' on, hands each character to DirectiveStep, which gathers
 * flags, width, precision and length in a Directive until Convert prints the argument. The
 * argument list travels by reference, so each step takes up where the last one stopped reading.
 * Output stands between the conversions and the buffer and keeps counting after the buffer is
 * full. SafeSNPrintf uses none of this and relies on the C library.
 */
#include "vesk2/platform/format.h"

#include <cstdio>

namespace vesk2 {
namespace {

constexpr uint32_t kZeroPad = 0x01;
constexpr uint32_t kLeft = 0x02;
constexpr uint32_t kPlus = 0x04;
constexpr uint32_t kSpace = 0x08;
constexpr uint32_t kAlternate = 0x10;
// This flag and kUpper do not come from the format text; Convert sets them from the conversion
// letter.
constexpr uint32_t kUnsigned = 0x20;
constexpr uint32_t kUpper = 0x40;

// Stores characters while they fit and counts all of them.
class Output {
public:
    // A null buffer gets size 0, so put only counts and finish writes nothing: a caller can
    // measure a text this way.
    Output(char* buffer, uint64_t size) : m_buffer(buffer), m_size(buffer == nullptr ? 0 : size) {}

    void put(char c) {
        if (m_count < m_size) m_buffer[m_count] = c;
        ++m_count;
    }
    void repeat(char c, int64_t times) {
        for (int64_t i = 0; i < times; ++i) put(c);
    }
    int32_t finish() {
        // The terminator may overwrite a stored character. With size 4 and "hello", put stores
        // "hell", the count is 5, and index 3 becomes the terminator, leaving "hel".
        if (m_size != 0) m_buffer[m_count < m_size - 1 ? m_count : m_size - 1] = '\0';
        return static_cast<int32_t>(m_count);
    }

private:
    char* m_buffer;
    uint64_t m_size;
    uint64_t m_count = 0;
};

struct Directive {
    uint32_t flags = 0;
    int32_t width = 0;
    // -1 means that no precision was given, which PutInteger tells apart from 0.
    int32_t precision = -1;
    int32_t lengthCount = 0;
};

// The unsigned and upper-case flags of d tell the conversion; negative only for a signed one.
void PutInteger(Output& out, Directive d, uint64_t magnitude, bool negative, uint32_t base) {
    const bool upper = (d.flags & kUpper) != 0;
    const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, 22 digits.
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are printed backwards below. The loop runs at least once,
    // so 0 yields the digit '0'.
    do {
        digits[count++] = digitSet[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    char sign = '\0';
    if ((d.flags & kUnsigned) == 0) {
        if (negative) {
            sign = '-';
        } else if (d.flags & kPlus) {
            sign = '+';
        } else if (d.flags & kSpace) {
            sign = ' ';
        }
    }
    const bool nonZero = count > 1 || digits[0] != '0';
    bool prefix = false;
    if ((d.flags & kAlternate) && nonZero) {
        if (base == 16) {
            prefix = true;
        } else if (base == 8 && d.precision < count + 1) {
            // Octal gets its leading 0 as one more digit of precision: %#o of 8 has the digits
            // "10", so precision 3 gives "010". A precision already above the digit count brings
            // that zero anyway.
            d.precision = count + 1;
        }
    }
    // For %8.3d of -5 there is 1 digit, so zeros is 2, field is 3 + 1 for the sign = 4 and pad is
    // 4: four spaces, then "-005".
    const int64_t zeros = d.precision > count ? d.precision - count : 0;
    const int64_t field =
        (d.precision > count ? d.precision : count) + (sign != '\0' ? 1 : 0) + (prefix ? 2 : 0);
    const int64_t pad = d.width > field ? d.width - field : 0;
    const bool padWithZeros = (d.flags & kZeroPad) && !(d.flags & kLeft) && d.precision == -1;

    // Spaces go before the sign and prefix but padding zeros after them: %06d of -42 gives
    // "-00042".
    if (!padWithZeros && !(d.flags & kLeft)) out.repeat(' ', pad);
    if (sign != '\0') out.put(sign);
    if (prefix) {
        out.put('0');
        out.put(upper ? 'X' : 'x');
    }
    if (padWithZeros) out.repeat('0', pad);
    out.repeat('0', zeros);
    while (count > 0) out.put(digits[--count]);
    if (d.flags & kLeft) out.repeat(' ', pad);
}

// Precision caps the characters taken from text, and width pads what is left: %5.2s of "abc" gives
// three spaces and "ab".
void PutString(Output& out, const Directive& d, const char* text) {
    if (text == nullptr) text = "(null)";
    int64_t length = 0;
    while (text[length] != '\0' && (d.precision < 0 || length < d.precision)) ++length;
    const int64_t pad = d.width > length ? d.width - length : 0;
    if (!(d.flags & kLeft)) out.repeat(' ', pad);
    for (int64_t i = 0; i < length; ++i) out.put(text[i]);
    if (d.flags & kLeft) out.repeat(' ', pad);
}

bool IsFloatConversion(char c) {
    switch (c) {
        case 'a':
        case 'e':
        case 'f':
        case 'g':
        case 'A':
        case 'E':
        case 'F':
        case 'G': return true;
        default: return false;
    }
}

// Runs the conversion c of a directive; false when c is not a conversion letter.
bool Convert(Output& out, Directive d, char c, va_list& arguments) {
    switch (c) {
        case 'd':
        case 'i': {
            // One l and two both read 64 bits. The type read must match what the caller passed, or
            // the following arguments are read wrongly.
            const int64_t value =
                d.lengthCount == 0 ? va_arg(arguments, int) : va_arg(arguments, int64_t);
            // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude is 2^63,
            // which int64_t cannot hold.
            const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value)
                                                 : static_cast<uint64_t>(value);
            PutInteger(out, d, magnitude, value < 0, 10);
            return true;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const uint64_t value =
                d.lengthCount == 0 ? va_arg(arguments, unsigned) : va_arg(arguments, uint64_t);
            const uint32_t base = c == 'u' ? 10 : (c == 'o' ? 8 : 16);
            d.flags |= kUnsigned | (c == 'X' ? kUpper : 0);
            PutInteger(out, d, value, false, base);
            return true;
        }
        case 'p': {
            // Prints like %#x with a 64-bit argument, so a null pointer shows as plain "0": the
            // prefix is left out for zero.
            d.flags |= kAlternate | kUnsigned;
            const auto value = reinterpret_cast<uintptr_t>(va_arg(arguments, void*));
            PutInteger(out, d, value, false, 16);
            return true;
        }
        case 'c': out.put(static_cast<char>(va_arg(arguments, int))); return true;
        case 's': PutString(out, d, va_arg(arguments, const char*)); return true;
        default: break;
    }
    // A floating-point argument is consumed although its value is not printed, so later directives
    // still find theirs. An unknown letter consumes nothing.
    if (!IsFloatConversion(c)) return false;
    (void)va_arg(arguments, double);
    for (const char* text = "UNSUP"; *text != '\0'; ++text) out.put(*text);
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// value x 10 + digit, held at INT32_MAX instead of overflowing.
int32_t AppendDigit(int32_t value, char digit) {
    const int64_t next = int64_t{value} * 10 + (digit - '0');
    return next > INT32_MAX ? INT32_MAX : static_cast<int32_t>(next);
}

// One step of the directive state machine for character c in state 1 to 6. Returns the next
// state; 0 ends the directive.
int DirectiveStep(Output& out, Directive& d, int state, char c, va_list& arguments) {
    // States: 1 just after '%', 2 in the flags, 3 in the width, 4 after a negative '*' width, 5 in
    // the precision, 6 after a '*' precision or an l. The tests below use <=, so a directive may
    // skip parts but not go back to an earlier one.
    if (state == 1 && c == '%') {
        out.put('%');
        return 0;
    }
    if (state <= 2) {
        switch (c) {
            case ' ': d.flags |= kSpace; return 2;
            case '#': d.flags |= kAlternate; return 2;
            case '+': d.flags |= kPlus; return 2;
            case '-': d.flags |= kLeft; return 2;
            // A '0' is a flag only before the width starts. In %08d it sets kZeroPad; in %10d the
            // state is already 3, so it is the second digit of the width.
            case '0': d.flags |= kZeroPad; return 2;
            default: break;
        }
    }
    if (state <= 3) {
        if (IsDigit(c)) {
            d.width = AppendDigit(d.width, c);
            return 3;
        }
        if (c == '*') {
            const int width = va_arg(arguments, int);
            if (width < 0) {
                d.flags |= kLeft;
                // -INT32_MIN does not fit in int32_t, so the width is held at INT32_MAX.
                d.width = width == INT32_MIN ? INT32_MAX : -width;
                return 4;
            }
            d.width = width;
            return 3;
        }
    }
    if (state <= 4 && c == '.') return 5;
    if (state <= 5) {
        if (IsDigit(c)) {
            // The first digit replaces the -1 instead of being appended to it: ".12" gives 1, then
            // 12.
            d.precision = d.precision == -1 ? c - '0' : AppendDigit(d.precision, c);
            return 5;
        }
        if (c == '*') {
            const int precision = va_arg(arguments, int);
            // Negative precisions from an argument collapse to -1, the one value that PutInteger
            // takes as "none given".
            d.precision = precision < -1 ? -1 : precision;
            return 6;
        }
    }
    if (c == 'l') {
        if (d.lengthCount < 2) ++d.lengthCount;
        return 6;
    }
    (void)Convert(out, d, c, arguments);
    return 0;
}

}  // namespace

int32_t VSNPrintf(char* buffer, uint64_t size, const char* format, va_list arguments) {
    Output out(buffer, size);
    va_list args;
    // The copy leaves the caller's list unread. It is also a true va_list object: where va_list is
    // an array type, the parameter has decayed to a pointer and could not bind to the va_list& of
    // DirectiveStep.
    va_copy(args, arguments);
    Directive directive;
    int state = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (state == 0) {
            if (*p == '%') {
                directive = Directive{};
                state = 1;
            } else {
                out.put(*p);
            }
            continue;
        }
        state = DirectiveStep(out, directive, state, *p, args);
    }
    va_end(args);
    return out.finish();
}

int32_t SNPrintf(char* buffer, uint64_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int32_t length = VSNPrintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

bool SafeSNPrintf(char* buffer, uint64_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) return false;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    // A length equal to size is already a cut, as the terminator needs a byte: with size 4, "abc"
    // fits and "abcd" does not.
    if (length < 0 ||
        static_cast<int64_t>(length) >= static_cast<int64_t>(static_cast<int32_t>(size))) {
        buffer[size - 1] = '\0';
        return false;
    }
    return true;
}

}  // namespace vesk2

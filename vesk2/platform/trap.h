// The stop of last resort: an unexpected kernel status or a broken precondition in the
// platform layer ends the process at once with an invalid-instruction trap, so that callers
// never check the results of lock, unlock, wait or signal.
#pragma once

namespace vesk2 {

[[noreturn]] inline void HoxTrap() {
    __builtin_trap();
}

inline void HoxTrapUnless(bool condition) {
    if (!condition) HoxTrap();
}

}  // namespace vesk2

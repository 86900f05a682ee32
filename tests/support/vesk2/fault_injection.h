// Fails one chosen system call under the library's host layer.
//
// While an injector lives, every system call of the host layer is counted, from every thread,
// and the call with the armed index is answered with the armed fault instead. Faults follow
// the host's own behaviour: an interrupted or failing close has still released its descriptor;
// a short transfer moves the first half of what was asked (it does not apply to calls that
// move no bytes, nor to a single byte).
#pragma once

#include <cstdint>
#include <string>

namespace vesk2test {

enum class Fault {
    kShortTransfer,
    kIo,             // EIO
    kNoSpace,        // ENOSPC
    kInterrupted,    // EINTR
    kNoDescriptors,  // EMFILE
};

const char* FaultName(Fault fault);

class FaultInjector {
public:
    FaultInjector();  // installs the counting calls, armed at no call
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    // Restarts the count; the call with index callIndex (0 = the next one) gets the fault.
    void Arm(Fault fault, int64_t callIndex);
    void Disarm();

    int64_t Calls() const;  // counted since the last Arm or Disarm
    bool Fired() const;
    // The system call the fault was given to ("pread", ...), empty while it has not fired.
    std::string FiredAt() const;
};

}  // namespace vesk2test

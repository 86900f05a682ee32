// The console's disc-map service and system-module loader, which this host does not have.
//
// The stand-ins answer as a console without a second medium would: loading and unloading a
// module succeed, every placement query answers no (so every I/O chunk runs on the first I/O
// scheduler) and every location query fails. Tests install other answers through
// HostSetServices to drive the second scheduler and the location-ordered cost model.
#pragma once

#include <cstdint>

namespace vesk2 {

inline constexpr uint32_t kDiscMapModuleId = 0xD7;

struct HostServices {
    // 0 on success; a non-zero answer means the range belongs to the second scheduler.
    int32_t (*discMapPlacement)(const char* path, int64_t offset, int64_t length, int32_t* answer);
    // 0 on success with the location in the three outputs.
    int32_t (*discMapLocation)(const char* path, int64_t offset, int64_t length, uint64_t* first,
                               uint64_t* second, uint64_t* third);
    int32_t (*moduleLoad)(uint32_t moduleId);
    int32_t (*moduleUnload)(uint32_t moduleId);
};

// Installs the given answers (copied); a null member keeps that stand-in, and null restores
// them all. Not to be called while the library runs.
void HostSetServices(const HostServices* services);

int32_t HostDiscMapPlacement(const char* path, int64_t offset, int64_t length, int32_t* answer);
int32_t HostDiscMapLocation(const char* path, int64_t offset, int64_t length, uint64_t* first,
                            uint64_t* second, uint64_t* third);
int32_t HostModuleLoad(uint32_t moduleId);
int32_t HostModuleUnload(uint32_t moduleId);

}  // namespace vesk2

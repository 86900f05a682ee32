#include "vesk2/platform/host_services.h"

#include "vesk2/platform/kernel_error.h"

namespace vesk2 {
namespace {

int32_t PlacementNo(const char* /*path*/, int64_t /*offset*/, int64_t /*length*/, int32_t* answer) {
    if (answer == nullptr) return KernelError(kErrnoFault);
    *answer = 0;
    return 0;
}

int32_t LocationUnknown(const char* /*path*/, int64_t /*offset*/, int64_t /*length*/,
                        uint64_t* /*first*/, uint64_t* /*second*/, uint64_t* /*third*/) {
    // The three outputs stay unwritten; callers must check the result before using them.
    return KernelError(kErrnoNoSys);
}

int32_t ModuleOk(uint32_t /*moduleId*/) {
    return 0;
}

constexpr HostServices kStandIns = {PlacementNo, LocationUnknown, ModuleOk, ModuleOk};
HostServices gServices = kStandIns;

}  // namespace

void HostSetServices(const HostServices* services) {
    gServices = kStandIns;
    if (services == nullptr) return;
    auto take = [](auto& slot, auto given) {
        if (given != nullptr) slot = given;
    };
    take(gServices.discMapPlacement, services->discMapPlacement);
    take(gServices.discMapLocation, services->discMapLocation);
    take(gServices.moduleLoad, services->moduleLoad);
    take(gServices.moduleUnload, services->moduleUnload);
}

int32_t HostDiscMapPlacement(const char* path, int64_t offset, int64_t length, int32_t* answer) {
    return gServices.discMapPlacement(path, offset, length, answer);
}

int32_t HostDiscMapLocation(const char* path, int64_t offset, int64_t length, uint64_t* first,
                            uint64_t* second, uint64_t* third) {
    return gServices.discMapLocation(path, offset, length, first, second, third);
}

int32_t HostModuleLoad(uint32_t moduleId) {
    return gServices.moduleLoad(moduleId);
}

int32_t HostModuleUnload(uint32_t moduleId) {
    return gServices.moduleUnload(moduleId);
}

}  // namespace vesk2

// Handle: the engine's record of an object that the application names by id (a target, a
// recognition dictionary, a tracker, the recognizer).
//
// The id is a non-zero 30-bit value unique among registered handles; id and serial are
// 0xFFFFFFFF until the handle is registered. `users` counts attachments and temporary references
// and changes only under the engine mutex; `busy` counts the tracking jobs that hold a target and
// is atomic, because jobs change it under the tracker module's mutex while removal reads it under
// the engine mutex. Either being nonzero blocks removal.
//
// Payloads of targets and dictionaries (types 1 to 3) belong to their handle; trackers and the
// recognizer (types 4 and 5) belong to their module and survive the removal of their handle.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarvo {

enum class HandleType : uint32_t {
    kTargetModel = 1,
    kImageTarget = 2,
    kRecognitionDictionary = 3,
    kTracker = 4,
    kRecognizer = 5,
};

inline constexpr uint32_t kNoHandleId = 0xFFFFFFFF;

class HandleBase {
public:
    virtual ~HandleBase() = default;
};

class Handle : public HandleBase {
public:
    Handle(HandleType type, void* payload) : type(type), payload(payload) {}
    ~Handle() override = default;

    bool isTarget() const {
        return type == HandleType::kTargetModel || type == HandleType::kImageTarget;
    }

    uint32_t id = kNoHandleId;
    uint32_t serial = kNoHandleId;
    uint32_t users = 0;
    std::atomic<uint32_t> busy{0};
    HandleType type;
    void* payload;
};

}  // namespace tarvo

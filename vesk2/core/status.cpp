#include "vesk2/core/status.h"

#include <atomic>

#include "vesk2/platform/format.h"
#include "vesk2/platform/text.h"

namespace vesk2 {
namespace {

// Indexed by code - 0x80820000. BAD_MODE, BAD_FLAGS, EXISTS and DEFERRED lie past the end and
// print in hexadecimal, like any code without a name.
constexpr const char* kErrorNames[] = {
    "QEL_VESK_ERROR_UNIMPLEMENTED",
    "QEL_VESK_ERROR_CANT_ALLOCATE_OP",
    "QEL_VESK_ERROR_CANT_ALLOCATE_FH",
    "QEL_VESK_ERROR_CANT_ALLOCATE_DH",
    "QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK",
    "QEL_VESK_ERROR_BAD_PATH",
    "QEL_VESK_ERROR_BAD_PTR",
    "QEL_VESK_ERROR_BAD_OFFSET",
    "QEL_VESK_ERROR_BAD_SIZE",
    "QEL_VESK_ERROR_BAD_IOVCNT",
    "QEL_VESK_ERROR_BAD_OP",
    "QEL_VESK_ERROR_BAD_FH",
    "QEL_VESK_ERROR_BAD_DH",
    "QEL_VESK_ERROR_BAD_ALIGNMENT",
    "QEL_VESK_ERROR_NOT_A_FILE",
    "QEL_VESK_ERROR_NOT_A_DIRECTORY",
    "QEL_VESK_ERROR_EOF",
    "QEL_VESK_ERROR_TIMEOUT",
    "QEL_VESK_ERROR_CANCELLED",
    "QEL_VESK_ERROR_ACCESS",
    "QEL_VESK_ERROR_DECOMPRESSION",
    "QEL_VESK_ERROR_READ_ONLY",
    "QEL_VESK_ERROR_WRITE_ONLY",
    "QEL_VESK_ERROR_MEDIA_GONE",
    "QEL_VESK_ERROR_PATH_TOO_LONG",
    "QEL_VESK_ERROR_TOO_MANY_OVERLAYS",
    "QEL_VESK_ERROR_BAD_OVERLAY",
    "QEL_VESK_ERROR_BAD_ORDER",
    "QEL_VESK_ERROR_BAD_INDEX",
    "QEL_VESK_ERROR_EVENT_NOT_HANDLED",
    "QEL_VESK_ERROR_BUSY",
    "QEL_VESK_ERROR_BAD_ARCHIVE",
};
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) ==
              QEL_VESK_ERROR_BAD_ARCHIVE - QEL_VESK_ERROR_UNIMPLEMENTED + 1);

char gStaticTexts[4][kStaticTextSize];
std::atomic<uint32_t> gNextStaticText{0};

}  // namespace

char* NextStaticText() {
    return gStaticTexts[gNextStaticText.fetch_add(1, std::memory_order_relaxed) & 3u];
}

const char* StatusName(QelVeskStatus code) {
    if (code == QEL_VESK_OK) return "QEL_VESK_OK";
    if (code == QEL_VESK_IN_PROGRESS) return "QEL_VESK_IN_PROGRESS";
    if (code >= QEL_VESK_ERROR_UNIMPLEMENTED && code <= QEL_VESK_ERROR_BAD_ARCHIVE) {
        return kErrorNames[code - QEL_VESK_ERROR_UNIMPLEMENTED];
    }
    return nullptr;
}

char* FormatStatus(QelVeskStatus code, char* buffer, uint64_t size) {
    if (size == 0) return buffer;
    const char* name = StatusName(code);
    char hex[20];
    if (name == nullptr) {
        SNPrintf(hex, sizeof(hex), "0x%08X", code);
        name = hex;
    }
    StrLCpy(buffer, name, size);
    return buffer;
}

}  // namespace vesk2

extern "C" QEL_VESK_API char* qelVeskErrorToString(QelVeskStatus code, char* buffer,
                                                   uint64_t bufferSize) {
    if (buffer == nullptr) {
        buffer = vesk2::NextStaticText();
        bufferSize = vesk2::kStaticTextSize;
    }
    return vesk2::FormatStatus(code, buffer, bufferSize);
}

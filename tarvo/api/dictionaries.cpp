// Recognition dictionaries: loading, unloading and their target count. The engine takes its
// mutex for the registry part only, so loads run in parallel.
#include <qel/tarvo.h>

#include "tarvo/base/guarded_call.h"
#include "tarvo/engine/dictionary_registry.h"
#include "tarvo/engine/engine.h"

TARVO_API int32_t tarvoLoadRecognitionDictionary(uint32_t* outId, const TarvoReader* reader) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::registerDictionary(*tarvo::gEngine, outId, reader);
    });
}

TARVO_API int32_t tarvoUnloadRecognitionDictionary(uint32_t id) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::removeDictionary(*tarvo::gEngine, static_cast<int32_t>(id));
    });
}

TARVO_API int32_t tarvoGetDictionaryInfo(int32_t id, TarvoDictionaryInfo* info) {
    return tarvo::guardedCall([&] {
        if (tarvo::gEngine == nullptr) return TARVO_ERROR_NOT_INITIALIZED;
        return tarvo::getDictionaryInfo(*tarvo::gEngine, id, info);
    });
}

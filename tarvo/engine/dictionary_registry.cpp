/*
 * Loads recognition dictionaries from a caller's reader, registers them with the engine under an
 * id, and removes or describes them by that id. A dictionary belongs to the registering function
 * until the engine accepts it, and to the removing call once the engine has let it go. Lookups
 * pair acquireHandle with releaseHandle.
 */
#include "tarvo/engine/dictionary_registry.h"

#include <cstring>
#include <new>

#include "tarvo/base/data_stream.h"
#include "tarvo/base/owned.h"
#include "tarvo/recognition/dictionary/dictionary_file.h"

namespace tarvo {

int32_t registerDictionary(Engine& engine, uint32_t* outId, const TarvoReader* reader) {
    if (outId == nullptr) return TARVO_ERROR_NULL_POINTER;
    *outId = kNoHandleId;
    if (reader == nullptr || reader->read == nullptr) return TARVO_ERROR_NULL_POINTER;
    Owned<RecognitionDictionary> dictionary;
    try {
        dictionary = makeOwned<RecognitionDictionary>();
    } catch (const std::bad_alloc&) {
        return TARVO_ERROR_OUT_OF_MEMORY;
    }
    DataStream stream = streamFromReader(*reader);
    if (!recognitionDictionaryLoad(&stream, dictionary.get())) {
        // A failed load counts as bad data only if the stream recorded an error; otherwise it is
        // reported as lack of memory.
        return streamHasError(&stream) ? TARVO_ERROR_INVALID_DATA : TARVO_ERROR_OUT_OF_MEMORY;
    }
    uint32_t id = kNoHandleId;
    const int32_t status =
        engine.registerModule(&id, dictionary.get(), HandleType::kRecognitionDictionary);
    if (status != 0) return status;
    // Ownership is given up only after registration succeeds; until then the local owner still
    // holds the dictionary on each error return.
    dictionary.release();
    *outId = id;
    return 0;
}

int32_t removeDictionary(Engine& engine, int32_t id) {
    if (id <= 0) return TARVO_ERROR_INVALID_ARGUMENT;
    Handle* handle = engine.acquireHandle(id);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    // The payload is read while the handle is held. The handle is then given back before the
    // removal, which accepts only an unused one.
    void* payload = handle->payload;
    engine.releaseHandle(handle);
    // The removal checks again, under the engine mutex, that the handle is an unused dictionary;
    // only the call whose removal succeeds destroys what the handle held.
    const int32_t status = engine.removeModule(id, HandleType::kRecognitionDictionary);
    if (status != 0) return status;
    Owned<RecognitionDictionary>::adopt(static_cast<RecognitionDictionary*>(payload)).reset();
    return 0;
}

int32_t getDictionaryInfo(Engine& engine, int32_t id, TarvoDictionaryInfo* info) {
    if (id < 1) return TARVO_ERROR_INVALID_ARGUMENT;
    if (info == nullptr) return TARVO_ERROR_NULL_POINTER;
    // An unknown id or a handle of another type leaves the info zeroed, while an id below 1
    // returns earlier and leaves it untouched.
    std::memset(info, 0, sizeof *info);
    Handle* handle = engine.acquireHandle(id);
    if (handle == nullptr) return TARVO_ERROR_INVALID_ARGUMENT;
    int32_t status = TARVO_ERROR_INVALID_ARGUMENT;
    if (handle->type == HandleType::kRecognitionDictionary) {
        // The count is read before the handle is released, and the type check above is what makes
        // the cast valid.
        info->targetCount =
            uint32_t(static_cast<const RecognitionDictionary*>(handle->payload)->targetCount());
        status = 0;
    }
    engine.releaseHandle(handle);
    return status;
}

}  // namespace tarvo

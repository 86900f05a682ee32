// Registration of recognition dictionaries in the engine: a dictionary is read from the
// application's reader without any lock, then entered into the registry under the engine mutex.
// The handle owns it; removing the handle destroys it.
#pragma once

#include <cstdint>

#include <qel/tarvo.h>

#include "tarvo/engine/engine.h"

namespace tarvo {

// *outId = the new handle id (0xFFFFFFFF until then). TARVO_ERROR_NULL_POINTER;
// TARVO_ERROR_INVALID_DATA when the data is short or refused; TARVO_ERROR_OUT_OF_MEMORY.
int32_t registerDictionary(Engine& engine, uint32_t* outId, const TarvoReader* reader);
// TARVO_ERROR_INVALID_ARGUMENT for id <= 0, an unknown id or a handle of another kind;
// TARVO_ERROR_BUSY; TARVO_ERROR_IN_USE while a recognizer has it attached.
int32_t removeDictionary(Engine& engine, int32_t id);
// info->targetCount of dictionary `id`; info is cleared first.
int32_t getDictionaryInfo(Engine& engine, int32_t id, TarvoDictionaryInfo* info);

}  // namespace tarvo

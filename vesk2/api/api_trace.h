// The trace line an exported call writes on entry: its name alone, under the api bit.
#pragma once

#include "vesk2/core/log.h"

#define API_TRACE(name) VESK_TRACE(kTraceApi, "api", name, "\n")

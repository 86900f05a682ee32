/*
 * The storage areas that the libQelVesk2 demos and C programs hand to qelVeskInitialize. An
 * area for N units of a record holds N records and one bit for each unit, in whole 8-byte words.
 * An op record takes 248 bytes, a file handle 96, a directory handle 104, each with a path of
 * 1024 bytes; a chunk unit takes 16 bytes.
 */
#ifndef QEL_EXAMPLES_VESK2_STORAGE_H
#define QEL_EXAMPLES_VESK2_STORAGE_H

#include <string.h>

#include <qel/vesk2.h>

#define STORAGE_AREA(units, record) ((units) * (record) + ((((units) + 7) / 8 + 7) & ~7))

/* Clears the parameters and gives them the four storage areas, each with its size in bytes. */
static inline void SetStorageAreas(QelVeskParams* params, void* ops, uint64_t opsSize, void* fhs,
                                   uint64_t fhsSize, void* dhs, uint64_t dhsSize, void* chunks,
                                   uint64_t chunksSize) {
    memset(params, 0, sizeof(*params));
    params->paramsSize = sizeof(*params);
    params->opStorage = ops;
    params->opStorageSize = opsSize;
    params->fhStorage = fhs;
    params->fhStorageSize = fhsSize;
    params->dhStorage = dhs;
    params->dhStorageSize = dhsSize;
    params->chunkStorage = chunks;
    params->chunkStorageSize = chunksSize;
}

#endif

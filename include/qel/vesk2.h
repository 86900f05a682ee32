/*
 * libQelVesk2: asynchronous, prioritised and scheduled file I/O with path overlays, a RAM
 * cache and mounted compressed archives.
 *
 * Plain C99 interface.
 */
#ifndef QEL_VESK2_H
#define QEL_VESK2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_VESK_API __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif /* QEL_VESK2_H */

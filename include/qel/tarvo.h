/*
 * libQelTarvo: finds, recognises and tracks flat pictures in grey camera frames.
 *
 * Plain C99 interface. Every function returns a signed 32-bit result: 0 or a count on success,
 * a negative TARVO_ERROR_ code on failure.
 */
#ifndef QEL_TARVO_H
#define QEL_TARVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVO_API __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif /* QEL_TARVO_H */

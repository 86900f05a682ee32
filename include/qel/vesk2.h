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

/* ---- Status codes ------------------------------------------------------------------------- */
/*
 * Every result of the library is a QelVeskStatus: 0 for success, 1 for an op that has not
 * finished, and errors with the top bit set, so that an error read as int32_t is negative.
 * Test a result against QEL_VESK_OK, or for a negative int32_t value.
 *
 * Calls that return a 64-bit count or size carry an error sign-extended: compare such a result
 * with QEL_VESK_RESULT64(code), never with the bare code, which as an unsigned 32-bit value
 * never equals a negative 64-bit one. The status of a negative result r is (QelVeskStatus)r.
 *
 * Kernel errors that the library does not translate travel unchanged (0x80020000 plus the
 * kernel's error number), and a bare error number travels negated; they have no name.
 */
typedef uint32_t QelVeskStatus;

#define QEL_VESK_RESULT64(code) ((int64_t)(int32_t)(code))

#define QEL_VESK_OK ((QelVeskStatus)0x00000000u)
#define QEL_VESK_IN_PROGRESS ((QelVeskStatus)0x00000001u)
#define QEL_VESK_ERROR_UNIMPLEMENTED ((QelVeskStatus)0x80820000u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_OP ((QelVeskStatus)0x80820001u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_FH ((QelVeskStatus)0x80820002u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_DH ((QelVeskStatus)0x80820003u)
#define QEL_VESK_ERROR_CANT_ALLOCATE_CHUNK ((QelVeskStatus)0x80820004u)
#define QEL_VESK_ERROR_BAD_PATH ((QelVeskStatus)0x80820005u)
#define QEL_VESK_ERROR_BAD_PTR ((QelVeskStatus)0x80820006u)
#define QEL_VESK_ERROR_BAD_OFFSET ((QelVeskStatus)0x80820007u)
#define QEL_VESK_ERROR_BAD_SIZE ((QelVeskStatus)0x80820008u)
#define QEL_VESK_ERROR_BAD_IOVCNT ((QelVeskStatus)0x80820009u)
#define QEL_VESK_ERROR_BAD_OP ((QelVeskStatus)0x8082000Au)
#define QEL_VESK_ERROR_BAD_FH ((QelVeskStatus)0x8082000Bu)
#define QEL_VESK_ERROR_BAD_DH ((QelVeskStatus)0x8082000Cu)
#define QEL_VESK_ERROR_BAD_ALIGNMENT ((QelVeskStatus)0x8082000Du)
#define QEL_VESK_ERROR_NOT_A_FILE ((QelVeskStatus)0x8082000Eu)
#define QEL_VESK_ERROR_NOT_A_DIRECTORY ((QelVeskStatus)0x8082000Fu)
#define QEL_VESK_ERROR_EOF ((QelVeskStatus)0x80820010u)
#define QEL_VESK_ERROR_TIMEOUT ((QelVeskStatus)0x80820011u)
#define QEL_VESK_ERROR_CANCELLED ((QelVeskStatus)0x80820012u)
#define QEL_VESK_ERROR_ACCESS ((QelVeskStatus)0x80820013u)
#define QEL_VESK_ERROR_DECOMPRESSION ((QelVeskStatus)0x80820014u)
#define QEL_VESK_ERROR_READ_ONLY ((QelVeskStatus)0x80820015u)
#define QEL_VESK_ERROR_WRITE_ONLY ((QelVeskStatus)0x80820016u)
#define QEL_VESK_ERROR_MEDIA_GONE ((QelVeskStatus)0x80820017u)
#define QEL_VESK_ERROR_PATH_TOO_LONG ((QelVeskStatus)0x80820018u)
#define QEL_VESK_ERROR_TOO_MANY_OVERLAYS ((QelVeskStatus)0x80820019u)
#define QEL_VESK_ERROR_BAD_OVERLAY ((QelVeskStatus)0x8082001Au)
#define QEL_VESK_ERROR_BAD_ORDER ((QelVeskStatus)0x8082001Bu)
#define QEL_VESK_ERROR_BAD_INDEX ((QelVeskStatus)0x8082001Cu)
#define QEL_VESK_ERROR_EVENT_NOT_HANDLED ((QelVeskStatus)0x8082001Du)
#define QEL_VESK_ERROR_BUSY ((QelVeskStatus)0x8082001Eu)
#define QEL_VESK_ERROR_BAD_ARCHIVE ((QelVeskStatus)0x8082001Fu)
/* The next four have no name in the text of qelVeskErrorToString. DEFERRED is internal: a
 * chunk that cannot run yet; it is never the result of an op. */
#define QEL_VESK_ERROR_BAD_MODE ((QelVeskStatus)0x80820020u)
#define QEL_VESK_ERROR_BAD_FLAGS ((QelVeskStatus)0x80820021u)
#define QEL_VESK_ERROR_EXISTS ((QelVeskStatus)0x80820023u)
#define QEL_VESK_ERROR_DEFERRED ((QelVeskStatus)0x80820024u)

/*
 * Writes the name of a status (for example "QEL_VESK_ERROR_BAD_PATH") into buffer, cut to
 * bufferSize - 1 characters and terminated, and returns buffer. Codes without a name, kernel
 * errors included, are written as "0x%08X". A NULL buffer selects the next of four static
 * 512-byte buffers shared by all threads, so up to four such texts stay valid at once. A
 * bufferSize of 0 returns buffer untouched.
 */
QEL_VESK_API char* qelVeskErrorToString(QelVeskStatus code, char* buffer, uint64_t bufferSize);

/* ---- Open flags -------------------------------------------------------------------------- */
/*
 * The first 16 bits of an open's parameters. Neither QEL_VESK_O_READ nor QEL_VESK_O_WRITE
 * opens for reading. QEL_VESK_O_DIRECT is accepted; this host transfers through its cache.
 */
#define QEL_VESK_O_READ 0x0001u
#define QEL_VESK_O_WRITE 0x0002u
#define QEL_VESK_O_APPEND 0x0004u
#define QEL_VESK_O_CREAT 0x0008u
#define QEL_VESK_O_TRUNC 0x0010u
#define QEL_VESK_O_DIRECT 0x1000u

/* ---- End of status codes and open flags ---------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QEL_VESK2_H */

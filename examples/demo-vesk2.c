/*
 * libQelVesk2 demo: the status codes an application meets, with the names the library gives
 * them in its logs.
 */
#include <stdio.h>

#include <qel/vesk2.h>

int main(void) {
    static const QelVeskStatus codes[] = {
        QEL_VESK_OK,        QEL_VESK_IN_PROGRESS,  QEL_VESK_ERROR_BAD_PATH,
        QEL_VESK_ERROR_EOF, QEL_VESK_ERROR_ACCESS, QEL_VESK_ERROR_EXISTS,
        0x8002001Cu, /* a kernel error the library passes through: disk full */
    };
    size_t i;
    char name[64];

    printf("libQelVesk2 status codes\n");
    for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i) {
        printf("  0x%08X  %-32s %s\n", (unsigned)codes[i],
               qelVeskErrorToString(codes[i], name, sizeof(name)),
               (int32_t)codes[i] < 0 ? "error" : "not an error");
    }
    return 0;
}

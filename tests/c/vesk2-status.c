/* Status codes and their names through the shared library, as a C application sees them. */
#include <stdio.h>
#include <string.h>

#include <qel/vesk2.h>

/* Checks the signs of status codes and the texts of qelVeskErrorToString, counting misses here so
   that one failure does not hide the next. Calls with a caller's buffer come first; the later ones
   pass NULL and depend on how many static texts were handed out before them. */
static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char text[64];
    char* first;
    int64_t result;

    expect((int32_t)QEL_VESK_ERROR_UNIMPLEMENTED < 0, "errors are negative as int32_t");
    expect((int32_t)QEL_VESK_IN_PROGRESS > 0, "in progress is not an error");
    result = QEL_VESK_RESULT64(QEL_VESK_ERROR_EOF);
    expect(result < 0 && (QelVeskStatus)result == QEL_VESK_ERROR_EOF,
           "a status survives a 64-bit result");

    expect(qelVeskErrorToString(QEL_VESK_ERROR_BAD_PATH, text, sizeof(text)) == text,
           "the caller's buffer is returned");
    expect(strcmp(text, "QEL_VESK_ERROR_BAD_PATH") == 0, "a named code gives its name");
    qelVeskErrorToString(QEL_VESK_ERROR_EXISTS, text, sizeof(text));
    expect(strcmp(text, "0x80820023") == 0, "an unnamed code gives its hexadecimal form");
    /* Size 4 leaves room for three characters and the closing NUL. */
    qelVeskErrorToString(QEL_VESK_OK, text, 4);
    expect(strcmp(text, "QEL") == 0, "a short buffer holds a cut name");

    /* This call and the next three take four static buffers, so the fifth comes back to this one
       and overwrites its text. An extra NULL call in between would break the pointer comparison. */
    first = qelVeskErrorToString(QEL_VESK_OK, NULL, 0);
    qelVeskErrorToString(QEL_VESK_OK, NULL, 0);
    qelVeskErrorToString(QEL_VESK_OK, NULL, 0);
    qelVeskErrorToString(QEL_VESK_OK, NULL, 0);
    expect(qelVeskErrorToString(QEL_VESK_ERROR_BUSY, NULL, 0) == first,
           "the fifth static text reuses the first buffer");
    expect(strcmp(first, "QEL_VESK_ERROR_BUSY") == 0, "a static text holds its name");

    return failures == 0 ? 0 : 1;
}

/* Both public headers, compiled as strict C99. */
#include <qel/tarvo.h>
#include <qel/vesk2.h>

// Both public headers, compiled as C++.
#include <qel/tarvo.h>
#include <qel/vesk2.h>

#include "support/vesk2/capture.h"

#include <cstdio>
#include <mutex>

#include "vesk2/core/params.h"

namespace vesk2test {
namespace {

std::mutex g_mutex;
std::string g_printed;

int Collect(const char* format, va_list arguments) {
    char line[2048];
    const int n = std::vsnprintf(line, sizeof(line), format, arguments);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_printed += line;
    return n;
}

}  // namespace

PrintCapture::PrintCapture(QelVeskParams* params) {
    take();
    vesk2::StoreRelaxed(vesk2::g_VeskParams.pVprintf, QelVeskVprintfHook{Collect});
    if (params != nullptr) params->pVprintf = Collect;
}

PrintCapture::~PrintCapture() {
    vesk2::StoreRelaxed(vesk2::g_VeskParams.pVprintf, QelVeskVprintfHook{nullptr});
}

std::string PrintCapture::take() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string out;
    out.swap(g_printed);
    return out;
}

}  // namespace vesk2test

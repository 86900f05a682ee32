#include "tarvo/base/mutex.h"

namespace tarvo {

bool Mutex::create(const char* /*name*/) {
    if (created_) return true;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_NORMAL);
    created_ = pthread_mutex_init(&mutex_, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return created_;
}

void Mutex::destroy() {
    if (!created_) return;
    pthread_mutex_destroy(&mutex_);
    created_ = false;
}

void Mutex::lock() {
    pthread_mutex_lock(&mutex_);
}

void Mutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

}  // namespace tarvo

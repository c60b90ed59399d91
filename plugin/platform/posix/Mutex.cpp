#include "platform/Mutex.h"

#include <mutex>

namespace platform {

static_assert(InPlace<LOCK_ROOM>::Fits<std::mutex>(), "room for a std::mutex");
static_assert(InPlace<LOCK_ROOM>::Fits<std::recursive_mutex>(), "room for a std::recursive_mutex");

Mutex::Mutex() noexcept {
    m_lock.Make<std::mutex>();
}

Mutex::~Mutex() {
    m_lock.Destroy<std::mutex>();
}

void Mutex::lock() {
    m_lock.Get<std::mutex>().lock();
}

bool Mutex::try_lock() {
    return m_lock.Get<std::mutex>().try_lock();
}

void Mutex::unlock() {
    m_lock.Get<std::mutex>().unlock();
}

RecursiveMutex::RecursiveMutex() {
    m_lock.Make<std::recursive_mutex>();
}

RecursiveMutex::~RecursiveMutex() {
    m_lock.Destroy<std::recursive_mutex>();
}

void RecursiveMutex::lock() {
    m_lock.Get<std::recursive_mutex>().lock();
}

bool RecursiveMutex::try_lock() {
    return m_lock.Get<std::recursive_mutex>().try_lock();
}

void RecursiveMutex::unlock() {
    m_lock.Get<std::recursive_mutex>().unlock();
}

}  // namespace platform

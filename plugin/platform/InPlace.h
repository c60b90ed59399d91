// Room inside a shared class for an object of the system's own type. The shared header names no
// system type and needs no #ifdef; the object still lives in place, so using it costs no
// allocation and no pointer to follow. Only the platform source knows the type: it builds and
// destroys the object, and checks with static_assert that the type fits the room.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace platform {

template <std::size_t Size>
class InPlace {
  public:
    InPlace() = default;
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;

    template <class T>
    static constexpr bool Fits() {
        return sizeof(T) <= Size && alignof(T) <= alignof(void*);
    }

    template <class T, class... Args>
    T& Make(Args&&... args) {
        static_assert(Fits<T>(), "the system's object does not fit its room");
        return *::new (static_cast<void*>(m_bytes)) T(std::forward<Args>(args)...);
    }
    template <class T>
    void Destroy() noexcept {
        Get<T>().~T();
    }
    template <class T>
    T& Get() noexcept {
        return *std::launder(reinterpret_cast<T*>(m_bytes));
    }
    template <class T>
    const T& Get() const noexcept {
        return *std::launder(reinterpret_cast<const T*>(m_bytes));
    }

  private:
    alignas(void*) unsigned char m_bytes[Size];
};

}  // namespace platform

// Owning pointer to an object obtained from the host.
#pragma once

#include "host/core_service.h"

// Holds one reference to a host object and releases it with the object's own
// Release when reset or destroyed, so that every early return of a handler
// gives back what it got. The host's interfaces have no virtual destructor;
// Release is the only way to let go of them.
//
// Threading: host objects are used on the host's UI thread only, and so is
// every HostObject.
template <typename T>
class HostObject {
public:
    HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    ~HostObject() { reset(); }

    [[nodiscard]] T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    [[nodiscard]] explicit operator bool() const { return m_object != nullptr; }

    void reset(T* object = nullptr) {
        T* const old = m_object;
        m_object = object;
        if (old != nullptr) {
            (void)old->Release();  // the remaining count is the host's business
        }
    }

    // Lends the address for a callee to fill; whatever was held is released first.
    [[nodiscard]] T** put() {
        reset();
        return &m_object;
    }

    // Settles what the callee's result code makes of the filled address: true
    // with the object held on success, false with nothing held otherwise. An
    // object that came with a failure code is dropped unreleased: on failure
    // the caller owns nothing, and releasing what the host left there without
    // a reference would release it twice. A leak is the worst outcome.
    [[nodiscard]] bool accept(VELRESULT result) {
        if (!VelSucceeded(result)) {
            m_object = nullptr;
        }
        return m_object != nullptr;
    }

private:
    T* m_object = nullptr;
};

static_assert(sizeof(HostObject<IVelUnknown>) == sizeof(IVelUnknown*), "stands where the raw pointer would");

// GetCoreService into an owning pointer: on false the pointer holds nothing.
template <typename T>
[[nodiscard]] bool GetCoreService(const GUID& serviceId, HostObject<T>& service) {
    void* object = nullptr;
    const bool got = GetCoreService(serviceId, &object);
    service.reset(static_cast<T*>(object));
    return got;
}

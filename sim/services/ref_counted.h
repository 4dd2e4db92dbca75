// The reference counting that every stand-in host object shares: created with
// one reference, freed when the last is released, each call logged under the
// interface's name, and counted among the live objects while it exists.
//
// Threading: the count is atomic, so references may be added and released on
// any thread; the object is freed on the thread that releases it last.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sim/services/test_control_state.h"

namespace vantu::services {

// IID of the base interface every object answers to.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Derived is the final class, so that Release deletes it without a virtual
// destructor (which would add slots to the interface's table).
template <typename Derived, typename Interface>
class CRefCounted : public Interface {
public:
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

    VELRESULT VELCALL QueryInterface(const GUID& interfaceId, void** object) override {
        CTestControlState::Instance().LogServiceCall(Derived::kQueryInterfaceName, interfaceId);
        if (object == nullptr) {
            return kVelInvalidArg;
        }
        if (interfaceId != kIidUnknown) {
            *object = nullptr;
            return kVelNoInterface;
        }
        AddReference();
        *object = static_cast<Interface*>(this);
        return kVelOk;
    }

    std::uint32_t VELCALL AddRef() override {
        CTestControlState::Instance().LogCall(Derived::kAddRefName, {});
        return AddReference();
    }

    std::uint32_t VELCALL Release() override {
        CTestControlState::Instance().LogCall(Derived::kReleaseName, {});
        const std::uint32_t left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

    // Makes the object a failing call leaves behind: see KeepLeftObject. The
    // second reference is taken without a log entry.
    template <typename... Args>
    static Interface* MakeLeftObject(Args&&... args) {
        auto* const object = new Derived(std::forward<Args>(args)...);
        (void)object->AddReference();
        CTestControlState::Instance().KeepLeftObject(static_cast<Interface*>(object));
        return static_cast<Interface*>(object);
    }

    // What an injected fault makes of a call that hands out such an object
    // through *out, which is null by then: the code the call ends with, with
    // an object left in *out as the fault says, or nullopt when the call goes
    // on as usual. The arguments are those the object is made with.
    template <typename... Args>
    static std::optional<VELRESULT> FaultOutcome(const FaultAction& fault, Interface** out, const Args&... args) {
        if (fault.Fails()) {
            if (fault.left == LeftObject::kKeptByHost) {
                *out = MakeLeftObject(args...);
            } else if (fault.left == LeftObject::kOwnedByCaller) {
                *out = new Derived(args...);
            }
        }
        return fault.Outcome();
    }

protected:
    CRefCounted() { CTestControlState::Instance().ObjectCreated(); }
    ~CRefCounted() { CTestControlState::Instance().ObjectFreed(); }

private:
    std::uint32_t AddReference() { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::atomic<std::uint32_t> m_references{1};
};

// The names under which an interface's three base operations are logged.
#define VANTU_HOST_OBJECT_NAMES(interfaceName)                                        \
    static constexpr const char* kQueryInterfaceName = interfaceName "::QueryInterface"; \
    static constexpr const char* kAddRefName = interfaceName "::AddRef";                 \
    static constexpr const char* kReleaseName = interfaceName "::Release";

}  // namespace vantu::services

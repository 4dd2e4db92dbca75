// The state behind test_controls.h: the injected faults (no core, removed
// services, failing or empty operations, objects a failing call leaves), the
// call log and the count of host objects alive. Every host object's operation
// logs itself here and asks it for a fault.
//
// Threading: made on first use and never destroyed (objects may still be
// released while the process exits); any thread calls any method. One lock
// guards the faults and the log; the live-object count is an atomic that
// object constructors and destructors write and LiveObjects() reads.
//
// Only the testing build of the library (VANTU_TEST_CONTROLS) has them. The
// shipped build gets the inert stand-in at the end: nothing can set a
// control there, so every answer is the plain one and the checks compile away.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/thread_annotations.h"
#include "sim/services/host_program_api.h"
#include "sim/services/test_controls.h"

namespace vantu::services {

// What a failing call leaves in its out parameter besides its code.
enum class LeftObject {
    kNone,
    // An object the host keeps: the caller gets no reference to it.
    kKeptByHost,
    // An object with one reference, the caller's to release.
    kOwnedByCaller,
};

// What an injected fault makes an operation do: fail with a negative code
// (leaving an object in the out parameter as `left` says), or succeed without
// an object. Neither, when no fault applies.
struct FaultAction {
    VELRESULT code = kVelOk;
    bool omitObject = false;
    LeftObject left = LeftObject::kNone;

    [[nodiscard]] bool Fails() const { return code < 0; }

    // What the fault makes of a call whose out parameter is already cleared
    // and gets no object left: the code the call ends with, or nullopt when
    // it goes on as usual.
    [[nodiscard]] std::optional<VELRESULT> Outcome() const {
        if (Fails()) {
            return code;
        }
        if (omitObject) {
            return kVelOk;
        }
        return std::nullopt;
    }
};

#ifdef VANTU_TEST_CONTROLS

class CTestControlState {
public:
    static CTestControlState& Instance();

    // Lets go of the objects failing calls left, then clears the faults and
    // the log and turns the log on.
    void Reset() VANTU_EXCLUDES(m_mutex);

    // Logs the call, then says what any injected fault makes of it. A service
    // identifier is logged under its name (see CallRecord).
    [[nodiscard]] FaultAction Enter(test::Operation operation, const char* name, const std::string& argument)
        VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] FaultAction EnterService(test::Operation operation, const char* name, const GUID& serviceId)
        VANTU_EXCLUDES(m_mutex);
    void LogCall(const char* operation, std::string argument) VANTU_EXCLUDES(m_mutex);
    void LogServiceCall(const char* operation, const GUID& serviceId) VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] std::vector<test::CallRecord> CallLog() VANTU_EXCLUDES(m_mutex);
    void ClearCallLog() VANTU_EXCLUDES(m_mutex);

    void InjectFailure(test::Operation operation, FaultAction action, const std::string& argument)
        VANTU_EXCLUDES(m_mutex);
    void SetCoreAvailable(bool available) VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] bool CoreAvailable() VANTU_EXCLUDES(m_mutex);
    void RemoveService(const GUID& serviceId) VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] bool ServiceRemoved(const GUID& serviceId) VANTU_EXCLUDES(m_mutex);

    // Holds an object that a failing call leaves in its out parameter until
    // Reset(). It comes with two references: the host's own, and one that
    // stands for what a caller would wrongly give back, so that such a Release
    // shows in the call log and frees nothing the host still holds.
    void KeepLeftObject(IVelUnknown* object) VANTU_EXCLUDES(m_mutex);

    void ObjectCreated() { m_liveObjects.fetch_add(1, std::memory_order_relaxed); }
    void ObjectFreed() { m_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
    [[nodiscard]] long LiveObjects() const { return m_liveObjects.load(std::memory_order_relaxed); }

private:
    struct Fault {
        test::Operation operation;
        FaultAction action;
        std::string argument;  // empty: every call
    };

    CTestControlState() = default;

    base::Mutex m_mutex;
    bool m_coreAvailable VANTU_GUARDED_BY(m_mutex) = true;
    std::vector<GUID> m_removedServices VANTU_GUARDED_BY(m_mutex);
    std::vector<Fault> m_faults VANTU_GUARDED_BY(m_mutex);
    std::vector<IVelUnknown*> m_leftObjects VANTU_GUARDED_BY(m_mutex);
    // Off until a test resets the state, so a long-running host keeps no log.
    bool m_callLogEnabled VANTU_GUARDED_BY(m_mutex) = false;
    std::deque<test::CallRecord> m_callLog VANTU_GUARDED_BY(m_mutex);
    std::atomic<long> m_liveObjects{0};
};

#else

class CTestControlState {
public:
    static CTestControlState& Instance() {
        static CTestControlState state;
        return state;
    }
    [[nodiscard]] FaultAction Enter(test::Operation, const char*, const std::string&) { return {}; }
    [[nodiscard]] FaultAction EnterService(test::Operation, const char*, const GUID&) { return {}; }
    void LogCall(const char*, const std::string&) {}
    void LogServiceCall(const char*, const GUID&) {}
    [[nodiscard]] bool CoreAvailable() { return true; }
    [[nodiscard]] bool ServiceRemoved(const GUID&) { return false; }
    void KeepLeftObject(IVelUnknown*) {}
    void ObjectCreated() {}
    void ObjectFreed() {}
};

#endif

}  // namespace vantu::services

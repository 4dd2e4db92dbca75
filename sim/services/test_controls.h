// Test-only controls of the stand-in client services. The plug-in never
// includes this header. A test calls Reset first: it brings the library to a
// pristine state and turns the call log on. A process that never calls Reset
// records nothing, so a long-running host grows no log. Beside the faults and
// the log, a test sets the host state directly, counts the host objects still
// alive and reaches the store without going through the plug-in.
//
// Threading: any thread may call these. Faults and the call log are
// process-wide, so tests that use them run one at a time in a process (as
// GoogleTest runs them) and call Reset() between tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/services/host_program_api.h"

namespace vantu::services::test {

// The interface operations that faults can be injected into.
enum class Operation {
    kQueryService,
    kGetContactProperties,
    kOpenCollection,
    kGetItem,
    kGetString,
    kSetString,
};

// One call made into the client services. The operation is named as
// "Util::Contact::GetNickname" or "IPropertySet::GetString"; the argument is
// its main argument as text: a number in decimal, a property name, a text in
// UTF-8, a service as "ContactService" or "StoreService" (another as its braced
// identifier), a collection as "AppBox/AppCfg"; empty for operations without one.
struct CallRecord {
    std::string operation;
    std::string argument;

    bool operator==(const CallRecord& other) const {
        return operation == other.operation && argument == other.argument;
    }
};

// Back to the state of a freshly loaded library: no user (number 0), no
// signature, no contacts, no chat windows, no observer, an empty store in
// memory (a store file is closed), no faults and an empty call log. Objects
// still alive stay alive and counted.
VANTU_HOST_API void Reset() noexcept;

VANTU_HOST_API void SetSelfUin(std::uint32_t uin) noexcept;
VANTU_HOST_API void SetSignature(const WideString& signature) noexcept;
VANTU_HOST_API void SetContacts(const std::vector<Contact>& contacts) noexcept;
// Adds the contact when there is none with that number.
VANTU_HOST_API void SetContact(const Contact& contact) noexcept;
// An absent value makes "strLongNickname" read as never written.
VANTU_HOST_API void SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) noexcept;

// Util::Core::GetPlatformCore gives no core while this is false.
VANTU_HOST_API void SetCoreAvailable(bool available) noexcept;
// QueryService answers kVelNoInterface for this identifier from now on.
VANTU_HOST_API void RemoveService(const GUID& serviceId) noexcept;
// Every later call of the operation, or only those whose main argument (as in
// CallRecord) is `argument` when one is given, returns `code` (which must be
// negative) and gives no object or text; SetString then stores nothing.
VANTU_HOST_API void InjectFailure(Operation operation, VELRESULT code, const std::string& argument = {}) noexcept;
// As InjectFailure, but the call also leaves an object in its out parameter,
// one the host keeps for itself: the caller gets no reference to it, and a
// caller that releases it anyway shows as a Release in the call log (which
// frees nothing the host holds). The host lets go of such objects at Reset();
// until then they are among the live objects. For the operations that give
// an object other than a service: GetContactProperties, OpenCollection and
// GetItem.
VANTU_HOST_API void FailLeavingObject(Operation operation, VELRESULT code, const std::string& argument = {}) noexcept;
// As InjectFailure, but the call also hands the caller a new object with one
// reference, the caller's to release: a host that fills its out parameter
// whatever its code. Only for GetContactProperties, the one call whose caller
// reads what came back without looking at the code.
VANTU_HOST_API void FailHandingOverObject(Operation operation, VELRESULT code,
                                          const std::string& argument = {}) noexcept;
// As InjectFailure, but the call returns kVelOk and gives no object: for
// GetString, a property that reads as success with no text. SetString takes no
// such fault.
VANTU_HOST_API void OmitObject(Operation operation, const std::string& argument = {}) noexcept;

// The calls made since the last Reset() or ClearCallLog(), oldest first; the
// log is kept only once a test has called Reset(), and only its most recent
// 65536 calls.
[[nodiscard]] VANTU_HOST_API std::vector<CallRecord> CallLog() noexcept;
VANTU_HOST_API void ClearCallLog() noexcept;

// Host objects made minus those freed: 0 once every object handed out has been
// released as often as it was referenced.
[[nodiscard]] VANTU_HOST_API long LiveObjectCount() noexcept;

// The store as the store's property sets see it, without logging a call. A
// field that was never written reads as nullopt.
[[nodiscard]] VANTU_HOST_API std::optional<WideString> ReadStore(std::uint32_t appNumber,
                                                                 const std::string& field) noexcept;
[[nodiscard]] VANTU_HOST_API bool WriteStore(std::uint32_t appNumber, const std::string& field,
                                             const WideString& value) noexcept;

}  // namespace vantu::services::test

/*
 * Forwards each test control to one of two process-wide singletons: the fault and call-log state,
 * or the host state with the profile and the store. Reset() is the one call that goes to both. The
 * controls that inject a fault differ only in the FaultAction they build; the faulted operation
 * later gets it back when it logs itself.
 */
#include "sim/services/test_controls.h"

#include <cassert>

#include "sim/services/host_state.h"
#include "sim/services/test_control_state.h"

namespace vantu::services::test {
namespace {

CTestControlState& TheControls() noexcept { return CTestControlState::Instance(); }

}  // namespace

void Reset() noexcept {
    TheControls().Reset();
    CHostState::Instance().Reset();
}

void SetSelfUin(std::uint32_t uin) noexcept { CHostState::Instance().SetSelfUin(uin); }

void SetSignature(const WideString& signature) noexcept { CHostState::Instance().SetSignature(signature); }

void SetContacts(const std::vector<Contact>& contacts) noexcept {
    CHostState& state = CHostState::Instance();
    // Reads the whole profile and writes it back with a new contact list, so the user number and
    // signature stay as they were.
    Profile profile = state.GetProfile();
    profile.contacts = contacts;
    state.SetProfile(std::move(profile));
}

void SetContact(const Contact& contact) noexcept { CHostState::Instance().SetContact(contact); }

void SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) noexcept {
    CHostState::Instance().SetLongNickname(uin, longNickname);
}

void SetCoreAvailable(bool available) noexcept { TheControls().SetCoreAvailable(available); }

void RemoveService(const GUID& serviceId) noexcept { TheControls().RemoveService(serviceId); }

void InjectFailure(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    // Only a code below zero counts as a failure: with zero, FaultAction::Outcome() would give
    // nullopt and the call would go on as usual.
    assert(code < 0);
    TheControls().InjectFailure(operation, {code, false}, argument);
}

void FailLeavingObject(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    assert(code < 0);
    assert(operation == Operation::kGetContactProperties || operation == Operation::kOpenCollection ||
           operation == Operation::kGetItem);
    TheControls().InjectFailure(operation, {code, false, LeftObject::kKeptByHost}, argument);
}

void FailHandingOverObject(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    assert(code < 0);
    assert(operation == Operation::kGetContactProperties);
    TheControls().InjectFailure(operation, {code, false, LeftObject::kOwnedByCaller}, argument);
}

void OmitObject(Operation operation, const std::string& argument) noexcept {
    assert(operation != Operation::kSetString);
    // With kVelOk the action does not fail, so it is the `true` for omitObject that makes
    // Outcome() end the call, as a success without an object.
    TheControls().InjectFailure(operation, {kVelOk, true}, argument);
}

std::vector<CallRecord> CallLog() noexcept { return TheControls().CallLog(); }

void ClearCallLog() noexcept { TheControls().ClearCallLog(); }

long LiveObjectCount() noexcept { return TheControls().LiveObjects(); }

std::optional<WideString> ReadStore(std::uint32_t appNumber, const std::string& field) noexcept {
    WideString value;
    // Any answer other than Found reads as nullopt, whatever its cause.
    if (CHostState::Instance().ReadStore(appNumber, field, &value) != StoreRead::Found) {
        return std::nullopt;
    }
    return value;
}

bool WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value) noexcept {
    return CHostState::Instance().WriteStore(appNumber, field, value);
}

}  // namespace vantu::services::test

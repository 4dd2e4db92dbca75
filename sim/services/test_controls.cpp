#include "sim/services/test_controls.h"

#include <cassert>

#include "sim/services/services_state.h"

namespace vantu::services::test {

void Reset() noexcept { CServicesState::Instance().Reset(); }

void SetSelfUin(std::uint32_t uin) noexcept { CServicesState::Instance().SetSelfUin(uin); }

void SetSignature(const WideString& signature) noexcept { CServicesState::Instance().SetSignature(signature); }

void SetContacts(const std::vector<Contact>& contacts) noexcept {
    CServicesState& state = CServicesState::Instance();
    Profile profile = state.GetProfile();
    profile.contacts = contacts;
    state.SetProfile(std::move(profile));
}

void SetContact(const Contact& contact) noexcept { CServicesState::Instance().SetContact(contact); }

void SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) noexcept {
    CServicesState::Instance().SetLongNickname(uin, longNickname);
}

void SetCoreAvailable(bool available) noexcept { CServicesState::Instance().SetCoreAvailable(available); }

void RemoveService(const GUID& serviceId) noexcept { CServicesState::Instance().RemoveService(serviceId); }

void FailOperation(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    assert(code < 0);
    CServicesState::Instance().AddFault(operation, {code, false}, argument);
}

void FailLeavingObject(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    assert(code < 0);
    assert(operation == Operation::GetContactProperties || operation == Operation::OpenCollection ||
           operation == Operation::GetItem);
    CServicesState::Instance().AddFault(operation, {code, false, LeftObject::kKeptByHost}, argument);
}

void FailHandingOverObject(Operation operation, VELRESULT code, const std::string& argument) noexcept {
    assert(code < 0);
    assert(operation == Operation::GetContactProperties);
    CServicesState::Instance().AddFault(operation, {code, false, LeftObject::kOwnedByCaller}, argument);
}

void OmitObject(Operation operation, const std::string& argument) noexcept {
    assert(operation != Operation::SetString);
    CServicesState::Instance().AddFault(operation, {kVelOk, true}, argument);
}

std::vector<CallRecord> CallLog() noexcept { return CServicesState::Instance().CallLog(); }

void ClearCallLog() noexcept { CServicesState::Instance().ClearCallLog(); }

long LiveObjectCount() noexcept { return CServicesState::Instance().LiveObjects(); }

std::optional<WideString> ReadStore(std::uint32_t appNumber, const std::string& field) noexcept {
    WideString value;
    if (CServicesState::Instance().ReadStore(appNumber, field, &value) != StoreRead::Found) {
        return std::nullopt;
    }
    return value;
}

bool WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value) noexcept {
    return CServicesState::Instance().WriteStore(appNumber, field, value);
}

}  // namespace vantu::services::test

/*
 * Checks the controls that other service tests rely on: injected faults, omitted objects, the call
 * log, the count of live objects and the reset. One fixed walk over the store and contact services
 * serves as the probe, and its outcome names the step that stopped it. A table of faults is run
 * through that walk, each from a freshly reset and seeded state. The remaining tests check that a
 * failed write leaves no value, that calls are logged in order with their arguments, and that a
 * reset clears both data and faults.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

using test::CallRecord;
using test::Operation;

// The high bit makes the code negative as a signed result, which is what the "< 0" checks in Walk
// take as failure. The cast is needed because the literal is unsigned.
constexpr VELRESULT kInjected = static_cast<VELRESULT>(0x80001234u);

// Walks the store path to a read of "theme" for app 1000 and the contact path
// to a read of the long nickname of 10001, releasing everything, and says which
// step stopped it ("" when both paths went through) and with what code.
struct Outcome {
    std::string stoppedAt;
    VELRESULT code = kVelOk;
};

// Most steps test the code and the pointer separately, so a call that reports success but hands
// out nothing also stops the walk, with kVelOk as its code. Whichever return is taken, the Owned
// locals go out of scope in reverse order of declaration and release what was obtained so far.
Outcome Walk() {
    Owned<IVelCore> core;
    Util::Core::GetPlatformCore(core.address());
    // This step is judged by the pointer alone, so its outcome carries kVelOk even though the walk
    // stopped.
    if (core.get() == nullptr) {
        return {"GetPlatformCore", kVelOk};
    }
    VELRESULT code = kVelOk;
    Owned<IStoreService> store;
    // The assignment inside the condition runs before the pointer is tested, so the returned
    // outcome holds the code of this very call.
    if ((code = core->QueryService(SID_StoreService, store.voidAddress())) < 0 || store.get() == nullptr) {
        return {"QueryService", code};
    }
    Owned<IDataCollection> collection;
    if ((code = store->OpenCollection(W(u"AppBox").c_str(), W(u"AppCfg").c_str(), collection.address())) < 0 ||
        collection.get() == nullptr) {
        return {"OpenCollection", code};
    }
    Owned<IPropertySet> set;
    if ((code = collection->GetItem(1000, set.address())) < 0 || set.get() == nullptr) {
        return {"GetItem", code};
    }
    CVelBSTR text;
    if ((code = set->GetString("theme", text.GetAddress())) < 0 || text.Get() == nullptr) {
        return {"GetString", code};
    }
    CVelBSTR value(W(u"x").c_str());
    // A walk that gets this far replaces the seeded "dark" with "x". No object comes out of the
    // call, so the code is the whole test.
    if ((code = set->SetString("theme", value.Get())) < 0) {
        return {"SetString", code};
    }
    Owned<IContactService> contacts;
    // Reported under the same step name as the first QueryService. A fault on the operation as a
    // whole stops the walk at the first call, while removing the contact service stops it here.
    if ((code = core->QueryService(SID_ContactService, contacts.voidAddress())) < 0 || contacts.get() == nullptr) {
        return {"QueryService", code};
    }
    Owned<IPropertySet> contact;
    if ((code = contacts->GetContactProperties(10001, kContactPropertiesKind, contact.address())) < 0 ||
        contact.get() == nullptr) {
        return {"GetContactProperties", code};
    }
    return {"", code};
}

class ServicesTestControlsTest : public ServicesTest {
protected:
    // Seeds what both paths of the walk read. The fault table calls this again for each case,
    // since its reset wipes the contacts and the store.
    void SetUp() override {
        ServicesTest::SetUp();
        test::SetContacts({{10001, W(u"me"), W(u"long")}});
        ASSERT_TRUE(test::WriteStore(1000, "theme", W(u"dark")));
    }
};

TEST_F(ServicesTestControlsTest, EachFaultStopsItsOperationAndNothingElse) {
    // The injector is a plain function pointer, so the lambdas in the table cannot capture
    // anything.
    struct Case {
        const char* name;
        void (*inject)();
        const char* stoppedAt;
        VELRESULT code;
    };
    // Injected failures expect kInjected, omitted objects expect kVelOk and removed services
    // expect kVelNoInterface. The last case aims a GetItem fault at "2000"; the walk asks for
    // 1000, so it runs to the end.
    const Case cases[] = {
        {"no fault", [] {}, "", kVelOk},
        {"no core", [] { test::SetCoreAvailable(false); }, "GetPlatformCore", kVelOk},
        {"no store service", [] { test::RemoveService(SID_StoreService); }, "QueryService", kVelNoInterface},
        {"no contact service", [] { test::RemoveService(SID_ContactService); }, "QueryService", kVelNoInterface},
        {"QueryService fails", [] { test::InjectFailure(Operation::kQueryService, kInjected); }, "QueryService",
         kInjected},
        {"QueryService gives nothing", [] { test::OmitObject(Operation::kQueryService); }, "QueryService", kVelOk},
        {"OpenCollection fails", [] { test::InjectFailure(Operation::kOpenCollection, kInjected); }, "OpenCollection",
         kInjected},
        {"OpenCollection gives nothing", [] { test::OmitObject(Operation::kOpenCollection); }, "OpenCollection",
         kVelOk},
        {"GetItem fails", [] { test::InjectFailure(Operation::kGetItem, kInjected); }, "GetItem", kInjected},
        {"GetItem gives nothing", [] { test::OmitObject(Operation::kGetItem); }, "GetItem", kVelOk},
        {"GetString fails", [] { test::InjectFailure(Operation::kGetString, kInjected); }, "GetString", kInjected},
        {"GetString gives no text", [] { test::OmitObject(Operation::kGetString, "theme"); }, "GetString", kVelOk},
        {"SetString fails", [] { test::InjectFailure(Operation::kSetString, kInjected); }, "SetString", kInjected},
        {"GetContactProperties fails", [] { test::InjectFailure(Operation::kGetContactProperties, kInjected); },
         "GetContactProperties", kInjected},
        {"GetContactProperties gives nothing", [] { test::OmitObject(Operation::kGetContactProperties); },
         "GetContactProperties", kVelOk},
        {"fault for another argument", [] { test::InjectFailure(Operation::kGetItem, kInjected, "2000"); }, "",
         kVelOk},
    };
    for (const Case& c : cases) {
        // The order matters: the reset drops the previous case's fault, SetUp puts the data back,
        // and the new fault comes last because a reset would remove it.
        test::Reset();
        SetUp();
        c.inject();
        const Outcome outcome = Walk();
        EXPECT_EQ(outcome.stoppedAt, c.stoppedAt) << c.name;
        EXPECT_EQ(outcome.code, c.code) << c.name;
        // The walk's locals are gone by now, so a count above zero would mean an object leaked on
        // the path this fault took.
        EXPECT_EQ(test::LiveObjectCount(), 0) << c.name;
    }
}

TEST_F(ServicesTestControlsTest, FailedWriteStoresNothing) {
    // The fault is tied to the key "b", so the write of "a" through the same property set still
    // succeeds.
    test::InjectFailure(Operation::kSetString, kInjected, "b");
    Owned<IVelCore> core;
    Util::Core::GetPlatformCore(core.address());
    Owned<IStoreService> store;
    ASSERT_EQ(core->QueryService(SID_StoreService, store.voidAddress()), kVelOk);
    Owned<IDataCollection> collection;
    ASSERT_EQ(store->OpenCollection(W(u"AppBox").c_str(), W(u"AppCfg").c_str(), collection.address()), kVelOk);
    Owned<IPropertySet> set;
    ASSERT_EQ(collection->GetItem(1000, set.address()), kVelOk);
    CVelBSTR value(W(u"1").c_str());
    EXPECT_EQ(set->SetString("a", value.Get()), kVelOk);
    EXPECT_EQ(set->SetString("b", value.Get()), kInjected);
    EXPECT_EQ(test::ReadStore(1000, "a"), W(u"1"));
    EXPECT_EQ(test::ReadStore(1000, "b"), std::nullopt);
}

TEST_F(ServicesTestControlsTest, CallLogNamesEachCallWithItsArgumentInOrder) {
    // Drops whatever was logged earlier, so that entry 0 is the first call of the walk.
    test::ClearCallLog();
    EXPECT_EQ(Walk().stoppedAt, "");
    static_cast<void>(Util::Contact::GetNickname(10001));
    std::uint32_t number = 0;
    EXPECT_TRUE(Util::Convert::StrToUInt32("42", &number));
    // The six releases mirror the walk's locals backwards: contact, contacts, set, collection,
    // store, core. They come before GetNickname because those locals end when Walk returns.
    const std::vector<CallRecord> expected = {
        {"Util::Core::GetPlatformCore", ""},
        {"IVelCore::QueryService", "StoreService"},
        {"IStoreService::OpenCollection", "AppBox/AppCfg"},
        {"IDataCollection::GetItem", "1000"},
        {"IPropertySet::GetString", "theme"},
        {"IPropertySet::SetString", "theme"},
        {"IVelCore::QueryService", "ContactService"},
        {"IContactService::GetContactProperties", "10001"},
        {"IPropertySet::Release", ""},
        {"IContactService::Release", ""},
        {"IPropertySet::Release", ""},
        {"IDataCollection::Release", ""},
        {"IStoreService::Release", ""},
        {"IVelCore::Release", ""},
        {"Util::Contact::GetNickname", "10001"},
        {"Util::Convert::StrToUInt32", "42"},
    };
    const std::vector<CallRecord> log = test::CallLog();
    // The loop indexes both vectors by the expected size, so a shorter log has to end the test
    // here.
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].operation, expected[i].operation) << i;
        EXPECT_EQ(log[i].argument, expected[i].argument) << i;
    }
    test::ClearCallLog();
    EXPECT_TRUE(test::CallLog().empty());
}

TEST_F(ServicesTestControlsTest, ResetRestoresThePristineState) {
    // Each setting differs from what is checked after the reset, so a piece of state that the
    // reset missed would show.
    test::SetSelfUin(10001);
    test::SetSignature(W(u"sig"));
    test::SetCoreAvailable(false);
    test::InjectFailure(Operation::kGetItem, kInjected);
    Util::ChatSession::OpenContactChatSession(5, nullptr);
    test::Reset();
    EXPECT_EQ(Util::Contact::GetSelfUin(), 0u);
    EXPECT_EQ(WideString(Util::Misc::Get32ByteValueAddedSign()), W(u""));
    EXPECT_TRUE(CurrentProfile().contacts.empty());
    EXPECT_TRUE(ChatWindows().empty());
    EXPECT_EQ(test::ReadStore(1000, "theme"), std::nullopt);
    // An unavailable core would stop the walk at its first step and the GetItem fault at its
    // fourth, so reaching GetString shows that both are cleared.
    EXPECT_EQ(Walk().stoppedAt, "GetString");  // every fault gone; only the value is
}

}  // namespace
}  // namespace vantu::services

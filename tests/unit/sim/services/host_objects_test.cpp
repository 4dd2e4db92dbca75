/*
 * Drives the host's reference-counted objects through their interfaces: the core hands out
 * services, and the services hand out property sets for contacts and for app numbers. The tests
 * check result codes, that out pointers stay null on failure, and that stored text comes back unit
 * for unit. References sit in Owned holders, which release them before the base fixture compares
 * the count of live objects at teardown.
 */
#include <gtest/gtest.h>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

// The Open helpers return void because the ASSERT macros leave a function with a plain return.
// Such a return ends only the helper, so a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
class HostObjectsTest : public ServicesTest {
protected:
    // Walks from the core to one of its services, as the plug-in does.
    template <typename Service>
    static void OpenService(const GUID& id, Owned<Service>* service) {
        // This reference to the core is released on return, so the service handed to the caller
        // has to live on without it.
        Owned<IVelCore> core;
        Util::Core::GetPlatformCore(core.address());
        ASSERT_NE(core.get(), nullptr);
        ASSERT_EQ(core->QueryService(id, service->voidAddress()), kVelOk);
    }

    // Walks from the core to the property set of an app number in the store.
    void OpenAppSet(std::uint32_t appNumber, Owned<IPropertySet>* set) {
        // The store and the collection are released when this returns; only the set stays with the
        // caller, and it must keep working alone.
        Owned<IStoreService> store;
        ASSERT_NO_FATAL_FAILURE(OpenService(SID_StoreService, &store));
        Owned<IDataCollection> collection;
        ASSERT_EQ(store->OpenCollection(W(u"AppBox").c_str(), W(u"AppCfg").c_str(), collection.address()), kVelOk);
        ASSERT_EQ(collection->GetItem(appNumber, set->address()), kVelOk);
        ASSERT_NE(set->get(), nullptr);
    }

    [[nodiscard]] VELRESULT Write(IPropertySet* set, const char* name, const WideString& value) {
        // The length is passed on its own, so zero units inside the value survive. The text is
        // freed as soon as SetString returns, so the set has to take its own copy.
        BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        const VELRESULT result = set->SetString(name, text);
        SysFreeString(text);
        return result;
    }
};

TEST_F(HostObjectsTest, ObjectIsFreedWhenTheLastReferenceIsReleased) {
    // A raw pointer is used here because the test counts by hand: the core arrives with one
    // reference, AddRef makes two, and the two Release calls bring it to one and then zero. An
    // Owned holder would release once more.
    IVelCore* core = nullptr;
    Util::Core::GetPlatformCore(&core);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(test::LiveObjectCount(), 1);
    EXPECT_EQ(core->AddRef(), 2u);
    EXPECT_EQ(core->Release(), 1u);
    EXPECT_EQ(test::LiveObjectCount(), 1);
    EXPECT_EQ(core->Release(), 0u);
    EXPECT_EQ(test::LiveObjectCount(), 0);
}

TEST_F(HostObjectsTest, QueryInterfaceAnswersOnlyTheBaseInterface) {
    Owned<IVelCore> core;
    Util::Core::GetPlatformCore(core.address());
    const GUID unknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    Owned<IVelUnknown> same;
    ASSERT_EQ(core->QueryInterface(unknownId, same.voidAddress()), kVelOk);
    // The two pointers have different interface types, so they are compared as plain addresses.
    EXPECT_EQ(static_cast<void*>(same.get()), static_cast<void*>(core.get()));
    Owned<IVelUnknown> other;
    // A service id is valid for QueryService but is not an interface id, so here it is refused.
    EXPECT_EQ(core->QueryInterface(SID_StoreService, other.voidAddress()), kVelNoInterface);
    EXPECT_EQ(other.get(), nullptr);
}

TEST_F(HostObjectsTest, CoreGivesTheTwoServicesAndNoOther) {
    Owned<IVelCore> core;
    Util::Core::GetPlatformCore(core.address());
    Owned<IContactService> contacts;
    EXPECT_EQ(core->QueryService(SID_ContactService, contacts.voidAddress()), kVelOk);
    EXPECT_NE(contacts.get(), nullptr);
    Owned<IStoreService> store;
    EXPECT_EQ(core->QueryService(SID_StoreService, store.voidAddress()), kVelOk);
    EXPECT_NE(store.get(), nullptr);
    const GUID otherId = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    Owned<IVelUnknown> other;
    EXPECT_EQ(core->QueryService(otherId, other.voidAddress()), kVelNoInterface);
    EXPECT_EQ(other.get(), nullptr);
}

TEST_F(HostObjectsTest, ContactPropertiesHoldTheLongNickname) {
    // The second contact has no long nickname, which must read as not found and not as empty text.
    test::SetContacts({{10001, W(u"me"), W(u"My \"long\" name")}, {10002, W(u"friend"), std::nullopt}});
    Owned<IContactService> contacts;
    ASSERT_NO_FATAL_FAILURE(OpenService(SID_ContactService, &contacts));

    Owned<IPropertySet> mine;
    ASSERT_EQ(contacts->GetContactProperties(10001, kContactPropertiesKind, mine.address()), kVelOk);
    CVelBSTR text;
    EXPECT_EQ(mine->GetString("strLongNickname", text.GetAddress()), kVelOk);
    EXPECT_EQ(WideString(text.Get()), W(u"My \"long\" name"));
    EXPECT_EQ(mine->GetString("strOther", text.GetAddress()), kVelNotFound);
    // The holder had the long nickname from the read before; after a failed read no stale text may
    // be left in it.
    EXPECT_EQ(text.Get(), nullptr);
    EXPECT_EQ(mine->SetString("strLongNickname", nullptr), kVelAccessDenied);

    Owned<IPropertySet> theirs;
    ASSERT_EQ(contacts->GetContactProperties(10002, kContactPropertiesKind, theirs.address()), kVelOk);
    EXPECT_EQ(theirs->GetString("strLongNickname", text.GetAddress()), kVelNotFound);

    Owned<IPropertySet> none;
    EXPECT_EQ(contacts->GetContactProperties(99, kContactPropertiesKind, none.address()), kVelNotFound);
    EXPECT_EQ(none.get(), nullptr);
    // User 10001 exists, so this refusal is due to the kind alone, and its code differs from the
    // one for an unknown user.
    EXPECT_EQ(contacts->GetContactProperties(10001, 1, none.address()), kVelInvalidArg);
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(HostObjectsTest, StoreOpensOnlyTheAppCollection) {
    Owned<IStoreService> store;
    ASSERT_NO_FATAL_FAILURE(OpenService(SID_StoreService, &store));
    struct Case {
        std::u16string box;
        std::u16string collection;
    };
    // One wrong name, then the other, then the right names swapped, then the right names in lower
    // case: a match needs both names, in order and in exact case.
    for (const Case& c : {Case{u"AppBox", u"Other"}, Case{u"Other", u"AppCfg"}, Case{u"AppCfg", u"AppBox"},
                          Case{u"appbox", u"appcfg"}}) {
        Owned<IDataCollection> collection;
        EXPECT_EQ(store->OpenCollection(W(c.box).c_str(), W(c.collection).c_str(), collection.address()),
                  kVelNotFound);
        EXPECT_EQ(collection.get(), nullptr);
    }
}

TEST_F(HostObjectsTest, StoreKeepsOneSetPerAppNumber) {
    Owned<IPropertySet> first;
    Owned<IPropertySet> second;
    OpenAppSet(1000, &first);
    OpenAppSet(2000, &second);
    EXPECT_EQ(Write(first.get(), "theme", W(u"dark")), kVelOk);
    EXPECT_EQ(Write(second.get(), "theme", W(u"light")), kVelOk);
    // This replaces the first set's dark after the second set was written, so reading light from
    // app 2000 below shows that the two numbers do not share a field.
    EXPECT_EQ(Write(first.get(), "theme", W(u"blue")), kVelOk);

    CVelBSTR text;
    EXPECT_EQ(first->GetString("theme", text.GetAddress()), kVelOk);
    EXPECT_EQ(WideString(text.Get()), W(u"blue"));
    EXPECT_EQ(second->GetString("theme", text.GetAddress()), kVelOk);
    EXPECT_EQ(WideString(text.Get()), W(u"light"));
    EXPECT_EQ(second->GetString("size", text.GetAddress()), kVelNotFound);
    EXPECT_EQ(text.Get(), nullptr);
    // Reads past the property set, straight from the store, to show that the write reached it
    // under the app number.
    EXPECT_EQ(test::ReadStore(1000, "theme"), W(u"blue"));
}

TEST_F(HostObjectsTest, StoreKeepsEveryUnitOfTheValue) {
    Owned<IPropertySet> set;
    OpenAppSet(1000, &set);
    // The literal is split because c is a hex digit and would join the escape D800. The explicit
    // length 5 counts a, the zero unit, b, the lone surrogate and c; without it the text would end
    // after a.
    const WideString value = W(std::u16string(u"a\0b\xD800" u"c", 5));
    EXPECT_EQ(Write(set.get(), "odd", value), kVelOk);
    CVelBSTR text;
    ASSERT_EQ(set->GetString("odd", text.GetAddress()), kVelOk);
    // The length comes from the BSTR itself, as reading up to a terminator would give only a.
    EXPECT_EQ(WideString(text.Get(), SysStringLen(text.Get())), value);
    // A null value is stored as empty text, so the field exists afterwards. An empty field name is
    // refused.
    EXPECT_EQ(set->SetString("empty", nullptr), kVelOk);
    EXPECT_EQ(test::ReadStore(1000, "empty"), W(u""));
    EXPECT_EQ(set->SetString("", nullptr), kVelInvalidArg);
}

}  // namespace
}  // namespace vantu::services

// The plug-in calls the host's objects through fixed places in their virtual
// tables. These tests call a real object of the stand-in library through the
// table entry at each such place, not through the member, so that a slot moved
// by a changed declaration shows as a wrong effect.
#include <gtest/gtest.h>

#include <string>

#include "host/services.h"
#include "sim/services/test_controls.h"

namespace vantu::services {
namespace {

// The entry at a one-based position of the object's table, as the function it
// is: the object comes first, then the declared arguments, in VELCALL.
template <typename Result, typename... Args>
Result CallSlot(void* object, int position, Args... args) {
    using Function = Result(VELCALL*)(void*, Args...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Function>(table[position - 1])(object, args...);
}

WideString Wide(const char* ascii) { return WideString(ascii, ascii + std::char_traits<char>::length(ascii)); }

class ServicesAbiTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    void TearDown() override {
        EXPECT_EQ(test::LiveObjectCount(), 0);
        test::Reset();
    }
};

TEST_F(ServicesAbiTest, OperationsSitInTheSlotsTheHostUses) {
    test::SetContacts({{10001, Wide("me"), Wide("long name")}});

    IVelCore* core = nullptr;
    Util::Core::GetPlatformCore(&core);
    ASSERT_NE(core, nullptr);

    void* contactService = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, const GUID*, void**>(core, 9, &SID_ContactService, &contactService)), kVelOk);
    ASSERT_NE(contactService, nullptr);
    IPropertySet* contact = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, std::uint32_t, std::int32_t, IPropertySet**>(contactService, 4, 10001u,
                                                                               kContactPropertiesKind, &contact)),
              kVelOk);
    ASSERT_NE(contact, nullptr);
    BSTR longNickname = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, const char*, BSTR*>(contact, 29, "strLongNickname", &longNickname)), kVelOk);
    EXPECT_EQ(WideString(longNickname), Wide("long name"));
    SysFreeString(longNickname);

    void* storeService = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, const GUID*, void**>(core, 9, &SID_StoreService, &storeService)), kVelOk);
    ASSERT_NE(storeService, nullptr);
    const WideString box = Wide("AppBox");
    const WideString name = Wide("AppCfg");
    IDataCollection* collection = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, const WCHAR*, const WCHAR*, IDataCollection**>(storeService, 5, box.c_str(),
                                                                                 name.c_str(), &collection)),
              kVelOk);
    ASSERT_NE(collection, nullptr);
    IPropertySet* app = nullptr;
    ASSERT_EQ((CallSlot<VELRESULT, std::uint32_t, IPropertySet**>(collection, 9, 1000u, &app)), kVelOk);
    ASSERT_NE(app, nullptr);
    const WideString value = Wide("dark");
    BSTR text = SysAllocString(value.c_str());
    EXPECT_EQ((CallSlot<VELRESULT, const char*, BSTR>(app, 81, "theme", text)), kVelOk);
    SysFreeString(text);
    EXPECT_EQ(test::ReadStore(1000, "theme"), value);

    // The third slot releases: every object above goes with its last reference.
    for (void* object : {static_cast<void*>(app), static_cast<void*>(collection), storeService,
                         static_cast<void*>(contact), contactService, static_cast<void*>(core)}) {
        const long before = test::LiveObjectCount();
        EXPECT_EQ((CallSlot<std::uint32_t>(object, 3)), 0u);
        EXPECT_EQ(test::LiveObjectCount(), before - 1);
    }
}

}  // namespace
}  // namespace vantu::services

#include <gtest/gtest.h>

#include "host/services.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

TEST(CVelStringW, ReadsEmptyWhenMadeEmptyOrFromNull) {
    EXPECT_EQ(WideString(CVelStringW()), W(u""));
    EXPECT_EQ(WideString(CVelStringW(nullptr)), W(u""));
}

TEST(CVelStringW, CopiesAreIndependentAndSelfAssignmentKeepsTheText) {
    const WideString text = W(u"n\u00E9");
    CVelStringW original(text.c_str());
    CVelStringW copy(original);
    original = W(u"other").c_str();
    EXPECT_EQ(WideString(copy), text);
    // Through a reference, as self-assignment comes about in real code.
    const CVelStringW& same = copy;
    copy = same;
    EXPECT_EQ(WideString(copy), text);
    // Assigning the string its own text must not read freed memory.
    copy = static_cast<const WCHAR*>(copy);
    EXPECT_EQ(WideString(copy), text);
}

TEST(CVelStringA, CopiesAreIndependentAndSelfAssignmentKeepsTheText) {
    CVelStringA original("abc");
    CVelStringA copy(original);
    original = "xyz";
    EXPECT_STREQ(copy, "abc");
    copy = static_cast<const char*>(copy);
    EXPECT_STREQ(copy, "abc");
    EXPECT_STREQ(CVelStringA(nullptr), "");
}

TEST(CVelBSTR, HoldsItsTextAndFreesItWhenTheAddressIsLentAgain) {
    const WideString text = W(u"value");
    CVelBSTR held(text.c_str());
    ASSERT_NE(held.Get(), nullptr);
    EXPECT_EQ(WideString(held.Get(), SysStringLen(held.Get())), text);
    // The held BSTR is freed before the address is lent (a leak shows under ASan).
    *held.GetAddress() = SysAllocString(W(u"next").c_str());
    EXPECT_EQ(WideString(held.Get()), W(u"next"));
    static_cast<void>(held.GetAddress());  // lent and left unfilled
    EXPECT_EQ(held.Get(), nullptr);
    EXPECT_EQ(CVelBSTR().Get(), nullptr);
}

}  // namespace
}  // namespace vantu::services

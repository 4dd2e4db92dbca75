// What the tests of the client services share: a pristine host state for each
// test, a check that every host object was released, and a small owner for
// objects got from the host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/services.h"
#include "sim/services/test_controls.h"

namespace vantu::services {

// Wide text from a u"" literal, whatever WCHAR is on the platform.
inline WideString W(std::u16string_view text) { return WideString(text.begin(), text.end()); }

// Holds one reference to a host object and releases it when destroyed.
template <typename T>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T** address() {
        reset();
        return &m_object;
    }
    void** voidAddress() { return reinterpret_cast<void**>(address()); }
    void reset() {
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
    }

private:
    T* m_object = nullptr;
};

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::Reset();
        m_liveAtStart = test::LiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(test::LiveObjectCount(), m_liveAtStart) << "a host object was not released";
        test::Reset();
    }

private:
    long m_liveAtStart = 0;
};

}  // namespace vantu::services

// GetCoreService against a scripted core, so that a test can hand back what
// the stand-in host never does: an object together with a failure code, left
// there without a reference for the caller.
#include "host/core_service.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Counts what is done to it; it belongs to the test, never to the caller.
struct CountedObject : IVelUnknown {
    VELRESULT VELCALL QueryInterface(const GUID& /*interfaceId*/, void** object) override {
        *object = nullptr;
        return kVelNoInterface;
    }
    std::uint32_t VELCALL AddRef() override { return ++addRefs; }
    std::uint32_t VELCALL Release() override { return ++releases; }

    std::uint32_t addRefs = 0;
    std::uint32_t releases = 0;
};

// Answers every QueryService with the scripted code and object.
struct ScriptedCore : IVelCore {
    VELRESULT VELCALL QueryInterface(const GUID& /*interfaceId*/, void** object) override {
        *object = nullptr;
        return kVelNoInterface;
    }
    std::uint32_t VELCALL AddRef() override { return 1; }
    std::uint32_t VELCALL Release() override { return ++releases; }
    VELRESULT VELCALL QueryService(const GUID& /*serviceId*/, void** service) override {
        *service = object;
        return code;
    }

    void Script(VELRESULT result, void* service) {
        code = result;
        object = service;
        releases = 0;
    }

    VELRESULT code = kVelOk;
    void* object = nullptr;
    std::uint32_t releases = 0;
};

bool g_coreAvailable = true;
ScriptedCore g_core;

}  // namespace

// Stands in for the host's own, which this test program does not link.
namespace Util::Core {
int GetPlatformCore(IVelCore** core) {
    *core = g_coreAvailable ? &g_core : nullptr;
    return 0;
}
}  // namespace Util::Core

namespace {

struct Case {
    const char* name;
    VELRESULT code;
    bool withObject;
    bool got;
};

TEST(GetCoreService, TheCallerOwnsAnObjectOnlyWhenItGetsTrue) {
    const Case cases[] = {
        {"success with an object", kVelOk, true, true},
        {"positive success code with an object", 1, true, true},
        {"success without an object", kVelOk, false, false},
        {"failure without an object", kVelNoInterface, false, false},
        {"failure with an object left in place", kVelFail, true, false},
    };
    for (const Case& c : cases) {
        CountedObject service;
        g_coreAvailable = true;
        g_core.Script(c.code, c.withObject ? static_cast<IVelUnknown*>(&service) : nullptr);
        void* out = &g_core;  // a stale value the call must overwrite

        EXPECT_EQ(GetCoreService(SID_StoreService, &out), c.got) << c.name;
        EXPECT_EQ(out, c.got ? static_cast<void*>(static_cast<IVelUnknown*>(&service)) : nullptr) << c.name;
        EXPECT_EQ(service.releases, 0u) << c.name << ": on failure nothing is the caller's to release";
        EXPECT_EQ(service.addRefs, 0u) << c.name;
        EXPECT_EQ(g_core.releases, 1u) << c.name << ": the core is released once";
    }
}

TEST(GetCoreService, WithoutACoreNothingIsAskedFor) {
    g_coreAvailable = false;
    g_core.Script(kVelOk, nullptr);
    void* out = &g_core;
    EXPECT_FALSE(GetCoreService(SID_ContactService, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_core.releases, 0u);
    g_coreAvailable = true;
}

}  // namespace

// The shipped DLL's version resource, read back the way Windows' file
// properties read it, against the project version.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/base/win/wide_text.h"
#include "tests/support/module_path.h"
#include "vantu/version.h"

namespace {

// SetUp reads the DLL's whole version block into m_block before each test body, and the tests
// query that buffer. VerQueryValueW returns pointers into it, so it must stay unchanged while they
// are in use.
class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = vantu::test::PathBesideProgram(VANTUSRV_PLUGIN_FILE);
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        // Zero means failure here. The fatal assertion also keeps gtest from running the test body
        // on an empty block.
        ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
        m_block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, m_block.data()));
    }

    // The string value under the U.S. English, Unicode table; empty if none.
    std::wstring String(const wchar_t* name) {
        // The table name is hexadecimal: language 0409, then code page 04B0, which is 1200 in
        // decimal.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_block.data(), query.c_str(), &value, &length) || length == 0) {
            return {};
        }
        // The length counts the terminating null, so "VantuSrv" reports 9 and 8 characters are
        // kept. The zero check above stops the subtraction from wrapping.
        return std::wstring(static_cast<const wchar_t*>(value), length - 1);
    }

    std::vector<std::uint8_t> m_block;
};

TEST_F(VersionResourceTest, FixedFileAndProductVersionAreTheProjectVersion) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(m_block.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, hence minor before major: 1.2.3 gives 0x00010002 here and
    // 0x00030000 below, with the fourth part zero.
    const DWORD high = MAKELONG(VANTU_VERSION_MINOR, VANTU_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, VANTU_VERSION_PATCH);
    EXPECT_EQ(info->dwFileVersionMS, high);
    EXPECT_EQ(info->dwFileVersionLS, low);
    EXPECT_EQ(info->dwProductVersionMS, high);
    EXPECT_EQ(info->dwProductVersionLS, low);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResourceTest, StringsNameTheProductItsVersionTheFileAndTheLicence) {
    EXPECT_EQ(String(L"FileVersion"), vantu::base::WideFromUtf8(VANTU_VERSION));
    EXPECT_EQ(String(L"ProductVersion"), vantu::base::WideFromUtf8(VANTU_VERSION));
    EXPECT_EQ(String(L"ProductName"), L"VantuSrv");
    EXPECT_EQ(String(L"OriginalFilename"), L"VantuSrv.dll");
    // Only presence is checked, so the description can be reworded freely.
    EXPECT_FALSE(String(L"FileDescription").empty());
    EXPECT_EQ(String(L"LegalCopyright"), vantu::base::WideFromUtf8(VANTU_COPYRIGHT "; " VANTU_LICENSE " License"));
    EXPECT_EQ(String(L"CompanyName"), VANTU_COMPANY_NAME);
}

}  // namespace

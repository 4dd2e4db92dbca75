// What the host program needs from the stand-in client services: the signed-in
// user and contacts from a profile file, the store file, and a callback for
// each chat window asked for. The plug-in never includes this header.
//
// Threading: these functions may be called from any thread; the state they
// reach is one per process and guarded by a lock. The chat observer runs on the
// thread that asked for the chat window (the host's UI thread), with no lock
// held, so it may call back into these functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services.h"
#include "sim/base/error.h"

namespace vantu::services {

using WideString = std::basic_string<WCHAR>;

// Result codes the stand-in objects give beside those of host/services.h.
// A property or contact that does not exist, or a collection of another name.
inline constexpr VELRESULT kVelNotFound = static_cast<VELRESULT>(0x80070490u);
// A null pointer or a value the operation does not take (another contact kind).
inline constexpr VELRESULT kVelInvalidArg = static_cast<VELRESULT>(0x80070057u);
// A write to a property the host keeps for itself (a contact's properties).
inline constexpr VELRESULT kVelAccessDenied = static_cast<VELRESULT>(0x80070005u);

struct Contact {
    std::uint32_t uin = 0;
    WideString nickname;
    // Absent: "strLongNickname" of the contact's property set was never written.
    std::optional<WideString> longNickname;
};

struct Profile {
    std::uint32_t selfUin = 0;
    WideString signature;
    std::vector<Contact> contacts;
};

// Why a file the host program was given cannot be used. The error's message
// is one sentence for the user that names the file and the problem.
enum class ServicesFailure {
    // Missing, not a regular file, or a read that failed.
    kProfileUnreadable,
    // Read, but not a profile document: too large, not JSON, or a member wrong.
    kProfileInvalid,
    // The store file or a folder above it cannot be made, opened or read.
    kStoreUnusable,
};
using ServicesError = base::Error<ServicesFailure>;

// Reads a profile document: {"self": N, "signature": "<32 characters>",
// "contacts": [{"uin": N, "nickname": "...", "longnickname": "..."}]}, where
// "contacts" and each "longnickname" may be left out. Unknown or repeated
// members are refused, so that a misspelt name does not pass unnoticed; the
// error says what is wrong and where.
[[nodiscard]] VANTU_HOST_API base::Result<Profile, ServicesFailure> ParseProfile(std::string_view json) noexcept;

// Reads a profile file into the host state (user, signature and contacts; the
// store and the chat windows stay as they are). On an error the state is
// unchanged.
[[nodiscard]] VANTU_HOST_API std::optional<ServicesError> LoadProfile(const std::string& path) noexcept;

#if !defined(_WIN32)
// $XDG_DATA_HOME/vantu/store.db, else ~/.local/share/vantu/store.db; empty when
// neither variable gives an absolute folder.
[[nodiscard]] VANTU_HOST_API std::string DefaultStorePath() noexcept;

// Keeps the store in a SQLite file from now on, so that values survive a
// restart. Missing parent folders are made with mode 0700, a new file with mode
// 0600. On an error the store in use stays. Windows builds have no SQLite and
// keep the store in memory only.
[[nodiscard]] VANTU_HOST_API std::optional<ServicesError> OpenStoreFile(const std::string& path) noexcept;
#endif

// What one app may keep in the store: a write that would add a field past the
// first limit, or bytes past the second (field names' bytes and two per value
// unit), fails as any refused field does.
inline constexpr std::uint64_t kMaxStoredFieldsPerApp = 4096;
inline constexpr std::uint64_t kMaxStoredBytesPerApp = 2u << 20;
// And how many writes it may make within each window of the second: past the
// first, its writes fail at once, so that a request that rewrites one field
// again and again holds the UI thread for a bounded time. A count rather than
// a measured time, so that what gets stored does not depend on the machine's
// speed: an app may still rewrite each of its fields twice a second.
inline constexpr std::uint64_t kMaxStoreWritesPerWindow = 2 * kMaxStoredFieldsPerApp;
inline constexpr std::chrono::seconds kStoreWriteWindow{1};

// From now on every store write fails at once, without touching the store: a
// host that is stopping ends a long setappconfig at its next field. Any thread.
VANTU_HOST_API void StopStoreWrites() noexcept;

// Called with the user number each time a chat window is asked for; an empty
// function removes the observer.
using ChatObserver = std::function<void(std::uint32_t uin)>;
VANTU_HOST_API void SetChatObserver(ChatObserver observer) noexcept;

// One store operation that failed: "read" or "write", the app number and
// field it concerned, and what the storage said.
struct StoreFailure {
    const char* operation;
    std::uint32_t appNumber;
    std::string field;
    std::string message;
};

// Called for each store operation that fails, on the thread that asked (the
// host's UI thread), with no lock held; an empty function removes it.
using StoreFailureObserver = std::function<void(const StoreFailure& failure)>;
VANTU_HOST_API void SetStoreFailureObserver(StoreFailureObserver observer) noexcept;

// The signed-in user, signature and contacts as they are now.
[[nodiscard]] VANTU_HOST_API Profile CurrentProfile() noexcept;

// The user numbers of the chat windows asked for, oldest first.
[[nodiscard]] VANTU_HOST_API std::vector<std::uint32_t> ChatWindows() noexcept;

}  // namespace vantu::services

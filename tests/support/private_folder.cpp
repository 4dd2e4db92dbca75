/*
 * Ties a temporary folder to an object's life: construction makes it, paths are built inside it,
 * and destruction removes the whole tree.
 */
#include "tests/support/private_folder.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tests/support/this_process.h"

namespace vantu::test {

PrivateFolder::PrivateFolder(const std::string& prefix) {
    const std::optional<std::string> made = MakePrivateFolder(prefix);
    if (!made) {
        throw std::runtime_error("cannot make a private folder in the temporary folder");
    }
    m_path = *made;
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
}

std::string PrivateFolder::In(const std::string& name) const {
    // An absolute name would replace the folder's path, so names must be relative.
    return (std::filesystem::u8path(m_path) / std::filesystem::u8path(name)).u8string();
}

Environment PrivateFolder::ChildEnvironment() const {
    return {{"VANTU_IPC_DIR", IpcDir()}, {"VANTU_HOST", ""}, {"XDG_DATA_HOME", In("data")}};
}

}  // namespace vantu::test

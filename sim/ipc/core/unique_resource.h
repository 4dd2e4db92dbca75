// Sole owner of a system resource: a file descriptor, a kernel handle. The
// backends name the resource by its traits: its type, the value that means
// none, how to tell a valid one and how to close it.
#pragma once

#include <utility>

namespace vantu::ipc {

template <typename Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type resource) noexcept : resource_(resource) {}
    UniqueResource(UniqueResource&& other) noexcept : resource_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    [[nodiscard]] Type get() const noexcept { return resource_; }
    [[nodiscard]] bool valid() const noexcept { return Traits::IsValid(resource_); }
    [[nodiscard]] Type release() noexcept { return std::exchange(resource_, Traits::kNone); }
    void reset(Type resource = Traits::kNone) noexcept {
        if (valid()) {
            Traits::Close(resource_);
        }
        resource_ = resource;
    }

private:
    Type resource_ = Traits::kNone;
};

}  // namespace vantu::ipc

#include "request/request_record.h"

RequestStorage::RequestStorage(RequestStorage&& other) noexcept
    : text_(std::move(other.text_)), pairs_(std::move(other.pairs_)) {
    other.text_.clear();
    other.pairs_.clear();
}

RequestStorage& RequestStorage::operator=(RequestStorage&& other) noexcept {
    text_ = std::move(other.text_);
    pairs_ = std::move(other.pairs_);
    other.text_.clear();
    other.pairs_.clear();
    return *this;
}

RequestRecord::RequestRecord(RequestStorage&& storage) noexcept : storage_(std::move(storage)) {}

RequestStorage RequestRecord::ReleaseStorage() noexcept {
    scheme = url = prefix = method = RequestText();
    params = RequestParams();
    packet = nullptr;
    session = nullptr;
    return std::move(storage_);
}

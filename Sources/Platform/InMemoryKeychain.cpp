#include "Platform/InMemoryKeychain.hpp"

namespace Platform {

Keychain::Lookup InMemoryKeychain::copyMatching(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    ++operations_;
    if (failure_) return {*failure_, std::nullopt};
    const auto found = items_.find(Key(service, account));
    if (found == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    return {KeychainStatus::success, found->second.data};
}

std::int32_t InMemoryKeychain::add(std::string_view service, std::string_view account, std::string_view data,
                                   KeychainAccessibility accessibility) const {
    std::lock_guard lock(mutex_);
    ++operations_;
    if (failure_) return *failure_;
    const auto [position, inserted] = items_.try_emplace(Key(service, account), Item{std::string(data), accessibility});
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

std::int32_t InMemoryKeychain::update(std::string_view service, std::string_view account, std::string_view data,
                                      std::optional<KeychainAccessibility> accessibility) const {
    std::lock_guard lock(mutex_);
    ++operations_;
    if (failure_) return *failure_;
    const auto found = items_.find(Key(service, account));
    if (found == items_.end()) return KeychainStatus::itemNotFound;
    found->second.data = std::string(data);
    if (accessibility) found->second.accessibility = *accessibility;
    return KeychainStatus::success;
}

std::int32_t InMemoryKeychain::remove(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    ++operations_;
    if (failure_) return *failure_;
    return items_.erase(Key(service, account)) == 1 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

void InMemoryKeychain::failWith(std::optional<std::int32_t> status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

int InMemoryKeychain::operationCount() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::optional<KeychainAccessibility> InMemoryKeychain::accessibility(std::string_view service,
                                                                     std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(Key(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second.accessibility;
}

std::size_t InMemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace Platform

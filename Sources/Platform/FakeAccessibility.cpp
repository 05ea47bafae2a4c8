#include "Platform/FakeAccessibility.hpp"

#include <algorithm>
#include <stdexcept>

#include "Platform/Clock.hpp"
#include "Platform/Text.hpp"

namespace Platform {

struct FakeAccessibility::Node {
    std::map<std::string, AX::Value, std::less<>> attributes;
    std::map<std::string, AX::ErrorCode, std::less<>> attributeErrors;
    AX::ErrorCode batchError = AX::success;
    std::optional<std::size_t> batchTruncation;
    std::map<std::string, AX::SettableAnswer, std::less<>> settable;
    std::map<std::string, AX::ErrorCode, std::less<>> writeErrors;
    std::optional<std::u16string> rangeText;
    std::map<std::string, AX::Answer, std::less<>> parameterizedAnswers;
    std::optional<double> timeout;
    AX::ErrorCode timeoutError = AX::success;
    std::optional<double> cost;
    std::map<std::string, AX::ErrorCode, std::less<>> notificationErrors;
};

class FakeAccessibility::FakeObserver final : public AX::Observer {
public:
    FakeObserver(FakeAccessibility& owner, AX::NotificationCallback callback)
        : owner_(owner), callback_(std::move(callback)) {}

    ~FakeObserver() override {
        std::lock_guard lock(owner_.mutex_);
        std::erase(owner_.observers_, this);
    }

    AX::ErrorCode addNotification(const AX::Element& element, std::string_view notification) override {
        std::lock_guard lock(owner_.mutex_);
        if (find(element, notification) != registrations_.end()) return AX::notificationAlreadyRegistered;
        const auto* node = owner_.findNode(element);
        if (node == nullptr) return AX::invalidUIElement;
        if (auto it = node->notificationErrors.find(notification); it != node->notificationErrors.end())
            return it->second;
        registrations_.emplace_back(element, std::string(notification));
        return AX::success;
    }

    AX::ErrorCode removeNotification(const AX::Element& element, std::string_view notification) override {
        std::lock_guard lock(owner_.mutex_);
        ++owner_.notificationRemovals_;
        const auto it = find(element, notification);
        if (it == registrations_.end()) return AX::notificationNotRegistered;
        registrations_.erase(it);
        return AX::success;
    }

    void startDelivery() override {
        std::lock_guard lock(owner_.mutex_);
        delivering_ = true;
    }

    void stopDelivery() override {
        std::lock_guard lock(owner_.mutex_);
        delivering_ = false;
    }

    using Registrations = std::vector<std::pair<AX::Element, std::string>>;

    Registrations::iterator find(const AX::Element& element, std::string_view notification) {
        return std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
            return entry.first == element && entry.second == notification;
        });
    }

    FakeAccessibility& owner_;
    AX::NotificationCallback callback_;
    Registrations registrations_;
    bool delivering_ = false;
};

FakeAccessibility::FakeAccessibility(ManualClock* clock) : clock_(clock) {}

FakeAccessibility::~FakeAccessibility() = default;

AX::Element FakeAccessibility::newElement() {
    AX::Element element("fake:" + std::to_string(nextID_++));
    nodes_.emplace(element, Node{});
    return element;
}

FakeAccessibility::Node& FakeAccessibility::node(const AX::Element& element) {
    const auto it = nodes_.find(element);
    if (it == nodes_.end()) throw std::invalid_argument("FakeAccessibility: unknown element " + element.identity());
    return it->second;
}

const FakeAccessibility::Node* FakeAccessibility::findNode(const AX::Element& element) const {
    const auto it = nodes_.find(element);
    return it == nodes_.end() ? nullptr : &it->second;
}

AX::Element FakeAccessibility::addApplication(std::int32_t processID) {
    std::lock_guard lock(mutex_);
    if (auto it = applications_.find(processID); it != applications_.end()) return it->second;
    AX::Element element("fake:app:" + std::to_string(processID));
    Node node;
    node.attributes.emplace("AXRole", AX::Value(std::string("AXApplication")));
    nodes_.emplace(element, std::move(node));
    applications_.emplace(processID, element);
    return element;
}

AX::Element FakeAccessibility::makeElement(const std::string& role) {
    std::lock_guard lock(mutex_);
    auto element = newElement();
    if (!role.empty()) node(element).attributes.insert_or_assign("AXRole", AX::Value(role));
    return element;
}

AX::Element FakeAccessibility::addChild(const AX::Element& parent, const std::string& role) {
    std::lock_guard lock(mutex_);
    auto& parentNode = node(parent);
    auto element = newElement();
    auto& child = node(element);
    if (!role.empty()) child.attributes.insert_or_assign("AXRole", AX::Value(role));
    child.attributes.insert_or_assign("AXParent", AX::Value(parent));
    auto it = parentNode.attributes.find("AXChildren");
    if (it == parentNode.attributes.end() || !std::holds_alternative<AX::ElementList>(it->second))
        it = parentNode.attributes.insert_or_assign("AXChildren", AX::Value(AX::ElementList{})).first;
    std::get<AX::ElementList>(it->second).push_back(element);
    return element;
}

void FakeAccessibility::setChildren(const AX::Element& parent, const AX::ElementList& children) {
    std::lock_guard lock(mutex_);
    node(parent).attributes.insert_or_assign("AXChildren", AX::Value(children));
    for (const auto& child : children) node(child).attributes.insert_or_assign("AXParent", AX::Value(parent));
}

void FakeAccessibility::setAttribute(const AX::Element& element, const std::string& name, AX::Value value) {
    std::lock_guard lock(mutex_);
    node(element).attributes.insert_or_assign(name, std::move(value));
}

void FakeAccessibility::removeAttribute(const AX::Element& element, const std::string& name) {
    std::lock_guard lock(mutex_);
    node(element).attributes.erase(name);
}

std::optional<AX::Value> FakeAccessibility::attribute(const AX::Element& element, const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto* found = findNode(element);
    if (found == nullptr) return std::nullopt;
    const auto it = found->attributes.find(name);
    if (it == found->attributes.end()) return std::nullopt;
    return it->second;
}

void FakeAccessibility::setAttributeError(const AX::Element& element, const std::string& name, AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    auto& errors = node(element).attributeErrors;
    if (code == AX::success)
        errors.erase(name);
    else
        errors.insert_or_assign(name, code);
}

void FakeAccessibility::setBatchError(const AX::Element& element, AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    node(element).batchError = code;
}

void FakeAccessibility::truncateBatchAnswers(const AX::Element& element, std::size_t count) {
    std::lock_guard lock(mutex_);
    node(element).batchTruncation = count;
}

void FakeAccessibility::setSettable(const AX::Element& element, const std::string& name, bool settable,
                                    AX::ErrorCode error) {
    std::lock_guard lock(mutex_);
    node(element).settable.insert_or_assign(name, AX::SettableAnswer{error, settable});
}

void FakeAccessibility::setWriteError(const AX::Element& element, const std::string& name, AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    node(element).writeErrors.insert_or_assign(name, code);
}

void FakeAccessibility::setRangeText(const AX::Element& element, const std::u16string& text) {
    std::lock_guard lock(mutex_);
    node(element).rangeText = text;
}

void FakeAccessibility::setParameterizedAnswer(const AX::Element& element, const std::string& name,
                                               AX::Answer answer) {
    std::lock_guard lock(mutex_);
    node(element).parameterizedAnswers.insert_or_assign(name, std::move(answer));
}

void FakeAccessibility::setMessagingTimeoutError(const AX::Element& element, AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    node(element).timeoutError = code;
}

void FakeAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeAccessibility::setRequestCost(double seconds) {
    std::lock_guard lock(mutex_);
    requestCost_ = seconds;
}

void FakeAccessibility::setRequestCost(const AX::Element& element, double seconds) {
    std::lock_guard lock(mutex_);
    node(element).cost = seconds;
}

void FakeAccessibility::afterRequest(std::size_t request, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    scheduled_.emplace(request, std::move(action));
}

void FakeAccessibility::setRequestHook(std::function<void(const AX::Element&, std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::size_t FakeAccessibility::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeAccessibility::beginRequest(const AX::Element& element, std::string_view name,
                                     const std::optional<AX::Value>& parameter, std::unique_lock<std::mutex>& lock) {
    if (hook_) {
        auto hook = hook_;
        lock.unlock();
        hook(element, name);
        lock.lock();
    }
    ++requests_;
    if (!name.empty()) requestLog_.emplace_back(std::string(name), element, parameter);
    const auto* found = findNode(element);
    double cost = found != nullptr && found->cost ? *found->cost : requestCost_;
    std::optional<double> timeout = globalTimeout_;
    if (found != nullptr && found->timeout) timeout = found->timeout;
    const bool timedOut = timeout && *timeout > 0 && cost > *timeout;
    if (timedOut) cost = *timeout;
    if (clock_ != nullptr && cost > 0) clock_->advance(cost);
    return !timedOut;
}

void FakeAccessibility::endRequest(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> due;
    while (!scheduled_.empty() && scheduled_.begin()->first <= requests_) {
        due.push_back(std::move(scheduled_.begin()->second));
        scheduled_.erase(scheduled_.begin());
    }
    lock.unlock();
    for (auto& action : due) action();
}

bool FakeAccessibility::isProcessTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void FakeAccessibility::requestTrust() {
    std::lock_guard lock(mutex_);
    ++trustRequests_;
}

std::size_t FakeAccessibility::trustRequests() const {
    std::lock_guard lock(mutex_);
    return trustRequests_;
}

AX::Element FakeAccessibility::applicationElement(std::int32_t processID) {
    std::lock_guard lock(mutex_);
    if (auto it = applications_.find(processID); it != applications_.end()) return it->second;
    return AX::Element("fake:app:" + std::to_string(processID));
}

AX::ErrorCode FakeAccessibility::setGlobalMessagingTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    globalTimeout_ = seconds;
    return AX::success;
}

AX::ErrorCode FakeAccessibility::setMessagingTimeout(const AX::Element& element, double seconds) {
    std::lock_guard lock(mutex_);
    timeoutLog_.emplace_back(element, seconds);
    auto it = nodes_.find(element);
    if (it == nodes_.end()) return AX::invalidUIElement;
    if (it->second.timeoutError != AX::success) return it->second.timeoutError;
    if (seconds == 0)
        it->second.timeout.reset();
    else
        it->second.timeout = seconds;
    return AX::success;
}

std::optional<double> FakeAccessibility::globalMessagingTimeout() const {
    std::lock_guard lock(mutex_);
    return globalTimeout_;
}

std::optional<double> FakeAccessibility::messagingTimeout(const AX::Element& element) const {
    std::lock_guard lock(mutex_);
    const auto* found = findNode(element);
    return found == nullptr ? std::nullopt : found->timeout;
}

std::vector<std::pair<AX::Element, double>> FakeAccessibility::messagingTimeoutLog() const {
    std::lock_guard lock(mutex_);
    return timeoutLog_;
}

AX::BatchAnswer FakeAccessibility::copyAttributeValues(const AX::Element& element,
                                                       std::span<const std::string_view> names) {
    std::unique_lock lock(mutex_);
    AX::BatchAnswer answer;
    if (!beginRequest(element, {}, std::nullopt, lock)) {
        answer.error = AX::cannotComplete;
    } else if (const auto* found = findNode(element); found == nullptr) {
        answer.error = AX::invalidUIElement;
    } else if (found->batchError != AX::success) {
        answer.error = found->batchError;
    } else {
        std::vector<AX::Value> values;
        values.reserve(names.size());
        for (const auto name : names) {
            if (auto error = found->attributeErrors.find(name); error != found->attributeErrors.end()) {
                values.emplace_back(AX::ErrorValue{error->second});
            } else if (auto value = found->attributes.find(name); value != found->attributes.end()) {
                values.push_back(value->second);
            } else {
                values.emplace_back(AX::ErrorValue{AX::noValue});
            }
        }
        if (found->batchTruncation && *found->batchTruncation < values.size()) values.resize(*found->batchTruncation);
        answer.values = std::move(values);
    }
    endRequest(lock);
    return answer;
}

AX::Answer FakeAccessibility::copyAttributeValue(const AX::Element& element, std::string_view name) {
    std::unique_lock lock(mutex_);
    AX::Answer answer;
    if (!beginRequest(element, name, std::nullopt, lock)) {
        answer.error = AX::cannotComplete;
    } else if (const auto* found = findNode(element); found == nullptr) {
        answer.error = AX::invalidUIElement;
    } else if (auto error = found->attributeErrors.find(name); error != found->attributeErrors.end()) {
        answer.error = error->second;
    } else if (auto value = found->attributes.find(name); value != found->attributes.end()) {
        answer.value = value->second;
    } else {
        answer.error = AX::noValue;
    }
    endRequest(lock);
    return answer;
}

AX::Answer FakeAccessibility::copyParameterizedAttributeValue(const AX::Element& element, std::string_view name,
                                                              const AX::Value& parameter) {
    std::unique_lock lock(mutex_);
    AX::Answer answer;
    const auto* range = std::get_if<AX::Range>(&parameter);
    if (!beginRequest(element, name, parameter, lock)) {
        answer.error = AX::cannotComplete;
    } else if (const auto* found = findNode(element); found == nullptr) {
        answer.error = AX::invalidUIElement;
    } else if (auto scripted = found->parameterizedAnswers.find(name); scripted != found->parameterizedAnswers.end()) {
        answer = scripted->second;
    } else if (name == "AXStringForRange" && found->rangeText && range != nullptr) {
        const auto& text = *found->rangeText;
        const auto size = static_cast<std::int64_t>(text.size());
        if (range->location < 0 || range->length < 0 || range->location + range->length > size) {
            answer.error = AX::illegalArgument;
        } else {
            const auto slice = text.substr(static_cast<std::size_t>(range->location),
                                           static_cast<std::size_t>(range->length));
            answer.value = AX::Value(Text::fromUTF16(slice));
        }
    } else {
        answer.error = AX::parameterizedAttributeUnsupported;
    }
    endRequest(lock);
    return answer;
}

std::vector<std::pair<AX::Element, std::optional<AX::Value>>>
FakeAccessibility::requestsFor(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<AX::Element, std::optional<AX::Value>>> result;
    for (const auto& [requestName, element, parameter] : requestLog_)
        if (requestName == name) result.emplace_back(element, parameter);
    return result;
}

AX::SettableAnswer FakeAccessibility::isAttributeSettable(const AX::Element& element, std::string_view name) {
    std::unique_lock lock(mutex_);
    AX::SettableAnswer answer;
    if (!beginRequest(element, name, std::nullopt, lock)) {
        answer.error = AX::cannotComplete;
    } else if (const auto* found = findNode(element); found == nullptr) {
        answer.error = AX::invalidUIElement;
    } else if (auto it = found->settable.find(name); it != found->settable.end()) {
        answer = it->second;
    }
    endRequest(lock);
    return answer;
}

AX::ErrorCode FakeAccessibility::setAttributeValue(const AX::Element& element, std::string_view name,
                                                   const AX::Value& value) {
    std::unique_lock lock(mutex_);
    AX::ErrorCode error = AX::success;
    if (!beginRequest(element, name, value, lock)) {
        error = AX::cannotComplete;
    } else if (auto it = nodes_.find(element); it == nodes_.end()) {
        error = AX::invalidUIElement;
    } else if (auto scripted = it->second.writeErrors.find(name); scripted != it->second.writeErrors.end()) {
        error = scripted->second;
    } else {
        it->second.attributes.insert_or_assign(std::string(name), value);
        writes_.emplace_back(element, std::string(name), value);
    }
    endRequest(lock);
    return error;
}

std::vector<std::tuple<AX::Element, std::string, AX::Value>> FakeAccessibility::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FakeAccessibility::setObserverCreationError(AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    observerCreationError_ = code;
}

void FakeAccessibility::setNotificationError(const AX::Element& element, const std::string& name,
                                             AX::ErrorCode code) {
    std::lock_guard lock(mutex_);
    node(element).notificationErrors.insert_or_assign(name, code);
}

AX::ObserverCreation FakeAccessibility::createObserver(std::int32_t, AX::NotificationCallback callback) {
    std::lock_guard lock(mutex_);
    if (observerCreationError_ != AX::success) return {observerCreationError_, nullptr};
    auto observer = std::make_unique<FakeObserver>(*this, std::move(callback));
    observers_.push_back(observer.get());
    ++observersCreated_;
    return {AX::success, std::move(observer)};
}

void FakeAccessibility::postNotification(const AX::Element& element, const std::string& notification) {
    std::vector<AX::NotificationCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (auto* observer : observers_) {
            if (observer->delivering_ && observer->find(element, notification) != observer->registrations_.end())
                callbacks.push_back(observer->callback_);
        }
    }
    for (auto& callback : callbacks) callback(element, notification);
}

std::vector<std::pair<AX::Element, std::string>> FakeAccessibility::registrations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<AX::Element, std::string>> result;
    for (const auto* observer : observers_)
        result.insert(result.end(), observer->registrations_.begin(), observer->registrations_.end());
    return result;
}

std::size_t FakeAccessibility::liveObserverCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

std::size_t FakeAccessibility::deliveringObserverCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(observers_.begin(), observers_.end(), [](const auto* observer) { return observer->delivering_; }));
}

std::size_t FakeAccessibility::observersCreated() const {
    std::lock_guard lock(mutex_);
    return observersCreated_;
}

std::size_t FakeAccessibility::notificationRemovals() const {
    std::lock_guard lock(mutex_);
    return notificationRemovals_;
}

} // namespace Platform

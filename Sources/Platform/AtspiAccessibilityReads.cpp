#include "Platform/AtspiAccessibilityImpl.hpp"
#include "Platform/AtspiMapping.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

// What an element's attributes read as in the AX vocabulary.
namespace Platform {

namespace {

namespace Mapping = AtspiMapping;

// A container with more children than this (a huge list or table) answers no "AXChildren"
// rather than a silently shortened list.
constexpr gint maxChildren = 4096;
constexpr std::size_t maxFocusSearchNodes = 512;
constexpr std::size_t maxRememberedTopLevels = 4096;

// Keys under which toolkits publish a document's address.
constexpr std::array documentURLKeys{"DocURL", "URI", "URL", "url"};

std::string takeString(gchar* text) {
    if (text == nullptr) return {};
    std::string result(text);
    g_free(text);
    return result;
}

bool isTextInput(const std::string& axRole) {
    return axRole == "AXTextField" || axRole == "AXTextArea" || axRole == "AXComboBox";
}

// Roles whose name repeats the text they show.
bool isLabel(const std::string& axRole) { return axRole == "AXStaticText" || axRole == "AXHeading"; }

AX::Rect axRect(const AtspiRect& rect) {
    return AX::Rect{static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
                    static_cast<double>(rect.height)};
}

} // namespace

using Impl = AtspiAccessibility::Impl;

// The answers for one element within one request. Reads are made once and kept; a failure that
// says the element is gone or its application does not answer ends the whole request (`fatal`).
//
// On the loop thread a probe asks the application what the cache does not hold. A probe made with
// `keptOnly`, on any thread under the cache mutex, only reads the cache: where it would have to
// ask, it ends with `missed` set.
class Impl::Probe {
public:
    enum Mode { asking, keptOnly };

    Probe(Impl& impl, AtspiAccessible* object, bool application, Mode mode = asking)
        : impl_(impl), object_(object), application_(application), keptOnly_(mode == keptOnly),
          now_(std::chrono::steady_clock::now()) {}

    AX::ErrorCode fatal = AX::success;
    bool missed = false;

    AX::Value attribute(std::string_view name) {
        if (name == "AXRole") return optionalString(axRole());
        if (name == "AXSubrole") {
            const auto atspiRole = roleName();
            const auto traits = this->traits();
            if (!atspiRole || !traits) return failed();
            const auto subrole = Mapping::axSubrole(*atspiRole, *traits);
            return subrole ? AX::Value(*subrole) : AX::Value(AX::Null{});
        }
        if (name == "AXTitle") return title();
        if (name == "AXDescription") return description();
        if (name == "AXValue") return value();
        if (name == "AXNumberOfCharacters") return numberOfCharacters();
        if (name == "AXIsEditable") return isEditable();
        if (name == "AXHidden") return hidden();
        if (name == "AXChildren") return children();
        if (name == "AXParent") return parent();
        if (name == "AXPosition" || name == "AXSize") return geometry(name == "AXPosition");
        if (name == "AXDocument" || name == "AXURL") return documentURL();
        if (name == "AXFocusedWindow") return application_ ? focusedWindow() : unsupported();
        if (name == "AXFocusedUIElement") return application_ ? focusedElement() : unsupported();
        // AT-SPI has no visible children, and no visible character range that toolkits answer
        // alike: some give the character nearest a point, others only one exactly under it.
        if (name == "AXVisibleChildren" || name == "AXVisibleCharacterRange") return AX::Value(AX::Null{});
        return unsupported();
    }

    AX::Answer stringForRange(const AX::Range& range) {
        if (const auto refused = refuseRanges(); refused != AX::success) return {refused, std::nullopt};
        auto slice = Mapping::utf16Slice(*text_, range.location, range.length);
        if (!slice) return {AX::illegalArgument, std::nullopt};
        return {AX::success, AX::Value(std::move(*slice))};
    }

    AX::Answer boundsForRange(const AX::Range& range) {
        if (const auto refused = refuseRanges(); refused != AX::success) return {refused, std::nullopt};
        const auto& text = *text_;
        GError* error = nullptr;
        const auto count = characterCount();
        if (!count) return {fatalOr(AX::failure), std::nullopt};
        const auto unit = Mapping::offsetUnit(text, *count);
        if (!unit || range.location < 0 || range.length < 0) return {AX::illegalArgument, std::nullopt};
        std::optional<std::int64_t> start = range.location;
        std::optional<std::int64_t> end = range.location + range.length;
        if (*unit == Mapping::OffsetUnit::codePoints) {
            start = Mapping::codePointOffset(text, range.location, false);
            end = Mapping::codePointOffset(text, range.location + range.length, true);
        }
        if (!start || !end || *end > *count) return {AX::illegalArgument, std::nullopt};
        AtspiRef<AtspiText> textInterface(atspi_accessible_get_text_iface(object_));
        if (!textInterface) return {AX::parameterizedAttributeUnsupported, std::nullopt};
        AtspiRect* rect = atspi_text_get_range_extents(textInterface.get(), static_cast<gint>(*start),
                                                       static_cast<gint>(*end), ATSPI_COORD_TYPE_SCREEN, &error);
        if (error != nullptr) {
            if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
            return {consume(error), std::nullopt};
        }
        if (rect == nullptr) return {AX::noValue, std::nullopt};
        const auto bounds = axRect(*rect);
        g_boxed_free(ATSPI_TYPE_RECT, rect);
        return {AX::success, AX::Value(bounds)};
    }

    AX::SettableAnswer valueSettable() {
        const auto role = axRole();
        const auto secure = this->secure();
        const auto states = this->states();
        if (!role || !secure || !states) return {fatalOr(AX::failure), false};
        if (!isTextInput(*role) || *secure) return {AX::success, false};
        std::optional<bool> editable;
        if (const auto known = kept(object_); known.holds(Mapping::cachedRole)) editable = known.entry->editableText;
        if (!editable) {
            if (!mayAsk()) return {fatal, false};
            AtspiRef<AtspiEditableText> interface(atspi_accessible_get_editable_text_iface(object_));
            editable = interface != nullptr;
            store(object_, [&](CachedObject& entry) {
                if ((entry.valid & Mapping::cachedRole) != 0) entry.editableText = editable;
            });
        }
        return {AX::success, *editable && has(*states, ATSPI_STATE_EDITABLE)};
    }

private:
    AX::ErrorCode fatalOr(AX::ErrorCode code) const { return fatal != AX::success ? fatal : code; }

    // What the cache holds for an object, and which of its fields hold now.
    struct Kept {
        const CachedObject* entry = nullptr;
        unsigned valid = 0;
        bool holds(unsigned field) const { return entry != nullptr && (valid & field) == field; }
    };

    // On the loop thread the entry stays put until the next request or cache change of this thread.
    Kept kept(AtspiAccessible* object) {
        if (keptOnly_) {
            const auto found = impl_.cache.find(object);
            if (found == impl_.cache.end()) return {};
            return {&found->second, impl_.validNow(found->second, now_)};
        }
        CacheLock lock(impl_);
        const auto& entry = impl_.cached(object);
        return {&entry, entry.valid};
    }

    // Changes the object's entry (loop thread).
    template <typename Change>
    void store(AtspiAccessible* object, Change change) {
        CacheLock lock(impl_);
        change(impl_.cached(object));
    }

    // Whether the probe may ask the application; a kept-only probe ends here instead.
    bool mayAsk() {
        if (!keptOnly_) return true;
        missed = true;
        if (fatal == AX::success) fatal = AX::cannotComplete;
        return false;
    }

    // Drops the attribute reads of an older generation from the entry.
    static void renewAttributes(CachedObject& entry) {
        if ((entry.valid & Mapping::cachedAttributes) != 0) return;
        entry.passwordAttribute.reset();
        entry.documentURL.reset();
        entry.valid |= Mapping::cachedAttributes;
    }

    // Why the element answers no range request, else success with its text read.
    AX::ErrorCode refuseRanges() {
        const auto secure = this->secure();
        if (!secure) return fatalOr(AX::failure);
        if (*secure) return AX::attributeUnsupported;
        const auto& text = fullText();
        if (fatal != AX::success) return fatal;
        if (!text) return AX::parameterizedAttributeUnsupported;
        return AX::success;
    }

    AX::Value failed() const { return AX::Value(AX::ErrorValue{fatalOr(AX::failure)}); }
    static AX::Value unsupported() { return AX::Value(AX::ErrorValue{AX::attributeUnsupported}); }

    // Frees the error and returns its code; a gone element or a silent peer ends the request.
    AX::ErrorCode consume(GError* error) {
        const auto code = codeFor(error);
        g_error_free(error);
        if (code == AX::invalidUIElement || code == AX::cannotComplete) fatal = code;
        return code;
    }

    static AX::Value optionalString(const std::optional<std::string>& text) {
        return text ? AX::Value(*text) : AX::Value(AX::ErrorValue{AX::failure});
    }

    std::optional<StateMask> states() {
        if (states_) return states_;
        if (fatal != AX::success) return std::nullopt;
        if (keptOnly_) {
            if (const auto known = kept(object_); known.holds(Mapping::cachedStates)) states_ = known.entry->states;
            else mayAsk();
            return states_;
        }
        AX::ErrorCode error = AX::success;
        states_ = impl_.cachedStates(object_, error);
        if (!states_) fatal = error;
        return states_;
    }

    std::optional<std::string> roleName() {
        if (roleName_) return roleName_;
        if (fatal != AX::success) return std::nullopt;
        if (const auto known = kept(object_); known.holds(Mapping::cachedRole)) {
            roleName_ = known.entry->roleName;
            return roleName_;
        }
        if (!mayAsk()) return std::nullopt;
        GError* error = nullptr;
        const auto role = atspi_accessible_get_role(object_, &error);
        if (error != nullptr) {
            consume(error);
            // Every accessible has a role; one that cannot say it is gone.
            if (fatal == AX::success) fatal = AX::invalidUIElement;
            return std::nullopt;
        }
        roleName_ = takeString(atspi_role_get_name(role));
        store(object_, [&](CachedObject& entry) {
            entry.roleName = *roleName_;
            entry.editableText.reset();
            entry.valid |= Mapping::cachedRole;
        });
        return roleName_;
    }

    std::optional<Mapping::Traits> traits() {
        if (traits_) return traits_;
        const auto name = roleName();
        const auto states = this->states();
        if (!name || !states) return std::nullopt;
        Mapping::Traits traits;
        traits.multiLine = has(*states, ATSPI_STATE_MULTI_LINE);
        traits.editable = has(*states, ATSPI_STATE_EDITABLE);
        const auto known = kept(object_);
        if (known.entry == nullptr && !mayAsk()) return std::nullopt;
        traits.topLevel = impl_.topLevels.contains(known.entry != nullptr ? known.entry->identity : objectIdentity(object_));
        if (Mapping::mayCarryPasswordAttribute(*name)) {
            if (known.holds(Mapping::cachedAttributes) && known.entry->passwordAttribute) {
                traits.passwordAttribute = *known.entry->passwordAttribute;
                traits_ = traits;
                return traits_;
            }
            if (!mayAsk()) return std::nullopt;
            GError* error = nullptr;
            GHashTable* attributes = atspi_accessible_get_attributes(object_, &error);
            if (error != nullptr) {
                consume(error);
                if (fatal != AX::success) return std::nullopt;
            }
            if (attributes != nullptr) {
                GHashTableIter iterator;
                gpointer key = nullptr;
                gpointer value = nullptr;
                g_hash_table_iter_init(&iterator, attributes);
                while (g_hash_table_iter_next(&iterator, &key, &value)) {
                    if (key != nullptr && value != nullptr &&
                        Mapping::isPasswordAttribute(static_cast<const char*>(key), static_cast<const char*>(value)))
                        traits.passwordAttribute = true;
                }
                g_hash_table_unref(attributes);
            }
            store(object_, [&](CachedObject& entry) {
                renewAttributes(entry);
                entry.passwordAttribute = traits.passwordAttribute;
            });
        }
        traits_ = traits;
        return traits_;
    }

    std::optional<std::string> axRole() {
        if (application_) return std::string("AXApplication");
        const auto name = roleName();
        const auto traits = this->traits();
        if (!name || !traits) return std::nullopt;
        return Mapping::axRole(*name, *traits);
    }

    std::optional<bool> secure() {
        if (application_) return false;
        const auto name = roleName();
        const auto traits = this->traits();
        if (!name || !traits) return std::nullopt;
        return Mapping::isSecure(*name, *traits);
    }

    // Text-bearing attributes of a secure element answer nothing at all.
    std::optional<AX::Value> refusedWhenSecure() {
        const auto secure = this->secure();
        if (!secure) return failed();
        if (*secure) return AX::Value(AX::Null{});
        return std::nullopt;
    }

    std::optional<std::string> name() {
        if (const auto known = kept(object_); known.holds(Mapping::cachedName)) return known.entry->name;
        if (!mayAsk()) return std::nullopt;
        GError* error = nullptr;
        auto text = takeString(atspi_accessible_get_name(object_, &error));
        if (error != nullptr) {
            consume(error);
            return std::nullopt;
        }
        store(object_, [&](CachedObject& entry) {
            entry.name = text;
            entry.valid |= Mapping::cachedName;
        });
        return text;
    }

    AX::Value title() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto role = axRole();
        if (!role) return failed();
        // Static texts carry their text as "AXValue"; their name repeats it.
        if (isLabel(*role)) return AX::Value(AX::Null{});
        const auto text = name();
        if (!text) return failed();
        return AX::Value(*text);
    }

    AX::Value description() {
        if (auto refused = refusedWhenSecure()) return *refused;
        std::string text;
        if (const auto known = kept(object_); known.holds(Mapping::cachedDescription)) {
            text = known.entry->description;
        } else {
            if (!mayAsk()) return failed();
            GError* error = nullptr;
            text = takeString(atspi_accessible_get_description(object_, &error));
            if (error != nullptr) return AX::Value(AX::ErrorValue{consume(error)});
            store(object_, [&](CachedObject& entry) {
                entry.description = text;
                entry.valid |= Mapping::cachedDescription;
            });
        }
        if (text.empty()) return AX::Value(AX::Null{});
        return AX::Value(std::move(text));
    }

    // The element's whole text through its Text interface; none without one.
    const std::optional<std::string>& fullText() {
        if (textRead_ || fatal != AX::success) return text_;
        textRead_ = true;
        if (const auto known = kept(object_); known.holds(Mapping::cachedText)) {
            if (known.entry->hasText) text_ = known.entry->text;
            return text_;
        }
        if (!mayAsk()) return text_;
        AtspiRef<AtspiText> textInterface(atspi_accessible_get_text_iface(object_));
        if (!textInterface) {
            store(object_, [](CachedObject& entry) {
                entry.hasText = false;
                entry.text.clear();
                entry.characterCount.reset();
                entry.valid |= Mapping::cachedText;
            });
            return text_;
        }
        // The whole text in one request, however long.
        GError* error = nullptr;
        auto text = takeString(atspi_text_get_text(textInterface.get(), 0, -1, &error));
        if (error != nullptr) {
            consume(error);
            return text_;
        }
        store(object_, [&](CachedObject& entry) {
            entry.hasText = true;
            entry.text = text;
            entry.characterCount.reset();
            entry.valid |= Mapping::cachedText;
        });
        text_ = std::move(text);
        return text_;
    }

    // The toolkit's character count of the text read (the unit its offsets count in).
    std::optional<std::int64_t> characterCount() {
        if (const auto known = kept(object_); known.holds(Mapping::cachedText) && known.entry->characterCount)
            return known.entry->characterCount;
        if (!mayAsk()) return std::nullopt;
        AtspiRef<AtspiText> textInterface(atspi_accessible_get_text_iface(object_));
        if (!textInterface) return std::nullopt;
        GError* error = nullptr;
        const auto count = atspi_text_get_character_count(textInterface.get(), &error);
        if (error != nullptr) {
            consume(error);
            return std::nullopt;
        }
        store(object_, [&](CachedObject& entry) {
            if ((entry.valid & Mapping::cachedText) != 0) entry.characterCount = count;
        });
        return count;
    }

    AX::Value value() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto role = axRole();
        if (!role) return failed();
        if (!Mapping::carriesTextValue(*role)) return AX::Value(AX::Null{});
        if (const auto& text = fullText()) return AX::Value(*text);
        if (fatal != AX::success) return failed();
        // A label without a Text interface shows its name.
        if (!isLabel(*role)) return AX::Value(AX::Null{});
        const auto text = name();
        if (!text) return failed();
        return AX::Value(*text);
    }

    AX::Value numberOfCharacters() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto& text = fullText();
        if (fatal != AX::success) return failed();
        if (!text) return AX::Value(AX::Null{});
        return AX::Value(Mapping::utf16Count(*text));
    }

    AX::Value isEditable() {
        const auto role = axRole();
        const auto states = this->states();
        if (!role || !states) return failed();
        if (!isTextInput(*role)) return AX::Value(AX::Null{});
        return AX::Value(has(*states, ATSPI_STATE_EDITABLE));
    }

    AX::Value hidden() {
        if (application_) return AX::Value(AX::Null{});
        const auto states = this->states();
        if (!states) return failed();
        return AX::Value(Mapping::isHidden(has(*states, ATSPI_STATE_VISIBLE), has(*states, ATSPI_STATE_SHOWING)));
    }

    // The element's children: none (and success) when there are too many to list.
    AX::ErrorCode childElements(AtspiAccessible* object, AX::ElementList& children, bool& tooMany) {
        tooMany = false;
        if (const auto known = kept(object); known.holds(Mapping::cachedChildren)) {
            tooMany = !known.entry->children;
            if (known.entry->children) children = *known.entry->children;
            return AX::success;
        }
        if (!mayAsk()) return fatal;
        GError* error = nullptr;
        const auto count = atspi_accessible_get_child_count(object, &error);
        if (error != nullptr) return consume(error);
        std::optional<AX::ElementList> read;
        if (count <= maxChildren) {
            read.emplace();
            read->reserve(static_cast<std::size_t>(std::max(count, 0)));
            for (gint index = 0; index < count; ++index) {
                AtspiRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, index, &error));
                if (error != nullptr) return consume(error);
                if (child) read->push_back(impl_.elementFor(child.get()));
            }
        }
        tooMany = !read;
        if (read) children = *read;
        store(object, [&](CachedObject& entry) {
            // A document or frame still loading, or an application still opening its window, may
            // fill in without saying so; an empty leaf stays empty.
            const bool container = changesSilently(entry);
            const bool none = read && read->empty();
            impl_.releaseChildren(entry);
            entry.children = std::move(read);
            entry.valid |= Mapping::cachedChildren;
            if (none && container) entry.keepBriefly(Mapping::cachedChildren);
        });
        return AX::success;
    }

    AX::Value children() {
        AX::ElementList list;
        bool tooMany = false;
        if (const auto code = childElements(object_, list, tooMany); code != AX::success) {
            if (fatal != AX::success) return failed();
            return AX::Value(AX::ErrorValue{code});
        }
        if (tooMany) return AX::Value(AX::ErrorValue{AX::cannotComplete});
        if (application_)
            for (const auto& element : list) rememberTopLevel(element.identity());
        return AX::Value(std::move(list));
    }

    // Loop thread.
    void rememberTopLevel(const std::string& identity) {
        if (impl_.topLevels.contains(identity)) return;
        CacheLock lock(impl_);
        if (impl_.topLevels.size() >= maxRememberedTopLevels) impl_.topLevels.clear();
        impl_.topLevels.insert(identity);
    }

    AX::Value parent() {
        if (application_) return AX::Value(AX::Null{});
        if (!mayAsk()) return failed();
        GError* error = nullptr;
        AtspiRef<AtspiAccessible> parent(atspi_accessible_get_parent(object_, &error));
        if (error != nullptr) return AX::Value(AX::ErrorValue{consume(error)});
        if (!parent) return AX::Value(AX::Null{});
        if (isDesktop(parent.get())) return AX::Value(AX::Null{}); // the desktop is nobody's parent in AX
        auto element = impl_.elementFor(parent.get());
        if (isApplicationIdentity(element.identity())) rememberTopLevel(objectIdentity(object_));
        return AX::Value(std::move(element));
    }

    AX::Value geometry(bool position) {
        if (!extentsRead_) {
            if (const auto known = kept(object_); known.holds(Mapping::cachedExtents)) {
                extentsRead_ = true;
                if (known.entry->extents) extents_ = axRect(*known.entry->extents);
            }
        }
        if (!extentsRead_) {
            if (!mayAsk()) return failed();
            extentsRead_ = true;
            std::optional<AtspiRect> read;
            AtspiRef<AtspiComponent> component(atspi_accessible_get_component_iface(object_));
            if (component) {
                GError* error = nullptr;
                AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
                if (error != nullptr) {
                    extentsError_ = consume(error);
                } else if (rect != nullptr) {
                    extents_ = axRect(*rect);
                    read = *rect;
                }
                if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
            }
            if (extentsError_ == AX::success) {
                store(object_, [&](CachedObject& entry) {
                    entry.extents = read;
                    entry.extentsEpoch = impl_.geometryEpoch;
                    entry.extentsExpire = std::chrono::steady_clock::now() + Impl::extentsLifetime;
                    entry.valid |= Mapping::cachedExtents;
                });
            }
        }
        if (extentsError_ != AX::success) return AX::Value(AX::ErrorValue{extentsError_});
        if (!extents_) return AX::Value(AX::Null{});
        if (position) return AX::Value(AX::Point{extents_->x, extents_->y});
        return AX::Value(AX::Size{extents_->width, extents_->height});
    }

    AX::Value documentURL() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto role = roleName();
        if (!role) return failed();
        if (const auto known = kept(object_); known.holds(Mapping::cachedAttributes) && known.entry->documentURL) {
            if (known.entry->documentURL->empty()) return AX::Value(AX::Null{});
            return AX::Value(AX::URLText{*known.entry->documentURL});
        }
        if (!mayAsk()) return failed();
        const auto remember = [&](const std::optional<std::string>& url) {
            store(object_, [&](CachedObject& entry) {
                renewAttributes(entry);
                entry.documentURL = url.value_or(std::string());
                if (!url) entry.keepBriefly(Mapping::cachedAttributes);
            });
        };
        AtspiRef<AtspiDocument> document(atspi_accessible_get_document_iface(object_));
        if (!document) {
            remember(std::nullopt);
            return AX::Value(AX::Null{});
        }
        GError* error = nullptr;
        GHashTable* attributes = atspi_document_get_document_attributes(document.get(), &error);
        if (error != nullptr) {
            if (attributes != nullptr) g_hash_table_unref(attributes);
            return AX::Value(AX::ErrorValue{consume(error)});
        }
        if (attributes == nullptr) {
            remember(std::nullopt);
            return AX::Value(AX::Null{});
        }
        std::optional<std::string> url;
        for (const char* key : documentURLKeys) {
            const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, key));
            if (found != nullptr && *found != '\0') {
                url = found;
                break;
            }
        }
        g_hash_table_unref(attributes);
        if (url) url = Mapping::pageURL(*url, *role);
        remember(url);
        if (!url) return AX::Value(AX::Null{});
        return AX::Value(AX::URLText{*url});
    }

    // The application's window with state ACTIVE.
    AtspiRef<AtspiAccessible> activeWindow(AX::ErrorCode& code) {
        AX::ElementList windows;
        bool tooMany = false;
        code = childElements(object_, windows, tooMany);
        if (code != AX::success) return nullptr;
        for (const auto& window : windows) {
            auto child = retained(handleOf(window)->object);
            AX::ErrorCode stateError = AX::success;
            const auto states = impl_.cachedStates(child.get(), stateError);
            if (!states) {
                if (stateError == AX::cannotComplete) {
                    fatal = stateError;
                    return nullptr;
                }
                continue; // a window closing meanwhile
            }
            if (has(*states, ATSPI_STATE_ACTIVE)) return child;
        }
        return nullptr;
    }

    AX::Value focusedWindow() {
        AX::ErrorCode code = AX::success;
        auto window = activeWindow(code);
        if (fatal != AX::success) return failed();
        if (!window) return code == AX::success ? AX::Value(AX::Null{}) : AX::Value(AX::ErrorValue{code});
        auto element = impl_.elementFor(window.get());
        rememberTopLevel(element.identity());
        return AX::Value(std::move(element));
    }

    AX::Value focusedElement() {
        AX::ErrorCode code = AX::success;
        auto window = activeWindow(code);
        if (fatal != AX::success) return failed();
        if (!window) return code == AX::success ? AX::Value(AX::Null{}) : AX::Value(AX::ErrorValue{code});
        if (auto tracked = trackedFocus()) return AX::Value(impl_.elementFor(tracked.get()));
        if (fatal != AX::success) return failed();
        if (auto found = collectionFocus(window.get())) return AX::Value(impl_.elementFor(found.get()));
        if (fatal != AX::success) return failed();
        return searchFocus(std::move(window));
    }

    // The element a focus event named last, while it still holds the focus.
    AtspiRef<AtspiAccessible> trackedFocus() {
        const char* bus = busName(object_);
        if (bus == nullptr) return nullptr;
        const auto found = impl_.focusedByBus.find(bus);
        if (found == impl_.focusedByBus.end()) return nullptr;
        AX::ErrorCode error = AX::success;
        auto focused = retained(found->second.get());
        const auto states = impl_.cachedStates(focused.get(), error);
        if (!states) {
            if (error == AX::cannotComplete) fatal = error;
            impl_.focusedByBus.erase(busName(object_));
            return nullptr;
        }
        if (!has(*states, ATSPI_STATE_FOCUSED)) return nullptr;
        return focused;
    }

    // One request when the toolkit offers the Collection interface.
    AtspiRef<AtspiAccessible> collectionFocus(AtspiAccessible* window) {
        AtspiRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
        if (!collection) return nullptr;
        AtspiRef<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        AtspiRef<AtspiMatchRule> rule(atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                           ATSPI_Collection_MATCH_NONE, nullptr,
                                                           ATSPI_Collection_MATCH_NONE, nullptr,
                                                           ATSPI_Collection_MATCH_NONE, FALSE));
        GError* error = nullptr;
        GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                       1, TRUE, &error);
        if (error != nullptr) {
            g_error_free(error); // fall back to the walk
            if (matches != nullptr) g_array_free(matches, TRUE);
            return nullptr;
        }
        AtspiRef<AtspiAccessible> found;
        if (matches != nullptr) {
            for (guint index = 0; index < matches->len; ++index) {
                auto* match = g_array_index(matches, AtspiAccessible*, index);
                if (!found && match != nullptr) found = retained(match);
                if (match != nullptr) g_object_unref(match);
            }
            g_array_free(matches, TRUE);
        }
        return found;
    }

    // Breadth-first from the window through showing elements, within one time-out and a node cap.
    AX::Value searchFocus(AtspiRef<AtspiAccessible> window) {
        const auto started = std::chrono::steady_clock::now();
        const auto budget = std::chrono::milliseconds(impl_.currentTimeout);
        std::vector<AtspiRef<AtspiAccessible>> queue;
        queue.push_back(std::move(window));
        for (std::size_t next = 0; next < queue.size(); ++next) {
            if (next >= maxFocusSearchNodes || std::chrono::steady_clock::now() - started > budget)
                return AX::Value(AX::ErrorValue{AX::cannotComplete});
            auto* node = queue[next].get();
            AX::ErrorCode error = AX::success;
            const auto states = impl_.statesOf(node, error);
            if (!states) {
                if (error == AX::cannotComplete) {
                    fatal = error;
                    return failed();
                }
                continue;
            }
            if (has(*states, ATSPI_STATE_FOCUSED)) return AX::Value(impl_.elementFor(node));
            // Focus never hides in what is not shown; managed descendants can be countless.
            if (!has(*states, ATSPI_STATE_SHOWING) || has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
            GError* failure = nullptr;
            const auto count = atspi_accessible_get_child_count(node, &failure);
            if (failure != nullptr) {
                g_error_free(failure);
                continue;
            }
            for (gint index = 0; index < std::min(count, maxChildren); ++index) {
                AtspiRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, index, &failure));
                if (failure != nullptr) {
                    g_clear_error(&failure);
                    continue;
                }
                if (child) queue.push_back(std::move(child));
            }
        }
        return AX::Value(AX::Null{});
    }

    Impl& impl_;
    AtspiAccessible* object_;
    bool application_;
    bool keptOnly_;
    std::chrono::steady_clock::time_point now_;
    std::optional<std::string> roleName_;
    std::optional<StateMask> states_;
    std::optional<Mapping::Traits> traits_;
    bool textRead_ = false;
    std::optional<std::string> text_;
    bool extentsRead_ = false;
    AX::ErrorCode extentsError_ = AX::success;
    std::optional<AX::Rect> extents_;
};

AX::BatchAnswer Impl::batch(const AX::Element& element, const std::vector<std::string>& names) {
    if (!prepare()) return {AX::apiDisabled, std::nullopt};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, std::nullopt};
    TimeoutScope scope(*this, element);
    if (error = applicationAnswers(object.get()); error != AX::success) {
        if (error == AX::invalidUIElement) forgetApplication(element);
        return {error, std::nullopt};
    }
    const bool application = isApplicationIdentity(element.identity());
    if (application) {
        // libatspi answers for an application that has gone from what it remembers; ask it.
        if (!statesOf(object.get(), error)) {
            if (error == AX::invalidUIElement) forgetApplication(element);
            return {error, std::nullopt};
        }
    }
    Probe probe(*this, object.get(), application);
    std::vector<AX::Value> values;
    values.reserve(names.size());
    for (const auto& name : names) {
        values.push_back(probe.attribute(name));
        if (probe.fatal == AX::success) continue;
        if (probe.fatal == AX::invalidUIElement) {
            forgetApplication(element);
            if (const char* bus = busName(object.get())) forgetApplicationReads(bus);
        }
        return {probe.fatal, std::nullopt};
    }
    return {AX::success, std::move(values)};
}

AX::Answer Impl::parameterized(const AX::Element& element, const std::string& name, const AX::Value& parameter) {
    if (name != "AXStringForRange" && name != "AXBoundsForRange") return {AX::parameterizedAttributeUnsupported, std::nullopt};
    const auto* range = std::get_if<AX::Range>(&parameter);
    if (range == nullptr) return {AX::illegalArgument, std::nullopt};
    if (!prepare()) return {AX::apiDisabled, std::nullopt};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, std::nullopt};
    TimeoutScope scope(*this, element);
    if (error = applicationAnswers(object.get()); error != AX::success) {
        if (error == AX::invalidUIElement) forgetApplication(element);
        return {error, std::nullopt};
    }
    Probe probe(*this, object.get(), isApplicationIdentity(element.identity()));
    auto answer = name == "AXStringForRange" ? probe.stringForRange(*range) : probe.boundsForRange(*range);
    if (answer.error == AX::invalidUIElement) {
        forgetApplication(element);
        if (const char* bus = busName(object.get())) forgetApplicationReads(bus);
    }
    return answer;
}

AX::SettableAnswer Impl::settable(const AX::Element& element, const std::string& name) {
    static const std::set<std::string, std::less<>> readable{
        "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXNumberOfCharacters", "AXIsEditable", "AXHidden",
        "AXChildren", "AXParent", "AXPosition", "AXSize", "AXDocument", "AXURL", "AXFocusedWindow", "AXFocusedUIElement"};
    if (name != "AXValue" && !readable.contains(name)) return {AX::attributeUnsupported, false};
    if (!prepare()) return {AX::apiDisabled, false};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, false};
    if (name != "AXValue") return {AX::success, false};
    TimeoutScope scope(*this, element);
    // Kept answers stand only for an application that answers.
    if (error = applicationAnswers(object.get()); error != AX::success) {
        if (error == AX::invalidUIElement) forgetApplication(element);
        return {error, false};
    }
    Probe probe(*this, object.get(), isApplicationIdentity(element.identity()));
    return probe.valueSettable();
}

namespace {

// The element's object when its answers may come from the cache on the caller's thread: not an
// application element (those ask after the application's windows and focus).
AtspiAccessible* keptObject(const Impl& impl, const AX::Element& element) {
    const auto* handle = Impl::handleOf(element);
    if (handle == nullptr || handle->object == nullptr || !impl.cacheTracking.load()) return nullptr;
    if (Impl::isApplicationIdentity(element.identity())) return nullptr;
    return handle->object;
}

} // namespace

bool Impl::answeredRecently(AtspiAccessible* object) const {
    const auto entry = cache.find(object);
    if (entry == cache.end()) return false;
    const auto answered = answeredAt.find(entry->second.bus);
    return answered != answeredAt.end() && std::chrono::steady_clock::now() - answered->second < livenessInterval;
}

std::optional<AX::BatchAnswer> Impl::keptBatch(const AX::Element& element, std::span<const std::string_view> names) {
    auto* object = keptObject(*this, element);
    if (object == nullptr) return std::nullopt;
    std::lock_guard lock(cacheMutex);
    if (!answeredRecently(object)) return std::nullopt;
    Probe probe(*this, object, false, Probe::keptOnly);
    std::vector<AX::Value> values;
    values.reserve(names.size());
    for (const auto name : names) {
        values.push_back(probe.attribute(name));
        if (probe.fatal != AX::success) return std::nullopt;
    }
    return AX::BatchAnswer{AX::success, std::move(values)};
}

std::optional<AX::Answer> Impl::keptParameterized(const AX::Element& element, std::string_view name,
                                                  const AX::Value& parameter) {
    const auto* range = std::get_if<AX::Range>(&parameter);
    if (name != "AXStringForRange" || range == nullptr) return std::nullopt;
    auto* object = keptObject(*this, element);
    if (object == nullptr) return std::nullopt;
    std::lock_guard lock(cacheMutex);
    if (!answeredRecently(object)) return std::nullopt;
    Probe probe(*this, object, false, Probe::keptOnly);
    auto answer = probe.stringForRange(*range);
    if (probe.missed) return std::nullopt;
    return answer;
}

std::optional<AX::SettableAnswer> Impl::keptSettable(const AX::Element& element, std::string_view name) {
    if (name != "AXValue") return std::nullopt;
    auto* object = keptObject(*this, element);
    if (object == nullptr) return std::nullopt;
    std::lock_guard lock(cacheMutex);
    if (!answeredRecently(object)) return std::nullopt;
    Probe probe(*this, object, false, Probe::keptOnly);
    auto answer = probe.valueSettable();
    if (probe.missed) return std::nullopt;
    return answer;
}

} // namespace Platform

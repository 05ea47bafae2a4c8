#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"

#include <QPointer>

#include "Platform/MainQueue.hpp"
#include "Platform/TarvoLocalization.hpp"

namespace TarvoVuvoApp::UI {

InterfaceLanguage::InterfaceLanguage(std::shared_ptr<Platform::UserDefaults> defaults, Platform::MainQueue& queue,
                                     QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    if (!defaults_) return;
    QPointer<InterfaceLanguage> self(this);
    observation_ = defaults_->observe(Platform::TarvoLocalization::interfaceLanguageKey, [self, &queue] {
        // QPointer is only read on the main queue.
        queue.post([self] {
            if (self) emit self->changed();
        });
    });
}

InterfaceLanguage::~InterfaceLanguage() = default;

std::string InterfaceLanguage::current() const { return Platform::TarvoLocalization::language(defaults_.get()); }

} // namespace TarvoVuvoApp::UI

#pragma once

#include <exception>

namespace ObserverResilience {

// Marks an error as the refusal of a paid model call by a budget or by its admission control.
// Error types of the spend registers derive from it beside Platform::Error; model users test a
// failure with isModelSpendAdmissionRefusal to report it as a budget refusal rather than as a
// model or network failure.
class ModelSpendAdmissionRefusal {
public:
    virtual ~ModelSpendAdmissionRefusal() = default;

protected:
    ModelSpendAdmissionRefusal() = default;
    ModelSpendAdmissionRefusal(const ModelSpendAdmissionRefusal&) = default;
    ModelSpendAdmissionRefusal& operator=(const ModelSpendAdmissionRefusal&) = default;
};

inline bool isModelSpendAdmissionRefusal(const std::exception& error) noexcept {
    return dynamic_cast<const ModelSpendAdmissionRefusal*>(&error) != nullptr;
}

} // namespace ObserverResilience

// Saved session contexts in each of their three byte forms.

#include "Fuzz/FuzzSupport.hpp"
#include "UnderstandingCore/SessionContext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using UnderstandingCore::SessionContextJSONForm;
    const auto input = Fuzz::bytes(data, size);
    for (const auto form : {SessionContextJSONForm::savedAnalysis, SessionContextJSONForm::fingerprint,
                            SessionContextJSONForm::modelInput}) {
        Fuzz::refusing([&] {
            const auto context = UnderstandingCore::decodeSessionContext(input, form);
            (void)UnderstandingCore::decodeSessionContext(UnderstandingCore::encodeSessionContext(context, form), form);
        });
    }
    return 0;
}

#pragma once

// Stand-ins for the managed service in tests: a scripted HTTP client that records every request,
// and OpenSSL verification of device signatures.

#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/HTTPClient.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"

namespace ManagedTestSupport {

struct SentRequest {
    Platform::HTTPRequest request;
    std::int64_t cap = 0;
};

// Answers each request with `respond` (which may throw) and keeps what was sent.
class ScriptedHTTPClient final : public TarvoVuvoApp::TarvoManagedHTTPClient {
public:
    using Respond = std::function<Platform::HTTPReply(const Platform::HTTPRequest&)>;
    explicit ScriptedHTTPClient(Respond respond) : respond_(std::move(respond)) {}

    Platform::HTTPReply send(const Platform::HTTPRequest& request, std::int64_t cap, std::stop_token) const override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({request, cap});
        }
        return respond_(request);
    }
    std::vector<SentRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Respond respond_;
    mutable std::mutex mutex_;
    mutable std::vector<SentRequest> sent_;
};

inline Platform::HTTPReply reply(int status, std::string body) {
    Platform::HTTPReply result;
    result.response.status = status;
    result.body = std::move(body);
    return result;
}

// Whether `signatureBase64` is a DER ECDSA signature of SHA-256(message) by the P-256 public key
// given in X9.63 form.
inline bool verifies(const std::string& publicKeyX963, const std::string& message, const std::string& signatureBase64) {
    const auto der = Platform::base64Decode(signatureBase64);
    if (!der) return false;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    OSSL_PARAM params[3];
    char group[] = "P-256";
    params[0] = OSSL_PARAM_construct_utf8_string("group", group, 0);
    std::string point = publicKeyX963;
    params[1] = OSSL_PARAM_construct_octet_string("pub", point.data(), point.size());
    params[2] = OSSL_PARAM_construct_end();
    bool ok = EVP_PKEY_fromdata_init(context) == 1 && EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok) return false;
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(digest, reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(digest);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace ManagedTestSupport

/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or over a context that the
 * constructor begins, update feeds and finalize begins again, so one object can hash several
 * messages in turn. Library failures surface as exceptions.
 */
#include "Platform/crypto/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tavelo::crypto {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {
void begin(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx) throw std::bad_alloc();
    begin(state_->ctx);
}

Sha256::~Sha256() = default;
// A moved-from object has no state left: it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
    if (data.empty()) return;
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 update failed");
}

Sha256Digest Sha256::finalize() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    // A finished context takes no more data until it is initialised again.
    begin(state_->ctx);
    return digest;
}

Sha256Digest Sha256::hash(ByteView data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

}  // namespace tavelo::crypto

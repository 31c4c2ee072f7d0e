#pragma once

#include "Platform/crypto/Bytes.h"

#include <array>
#include <memory>

namespace tavelo::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256, either in one call or fed piece by piece (large downloads).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(ByteView data);
    void update(std::string_view data) { update(bytesOf(data)); }

    // Returns the digest of everything fed so far and starts over.
    Sha256Digest finalize();

    static Sha256Digest hash(ByteView data);
    static Sha256Digest hash(std::string_view data) { return hash(bytesOf(data)); }

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavelo::crypto

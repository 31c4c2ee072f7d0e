#pragma once

// A certificate authority and a 127.0.0.1 server certificate made for one test
// run (EC P-256, valid for a day), so TLS tests verify peers the way the
// program does without any file from outside.

#include <filesystem>
#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tavelo::test {

class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate as a PEM file (removed with this object).
    const std::filesystem::path& caFile() const { return caFile_; }
    X509* serverCertificate() const { return serverCertificate_; }
    EVP_PKEY* serverKey() const { return serverKey_; }

private:
    EVP_PKEY* caKey_ = nullptr;
    X509* caCertificate_ = nullptr;
    EVP_PKEY* serverKey_ = nullptr;
    X509* serverCertificate_ = nullptr;
    std::filesystem::path caFile_;
};

}  // namespace tavelo::test

/*
 * Builds a two-certificate chain in memory with OpenSSL: a self-signed authority, and a loopback
 * server certificate signed by it. The authority comes first, because the server certificate takes
 * its issuer name, key identifier and signature from it. Only the authority's certificate goes to
 * disk, as PEM; the object owns both keys, both certificates and that file until its destructor
 * releases them.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace tavelo::test {

namespace {

EVP_PKEY* makeKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("test certificates: cannot make a key");
    return key;
}

// The context supplies what computed values need: "hash" digests the subject's public key, so that
// must already be set, and "keyid" copies the issuer's subject key identifier.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("test certificates: bad extension");
    // This adds a copy at the end (-1), so the local extension is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A null issuer means self-signed, so the subject name must be complete before it is copied as
    // issuer.
    X509* signer = issuer ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    if (!issuer) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(certificate, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        throw std::runtime_error("test certificates: cannot sign");
    return certificate;
}

}  // namespace

TestCertificates::TestCertificates() {
    caKey_ = makeKey();
    caCertificate_ = makeCertificate(caKey_, "Tavelo Test CA", nullptr, nullptr, 1);
    serverKey_ = makeKey();
    serverCertificate_ = makeCertificate(serverKey_, "127.0.0.1", caCertificate_, caKey_, 2);
    // The process id separates parallel processes and the counter separates objects within one:
    // process 500 writes test-ca-500-0.pem, then test-ca-500-1.pem.
    static std::atomic<int> counter{0};
    caFile_ = std::filesystem::temp_directory_path() /
              ("test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
    FILE* file = std::fopen(caFile_.c_str(), "w");
    if (!file || PEM_write_X509(file, caCertificate_) != 1) throw std::runtime_error("test certificates: cannot write");
    std::fclose(file);
}

TestCertificates::~TestCertificates() {
    // With an error code, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove(caFile_, ec);
    X509_free(serverCertificate_);
    EVP_PKEY_free(serverKey_);
    X509_free(caCertificate_);
    EVP_PKEY_free(caKey_);
}

}  // namespace tavelo::test

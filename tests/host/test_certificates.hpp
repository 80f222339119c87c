// Keys and certificates made on the spot for the TLS test servers: a root the test may trust and
// server certificates it signs, or server certificates that sign themselves.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace testing_support {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

namespace detail {

inline KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A certificate for key: a CA when san is empty, else a server certificate with that
// subjectAltName ("DNS:localhost", "IP:127.0.0.1"). Self-signed when issuer is null.
inline CertPtr make_certificate(EVP_PKEY* key, const std::string& san, X509* issuer, EVP_PKEY* issuer_key) {
    static std::atomic<long> serial{1};
    const bool authority = san.empty();
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const char* cn = authority ? "Test Root" : "Test Device";
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add(NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add(NID_subject_key_identifier, "hash");
    if (!authority) {
        add(NID_ext_key_usage, "serverAuth");
        add(NID_subject_alt_name, san);
    }
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

inline std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

}  // namespace detail

// What a TLS server presents: its certificate, and the key that proves it holds it.
struct Credentials {
    KeyPtr key;
    CertPtr cert;
};

// A server certificate that signs itself.
inline Credentials self_signed(const std::string& san) {
    auto key = detail::new_key();
    auto cert = detail::make_certificate(key.get(), san, nullptr, nullptr);
    return {std::move(key), std::move(cert)};
}

// A root made for the test, and server certificates it signs.
class TestAuthority {
public:
    TestAuthority() : key_(detail::new_key()), cert_(detail::make_certificate(key_.get(), "", nullptr, nullptr)) {}
    std::string root_pem() const { return detail::to_pem(cert_.get()); }
    Credentials issue(const std::string& san) const {
        auto key = detail::new_key();
        auto cert = detail::make_certificate(key.get(), san, cert_.get(), key_.get());
        return {std::move(key), std::move(cert)};
    }

private:
    KeyPtr key_;
    CertPtr cert_;
};

}  // namespace testing_support

// Keys and X.509 certificates made in memory with OpenSSL: the pieces of the
// test PKI (tests/support/pki.h) and of the sandbox's kept CA
// (sandbox/pki_store.h).
//
//   KeyPtr caKey = NewKey();
//   CertPtr ca = NewCert(caKey.get(), {.organization = "o", .commonName = "CA", .lifetime = days}, nullptr,
//                        caKey.get());
//   KeyPtr key = NewKey();
//   CertPtr leaf = NewCert(key.get(), {.organization = "o", .commonName = host, .lifetime = days, .host = host},
//                          ca.get(), caKey.get());
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>

namespace kmcp::testing {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

struct CertSpec {
  std::string organization;
  std::string commonName;  // cut to 64 bytes, the most X.509 allows
  std::chrono::seconds lifetime;
  // Empty for a CA (which signs only end certificates); else the DNS name or
  // IP literal the end certificate is for, put in its subjectAltName.
  std::string host;
};

// Throws std::runtime_error naming `what` and OpenSSL's latest error.
[[noreturn]] void FailWithOpenSslError(const std::string& what);

// A P-256 key: made in microseconds, unlike RSA.
KeyPtr NewKey();

// A certificate for `key`, valid from an hour ago, signed with `signingKey`
// by `issuer` (nullptr: self-signed).
CertPtr NewCert(EVP_PKEY* key, const CertSpec& wanted, X509* issuer, EVP_PKEY* signingKey);

bool IsIpLiteral(const std::string& host);

// "[::1]" as "::1"; any other host unchanged.
std::string WithoutBrackets(std::string host);

}  // namespace kmcp::testing

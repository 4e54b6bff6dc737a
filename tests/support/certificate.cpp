/*
 * Makes keys and X.509 certificates in memory for the test PKI. NewKey gives a P-256 key. NewCert
 * fills in the serial, the validity window, the subject and the issuer, then adds either CA or
 * server extensions depending on whether a host is given, and signs the result. Every OpenSSL
 * failure goes through FailWithOpenSslError, which throws std::runtime_error. IsIpLiteral and
 * WithoutBrackets decide between an IP and a DNS subjectAltName for a host string.
 */
#include "tests/support/certificate.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>

namespace kmcp::testing {
namespace {

// The context names both issuer and subject, so values such as "hash" and "keyid:always" can refer
// to the subject's and the issuer's keys. "nodb" means no config database is used. X509_add_ext
// adds a copy at the end (-1), so the original is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) FailWithOpenSslError("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  // MBSTRING_ASC takes the value as ASCII text, the first -1 makes OpenSSL use strlen, and the
  // second -1 appends the entry after any existing ones.
  X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                             0);
}

}  // namespace

void FailWithOpenSslError(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  // The OpenSSL detail is appended only when its text is not empty.
  throw std::runtime_error("certificate: " + what + (detail[0] != '\0' ? std::string(": ") + detail : ""));
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) FailWithOpenSslError("make a key");
  return key;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string WithoutBrackets(std::string host) {
  // Requiring more than two characters keeps "[]" unchanged instead of turning it into an empty
  // string.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

CertPtr NewCert(EVP_PKEY* key, const CertSpec& wanted, X509* issuer, EVP_PKEY* signingKey) {
  CertPtr cert(X509_new(), X509_free);
  std::uint64_t serial = 0;
  if (!cert || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
    FailWithOpenSslError("new certificate");
  }
  X509_set_version(cert.get(), X509_VERSION_3);
  // Shifting the random 64 bits right by one keeps the serial below 2^63 and never negative.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  // notBefore is one hour before now; notAfter is now plus the lifetime in seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(wanted.lifetime.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  AddNameEntry(name, "O", wanted.organization);
  AddNameEntry(name, "CN", wanted.commonName.substr(0, 64));
  // A certificate with no issuer is self-signed: it is its own signer, and its issuer name is its
  // own subject.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // An empty host makes a CA; pathlen:0 lets it sign end certificates but no further CAs.
  if (wanted.host.empty()) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // An end certificate names its issuer's key, cannot sign others, and is limited to TLS server
    // use, with its host in the subjectAltName as IP: or DNS:.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, (IsIpLiteral(wanted.host) ? "IP:" : "DNS:") + wanted.host);
  }
  // X509_sign returns 0 when signing fails.
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) == 0) {
    FailWithOpenSslError("sign the certificate for " + wanted.commonName);
  }
  return cert;
}

}  // namespace kmcp::testing

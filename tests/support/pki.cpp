#include "tests/support/pki.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kmcp::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

[[noreturn]] void Fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("test PKI: " + what + ": " + detail);
}

KeyPtr NewKey() {
  // P-256 keys are made in microseconds, unlike RSA.
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) Fail("make key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) Fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// issuer == nullptr makes a self-signed certificate; host empty makes a CA.
CertPtr NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* signingKey,
                const std::string& host) {
  CertPtr cert(X509_new(), X509_free);
  std::uint64_t serial = 0;
  if (!cert || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) Fail("new cert");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kmcp test bench"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.substr(0, 64).c_str()), -1,
                             -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (host.empty()) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, (IsIpLiteral(host) ? "IP:" : "DNS:") + host);
  }
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) == 0) Fail("sign cert for " + commonName);
  return cert;
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  if (!bio) Fail("open " + path.string());
  int ok = cert != nullptr ? PEM_write_bio_X509(bio.get(), cert)
                           : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) Fail("write " + path.string());
}

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kmcp-pki-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return std::filesystem::path(buf.data());
}

}  // namespace

struct TestPki::CaKeys {
  KeyPtr key{nullptr, EVP_PKEY_free};
  CertPtr cert{nullptr, X509_free};
};

TestPki& TestPki::Get() {
  static TestPki pki;
  return pki;
}

TestPki::TestPki() : dir_(MakeTempDir()), caKeys_(std::make_unique<CaKeys>()) {
  caKeys_->key = NewKey();
  caKeys_->cert = NewCert(caKeys_->key.get(), "kmcp test CA", nullptr, caKeys_->key.get(), "");
  // The key is written too, for inspecting a failing chain by hand.
  ca_ = {dir_ / "ca.pem", dir_ / "ca.key"};
  WritePem(ca_.cert, caKeys_->cert.get(), nullptr);
  WritePem(ca_.key, nullptr, caKeys_->key.get());
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

CertFiles TestPki::ServerCert(std::string_view host) {
  std::lock_guard lock(mutex_);
  if (auto it = issued_.find(host); it != issued_.end()) return it->second;
  CertFiles files = Issue(host, true);
  issued_.emplace(std::string(host), files);
  return files;
}

CertFiles TestPki::SelfSignedCert(std::string_view host) {
  std::lock_guard lock(mutex_);
  return Issue(host, false);
}

CertFiles TestPki::Issue(std::string_view hostView, bool signedByCa) {
  std::string host(hostView);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  KeyPtr key = NewKey();
  CertPtr cert = signedByCa ? NewCert(key.get(), host, caKeys_->cert.get(), caKeys_->key.get(), host)
                            : NewCert(key.get(), host, nullptr, key.get(), host);
  std::string stem = (signedByCa ? "server-" : "selfsigned-") + std::to_string(++counter_);
  CertFiles files{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
  WritePem(files.cert, cert.get(), nullptr);
  WritePem(files.key, nullptr, key.get());
  return files;
}

}  // namespace kmcp::testing

/*
 * Creates a throwaway certificate authority for tests and issues PEM certificate and key files
 * from it into a private temporary directory. The constructor makes the directory, builds a
 * self-signed CA with one key as both subject and signer, and writes both to disk. ServerCert and
 * SelfSignedCert take mutex_ and call Issue, which needs that lock because it bumps counter_ to
 * name the files. Only CA-signed certificates are cached by host. The destructor deletes the whole
 * directory, so every returned path is valid only while the TestPki lives.
 */
#include "tests/support/pki.h"

#include <openssl/pem.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/certificate.h"

namespace kmcp::testing {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using namespace std::chrono_literals;

// Thirty days, that is 2,592,000 seconds, for the CA and for every issued certificate.
constexpr std::chrono::seconds kLifetime = 30 * 24h;
constexpr const char* kOrganization = "kmcp test bench";

// Writes the certificate when cert is non-null, otherwise the key. The key is written with no
// cipher and no passphrase, so the file is unencrypted.
void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  if (!bio) FailWithOpenSslError("open " + path.string());
  int ok = cert != nullptr ? PEM_write_bio_X509(bio.get(), cert)
                           : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) FailWithOpenSslError("write " + path.string());
}

// mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the pattern is
// copied into a mutable, NUL-terminated buffer first.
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

// dir_ is declared before caKeys_ and ca_, so the directory exists before anything is written into
// it.
TestPki::TestPki() : dir_(MakeTempDir()), caKeys_(std::make_unique<CaKeys>()) {
  caKeys_->key = NewKey();
  // The CA has no issuer and signs itself with its own key, which makes it self-signed.
  caKeys_->cert =
      NewCert(caKeys_->key.get(),
              {.organization = kOrganization, .commonName = "kmcp test CA", .lifetime = kLifetime, .host = ""}, nullptr,
              caKeys_->key.get());
  // The key is written too, for inspecting a failing chain by hand.
  ca_ = {dir_ / "ca.pem", dir_ / "ca.key"};
  WritePem(ca_.cert, caKeys_->cert.get(), nullptr);
  WritePem(ca_.key, nullptr, caKeys_->key.get());
}

// The error_code overload keeps a failed removal from throwing out of the destructor at process
// exit.
TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

CertFiles TestPki::ServerCert(std::string_view host) {
  std::lock_guard lock(mutex_);
  // The map's std::less<> lets find take the string_view without building a string. The cache key
  // is the host as passed, before any brackets are removed.
  if (auto it = issued_.find(host); it != issued_.end()) return it->second;
  CertFiles files = Issue(host, true);
  issued_.emplace(std::string(host), files);
  return files;
}

CertFiles TestPki::SelfSignedCert(std::string_view host) {
  std::lock_guard lock(mutex_);
  // Not cached, so each call makes a new key and a new pair of files.
  return Issue(host, false);
}

// Callers must already hold mutex_, since counter_ is changed here.
CertFiles TestPki::Issue(std::string_view hostView, bool signedByCa) {
  const std::string host = WithoutBrackets(std::string(hostView));
  const CertSpec wanted{.organization = kOrganization, .commonName = host, .lifetime = kLifetime, .host = host};
  KeyPtr key = NewKey();
  CertPtr cert = signedByCa ? NewCert(key.get(), wanted, caKeys_->cert.get(), caKeys_->key.get())
                            : NewCert(key.get(), wanted, nullptr, key.get());
  // One counter serves both kinds, so names never collide. For example, a first server certificate
  // is server-1 and a following self-signed one is selfsigned-2.
  std::string stem = (signedByCa ? "server-" : "selfsigned-") + std::to_string(++counter_);
  CertFiles files{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
  WritePem(files.cert, cert.get(), nullptr);
  WritePem(files.key, nullptr, key.get());
  return files;
}

}  // namespace kmcp::testing

#include "sandbox/pki_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace kmcp::sandbox {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24 * 3600;
constexpr long kCaLifetime = 10 * 365 * kDay;
constexpr long kServerLifetime = 365 * kDay;
// Renewed when fewer days than these remain.
constexpr long kCaMargin = 30 * kDay;
constexpr long kServerMargin = 7 * kDay;

[[noreturn]] void Fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error("sandbox certificates: " + what + (detail[0] ? std::string(": ") + detail : ""));
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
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

// With `host` empty, a self-signed CA; else a server certificate for `host`.
CertPtr NewCert(EVP_PKEY* key, const std::string& host, X509* issuer, EVP_PKEY* signingKey) {
  CertPtr cert(X509_new(), X509_free);
  std::uint64_t serial = 0;
  if (!cert || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) Fail("new certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), host.empty() ? kCaLifetime : kServerLifetime);
  X509_set_pubkey(cert.get(), key);
  const std::string commonName = host.empty() ? "korvanta-mcp sandbox CA" : host.substr(0, 64);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("korvanta-mcp sandbox"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (host.empty()) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, (IsIpLiteral(host) ? "IP:" : "DNS:") + host);
  }
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) == 0) Fail("sign the certificate for " + commonName);
  return cert;
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) Fail("make a key");
  return key;
}

CertPtr ReadCert(const std::filesystem::path& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return {nullptr, X509_free};
  CertPtr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  ERR_clear_error();
  return cert;
}

KeyPtr ReadKey(const std::filesystem::path& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return {nullptr, EVP_PKEY_free};
  KeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ERR_clear_error();
  return key;
}

// Written to a temporary name, then renamed, so a reader never sees half a file.
void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  const std::filesystem::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key != nullptr ? 0600 : 0644);
  if (fd < 0) Fail("cannot write " + temp.string());
  std::unique_ptr<FILE, decltype(&std::fclose)> file(::fdopen(fd, "w"), std::fclose);
  if (!file) {
    ::close(fd);
    Fail("cannot write " + temp.string());
  }
  const int ok = cert != nullptr ? PEM_write_X509(file.get(), cert)
                                 : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1 || std::fflush(file.get()) != 0) Fail("cannot write " + temp.string());
  file.reset();
  std::filesystem::rename(temp, path);
}

bool ValidFor(X509* cert, long seconds) {
  std::time_t limit = std::time(nullptr) + seconds;
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}

bool CoversHost(X509* cert, const std::string& host) {
  return IsIpLiteral(host) ? X509_check_ip_asc(cert, host.c_str(), 0) == 1
                           : X509_check_host(cert, host.c_str(), host.size(), 0, nullptr) == 1;
}

class DirLock {
 public:
  explicit DirLock(const std::filesystem::path& dir)
      : fd_(::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) Fail("cannot lock " + (dir / ".lock").string());
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

}  // namespace

SandboxPki LoadOrMakePki(const std::filesystem::path& dir, std::string_view hostView) {
  std::string host(hostView);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot make the state directory " + dir.string() + ": " + ec.message());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  DirLock lock(dir);
  SandboxPki pki{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
  const std::filesystem::path caKeyPath = dir / "ca.key";

  CertPtr ca = ReadCert(pki.caCert);
  KeyPtr caKey = ReadKey(caKeyPath);
  bool newCa = false;
  if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 || !ValidFor(ca.get(), kCaMargin)) {
    ERR_clear_error();
    caKey = NewKey();
    ca = NewCert(caKey.get(), "", nullptr, caKey.get());
    WritePem(caKeyPath, nullptr, caKey.get());
    WritePem(pki.caCert, ca.get(), nullptr);
    newCa = true;
  }

  CertPtr server = ReadCert(pki.server.cert);
  KeyPtr serverKey = ReadKey(pki.server.key);
  const bool reusable = !newCa && server && serverKey && X509_check_private_key(server.get(), serverKey.get()) == 1 &&
                        X509_verify(server.get(), caKey.get()) == 1 && CoversHost(server.get(), host) &&
                        ValidFor(server.get(), kServerMargin);
  ERR_clear_error();
  if (!reusable) {
    serverKey = NewKey();
    server = NewCert(serverKey.get(), host, ca.get(), caKey.get());
    WritePem(pki.server.key, nullptr, serverKey.get());
    WritePem(pki.server.cert, server.get(), nullptr);
  }
  return pki;
}

}  // namespace kmcp::sandbox

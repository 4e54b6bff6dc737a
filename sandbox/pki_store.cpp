/*
 * Keeps a CA and a server certificate as PEM files in a state directory and reuses them across
 * runs. LoadOrMakePki takes an exclusive lock on the directory and reads whatever files are there.
 * It remakes the CA when the CA is missing, does not match its key, or is near its end. It
 * reissues the server certificate when the CA was remade or when any key, signature, host or
 * expiry check fails. Each file is written under a temporary name and then renamed into place.
 */
#include "sandbox/pki_store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/certificate.h"

namespace kmcp::sandbox {
namespace {

using namespace std::chrono_literals;
using testing::CertPtr;
using testing::KeyPtr;
using testing::NewCert;
using testing::NewKey;

// 24h counts as one day and leap days are ignored, so the CA lasts 3650 days and the server
// certificate 365.
constexpr std::chrono::seconds kCaLifetime = 10 * 365 * 24h;
constexpr std::chrono::seconds kServerLifetime = 365 * 24h;
// Renewed when fewer days than these remain.
constexpr std::chrono::seconds kCaMargin = 30 * 24h;
// For example, a server certificate with 5 days left fails the 7-day check and is reissued when
// the sandbox starts.
constexpr std::chrono::seconds kServerMargin = 7 * 24h;
constexpr const char* kOrganization = "korvanta-mcp sandbox";

// Every failure carries this prefix and is a std::runtime_error, as the header promises.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("sandbox certificates: " + what); }

// A missing, unreadable or non-PEM file gives an empty pointer, and the caller treats it as "make
// a new one". ERR_clear_error drops the error OpenSSL queues on a failed parse, so a later,
// unrelated call cannot report it.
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
  // Each call writes only one of cert and key, the certificate when both are given. Mode 0600 for
  // a key and 0644 for a certificate is set when the temporary file is created.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key != nullptr ? 0600 : 0644);
  if (fd < 0) Fail("cannot write " + temp.string());
  std::unique_ptr<FILE, decltype(&std::fclose)> file(::fdopen(fd, "w"), std::fclose);
  // fdopen failed, so the descriptor was not handed to a FILE and still has to be closed here.
  if (!file) {
    ::close(fd);
    Fail("cannot write " + temp.string());
  }
  const int ok = cert != nullptr ? PEM_write_X509(file.get(), cert)
                                 : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  // fflush surfaces a buffered write error before the rename makes the file visible under its real
  // name.
  if (ok != 1 || std::fflush(file.get()) != 0) Fail("cannot write " + temp.string());
  file.reset();
  // A failed rename throws std::filesystem::filesystem_error, which is also a std::runtime_error.
  std::filesystem::rename(temp, path);
}

bool ValidFor(X509* cert, std::chrono::seconds margin) {
  // A certificate is valid when its notAfter is later than now plus margin. X509_cmp_time returns
  // 0 for a malformed time, and that counts as not valid.
  std::time_t limit = std::time(nullptr) + margin.count();
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}

bool CoversHost(X509* cert, const std::string& host) {
  // An IP literal is matched against the certificate's IP address entries and a name against its
  // DNS names.
  return testing::IsIpLiteral(host) ? X509_check_ip_asc(cert, host.c_str(), 0) == 1
                                    : X509_check_host(cert, host.c_str(), host.size(), 0, nullptr) == 1;
}

class DirLock {
 public:
  explicit DirLock(const std::filesystem::path& dir)
      : fd_(::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // flock blocks until another process holding the lock closes its descriptor. The destructor's
    // close releases the lock; when this constructor throws, no destructor runs.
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
  const std::string host = testing::WithoutBrackets(std::string(hostView));
  std::error_code ec;
  if (!std::filesystem::is_directory(dir)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot make the state directory " + dir.string() + ": " + ec.message());
    // Mode 0700 is set only on a directory made here; an existing directory keeps its mode.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  // The lock is held until return, so a second sandbox on the same directory waits and then finds
  // the files this one wrote.
  DirLock lock(dir);
  SandboxPki pki{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
  const std::filesystem::path caKeyPath = dir / "ca.key";

  CertPtr ca = ReadCert(pki.caCert);
  KeyPtr caKey = ReadKey(caKeyPath);
  bool newCa = false;
  // The CA is remade when either file is missing, when the key does not match the certificate, or
  // when fewer than 30 days remain. ERR_clear_error drops errors that a failed check may have
  // queued.
  if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 || !ValidFor(ca.get(), kCaMargin)) {
    ERR_clear_error();
    caKey = NewKey();
    ca = NewCert(
        caKey.get(),
        {.organization = kOrganization, .commonName = "korvanta-mcp sandbox CA", .lifetime = kCaLifetime, .host = ""},
        nullptr, caKey.get());
    // The key is written before the certificate. If the process stops between the two writes,
    // ca.pem and ca.key no longer match, so the next start makes both again.
    WritePem(caKeyPath, nullptr, caKey.get());
    WritePem(pki.caCert, ca.get(), nullptr);
    newCa = true;
  }

  CertPtr server = ReadCert(pki.server.cert);
  KeyPtr serverKey = ReadKey(pki.server.key);
  // A new CA always forces a new server certificate, because the old one was signed by the
  // replaced key. X509_verify checks that this CA's key made the signature.
  const bool reusable = !newCa && server && serverKey && X509_check_private_key(server.get(), serverKey.get()) == 1 &&
                        X509_verify(server.get(), caKey.get()) == 1 && CoversHost(server.get(), host) &&
                        ValidFor(server.get(), kServerMargin);
  ERR_clear_error();
  if (!reusable) {
    serverKey = NewKey();
    // The certificate is issued for host and signed with the CA certificate and the CA key.
    server = NewCert(serverKey.get(),
                     {.organization = kOrganization, .commonName = host, .lifetime = kServerLifetime, .host = host},
                     ca.get(), caKey.get());
    WritePem(pki.server.key, nullptr, serverKey.get());
    WritePem(pki.server.cert, server.get(), nullptr);
  }
  return pki;
}

}  // namespace kmcp::sandbox

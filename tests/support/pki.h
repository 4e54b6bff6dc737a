// Test certificates made at run time: a CA the client is told to trust, and
// server certificates signed by it (or deliberately not) for negative tests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kmcp::testing {

struct CertFiles {
  std::filesystem::path cert;  // PEM certificate
  std::filesystem::path key;   // PEM private key (unencrypted)
};

class TestPki {
 public:
  // The process-wide instance: keys are made once and the directory is removed
  // at exit.
  static TestPki& Get();

  // Makes a fresh CA in its own temporary directory.
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& CaCertPath() const { return ca_.cert; }

  // A certificate for `host` (a DNS name or an IP literal, put in the
  // subjectAltName) signed by this CA. Made once per host.
  CertFiles ServerCert(std::string_view host);

  // A self-signed certificate for `host` that no client trusts.
  CertFiles SelfSignedCert(std::string_view host);

 private:
  struct CaKeys;  // the CA's key and certificate in memory, for signing
  CertFiles Issue(std::string_view host, bool signedByCa);

  std::filesystem::path dir_;
  std::unique_ptr<CaKeys> caKeys_;
  CertFiles ca_;
  std::mutex mutex_;
  std::map<std::string, CertFiles, std::less<>> issued_;
  int counter_ = 0;
};

}  // namespace kmcp::testing

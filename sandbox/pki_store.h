// The sandbox's own certificate authority, kept in a state directory so that
// a client told to trust it once (SSL_CERT_FILE) keeps trusting it: made on
// first use, reused afterwards, and renewed only when it nears its end. The
// server certificate for the API host is reissued when it is missing,
// expiring, for another host, or not signed by the CA.
#pragma once

#include <filesystem>
#include <string_view>

#include "tests/support/pki.h"

namespace kmcp::sandbox {

struct SandboxPki {
  std::filesystem::path caCert;  // <dir>/ca.pem, for SSL_CERT_FILE
  testing::CertFiles server;     // <dir>/server.pem and <dir>/server.key
};

// Files in `dir` (made with mode 0700 when missing): ca.pem, ca.key,
// server.pem, server.key; the keys with mode 0600. Safe against another
// sandbox starting on the same directory at the same time. Throws
// std::runtime_error when the directory or the files cannot be written.
SandboxPki LoadOrMakePki(const std::filesystem::path& dir, std::string_view host);

}  // namespace kmcp::sandbox

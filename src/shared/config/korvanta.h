// Where the Korvanta service is and how to authenticate to it.
//
// The API domain is fixed when the program is built (the CMake cache variable
// KORVANTA_API_DOMAIN); the token is read from KORVANTA_API_TOKEN afresh on
// every request and never stored.
#pragma once

#include <string>
#include <string_view>

namespace kmcp::config {

class KorvantaConfig {
 public:
  virtual ~KorvantaConfig() = default;
  virtual std::string_view APIDomain() const = 0;
  // The current value of KORVANTA_API_TOKEN, or "" when it is unset.
  virtual std::string APIToken() const = 0;
};

// Every answer is computed at the moment of the call, so instances hold nothing.
class korvantaEnvConfig final : public KorvantaConfig {
 public:
  std::string_view APIDomain() const override;
  std::string APIToken() const override;
};

}  // namespace kmcp::config

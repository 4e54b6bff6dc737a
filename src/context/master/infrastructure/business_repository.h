// The business repository on the service API: GET /businesses.
#pragma once

#include <memory>
#include <string_view>

#include "context/master/domain/repository/business_repository.h"
#include "context/master/infrastructure/api_list_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

// Supplies what the shared list repository needs for businesses: the interface it derives from,
// the operation whose path it requests and its two error texts.
struct BusinessListTraits {
  using Interface = repository::BusinessRepository;
  // Must name a GET operation, or the repository's static_assert stops the build.
  static constexpr auto& kOperation = korvanta::api::kListBusinesses;
  static constexpr std::string_view kRequestFailed = "failed to list businesses";
  // Wraps the decoder's error when the body does not fit the business list envelope.
  static constexpr std::string_view kUndecodable = "failed to unmarshal business list response";
};

using BusinessRepository = ApiListRepository<BusinessListTraits>;
// Keeps including files from instantiating the template themselves.
extern template class ApiListRepository<BusinessListTraits>;

std::shared_ptr<BusinessRepository> NewBusinessRepository(
    std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::master::infrastructure

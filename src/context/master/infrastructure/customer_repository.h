// The customer repository on the service API: GET /customers.
#pragma once

#include <memory>
#include <string_view>

#include "context/master/domain/repository/customer_repository.h"
#include "context/master/infrastructure/api_list_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

// Supplies what the shared list repository needs for customers: the interface it derives from, the
// operation whose path it requests and its two error texts.
struct CustomerListTraits {
  using Interface = repository::CustomerRepository;
  // Must name a GET operation, or the repository's static_assert stops the build.
  static constexpr auto& kOperation = korvanta::api::kListCustomers;
  static constexpr std::string_view kRequestFailed = "failed to list customers";
  // Wraps the decoder's error when the body does not fit the customer list envelope.
  static constexpr std::string_view kUndecodable = "failed to unmarshal customer list response";
};

using CustomerRepository = ApiListRepository<CustomerListTraits>;
// Keeps including files from instantiating the template themselves.
extern template class ApiListRepository<CustomerListTraits>;

std::shared_ptr<CustomerRepository> NewCustomerRepository(
    std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::master::infrastructure

// The wiring of the master context: its four lookup chains on the Client
// of the process.
//
//   auto master = master::wiring::BuildDependencies(client);
//   master.UserHandler->RegisterTools(server);   // then departments, customers, businesses
//
// The handlers registered on a server must outlive it.
#pragma once

#include <memory>

#include "context/master/handler/business_handler.h"
#include "context/master/handler/customer_handler.h"
#include "context/master/handler/department_handler.h"
#include "context/master/handler/user_handler.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::wiring {

struct Dependencies {
  std::shared_ptr<handler::UserHandler> UserHandler;
  std::shared_ptr<handler::DepartmentHandler> DepartmentHandler;
  std::shared_ptr<handler::CustomerHandler> CustomerHandler;
  std::shared_ptr<handler::BusinessHandler> BusinessHandler;
};

// The four chains on `client`. Nothing is contacted here.
Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::master::wiring

// The wiring of the master context: its four lookup chains on one Client.
//
//   auto master = master::wiring::BuildDependencies();
//   master.UserHandler->RegisterTools(server);   // then departments, customers, businesses
//
// The handlers registered on a server must outlive it.
#pragma once

#include <memory>

#include "context/master/handler/business_handler.h"
#include "context/master/handler/customer_handler.h"
#include "context/master/handler/department_handler.h"
#include "context/master/handler/user_handler.h"
#include "shared/config/korvanta.h"

namespace kmcp::master::wiring {

struct Dependencies {
  std::shared_ptr<handler::UserHandler> UserHandler;
  std::shared_ptr<handler::DepartmentHandler> DepartmentHandler;
  std::shared_ptr<handler::CustomerHandler> CustomerHandler;
  std::shared_ptr<handler::BusinessHandler> BusinessHandler;
  std::shared_ptr<const config::KorvantaConfig> Config;
};

// Makes the context's Client, whose token is read from the environment on
// every request, and the four chains on it. Nothing is contacted here.
Dependencies BuildDependencies();

}  // namespace kmcp::master::wiring

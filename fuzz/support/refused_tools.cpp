#include "fuzz/support/refused_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "context/master/infrastructure/business_repository.h"
#include "context/master/infrastructure/customer_repository.h"
#include "context/master/infrastructure/department_repository.h"
#include "context/master/infrastructure/user_repository.h"
#include "context/master/usecase/business_interactor.h"
#include "context/master/usecase/customer_interactor.h"
#include "context/master/usecase/department_interactor.h"
#include "context/master/usecase/user_interactor.h"
#include "context/project/infrastructure/project_department_repository.h"
#include "context/project/infrastructure/project_member_repository.h"
#include "context/project/infrastructure/project_repository.h"
#include "context/project/usecase/project_department_interactor.h"
#include "context/project/usecase/project_interactor.h"
#include "context/project/usecase/project_member_interactor.h"
#include "context/report/infrastructure/work_report_repository.h"
#include "context/report/usecase/work_report_interactor.h"
#include "fuzz/support/check.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::fuzz {
namespace {

// A loopback port bound but never listened on: the kernel answers every
// connection attempt with a reset, and nobody else can take the port while
// the socket stays open.
int BindRefusingSocket(std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "cannot create the refusing socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  Check(::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0,
        "cannot bind the refusing socket");
  address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  return fd;
}

std::shared_ptr<const korvanta::Client> RefusedClient(const std::string& address) {
  return korvanta::NewClient(address, [] { return std::string("fuzz-token"); });
}

}  // namespace

RefusedTools::RefusedTools() {
  // The Client honours proxy variables; none may lead it off the loopback.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  std::string address;
  refusingSocket_ = BindRefusingSocket(address);

  // One Client per context, as at start-up.
  {
    const auto client = RefusedClient(address);
    report_.Handler = report::handler::NewReportHandler(report::usecase::NewWorkReportInteractor(
        report::infrastructure::NewWorkReportRepository(client)));
  }
  {
    namespace p = project;
    const auto client = RefusedClient(address);
    project_.ProjectHandler = p::handler::NewProjectHandler(
        p::usecase::NewProjectInteractor(p::infrastructure::NewProjectRepository(client)));
    project_.ProjectMemberHandler =
        p::handler::NewProjectMemberHandler(p::usecase::NewProjectMemberInteractor(
            p::infrastructure::NewProjectMemberRepository(client)));
    project_.ProjectDepartmentHandler =
        p::handler::NewProjectDepartmentHandler(p::usecase::NewProjectDepartmentInteractor(
            p::infrastructure::NewProjectDepartmentRepository(client)));
  }
  {
    namespace m = master;
    const auto client = RefusedClient(address);
    master_.UserHandler = m::handler::NewUserHandler(
        m::usecase::NewUserInteractor(m::infrastructure::NewUserRepository(client)));
    master_.DepartmentHandler = m::handler::NewDepartmentHandler(
        m::usecase::NewDepartmentInteractor(m::infrastructure::NewDepartmentRepository(client)));
    master_.CustomerHandler = m::handler::NewCustomerHandler(
        m::usecase::NewCustomerInteractor(m::infrastructure::NewCustomerRepository(client)));
    master_.BusinessHandler = m::handler::NewBusinessHandler(
        m::usecase::NewBusinessInteractor(m::infrastructure::NewBusinessRepository(client)));
  }
}

RefusedTools::~RefusedTools() { ::close(refusingSocket_); }

void RefusedTools::Register(mcp::Server& server) const {
  report_.Handler->RegisterTools(server);
  project_.ProjectHandler->RegisterTools(server);
  project_.ProjectMemberHandler->RegisterTools(server);
  project_.ProjectDepartmentHandler->RegisterTools(server);
  master_.UserHandler->RegisterTools(server);
  master_.DepartmentHandler->RegisterTools(server);
  master_.CustomerHandler->RegisterTools(server);
  master_.BusinessHandler->RegisterTools(server);
}

}  // namespace kmcp::fuzz

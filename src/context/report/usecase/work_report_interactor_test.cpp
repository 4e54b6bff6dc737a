/*
 * Tests the interactor against a mocked repository. One test shows that an empty dimension_1 is
 * refused before any repository call. One shows that a blank one passes through along with the
 * caller's context. One shows that a repository failure comes back wrapped once more.
 */
#include "context/report/usecase/work_report_interactor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/base/run_task.h"

namespace kmcp::report::usecase {
namespace {

using entity::WorkReport;
using repository::GetMonthlyParams;
using ::testing::_;
using ::testing::Field;

class MockRepository : public repository::WorkReportRepository {
 public:
  // The mock matches the const override, so the interactor's calls reach it through the base
  // interface.
  MOCK_METHOD(Task<WorkReport>, GetMonthly, (const Context&, const GetMonthlyParams&),
              (const, override));
};

// A Task that gives `value` at once, for mock actions that capture test
// locals and so cannot be coroutines themselves.
template <class T>
Task<T> Ready(Expected<T> value) {
  co_return value;
}

TEST(WorkReportInteractorTest, RefusesEmptyDimension1WithoutAskingTheRepository) {
  auto repo = std::make_shared<MockRepository>();
  // Zero expected calls proves the emptiness check runs before any request.
  EXPECT_CALL(*repo, GetMonthly).Times(0);
  GetMonthlyParams params;
  params.Since = "2025-01-01";
  const Context ctx{};
  auto useCase = NewWorkReportInteractor(repo);
  auto result = RunTask(useCase->GetMonthly(ctx, params));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "dimension_1 is required");
}

TEST(WorkReportInteractorTest, PassesTheQueryAndContextOnAndReturnsTheReport) {
  auto repo = std::make_shared<MockRepository>();
  std::stop_source stop;
  const Context ctx{stop.get_token()};
  WorkReport report;
  report.StartDate = "2025-01-01";
  report.DimensionKey1 = "user";
  // Matching on " " shows that a blank dimension passes the check, since only emptiness is
  // refused.
  EXPECT_CALL(*repo, GetMonthly(_, Field(&GetMonthlyParams::Dimension1, " ")))
      .WillOnce([&](const Context& got, const GetMonthlyParams&) -> Task<WorkReport> {
        // The same stop state, so cancelling the call ends the request.
        stop.request_stop();
        EXPECT_TRUE(got.cancelled());
        return Ready<WorkReport>(report);
      });
  GetMonthlyParams params;
  params.Dimension1 = " ";
  auto useCase = NewWorkReportInteractor(repo);
  auto result = RunTask(useCase->GetMonthly(ctx, params));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->StartDate, "2025-01-01");
  EXPECT_EQ(result->DimensionKey1, "user");
}

TEST(WorkReportInteractorTest, WrapsRepositoryFailure) {
  auto repo = std::make_shared<MockRepository>();
  EXPECT_CALL(*repo, GetMonthly)
      .WillOnce([](const Context&, const GetMonthlyParams&) -> Task<WorkReport> {
        // This action captures nothing, so it can be a coroutine itself. Its error already carries
        // the prefix, so the expected message shows the prefix twice.
        co_return Unexpected(Error("failed to get monthly work report: boom"));
      });
  GetMonthlyParams params;
  params.Dimension1 = "user";
  const Context ctx{};
  auto useCase = NewWorkReportInteractor(repo);
  auto result = RunTask(useCase->GetMonthly(ctx, params));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "failed to get monthly work report: failed to get monthly work report: boom");
}

}  // namespace
}  // namespace kmcp::report::usecase

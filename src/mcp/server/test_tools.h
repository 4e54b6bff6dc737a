// Test support: records and tools used by the server's tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/record.h"
#include "mcp/server/server.h"
#include "mcp/server/tool.h"

namespace kmcp::mcp::testing {

// A list element of the echo input; the "required," mark on id and omit_empty on label mean an
// element may leave out its label but not its id.
struct Item {
  std::int64_t Id = 0;
  std::string Label;
};
// Arguments of "echo": only count is required, and the decoder fills the others with their
// defaults when the call leaves them out.
struct EchoInput {
  std::int64_t Count = 0;
  std::optional<std::string> Note;
  std::vector<Item> Items;
  // When true, the handler returns its error before building any output.
  bool Fail = false;
};
// Output twin of Item whose fields have no omit_empty, so an element copied from an Item without a
// label is written with "label":"".
struct ItemOut {
  std::int64_t Id = 0;
  std::string Label;
};
// Keys declared out of order, so the sorted output differs from field order.
struct EchoOutput {
  // Declared first yet written last, since the output keys are sorted.
  std::string Zeta;
  std::int64_t Count = 0;
  std::optional<std::string> Note;
  std::vector<ItemOut> Items;
  // Written as a number even when whole: 4 / 4 gives "ratio":1.
  double Ratio = 0;
};

// A record with no fields; "noop" and "gate" use it so that absent or null arguments decode
// without error.
struct Empty {};
struct OkOutput {
  bool Ok = false;
};

// Reports whether the gate call ended through its stop rather than through Open.
struct GateOutput {
  bool Stopped = false;
};

}  // namespace kmcp::mcp::testing

// The leading "required," in the description marks id as required in the derived schema, which is
// why an element without id is refused.
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::Item> = std::tuple{
    field("id", &kmcp::mcp::testing::Item::Id, "required,項目 ID。"),
    field("label", &kmcp::mcp::testing::Item::Label, "ラベル。", omit_empty),
};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::EchoInput> = std::tuple{
    field("count", &kmcp::mcp::testing::EchoInput::Count, "required,数。"),
    field("note", &kmcp::mcp::testing::EchoInput::Note, "メモ。", omit_empty),
    field("items", &kmcp::mcp::testing::EchoInput::Items, "項目。", omit_empty),
    field("fail", &kmcp::mcp::testing::EchoInput::Fail, "失敗させる。", omit_empty),
};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::ItemOut> = std::tuple{
    field("id", &kmcp::mcp::testing::ItemOut::Id),
    field("label", &kmcp::mcp::testing::ItemOut::Label),
};
// No field here is omitted when empty, so an absent note is written as null and an empty list as
// [].
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::EchoOutput> = std::tuple{
    field("zeta", &kmcp::mcp::testing::EchoOutput::Zeta),
    field("count", &kmcp::mcp::testing::EchoOutput::Count),
    field("note", &kmcp::mcp::testing::EchoOutput::Note),
    field("items", &kmcp::mcp::testing::EchoOutput::Items),
    field("ratio", &kmcp::mcp::testing::EchoOutput::Ratio),
};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::Empty> = std::tuple{};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::OkOutput> = std::tuple{
    field("ok", &kmcp::mcp::testing::OkOutput::Ok),
};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::GateOutput> = std::tuple{
    field("stopped", &kmcp::mcp::testing::GateOutput::Stopped),
};

namespace kmcp::mcp::testing {

// "echo": returns its input (with a fixed text and count / 4), or fails with
// "echo failed: boom" when `fail` is set.
inline void AddEcho(Server& server) {
  // Registered through the overload that takes a description only.
  AddTool<EchoInput, EchoOutput>(
      server, "echo", "入力を返す。<b>",
      [](const Context&, const CallToolRequest&, const EchoInput& in) -> Expected<EchoOutput> {
        if (in.Fail) return Unexpected(Error("echo failed: boom"));
        EchoOutput out;
        out.Zeta = "<&>\u2028";
        out.Count = in.Count;
        out.Note = in.Note;
        // Each input Item becomes an ItemOut with the same id and label.
        for (const auto& item : in.Items) out.Items.push_back({item.Id, item.Label});
        // The division is done in double: count 6 gives 1.5, and count 9007199254740993 first
        // rounds to 9007199254740992 and gives 2251799813685248.
        out.Ratio = static_cast<double>(in.Count) / 4;
        return out;
      });
}

// "noop": no arguments, answers {"ok":true}.
inline void AddNoop(Server& server, std::string name = "noop") {
  // Takes the name by value so the same handler can be registered under several names.
  AddTool<Empty, OkOutput>(server, std::move(name), "何もしない。",
                           [](const Context&, const CallToolRequest&, const Empty&) -> Expected<OkOutput> {
                             return OkOutput{true};
                           });
}

// A tool "gate" whose calls wait, on the server's loop, until the gate opens
// or the call's stop is requested. The test's thread opens it and watches.
class Gate {
 public:
  // The handler captures this, so the Gate must outlive every call the server may still run.
  void AddTo(Server& server) {
    AddTool<Empty, GateOutput>(server, "gate", "開くまで待つ。",
                               [this](const Context& ctx, const CallToolRequest&, const Empty&) {
                                 return Pass(ctx);
                               });
  }

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    for (const auto& timer : waiting_) {
      // The cancel is posted to the timer's own executor, so it runs on the server's loop rather
      // than on the calling thread.
      boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    changed_.notify_all();
  }

  // Waits until `count` calls have entered the handler in all.
  bool WaitEntered(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Counts only grow, so the predicate stays true once reached, even after the calls have left.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
  }
  // Waits until `count` calls have seen their stop requested.
  bool WaitStopped(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopped_ >= count; });
  }
  int Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  // The highest number of calls seen inside the handler at the same moment.
  int MaxInside() {
    std::lock_guard lock(mutex_);
    return maxInside_;
  }

 private:
  Task<GateOutput> Pass(const Context& ctx) {
    // An expiry of time_point::max never comes by itself: only a cancel from Open or from the stop
    // callback wakes the wait.
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                             boost::asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex_);
      ++entered_;
      ++inside_;
      maxInside_ = std::max(maxInside_, inside_);
      // Registered under the lock so that an Open on the other thread finds this timer and cancels
      // it.
      waiting_.push_back(timer);
      changed_.notify_all();
    }
    {
      // The stop is requested on the loop, like the wait.
      std::stop_callback onStop(ctx.stop, [timer] { timer->cancel(); });
      // The condition is checked again after every wake, because one wake does not tell which of
      // the two conditions ended the wait.
      while (!IsOpen() && !ctx.cancelled()) {
        boost::system::error_code woken;
        // redirect_error keeps the operation_aborted that a cancel produces in woken instead of
        // throwing it out of the coroutine.
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, woken));
      }
    }
    std::lock_guard lock(mutex_);
    // The timer is dropped from waiting_ so a later Open does not post a cancel for a finished
    // call.
    std::erase(waiting_, timer);
    --inside_;
    const bool stopped = ctx.cancelled();
    if (stopped) ++stopped_;
    changed_.notify_all();
    co_return GateOutput{stopped};
  }

  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // Guards every counter, open_ and waiting_, which the loop's coroutines and the test's thread
  // share.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiting_;
  bool open_ = false;
  int entered_ = 0;
  int inside_ = 0;
  int maxInside_ = 0;
  int stopped_ = 0;
};

}  // namespace kmcp::mcp::testing

// The bounded queue of the worker pool: what is refused, and that room comes
// back as queued tasks start.
#include "mcp/server/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kmcp::mcp {
namespace {

using namespace std::chrono_literals;

// One thread, held busy by a first task until `Release`, so that every later
// task has to wait in the queue. The tasks share what they touch, so that
// none outlives it.
class HeldPool {
 public:
  HeldPool(std::size_t maxQueued, std::size_t maxQueuedWeight) : pool_(1, maxQueued, maxQueuedWeight) {
    auto started = shared_->running.get_future();
    EXPECT_TRUE(pool_.Submit([shared = shared_] {
      shared->running.set_value();
      shared->release.wait();
    }));
    started.wait();
  }
  ~HeldPool() { Release(); }

  // Submits a task that counts its run; true if taken.
  bool Submit(std::size_t weight) {
    return pool_.Submit([shared = shared_] { shared->ran.fetch_add(1); }, weight);
  }
  void Release() {
    if (!released_) shared_->gate.set_value();
    released_ = true;
  }
  // Waits (at most 10 s) until `count` counted tasks have run.
  bool Ran(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (shared_->ran.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  int RanCount() const { return shared_->ran.load(); }

 private:
  struct Shared {
    std::promise<void> running;
    std::promise<void> gate;
    std::shared_future<void> release = gate.get_future().share();
    std::atomic<int> ran{0};
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool released_ = false;
  WorkerPool pool_;
};

TEST(WorkerPoolTest, RefusesWhatDoesNotFitTheQueue) {
  struct Case {
    std::string name;
    std::size_t maxQueued;
    std::size_t maxQueuedWeight;
    std::vector<std::size_t> weights;
    std::vector<bool> taken;
  };
  const std::vector<Case> cases = {
      {"by count", 2, 1000, {1, 1, 1, 1}, {true, true, false, false}},
      {"by weight", 10, 10, {4, 4, 4}, {true, true, false}},
      {"a light task after a refused heavy one", 10, 10, {6, 5, 4}, {true, false, true}},
      {"anything fits an empty queue", 10, 10, {50, 1}, {true, false}},
      {"no weight at all", 3, 0, {0, 0, 0, 0}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPool pool(c.maxQueued, c.maxQueuedWeight);
    std::vector<bool> taken;
    for (const auto weight : c.weights) taken.push_back(pool.Submit(weight));
    EXPECT_EQ(taken, c.taken);
    pool.Release();
    const int expected = static_cast<int>(std::count(c.taken.begin(), c.taken.end(), true));
    EXPECT_TRUE(pool.Ran(expected));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.RanCount(), expected) << "a refused task ran";
  }
}

TEST(WorkerPoolTest, RoomComesBackAsQueuedTasksStart) {
  HeldPool pool(2, 10);
  EXPECT_TRUE(pool.Submit(5));
  EXPECT_TRUE(pool.Submit(5));
  EXPECT_FALSE(pool.Submit(1));
  pool.Release();
  ASSERT_TRUE(pool.Ran(2));
  EXPECT_TRUE(pool.Submit(5));
  EXPECT_TRUE(pool.Submit(5));
  EXPECT_TRUE(pool.Ran(4));
}

}  // namespace
}  // namespace kmcp::mcp

#include "mcp/server/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kmcp::mcp {

struct WorkerPool::State {
  const std::size_t maxThreads;
  const std::size_t maxQueued;
  std::mutex mutex;
  std::condition_variable work;   // a task was queued, or the pool closed
  std::condition_variable space;  // a queued task was taken
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closed = false;

  State(std::size_t threadLimit, std::size_t queueLimit)
      : maxThreads(threadLimit), maxQueued(queueLimit) {}

  static void Work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->work.wait(lock, [&] { return !self->queue.empty() || self->closed; });
      --self->idle;
      if (self->queue.empty()) break;  // closed and drained
      auto task = std::move(self->queue.front());
      self->queue.pop_front();
      self->space.notify_one();
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds before sleeping again
      lock.lock();
    }
    --self->threads;
  }
};

WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t maxQueued)
    : state_(std::make_shared<State>(maxThreads == 0 ? 1 : maxThreads, maxQueued == 0 ? 1 : maxQueued)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->work.notify_all();
  state_->space.notify_all();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  state_->space.wait(lock, [&] { return state_->queue.size() < state_->maxQueued; });
  state_->queue.push_back(std::move(task));
  // Tasks not yet picked up by an idle thread need a new one.
  if (state_->queue.size() > state_->idle && state_->threads < state_->maxThreads) {
    try {
      std::thread(State::Work, state_).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      if (state_->threads == 0) {
        auto inline_task = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        inline_task();
        return;
      }
    }
  }
  state_->work.notify_one();
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace kmcp::mcp

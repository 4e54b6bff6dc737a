#include "mcp/server/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kmcp::mcp {

struct WorkerPool::State {
  struct Queued {
    std::function<void()> task;
    std::size_t weight;
  };

  const std::size_t maxThreads;
  const std::size_t maxQueued;
  const std::size_t maxQueuedWeight;
  std::mutex mutex;
  std::condition_variable work;  // a task was queued, or the pool closed
  std::deque<Queued> queue;
  std::size_t queuedWeight = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closed = false;

  State(std::size_t threadLimit, std::size_t queueLimit, std::size_t weightLimit)
      : maxThreads(threadLimit), maxQueued(queueLimit), maxQueuedWeight(weightLimit) {}

  bool Fits(std::size_t weight) const {
    if (queue.empty()) return true;
    return queue.size() < maxQueued && weight <= maxQueuedWeight && queuedWeight <= maxQueuedWeight - weight;
  }

  static void Work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->work.wait(lock, [&] { return !self->queue.empty() || self->closed; });
      --self->idle;
      if (self->queue.empty()) break;  // closed and drained
      auto task = std::move(self->queue.front().task);
      self->queuedWeight -= self->queue.front().weight;
      self->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task holds before sleeping again
      lock.lock();
    }
    --self->threads;
  }
};

WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t maxQueued, std::size_t maxQueuedWeight)
    : state_(std::make_shared<State>(maxThreads == 0 ? 1 : maxThreads, maxQueued == 0 ? 1 : maxQueued,
                                     maxQueuedWeight)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->work.notify_all();
}

bool WorkerPool::Submit(std::function<void()> task, std::size_t weight) {
  std::unique_lock lock(state_->mutex);
  if (!state_->Fits(weight)) return false;
  state_->queue.push_back({std::move(task), weight});
  state_->queuedWeight += weight;
  // Tasks not yet picked up by an idle thread need a new one.
  if (state_->queue.size() > state_->idle && state_->threads < state_->maxThreads) {
    try {
      std::thread(State::Work, state_).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      // Running the task here instead would hold up the caller for as long
      // as the task takes.
      if (state_->threads == 0) {
        state_->queuedWeight -= weight;
        auto dropped = std::move(state_->queue.back().task);
        state_->queue.pop_back();
        lock.unlock();  // what the task holds is released outside the lock
        return false;
      }
    }
  }
  state_->work.notify_one();
  return true;
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace kmcp::mcp

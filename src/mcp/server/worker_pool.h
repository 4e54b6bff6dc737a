// A pool of worker threads that grows on demand, with a bounded queue.
//
// No thread exists until the first task; a new one is started whenever a
// task is submitted and every thread is busy, up to `maxThreads`. Beyond that
// tasks wait in a queue of at most `maxQueued` tasks whose weights (what the
// caller counts as the memory a waiting task holds) add up to at most
// `maxQueuedWeight`. Submit never blocks: a task that does not fit is refused,
// so the submitting thread can go on with other work and memory stays bounded
// however fast tasks arrive. A task always fits an empty queue, whatever its
// weight.
//
//   WorkerPool pool(64, 1024, 64 << 20);
//   if (!pool.Submit([] { ServeOneRequest(); }, requestBytes)) RefuseRequest();
//
// The threads are detached and share the pool's state, so destroying the
// pool never waits for a running task: idle threads end, busy ones end after
// their task (and after the tasks still queued).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kmcp::mcp {

class WorkerPool {
 public:
  WorkerPool(std::size_t maxThreads, std::size_t maxQueued, std::size_t maxQueuedWeight);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker thread, at once or after the tasks queued before
  // it. False, with `task` dropped unrun, when the queue is full or no worker
  // thread can be started at all.
  [[nodiscard]] bool Submit(std::function<void()> task, std::size_t weight = 0);

  // The number of worker threads started and not yet ended.
  std::size_t Threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kmcp::mcp

// A pool of worker threads that grows on demand.
//
// No thread exists until the first task; a new one is started whenever a
// task is submitted and every thread is busy, up to `maxThreads`. Beyond that
// tasks wait in a queue of at most `maxQueued`; Submit blocks while the queue
// is full, so memory stays bounded however fast tasks arrive.
//
//   WorkerPool pool(64, 1024);
//   pool.Submit([] { ServeOneRequest(); });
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
  WorkerPool(std::size_t maxThreads, std::size_t maxQueued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker thread. Blocks while the queue is full. If no
  // thread can be started at all, runs the task on the calling thread.
  void Submit(std::function<void()> task);

  // The number of worker threads started and not yet ended.
  std::size_t Threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kmcp::mcp

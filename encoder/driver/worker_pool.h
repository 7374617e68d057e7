// The threads of a run, all owned here. A job runs on the team: run() hands
// the same function to every team worker (the calling thread is worker 0) and
// returns when all of them have finished it. The workers wait between jobs,
// spinning for a moment before they sleep, so a frame's job costs at most a
// wake-up, not a thread start. A task (the frame reader's decoding and its
// steps, pass 1's counting) takes a thread of its own for as long as it runs:
// one the pool keeps beside the team first, then threads lent by the team,
// which is that much smaller until the task ends. So a pool of N workers never
// runs more than N threads besides the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool;

// A task of the pool; join() (or the destructor) waits for its end.
class TPoolTask {
 public:
  TPoolTask() = default;
  TPoolTask(TPoolTask&& other) noexcept : pool_(other.pool_), thread_(other.thread_), ticket_(other.ticket_) {
    other.pool_ = nullptr;
  }
  TPoolTask& operator=(TPoolTask&& other) noexcept;
  TPoolTask(const TPoolTask&) = delete;
  TPoolTask& operator=(const TPoolTask&) = delete;
  ~TPoolTask();
  bool joinable() const { return pool_ != nullptr; }
  // Waits for the task (its thread is back with the pool when it ends) and
  // rethrows what it threw.
  void join();

 private:
  friend class TWorkerPool;
  TPoolTask(TWorkerPool* pool, std::size_t thread, std::uint64_t ticket)
      : pool_(pool), thread_(thread), ticket_(ticket) {}
  TWorkerPool* pool_ = nullptr;
  std::size_t thread_ = 0;
  std::uint64_t ticket_ = 0;  // the thread's task count with this one
};

class TWorkerPool {
 public:
  // workers >= 1; workers - 1 team threads are started, the one beside the
  // team when the first task comes.
  explicit TWorkerPool(std::int32_t workers);
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;
  ~TWorkerPool();

  // The workers the pool was made with: the most a job ever runs on.
  std::int32_t size() const { return size_; }
  // The workers of the next job: the caller and the team threads not lent.
  std::int32_t workers() const;
  // Threads a task may still take: the one beside the team and the team's.
  std::int32_t free_threads() const;
  // Runs task on a thread of its own until it returns (see above); none
  // free is a std::logic_error. Not while a job runs: tasks are started and
  // joined by the caller between jobs.
  TPoolTask start_task(std::function<void()> task);
  // Runs job(worker) on every worker, 0 .. workers()-1. The first exception a
  // worker throws is rethrown here once all have finished.
  void run(const std::function<void(std::int32_t)>& job);
  // The same, but the calling thread first runs serial (work of its own that
  // the job does not touch) and then joins the job as worker 0; the workers
  // start on it at once. An exception of serial is rethrown once all have
  // finished, as a worker's is.
  void run_beside(const std::function<void(std::int32_t)>& job, const std::function<void()>& serial);
  // batch(worker, b) for every b in 0 .. batches-1, each once, spread over
  // the workers of one job (at most `workers` of them, the others idle).
  // Every worker has a run of batches of its own, the same in every call of
  // the same shape, so that what a batch made in one call is mostly read in
  // the next by the core that made it; a worker done with its run helps with
  // the others'.
  void for_each_batch(std::int32_t batches, std::int32_t workers,
                      const std::function<void(std::int32_t worker, std::int32_t batch)>& batch);
  // The same beside serial, as run_beside.
  void for_each_batch_beside(std::int32_t batches, std::int32_t workers,
                             const std::function<void(std::int32_t worker, std::int32_t batch)>& batch,
                             const std::function<void()>& serial);
  // task(worker, t) for every t in 0 .. tasks-1, each once, spread over the
  // workers of one job (at most `workers` of them): every worker free takes
  // the first task not yet taken. For tasks of unequal length, listed longest
  // first, so that the long ones start at once and the short ones fill in.
  void for_each_in_order(std::int32_t tasks, std::int32_t workers,
                         const std::function<void(std::int32_t worker, std::int32_t task)>& task);

 private:
  friend class TPoolTask;
  // A thread of the pool: a team thread, or the one beside the team (the
  // last), which takes no part in jobs.
  struct TThread {
    std::thread thread;
    bool in_team = true;
    bool lent = false;                // running a task, or given one
    std::function<void()> task;       // set while the thread has yet to take it
    std::uint64_t tasks_started = 0;
    std::uint64_t tasks_ended = 0;
    std::exception_ptr task_failure;  // of the task that ended last
    std::int32_t worker = -1;         // in the job published last; -1: not in it
  };
  void work(std::size_t index);
  void run_task(std::unique_lock<std::mutex>& lock, TThread& thread);
  // TPoolTask::join.
  void join_task(std::size_t index, std::uint64_t ticket);
  // Ends and joins the threads started so far.
  void stop_workers();
  void finish_one(std::exception_ptr failure);

  std::int32_t size_;
  std::vector<std::unique_ptr<TThread>> threads_;
  mutable std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::condition_variable task_done_;
  const std::function<void(std::int32_t)>* job_ = nullptr;
  // Something for the threads (a job, a task, the end) is published by a new
  // generation, a job also by a new job number; the job is done when running_
  // is 0. generation_ and running_ are read without the lock while a thread
  // spins.
  std::atomic<std::uint64_t> generation_{0};
  std::uint64_t job_number_ = 0;
  std::atomic<std::int32_t> running_{0};
  bool stopping_ = false;
  std::exception_ptr failure_;
};

// The default number of workers: the machine's cores (1 when unknown), at
// most max_threads.
std::int32_t machine_cores();

// Starts a thread running body. A thread the system cannot start (no room
// for its stack, too many threads) is a TRunError that names the reason, so
// that the run ends with its error line and its clean-up.
std::thread start_thread(std::function<void()> body);

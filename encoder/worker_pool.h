// A fixed set of worker threads that run one job together: run() hands the
// same function to every worker (the calling thread is worker 0) and returns
// when all of them have finished it. The workers wait between jobs, spinning
// for a moment before they sleep, so a frame's job costs at most a wake-up,
// not a thread start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool {
 public:
  // workers >= 1; workers - 1 threads are started.
  explicit TWorkerPool(std::int32_t workers);
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;
  ~TWorkerPool();

  std::int32_t workers() const { return workers_; }
  // Runs job(worker) on every worker, 0 .. workers()-1. The first exception a
  // worker throws is rethrown here once all have finished.
  void run(const std::function<void(std::int32_t)>& job);
  // The same, but the calling thread first runs serial (work of its own that
  // the job does not touch) and then joins the job as worker 0; the workers
  // start on it at once. An exception of serial is rethrown once all have
  // finished, as a worker's is.
  void run_beside(const std::function<void(std::int32_t)>& job, const std::function<void()>& serial);

 private:
  void work(std::int32_t worker);
  // Ends and joins the workers started so far.
  void stop_workers();
  void finish_one(std::exception_ptr failure);

  std::int32_t workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::int32_t)>* job_ = nullptr;
  // A job is published by a new generation and done when running_ is 0;
  // both are read without the lock while a thread spins.
  std::atomic<std::uint64_t> generation_{0};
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

#include "worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "run_error.h"
#include "run_settings.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
// A frame's jobs follow each other within a millisecond or so: a thread that
// waits that long spinning is on its core, with its caches, when the next job
// comes, where one put to sleep is woken late and often on another core.
// Longer pauses (between passes, at the end) sleep.
constexpr std::chrono::microseconds spin_before_sleeping{1000};
constexpr int pauses_between_clock_reads = 64;

void pause_briefly() {
#if defined(__i386__) || defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until done() or the spin time is over; true if done.
template <typename TDone>
bool spin_until(TDone done) {
  const auto give_up = std::chrono::steady_clock::now() + spin_before_sleeping;
  for (;;) {
    for (int k = 0; k < pauses_between_clock_reads; ++k) {
      if (done()) return true;
      pause_briefly();
    }
    if (std::chrono::steady_clock::now() >= give_up) return done();
    // Where the machine has more threads to run than cores (the decoder's,
    // the read-ahead's), they run in the spinning thread's place.
    std::this_thread::yield();
  }
}
}  // namespace

TWorkerPool::TWorkerPool(std::int32_t workers) : workers_(workers < 1 ? 1 : workers) {
  threads_.reserve(static_cast<std::size_t>(workers_ - 1));
  try {
    for (std::int32_t w = 1; w < workers_; ++w) threads_.push_back(start_thread([this, w] { work(w); }));
  } catch (...) {
    stop_workers();  // those already started (no destructor runs)
    throw;
  }
}

TWorkerPool::~TWorkerPool() { stop_workers(); }

void TWorkerPool::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void TWorkerPool::finish_one(std::exception_ptr failure) {
  if (failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = failure;
  }
  if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The caller may be asleep on done_: the lock orders this notice after
    // its last look at running_.
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_all();
  }
}

void TWorkerPool::run(const std::function<void(std::int32_t)>& job) { run_beside(job, nullptr); }

void TWorkerPool::run_beside(const std::function<void(std::int32_t)>& job, const std::function<void()>& serial) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    running_.store(workers_, std::memory_order_relaxed);
    failure_ = nullptr;
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  std::exception_ptr failure;
  try {
    if (serial) serial();
    job(0);
  } catch (...) {
    failure = std::current_exception();
  }
  finish_one(failure);
  const auto all_done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!spin_until(all_done)) {
    lock.lock();
    done_.wait(lock, all_done);
  } else {
    lock.lock();  // for failure_ and job_
  }
  job_ = nullptr;
  if (failure_) {
    std::exception_ptr first = failure_;
    failure_ = nullptr;
    std::rethrow_exception(first);
  }
}

void TWorkerPool::work(std::int32_t worker) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto job_published = [&] { return generation_.load(std::memory_order_acquire) != seen; };
    spin_until(job_published);
    const std::function<void(std::int32_t)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, job_published);
      if (stopping_) return;
      seen = generation_.load(std::memory_order_relaxed);
      job = job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(worker);
    } catch (...) {
      failure = std::current_exception();
    }
    finish_one(failure);
  }
}

std::int32_t machine_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<std::int32_t>(std::min<unsigned>(cores, max_threads));
}

std::thread start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& failure) {
    throw TRunError("Cannot start a thread: " + failure.code().message());
  }
}

#include "driver/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "console/console_break.h"
#include "driver/run_error.h"
#include "driver/run_settings.h"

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

// The batches of one for_each_batch: a run of its own for every worker.
class TBatchRuns {
 public:
  TBatchRuns(std::int32_t count, std::int32_t workers) : runs_(static_cast<std::size_t>(workers)) {
    for (std::size_t w = 0; w < runs_.size(); ++w) {
      runs_[w].next = static_cast<std::int32_t>(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(w) /
                                                static_cast<std::int64_t>(workers));
      runs_[w].end = static_cast<std::int32_t>(static_cast<std::int64_t>(count) * static_cast<std::int64_t>(w + 1) /
                                               static_cast<std::int64_t>(workers));
    }
  }
  // A batch not yet taken, worker's own first, or -1.
  std::int32_t take(std::int32_t worker) {
    const std::size_t runs = runs_.size();
    for (std::size_t k = 0; k < runs; ++k) {
      TRun& run = runs_[(static_cast<std::size_t>(worker) + k) % runs];
      if (run.next.load(std::memory_order_relaxed) >= run.end) continue;
      const std::int32_t batch = run.next.fetch_add(1, std::memory_order_relaxed);
      if (batch < run.end) return batch;
    }
    return -1;
  }

 private:
  struct alignas(64) TRun {  // a cache line each: the workers take from their own
    std::atomic<std::int32_t> next{0};
    std::int32_t end = 0;
  };
  std::vector<TRun> runs_;
};
}  // namespace

TPoolTask& TPoolTask::operator=(TPoolTask&& other) noexcept {
  if (this != &other) {
    try {
      join();
    } catch (...) {
    }
    pool_ = other.pool_;
    thread_ = other.thread_;
    ticket_ = other.ticket_;
    other.pool_ = nullptr;
  }
  return *this;
}

TPoolTask::~TPoolTask() {
  try {
    join();
  } catch (...) {
    // Unjoined, the task's failure has no one to go to.
  }
}

void TPoolTask::join() {
  if (pool_ == nullptr) return;
  TWorkerPool* pool = pool_;
  pool_ = nullptr;
  pool->join_task(thread_, ticket_);
}

TWorkerPool::TWorkerPool(std::int32_t workers) : size_(workers < 1 ? 1 : workers) {
  threads_.reserve(static_cast<std::size_t>(size_));
  for (std::int32_t w = 0; w < size_; ++w) threads_.push_back(std::make_unique<TThread>());
  threads_.back()->in_team = false;  // the one beside the team, started with the first task
  try {
    for (std::size_t t = 0; t + 1 < threads_.size(); ++t)
      threads_[t]->thread = start_thread([this, t] { work(t); });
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
  for (const auto& thread : threads_)
    if (thread->thread.joinable()) thread->thread.join();
}

std::int32_t TWorkerPool::workers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::int32_t count = 1;
  for (const auto& thread : threads_) count += thread->in_team && !thread->lent ? 1 : 0;
  return count;
}

std::int32_t TWorkerPool::free_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::int32_t count = 0;
  for (const auto& thread : threads_) count += thread->lent ? 0 : 1;
  return count;
}

TPoolTask TWorkerPool::start_task(std::function<void()> task) {
  std::size_t index = threads_.size();
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread beside the team first, then the team's from the last.
    while (index > 0 && threads_[index - 1]->lent) --index;
    if (index == 0) throw std::logic_error("start_task without a free thread");
    const std::size_t t = index - 1;
    TThread& thread = *threads_[t];
    if (!thread.thread.joinable()) thread.thread = start_thread([this, t] { work(t); });
    thread.lent = true;
    thread.task = std::move(task);
    ticket = ++thread.tasks_started;
    generation_.fetch_add(1, std::memory_order_release);
    index = t;
  }
  start_.notify_all();
  return TPoolTask(this, index, ticket);
}

void TWorkerPool::run_task(std::unique_lock<std::mutex>& lock, TThread& thread) {
  std::function<void()> task = std::move(thread.task);
  thread.task = nullptr;
  lock.unlock();
  std::exception_ptr failure;
  try {
    task();
  } catch (...) {
    failure = std::current_exception();
  }
  task = nullptr;  // what it holds goes before the thread is back
  lock.lock();
  thread.task_failure = failure;
  ++thread.tasks_ended;
  thread.lent = false;
  task_done_.notify_all();
}

void TWorkerPool::join_task(std::size_t index, std::uint64_t ticket) {
  TThread& thread = *threads_[index];
  std::unique_lock<std::mutex> lock(mutex_);
  task_done_.wait(lock, [&] { return thread.tasks_ended >= ticket; });
  if (thread.tasks_ended == ticket && thread.task_failure) {
    std::exception_ptr failure = thread.task_failure;
    thread.task_failure = nullptr;
    std::rethrow_exception(failure);
  }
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
    std::int32_t workers = 1;  // the caller is worker 0
    for (const auto& thread : threads_) thread->worker = thread->in_team && !thread->lent ? workers++ : -1;
    running_.store(workers, std::memory_order_relaxed);
    failure_ = nullptr;
    ++job_number_;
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

void TWorkerPool::for_each_batch(std::int32_t batches, std::int32_t workers,
                                 const std::function<void(std::int32_t, std::int32_t)>& batch) {
  for_each_batch_beside(batches, workers, batch, nullptr);
}

void TWorkerPool::for_each_batch_beside(std::int32_t batches, std::int32_t workers,
                                        const std::function<void(std::int32_t, std::int32_t)>& batch,
                                        const std::function<void()>& serial) {
  const std::int32_t active = std::max(1, std::min(workers, this->workers()));
  TBatchRuns runs(batches, active);
  run_beside(
      [&](std::int32_t w) {
        if (w >= active) return;
        for (std::int32_t b; (b = runs.take(w)) >= 0;) batch(w, b);
      },
      serial);
}

void TWorkerPool::for_each_in_order(std::int32_t tasks, std::int32_t workers,
                                    const std::function<void(std::int32_t, std::int32_t)>& task) {
  const std::int32_t active = std::max(1, std::min(workers, this->workers()));
  std::atomic<std::int32_t> next{0};
  run([&](std::int32_t w) {
    if (w >= active) return;
    for (std::int32_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) task(w, t);
  });
}

void TWorkerPool::work(std::size_t index) {
  TThread& self = *threads_[index];
  std::uint64_t seen = 0;
  std::uint64_t job_seen = 0;
  for (;;) {
    spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; });
    const std::function<void(std::int32_t)>* job = nullptr;
    std::int32_t worker = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || self.task || (job_number_ != job_seen && self.worker >= 0); });
      seen = generation_.load(std::memory_order_relaxed);
      if (self.task) {
        run_task(lock, self);
        job_seen = job_number_;  // a job published meanwhile is not this thread's
        continue;
      }
      if (stopping_) return;
      job_seen = job_number_;
      job = job_;
      worker = self.worker;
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
  const TBreaksKeptFromNewThreads breaks_stay_with_the_console;
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& failure) {
    throw TRunError("Cannot start a thread: " + failure.code().message());
  }
}

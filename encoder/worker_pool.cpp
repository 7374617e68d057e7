#include "worker_pool.h"

TWorkerPool::TWorkerPool(std::int32_t workers) : workers_(workers < 1 ? 1 : workers) {
  threads_.reserve(static_cast<std::size_t>(workers_ - 1));
  for (std::int32_t w = 1; w < workers_; ++w) threads_.emplace_back([this, w] { work(w); });
}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TWorkerPool::finish_one(std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure && !failure_) failure_ = failure;
  if (--running_ == 0) done_.notify_all();
}

void TWorkerPool::run(const std::function<void(std::int32_t)>& job) { run_beside(job, nullptr); }

void TWorkerPool::run_beside(const std::function<void(std::int32_t)>& job, const std::function<void()>& serial) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    running_ = workers_;
    failure_ = nullptr;
    ++generation_;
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
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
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
    const std::function<void(std::int32_t)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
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
  return cores == 0 ? 1 : static_cast<std::int32_t>(cores);
}

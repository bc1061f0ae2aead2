#include "shell/runtime.h"

namespace quillora::shell {

void TaskHandle::abort() const {
  if (!state_) return;
  // The signal is not thread-safe: emit it on the task's own strand.
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

struct BlockingPool::Shared {
  std::chrono::milliseconds idle_exit;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void blocking_worker(const std::shared_ptr<BlockingPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    bool woke =
        shared->wake.wait_for(lock, shared->idle_exit, [&] { return shared->stopping || !shared->jobs.empty(); });
    --shared->idle;
    if (!woke || shared->jobs.empty()) break;
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --shared->threads;
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_exit) : shared_(std::make_shared<Shared>()) {
  shared_->idle_exit = idle_exit;
}

BlockingPool::~BlockingPool() {
  // Threads are detached: a hung job keeps only its own thread and the shared block alive.
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  if (shared_->idle >= shared_->jobs.size()) {
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  std::thread([shared = shared_] { blocking_worker(shared); }).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

Runtime::Runtime(unsigned worker_count, std::chrono::milliseconds finish_limit)
    : work_(io_->get_executor()), finish_limit_(finish_limit) {
  for (unsigned i = 0; i < worker_count; ++i) workers_.emplace_back([io = io_] { io->run(); });
}

Runtime::~Runtime() {
  stop();
  // Tasks still suspended in the context are destroyed here, not in its destructor: their cleanup
  // may hand jobs to the blocking pool, which must still exist, and a job copying io_ from inside
  // the context's own destructor would revive a dying context and free it twice.
  io_->shutdown();
}

void Runtime::stop() {
  work_.reset();
  io_->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::unique_lock lock(unfinished_->mutex);
  unfinished_->ended.wait_for(lock, finish_limit_, [this] { return unfinished_->jobs == 0; });
}

TaskHandle Runtime::spawn(Task<void> task) {
  auto state = std::make_shared<TaskHandle::State>(asio::make_strand(*io_));
  asio::co_spawn(
      state->strand, std::move(task),
      asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) { state->finished = true; }));
  return TaskHandle(state);
}

void Runtime::run_blocking(std::move_only_function<void()> job, AtStop at_stop) {
  std::shared_ptr<Unfinished> counted;  // only the jobs stop() waits for
  if (at_stop == AtStop::finish) {
    counted = unfinished_;
    std::lock_guard lock(counted->mutex);
    ++counted->jobs;
  }
  blocking_.submit([keep_alive = io_, counted = std::move(counted), job = std::move(job)]() mutable {
    job();
    job = nullptr;  // what it holds goes before the job counts as ended
    if (!counted) return;
    std::lock_guard lock(counted->mutex);
    --counted->jobs;
    counted->ended.notify_all();
  });
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

std::move_only_function<void()> WakeableSleep::waker() const {
  // The timer is not thread-safe: cancel it on the sleeper's executor.
  return [executor = executor_, timer = timer_] { asio::post(executor, [timer] { timer->cancel(); }); };
}

Task<bool> WakeableSleep::sleep_until(std::chrono::steady_clock::time_point deadline) {
  timer_->expires_at(deadline);
  std::error_code woken;  // operation_aborted when cancelled by the waker (or an abort)
  co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, woken));
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (cancelled != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
  co_return woken == asio::error::operation_aborted;
}

Task<bool> WakeableSleep::sleep_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto woken = co_await sleep_until(deadline);
  co_return woken;
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        auto resume = [handler = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        };
        std::unique_lock lock(mutex_);
        if (locked_) {
          waiters_.push_back(std::move(resume));
          return;
        }
        locked_ = true;
        lock.unlock();
        resume();
      },
      asio::use_awaitable);
  co_return Guard(this);
}

bool AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the next waiter.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next();
}

}  // namespace quillora::shell

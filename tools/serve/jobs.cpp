// jobs: how much work the server takes on at once.
//
// Two bounds. The job gate admits a fixed number of compiles and runs at a
// time and lets a fixed number of requests wait for them; the one after that
// is told the server is busy. The connection pool serves connections on a
// fixed set of threads; the connections accepted but not yet served form a
// bounded list, and when it is full the listener stops accepting until there
// is room, which leaves further clients in the kernel's backlog instead of in
// the server's memory.
#include "serve.h"

bool JobGate::enter() {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_ < jobs_ && waiting_ == 0) {
        running_++;
        return true;
    }
    if (waiting_ >= queue_) return false;
    waiting_++;
    freed_.wait(lock, [this] { return running_ < jobs_; });
    waiting_--;
    running_++;
    return true;
}

void JobGate::leave() {
    std::lock_guard<std::mutex> lock(mu_);
    running_--;
    freed_.notify_one();
}

JobGate::Load JobGate::load() {
    std::lock_guard<std::mutex> lock(mu_);
    return {running_, waiting_, jobs_, queue_};
}

ConnectionPool::ConnectionPool(int threads, int max_pending) : max_pending_(size_t(max_pending)) {
    for (int i = 0; i < threads; i++) threads_.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return pending_.size() < max_pending_ || stopping_; });
    pending_.push_back(std::move(task));
    work_ready_.notify_one();
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    work_ready_.notify_all();
    room_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

// Serves connections until shut down; the ones already accepted are served first.
void ConnectionPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mu_);
            work_ready_.wait(lock, [this] { return !pending_.empty() || stopping_; });
            if (pending_.empty()) return;
            task = std::move(pending_.front());
            pending_.pop_front();
            room_.notify_one();
        }
        task();
    }
}

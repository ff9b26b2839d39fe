#include "platform/async/lifeline.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace folionet::platform::async {

namespace asio = boost::asio;

// One per execution context; its shutdown is the first step of the context's destruction
// that it sees.
class Lifeline::Service : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Service(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), life(std::make_shared<Lifeline>()) {}

  const std::shared_ptr<Lifeline> life;

 private:
  void shutdown() override { life->end(); }
};

std::shared_ptr<Lifeline> Lifeline::Of(const asio::any_io_executor& ex) {
  return asio::use_service<Service>(asio::query(ex, asio::execution::context)).life;
}

bool Lifeline::Resume(Ticket t) {
  std::unique_ptr<Parked> parked;
  {
    const std::lock_guard lock(mu_);
    if (!alive_) return false;
    parked = std::move(*t);
    parked_.erase(t);
    // Under the lock: the loop is not destroyed until the post has returned, wake-up included.
    parked->Post();
  }
  return true;
}

bool Lifeline::Alive() const {
  const std::lock_guard lock(mu_);
  return alive_;
}

void Lifeline::end() {
  std::list<std::unique_ptr<Parked>> parked;
  {
    const std::lock_guard lock(mu_);
    alive_ = false;
    parked.swap(parked_);
  }
  // Each owns a coroutine of this loop: destroyed here, on the thread destroying the loop, and
  // outside the lock, since what a coroutine's destruction does may come back to this loop.
}

}  // namespace folionet::platform::async

#pragma once

// Waiting for a socket to become readable without a system call per wait.
//
// Asio's `async_wait(wait_read)` re-arms the poller (epoll_ctl) on every call, which is one
// system call per keep-alive request. The poller already reports each new arrival (sockets are
// registered edge-triggered, once): this wait joins the socket's queue of reads instead, so it
// completes on the next arrival. When Asio says data may have come in since the socket was last
// drained, the wait first peeks, so an arrival that came before the wait is never missed.
// A wait may also end with nothing to read (the poller reporting bytes already read): the
// reader must take would_block as "wait again".
//
// It reaches into Asio's reactor (Boost 1.81's epoll_reactor); the serving threads are its only
// users, each waiting only on sockets of its own loop.

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

namespace folionet::platform::http {

namespace readable_detail {

namespace detail = boost::asio::detail;

template <class Handler, class IoExecutor>
class ReadableOp : public detail::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReadableOp);

  ReadableOp(int fd, Handler& handler, const IoExecutor& ex)
      : reactor_op(boost::system::error_code(), &ReadableOp::perform, &ReadableOp::complete),
        fd_(fd),
        handler_(std::move(handler)),
        work_(handler_, ex) {}

  // Until the reactor has queued the wait, a call comes from its attempt to finish it at once.
  bool queued = false;

 private:
  static status perform(reactor_op* base) {
    auto* o = static_cast<ReadableOp*>(base);
    if (!o->queued) {
      char c;
      const ssize_t n = ::recv(o->fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return not_done;
    }
    // The reader drains the socket itself: "exhausted" tells the reactor not to peek again
    // until the poller reports another arrival.
    return done_and_exhausted;
  }

  static void complete(void* owner, detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* o = static_cast<ReadableOp*>(base);
    ptr p = {std::addressof(o->handler_), o, o};
    detail::handler_work<Handler, IoExecutor> w(std::move(o->work_));
    detail::binder1<Handler, boost::system::error_code> handler(o->handler_, o->ec_);
    p.h = std::addressof(handler.handler_);
    p.reset();
    if (owner != nullptr) {
      // The reactor runs on the socket's own loop, which is the waiting coroutine's: resume it
      // here instead of through a type-erased dispatch.
      detail::fenced_block b(detail::fenced_block::half);
      handler();
    }
  }

  int fd_;
  Handler handler_;
  detail::handler_work<Handler, IoExecutor> work_;
};

}  // namespace readable_detail

// A TCP stream socket with `AsyncReadable`. Cancel and close end the wait with
// operation_aborted, as they end any other.
template <class Executor>
class ReadableSocket : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor> {
  using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

 public:
  explicit ReadableSocket(Base&& s)
      : Base(std::move(s)),
        reactor_(&boost::asio::use_service<boost::asio::detail::reactor>(
            boost::asio::query(this->get_executor(), boost::asio::execution::context))) {}

  // Completes with no error once bytes (or the end of the stream, or an error) can be read.
  template <class Token>
  auto AsyncReadable(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(Initiate{this},
                                                                               token);
  }

 private:
  struct Initiate {
    ReadableSocket* self;
    template <class Handler>
    void operator()(Handler&& h) const {
      namespace detail = boost::asio::detail;
      using H = std::decay_t<Handler>;
      using Op = readable_detail::ReadableOp<H, Executor>;
      H handler(std::forward<Handler>(h));
      const bool continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
      typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
      p.p = new (p.v) Op(self->native_handle(), handler, self->get_executor());
      Op* op = p.p;
      p.v = p.p = nullptr;
      auto& impl = self->impl_.get_implementation();
      self->reactor_->start_op(detail::reactor::read_op, impl.socket_, impl.reactor_data_, op, continuation,
                       true);
      op->queued = true;  // still alive: a finished wait is only posted, never run in here
    }
  };

  // Looked up once: the lookup takes the service registry's lock.
  boost::asio::detail::reactor* reactor_;
};

}  // namespace folionet::platform::http

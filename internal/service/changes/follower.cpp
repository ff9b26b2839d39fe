#include "internal/service/changes/follower.hpp"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/context.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/value.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::changes {

namespace asio = boost::asio;
using platform::Context;
using platform::Fail;
using platform::Result;
using platform::Wrap;

namespace {

model::TimePoint at(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::microseconds>(t);
}

std::string seconds(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f}", std::chrono::duration<double>(d).count());
}

}  // namespace

Result<std::unique_ptr<Follower>> Follower::Start(
    std::shared_ptr<const repository::ChangeRepository> repository, Target& target,
    FollowerOptions options) {
  const Context ctx = Context::Background();
  const auto windowSeconds =
      static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(options.window).count());
  // Rows from before the window committed before this server read anything; those after it
  // are read by the first round, whatever order they commit in.
  std::uint64_t floor = 0;
  auto highest = shared::db::RunBlocking(repository->HighestBefore(ctx, windowSeconds));
  if (!highest && shared::db::IsMissingTableError(highest.error())) {
    return Fail(Wrap("can't read the change log", highest.error()));
  }
  if (highest) floor = *highest;
  // Sign-ins ended before the floor, and still refused: read here, before the first request.
  for (std::uint64_t after = 0; highest && floor > 0;) {
    auto rows = shared::db::RunBlocking(repository->LastingAfter(
        ctx, after, KindText(Change::Kind::kCache), at(options.wallNow()), options.page));
    if (!rows) {
      highest = Fail(rows.error());
      break;
    }
    for (const repository::ChangeRow& row : *rows) {
      if (row.ID > floor) break;
      auto change = ReadChange(row.Kind, row.Body);
      if (change) target.Ended(*change);
    }
    if (rows->size() < options.page || rows->back().ID > floor) break;
    after = rows->back().ID;
  }
  if (!highest) {
    // Then the rounds read the whole table, ended sign-ins included.
    shared::logger::Warn(ctx,
                         Wrap("change log: can't read where to begin", highest.error()).Text());
    floor = 0;
  }
  return std::unique_ptr<Follower>(
      new Follower(std::move(repository), target, std::move(options), floor));
}

Follower::Follower(std::shared_ptr<const repository::ChangeRepository> repository, Target& target,
                   FollowerOptions options, std::uint64_t floor)
    : repository_(std::move(repository)),
      target_(target),
      options_(std::move(options)),
      window_(floor, options_.window),
      lastRead_(options_.now()),
      nextPrune_(options_.now()) {
  asio::co_spawn(io_, run(), asio::detached);
  thread_ = std::jthread([this] { io_.run(); });
}

Follower::~Follower() {
  // A statement under way may take until its deadline; it is abandoned with its connection.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void Follower::Applied(std::uint64_t id) {
  const std::lock_guard lock(mu_);
  // Past the bound the change is applied again when it is read: one more removal, no harm.
  if (own_.size() < options_.maxOwn) own_.push_back(id);
}

void Follower::Publish(Change change) {
  bool dropped = false;
  {
    const std::lock_guard lock(mu_);
    if (pending_.size() >= options_.maxPending) {
      pending_.pop_front();
      ++dropped_;
      dropped = true;
    }
    pending_.emplace_back(++published_, std::move(change));
  }
  if (dropped) {
    shared::logger::Error(Context::Background(),
                          "change log: too many ended sign-ins waiting to be written; the oldest "
                          "is dropped and holds on this server only");
  }
  asio::post(io_, [this] { timer_.cancel(); });
}

std::uint64_t Follower::Rounds() const {
  const std::lock_guard lock(mu_);
  return rounds_;
}

bool Follower::AwaitRounds(std::uint64_t n, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mu_);
  const std::uint64_t until = rounds_ + n;
  return roundDone_.wait_for(lock, wait, [&] { return rounds_ >= until; });
}

std::size_t Follower::Pending() const {
  const std::lock_guard lock(mu_);
  return pending_.size();
}

asio::awaitable<void> Follower::run() {
  for (;;) {
    co_await write();
    co_await read();
    if (options_.now() >= nextPrune_) {
      co_await prune();
      nextPrune_ = options_.now() + options_.pruneEvery;
    }
    {
      const std::lock_guard lock(mu_);
      ++rounds_;
    }
    roundDone_.notify_all();
    timer_.expires_after(options_.interval);
    // Publish cuts the wait short.
    (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> Follower::read() {
  std::vector<std::uint64_t> own;
  {
    const std::lock_guard lock(mu_);
    own.swap(own_);
  }
  for (const std::uint64_t id : own) window_.Applied(id);

  const Context ctx = Context::Background();
  std::uint64_t after = window_.Floor();
  std::size_t total = 0;
  for (bool first = true;; first = false) {
    // The window's ids, then the rows of those not applied yet (mostly none).
    auto ids = co_await repository_->IDsAfter(ctx, after, options_.page);
    if (!ids) {
      failed(ids.error());
      co_return;
    }
    if (first) {
      const auto now = options_.now();
      const auto away = now - lastRead_;
      // Rows written since the last read may have expired and gone meanwhile.
      const bool clear = away >= options_.keep - options_.window;
      if (clear) target_.RemoveAll();
      if (failingSince_ || clear) {
        shared::logger::Info(
            ctx, fmt::format("change log: read again after {} s{}", seconds(away),
                             clear ? "; the whole cache was cleared, as changes written "
                                     "meanwhile may have expired unread"
                                   : ""));
      }
      failingSince_.reset();
    }
    std::vector<std::uint64_t> wanted;
    for (const std::uint64_t id : *ids) {
      if (window_.Wants(id)) wanted.push_back(id);
    }
    if (!wanted.empty()) {
      auto rows = co_await repository_->ByIDs(ctx, wanted);
      if (!rows) {
        failed(rows.error());
        co_return;
      }
      for (const repository::ChangeRow& row : *rows) {
        if (window_.Take(row.ID)) apply(row);
      }
    }
    if (!ids->empty()) after = ids->back();
    total += ids->size();
    if (ids->size() < options_.page) break;
    if (total >= options_.maxPerRound) {
      // More than a round takes: clearing everything removes what those changes removed.
      target_.RemoveAll();
      window_.Reset(after);
      shared::logger::Warn(ctx, fmt::format("change log: more than {} changes to read at once; "
                                            "the whole cache was cleared",
                                            options_.maxPerRound));
      break;
    }
  }
  lastRead_ = options_.now();
  window_.Read(lastRead_, after);
  if (window_.AppliedCount() > options_.maxPerRound) {
    target_.RemoveAll();
    window_.Reset(window_.Highest());
  }
}

void Follower::apply(const repository::ChangeRow& row) {
  auto change = ReadChange(row.Kind, row.Body);
  if (!change) {
    shared::logger::Warn(Context::Background(),
                         Wrap(fmt::format("change log: row {}", row.ID), change.error()).Text());
    return;
  }
  if (change->kind == Change::Kind::kCache) {
    target_.Remove(change->keys);
  } else {
    target_.Ended(*change);
  }
}

void Follower::failed(const platform::Error& err) {
  if (failingSince_) return;
  failingSince_ = options_.now();
  shared::logger::Warn(Context::Background(),
                       Wrap("change log: can't read the changes of other servers", err).Text());
}

asio::awaitable<void> Follower::write() {
  const Context ctx = Context::Background();
  for (;;) {
    std::uint64_t number = 0;
    Change next;
    {
      const std::lock_guard lock(mu_);
      if (pending_.empty()) co_return;
      number = pending_.front().first;
      next = pending_.front().second;
    }
    auto id = co_await repository_->Add(ctx, KindText(next.kind), BodyText(next),
                                        ExpiresAt(next, options_.wallNow(), options_.keep));
    // Kept for the next round; the read that follows reports the database as away.
    if (!id) co_return;
    window_.Applied(*id);
    const std::lock_guard lock(mu_);
    // Publish may have dropped it meanwhile, for being the oldest of a full queue.
    if (!pending_.empty() && pending_.front().first == number) pending_.pop_front();
  }
}

asio::awaitable<void> Follower::prune() {
  const Context ctx = Context::Background();
  constexpr std::uint64_t kBatch = 1000;
  // A few batches a round at most, so the reads are not held up by a long backlog.
  for (int i = 0; i < 10; ++i) {
    auto n = co_await repository_->Prune(ctx, at(options_.wallNow()), kBatch);
    // Another server pruning the same rows at once (a conflict under Galera), or the database
    // away: the next round tries again. Anything else (an account without DELETE) is said once.
    if (!n && !pruneFailing_ && !failingSince_ && !shared::db::IsDeadlockError(n.error())) {
      pruneFailing_ = true;
      shared::logger::Warn(ctx, Wrap("change log: can't delete expired rows", n.error()).Text());
    }
    if (n) pruneFailing_ = false;
    if (!n || *n < kBatch) co_return;
  }
}

}  // namespace folionet::internal::service::changes

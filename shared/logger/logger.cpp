#include "shared/logger/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "shared/logger/write_all.hpp"

namespace folionet::shared::logger {

// One destination with its own level; sinks never share a lock.
class Sink {
 public:
  explicit Sink(Level level) : level(level) {}
  virtual ~Sink() = default;

  [[nodiscard]] bool Enabled(Level record) const { return record >= level; }

  // Never fails towards the caller.
  virtual void Handle(std::string_view line) const noexcept = 0;

  // Records this sink dropped because it could not keep up.
  [[nodiscard]] virtual std::uint64_t Dropped() const { return 0; }
  // Records waiting to go out.
  [[nodiscard]] virtual std::size_t Queued() const { return 0; }

  // Waits up to `timeout` for records still on their way; true when none are left.
  [[nodiscard]] virtual bool Flush(std::chrono::nanoseconds /*timeout*/) const { return true; }

 private:
  Level level;
};

namespace {

// Standard output or the file, written in the caller's thread. The lock is held for the
// whole write, so lines from concurrent records never interleave.
class FdSink final : public Sink {
 public:
  FdSink(Level level, int fd) : Sink(level), fd(fd) {}

  void Handle(std::string_view line) const noexcept override {
    try {
      std::lock_guard lock(mutex);
      // A full disk may have cut the last record short: it is ended first, so that the next
      // record starts on a line of its own once there is room again.
      if (midLine && WriteAll(fd, "\n") != 1) return;
      const std::size_t n = WriteAll(fd, line);
      midLine = n > 0 && n < line.size();
    } catch (...) {
      // Logging never fails towards its caller.
    }
  }

 private:
  int fd;
  mutable std::mutex mutex;
  mutable bool midLine = false;  // under `mutex`
};

// Mail goes through a bounded queue to one sender thread, so the caller never waits for the
// mail server and a slow or dead one costs dropped records, not stalled requests.
class EmailSink final : public Sink {
 public:
  EmailSink(Level level, EmailWriter writer)
      : Sink(level),
        writer(std::move(writer)),
        queue(kMailQueueCapacity,
              [this](const std::string& record) { (void)this->writer.Write(record); }) {}

  void Handle(std::string_view line) const noexcept override {
    try {
      (void)queue.Push(std::string(line));
    } catch (...) {
      // Logging never fails towards its caller.
    }
  }

  [[nodiscard]] std::uint64_t Dropped() const override { return queue.Dropped(); }
  [[nodiscard]] std::size_t Queued() const override { return queue.Queued(); }

  [[nodiscard]] bool Flush(std::chrono::nanoseconds timeout) const override {
    return queue.Flush(timeout);
  }

 private:
  const EmailWriter writer;
  mutable MailQueue queue;  // last: its sender uses `writer`
};

struct State {
  // Held for the whole of the first Init, so concurrent calls wait for it to finish.
  std::mutex initMutex;
  bool initDone = false;
  std::atomic<std::shared_ptr<const Logger>> current;
  // Context values are immutable, so this only orders the lookup; kept so that anything
  // later storing attributes has a lock to take.
  std::shared_mutex attrMutex;
};

// Never destroyed: records logged from other static destructors still find a logger.
State& GetState() {
  static State* state = new State();
  return *state;
}

}  // namespace

Logger::Logger(Config config) : config(std::move(config)) {}

Logger::~Logger() {
  if (logFile >= 0) ::close(logFile);
}

void Logger::Log(const platform::Context& ctx, Level level, std::string_view msg,
                 const Args& attrs) const noexcept {
  try {
    const auto now = std::chrono::system_clock::now();
    const Sink* sinks[] = {stdoutLogger.get(), fileLogger.get(), emailLogger.get()};
    bool wanted = false;
    for (const Sink* sink : sinks) wanted = wanted || (sink != nullptr && sink->Enabled(level));
    if (!wanted) return;

    Args all = attrs;
    Args extra = AttrFromCtx(ctx);
    all.insert(all.end(), std::make_move_iterator(extra.begin()),
               std::make_move_iterator(extra.end()));
    const std::string line = FormatRecord(now, level, msg, all);
    for (const Sink* sink : sinks) {
      if (sink != nullptr && sink->Enabled(level)) sink->Handle(line);
    }
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

platform::Result<void> Init(Config config) {
  State& state = GetState();
  std::lock_guard lock(state.initMutex);
  if (state.initDone) return {};
  state.initDone = true;

  // Built privately and published once, even after a failure, so that readers never see a
  // logger whose sinks are still being added.
  auto logger = std::make_shared<Logger>(std::move(config));
  const Config& c = logger->config;
  auto build = [&]() -> platform::Result<void> {
    if (c.stdoutLogEnabled) {
      logger->stdoutLogger = std::make_unique<FdSink>(c.stdoutLogLevel, STDOUT_FILENO);
    }
    if (c.fileLogEnabled) {
      const int fd = ::open(c.filepath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0) {
        return platform::Fail("open " + c.filepath + ": " + std::generic_category().message(errno));
      }
      logger->logFile = fd;
      logger->fileLogger = std::make_unique<FdSink>(c.fileLogLevel, fd);
    }
    if (c.emailLogEnabled) {
      if (c.smtpClient == nullptr) return platform::Fail("empty SMTP client");
      platform::Result<EmailWriter> writer =
          NewEmailWriter(c.emailRecipient, c.emailSubject, c.smtpClient);
      if (!writer) return platform::Fail(writer.error());
      logger->emailLogger = std::make_unique<EmailSink>(c.emailLogLevel, std::move(*writer));
    }
    return {};
  };
  platform::Result<void> result = build();
  state.current.store(std::move(logger));
  return result;
}

std::uint64_t Logger::DroppedEmailRecords() const {
  return emailLogger == nullptr ? 0 : emailLogger->Dropped();
}

std::size_t Logger::QueuedEmailRecords() const {
  return emailLogger == nullptr ? 0 : emailLogger->Queued();
}

bool Logger::Flush(std::chrono::nanoseconds timeout) const {
  return emailLogger == nullptr || emailLogger->Flush(timeout);
}

std::shared_ptr<const Logger> Default() {
  State& state = GetState();
  std::shared_ptr<const Logger> logger = state.current.load();
  if (logger != nullptr) return logger;
  auto empty = std::make_shared<const Logger>(Config{});
  // Another thread (or Init) may have stored one meanwhile; that one wins.
  if (state.current.compare_exchange_strong(logger, empty)) return empty;
  return logger;
}

void log(const platform::Context& ctx, Level level, std::string_view msg,
         const Args& attrs) noexcept {
  try {
    Default()->Log(ctx, level, msg, attrs);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void logf(const platform::Context& ctx, Level level, fmt::string_view format,
          fmt::format_args args) noexcept {
  try {
    log(ctx, level, fmt::vformat(format, args), {});
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void Info(const platform::Context& ctx, std::string_view msg) noexcept {
  log(ctx, Level::kInfo, msg, {});
}

void Warn(const platform::Context& ctx, std::string_view msg) noexcept {
  log(ctx, Level::kWarn, msg, {});
}

void Error(const platform::Context& ctx, std::string_view msg) noexcept {
  log(ctx, Level::kError, msg, {});
}

Args AttrFromCtx(const platform::Context& ctx) {
  State& state = GetState();
  std::shared_lock lock(state.attrMutex);
  const Args* attrs = ctx.ValueAs<CtxAttrKey, Args>();
  return attrs == nullptr ? Args{} : *attrs;
}

void ResetForTesting() {
  State& state = GetState();
  std::lock_guard lock(state.initMutex);
  state.initDone = false;
  state.current.store(nullptr);
}

}  // namespace folionet::shared::logger

#pragma once

// The process-wide logger. Init() builds it once from a Config; until then every call is a
// silent no-op. Each record goes to up to three sinks (standard output, an append-only file,
// e-mail), each with its own minimum level and its own lock. Standard output and the file are
// written in the caller's thread, one write per line; e-mail is queued (kMailQueueCapacity
// records) for one background sender, and a record that finds the queue full is dropped and
// counted. Logging never reports failure: a failed write or send is dropped.
//
// The *f calls take fmt-style formats: Errorf(ctx, "can't get article {}", id).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "shared/logger/config.hpp"
#include "shared/logger/email_writer.hpp"
#include "shared/logger/level.hpp"
#include "shared/logger/mail_queue.hpp"
#include "shared/logger/record.hpp"

namespace folionet::shared::logger {

// Key under which a Context may carry extra attributes for every record logged with it: the
// value must be an Args; a value of any other type is ignored.
//   ctx.With<CtxAttrKey>(Args{"request_id", "42"})
struct CtxAttrKey {};

class Sink;

class Logger {
 public:
  explicit Logger(Config config);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[nodiscard]] const Config& GetConfig() const { return config; }

  // Records the e-mail sink dropped because its queue was full; 0 without that sink.
  [[nodiscard]] std::uint64_t DroppedEmailRecords() const;
  // Records waiting in the e-mail sink's queue; 0 without that sink.
  [[nodiscard]] std::size_t QueuedEmailRecords() const;

  // Waits up to `timeout` until every queued mail record has been sent or has failed; true
  // when none is left (at once without an e-mail sink).
  [[nodiscard]] bool Flush(std::chrono::nanoseconds timeout) const;

  // Formats one record and hands it to each sink whose level it reaches.
  void Log(const platform::Context& ctx, Level level, std::string_view msg,
           const Args& attrs) const noexcept;

 private:
  friend platform::Result<void> Init(Config config);

  Config config;
  int logFile = -1;
  std::unique_ptr<Sink> stdoutLogger;
  std::unique_ptr<Sink> fileLogger;
  std::unique_ptr<Sink> emailLogger;
};

// Builds the process-wide logger: a stdout sink, then the file (opened for appending, created
// 0644 when missing), then the e-mail sink, each when enabled. Fails with the open error
// ("open PATH: REASON"), "empty SMTP client" or "empty recipient"; sinks made before the
// failure stay in place. Only the first call does anything: later calls, concurrent ones
// included, wait for it and then return success, even when it failed.
[[nodiscard]] platform::Result<void> Init(Config config);

// The process-wide logger; an empty one (no sinks) is made and kept when none exists yet.
[[nodiscard]] std::shared_ptr<const Logger> Default();

// Log `msg` at INFO, WARN or ERROR with the context's attributes. None of them waits for
// the mail server: a record for the e-mail sink is only queued.
void Info(const platform::Context& ctx, std::string_view msg) noexcept;
void Warn(const platform::Context& ctx, std::string_view msg) noexcept;
void Error(const platform::Context& ctx, std::string_view msg) noexcept;

// The common step behind the calls above: `attrs` first, then the context's attributes.
void log(const platform::Context& ctx, Level level, std::string_view msg,
         const Args& attrs) noexcept;

// Formats with fmt::vformat and logs the text; a failing format is dropped like a failed write.
void logf(const platform::Context& ctx, Level level, fmt::string_view format,
          fmt::format_args args) noexcept;

template <class... T>
void Warnf(const platform::Context& ctx, fmt::format_string<T...> format, T&&... args) noexcept {
  logf(ctx, Level::kWarn, format, fmt::make_format_args(args...));
}

template <class... T>
void Errorf(const platform::Context& ctx, fmt::format_string<T...> format, T&&... args) noexcept {
  logf(ctx, Level::kError, format, fmt::make_format_args(args...));
}

// The attributes `ctx` carries under CtxAttrKey, or none when it carries none or a value that
// is not an Args.
[[nodiscard]] Args AttrFromCtx(const platform::Context& ctx);

// For tests only: forgets the process-wide logger and re-arms Init, so one test process can
// try several configurations. Never call it in the program.
void ResetForTesting();

}  // namespace folionet::shared::logger

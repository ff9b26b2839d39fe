/*
 * Awaits the rest of the chain under a catch-all and turns a saved exception into an Error by
 * rethrowing it in FromFailure, where its type picks the text.
 */
#include "platform/http/middleware/recover.hpp"

#include <string>

#include <cxxabi.h>

namespace folionet::platform::http::middleware {
namespace {

Error FromFailure(std::exception_ptr failure) {
  try {
    // PanicError must be caught before its base std::exception, or only its text would survive.
    std::rethrow_exception(std::move(failure));
  } catch (const PanicError& p) {
    return p.err;
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (const std::string& s) {
    return Error(s);
  } catch (const char* s) {
    return Error(s != nullptr ? s : "unknown panic");
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; swallowing it would abort the process.
    throw;
  } catch (...) {
    return Error("unknown panic");
  }
}

boost::asio::awaitable<Result<void>> Recover(Ctx& c) {
  std::exception_ptr failure;
  try {
    // Awaited inside the try, so throws after a suspension are caught too.
    co_return co_await c.Next();
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Fail(FromFailure(std::move(failure)));
}

}  // namespace

Handler NewRecover() { return Recover; }

}  // namespace folionet::platform::http::middleware

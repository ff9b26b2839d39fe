#include "platform/http/middleware/recover.hpp"

#include <string>

#include <cxxabi.h>

namespace folionet::platform::http::middleware {

Handler NewRecover() {
  return [](Ctx& c) -> Result<void> {
    try {
      return c.Next();
    } catch (const PanicError& p) {
      return Fail(p.err);
    } catch (const std::exception& e) {
      return Fail(e.what());
    } catch (const std::string& s) {
      return Fail(s);
    } catch (const char* s) {
      return Fail(s != nullptr ? s : "unknown panic");
    } catch (abi::__forced_unwind&) {
      // Thread cancellation unwinds with this; swallowing it would abort the process.
      throw;
    } catch (...) {
      return Fail("unknown panic");
    }
  };
}

}  // namespace folionet::platform::http::middleware

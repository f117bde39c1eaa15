#include "internal/hook/stuck.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velmor::hook {

stuckframe::Stuck StuckCapture() { return stuckframe::Capture(kCaptureFunction, true); }

std::string PanicType(const std::exception_ptr& failure) {
  if (!failure) return {};
  // The thrown type, whatever it is; catching by type could only name the ones it lists.
  const std::type_info* type = failure.__cxa_exception_type();
  if (type == nullptr) return {};
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type->name());
}

}  // namespace velmor::hook

// The one kind of failure that ends a conversion run. It is thrown where the
// failure is found and caught in one place by the driver, which prints its
// console line, cleans up and ends with the error status. Failures that are an
// ordinary answer (no sound track, no more sound, a path to fall back from)
// are results, never a TRunError.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

class TRunError : public std::runtime_error {
 public:
  // what() is the reason; the console line is lead followed by the reason.
  // Most lines read "Error: <reason>"; where the failure interrupts a line of
  // progress text the lead starts with a line end.
  explicit TRunError(const std::string& reason, std::string lead = "Error: ")
      : std::runtime_error(reason), lead_(std::move(lead)) {}

  std::string console_line() const { return lead_ + what(); }

 private:
  std::string lead_;
};

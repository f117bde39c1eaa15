// Which element a walk takes is the name's own. Both walks keep their elements on a stack with the
// name's at the bottom and a link's target pushed above them, so the lowest depth popped to so far
// divides the two.
#pragma once

#include <algorithm>
#include <cstddef>

namespace velmor::confined {

class NameTrack {
 public:
  // pending_size: the stack's size with the name's elements on it and nothing else.
  explicit NameTrack(std::size_t pending_size) : named_(pending_size) {}

  struct Step {
    bool own;            // an element of the name itself
    bool resolves_name;  // the one that completes every link target taken up so far
  };

  // The element just popped, which left pending_size elements.
  Step Popped(std::size_t pending_size) {
    const bool own = pending_size < named_;
    named_ = std::min(named_, pending_size);
    return {.own = own, .resolves_name = pending_size == named_};
  }

  // An element of the name put back, the stack now pending_size long, to be judged again.
  void Requeued(std::size_t pending_size) { named_ = pending_size; }

 private:
  std::size_t named_;
};

}  // namespace velmor::confined

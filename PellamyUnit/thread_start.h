// Starting a thread, which the system may refuse: a limit on a user's processes (RLIMIT_NPROC) or
// on a group's tasks (a pids cgroup) makes std::thread raise std::system_error. Every thread of
// the tools is started here, and every caller goes on without it: with the threads it has, down
// to its own alone, with the same output.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace pellamy {

// How many threads to start for work that keeps a core busy, besides `others` threads of the run
// that do too: one per further core of the machine, at least `least`, at most `most`. Every count
// of such threads in the tools comes from here.
size_t ThreadsBesides(size_t others, size_t least, size_t most);

// The machine's cores, at least 1.
size_t Cores();

// Raises std::system_error as the system does when it refuses a thread, while a
// TThreadLimitForTests allows no more.
void CheckThreadAllowed();

// Starts a thread running body; raises std::system_error when no thread can be made.
template <typename Body>
std::thread StartThread(Body&& body) {
  CheckThreadAllowed();
  return std::thread(std::forward<Body>(body));
}

// For tests: while it lives, StartThread starts at most `allowed` threads and then fails as the
// system does when it refuses one (one limit at a time).
class TThreadLimitForTests {
 public:
  explicit TThreadLimitForTests(size_t allowed);
  ~TThreadLimitForTests();
  TThreadLimitForTests(const TThreadLimitForTests&) = delete;
  TThreadLimitForTests& operator=(const TThreadLimitForTests&) = delete;

  // How many starts were refused so far.
  size_t Refused() const;
};

}  // namespace pellamy

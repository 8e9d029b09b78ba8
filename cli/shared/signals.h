// SIGINT, SIGTERM and SIGHUP (and SIGPIPE, see log.h stopOnBrokenPipe): handled
// on a thread of their own, so an interrupt lets the writes under way
// finish, removes every temporary file and ends the process with the
// signal's status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/shared/log.h"

namespace cli {

// Thrown where work stops because SIGINT, SIGTERM or SIGHUP arrived; the
// signal thread ends the process, so nothing reports it.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Made once, first thing in main, before any other thread starts: blocks
// the three signals in this thread and so in every thread started later,
// and handles them on a thread of its own. On a signal that thread stops new
// temporary files, lets the writes under way finish or abandon their frames,
// removes what is left and ends the process with the signal's status.
class SignalThread {
 public:
  SignalThread();
  // After an interrupt began, waits for the process to end.
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Never returns once an interrupt began; returns at once otherwise.
  static void awaitEndIfInterrupted();
  // Never returns: for a caller that sent the process a handled signal.
  [[noreturn]] static void awaitEnd();
  // An interrupt is said on `log`, in its format, from now on.
  static void reportTo(const Log& log);

 private:
  std::thread thread_;
};

// True once a signal arrived: loops stop starting work.
bool interrupted();

// The temporary files an interrupt removes. `create` makes the file and
// returns its path, under the same lock an interrupt takes, so no file is
// ever made that an interrupt misses; throws Interrupted once one began.
std::string createRemovedOnInterrupt(const std::function<std::string()>& create);
// The file is gone or renamed into place: an interrupt leaves it alone.
void forgetOnInterrupt(const std::string& path);

// While one lives, an interrupt waits (as for the temporary files) before it
// ends the process: held from before a file is written until it is logged,
// so no file is left in place that the log does not name.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// The mode a new file gets under this process's umask.
mode_t newFileMode();

}  // namespace cli
